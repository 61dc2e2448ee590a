// The writer and the eraser, run for real against the emulated device on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cart_bench.h"
#include "test_support.h"

namespace {

using cartbench::Bench;
using cartbench::CART_SIZE;
using cartbench::kErased;

// The four ID values a responding chip gives. A chip that ignores the ID commands shows 0xFF four
// times instead, as in the ignores_id case below.
const std::string idLine = "Flash ID: 0xBF,0xB5,0xBF,0xB5\n";
const std::string firmwareLine = "Firmware version: 31\n";
// The scale is 64 columns wide between its brackets, 16 for each quarter, so the 64 marks that
// writing_text() adds end exactly under "100%". The second line's closing bracket comes from
// writing_text().
const std::string frame = "[             25%             50%             75%            100%]\n[";
// Printed ahead of the flash ID line, once for each unstable reading, and followed by a pause each
// time: the unstable_all case expects nine copies and nine pauses.
const std::string changeWarning =
    "\n*** The cartridge is changing it's data when being read back.\nPlease re-seat the cart "
    "and power cycle Quorvel. ***\n";
// Printed after the flash ID line, with a single pause. It is a warning and not a refusal: the
// ignores_id case still expects the ROM to be written.
const std::string silentWarning =
    "\n*** Flash chip doesn't appear to be responding. Please re-seat the cart and power cycle "
    "Quorvel ***\n";

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; i++) out += text;
  return out;
}

using qtest::ends_with;
using qtest::rom_bytes;

// What a successful write prints from its heading to its end. The name must be given as the writer
// shows it: the whole path, or the part after the last backslash if there is one. Matched with
// ends_with(), it also proves that nothing is printed after "Verified OK".
std::string writing_text(const std::string& name) {
  return "\nWriting to ROM (Flash cart) from " + name + "\n" + frame + std::string(64, '#') +
         "]\nVerified OK\n\n";
}

// The trace's tokens from the last 'V' of the start-up on, without the server's events.
std::vector<std::string> tokens_after_startup(const std::vector<qtest::TraceLine>& trace) {
  // Tokens carry the command without its arguments, so "A 0" compares as "A" here. Tests that care
  // about addresses or data take qtest::texts() instead.
  return qtest::tokens(qtest::after_startup(trace));
}

// Keeps order and repeats, so the result can be compared as a sequence. The match is on the whole
// string: "F" does not pick out "F 5555 10". An entry listed twice in wanted would double its
// matches.
std::vector<std::string> only(const std::vector<std::string>& tokens,
                              const std::vector<std::string>& wanted) {
  std::vector<std::string> out;
  for (const auto& t : tokens)
    for (const auto& w : wanted)
      if (t == w) out.push_back(t);
  return out;
}

// Both programs run against one emulator, so a single trace holds the eraser's commands followed
// by the writer's. The positions and counts checked below depend on that order.
TEST(WriterEndToEnd, EraseThenWriteLeavesTheRomInTheCart) {
  Bench bench(std::string(CART_SIZE, '\0'));  // a chip still holding data
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();

  const auto erase = bench.erase(std::string("y\n"));
  EXPECT_EQ(erase.exitCode, 0) << erase.out << erase.err;
  // One dot is printed for each poll of the erase, so the single dot here means that the first
  // poll already found it finished. Only the end of the output is compared, which leaves out the
  // banner and the connection text.
  EXPECT_TRUE(ends_with(erase.out, idLine + "\nChip erase? [y/n]: \nErasing.\n")) << erase.out;
  // A pseudo-terminal has neither serial flags nor a latency timer: nothing to say about them,
  // only about the settings file this first run does not find.
  EXPECT_EQ(erase.err, "Config file not found\n");

  // Only a backslash separates path components in the name shown; the file opens by the full path.
  const std::string rom = rom_bytes(CART_SIZE, 1);
  const auto write = bench.write(rom, std::nullopt, "roms\\game.gb");
  EXPECT_EQ(write.exitCode, 0) << write.out << write.err;
  EXPECT_TRUE(ends_with(write.out, idLine + writing_text("game.gb"))) << write.out;

  // The emulator is stopped before the cart file is read, here and in the other tests, so the
  // comparison sees the file once nothing can be changing it.
  const auto trace = bench.stop_and_trace();
  EXPECT_EQ(qtest::read_file(bench.cart()), rom);

  // The eraser: address 0, the six chip-erase cycles, then polls; it leaves the cart powered.
  const auto writes = qtest::texts(qtest::select(trace, {"F"}));
  const std::vector<std::string> eraseCycles = {"F 5555 aa", "F 2aaa 55", "F 5555 80",
                                                "F 5555 aa", "F 2aaa 55", "F 5555 10"};
  // An ASSERT, because the next check forms an iterator at begin() + 10, which is undefined on a
  // shorter list.
  ASSERT_GE(writes.size(), 10u);
  // Writes 0 to 3 belong to the eraser's ID check, so the erase cycles are writes 4 to 9. Whatever
  // the writer sends comes after them.
  EXPECT_EQ(std::vector<std::string>(writes.begin() + 4, writes.begin() + 10), eraseCycles);

  // The writer: one address, 512 blocks in order, the read back, then the done LED and the
  // power-down.
  const auto blocks = qtest::select(trace, {"T"});
  // 32768 bytes in blocks of 64 make 512.
  ASSERT_EQ(blocks.size(), 512u);
  for (size_t i = 0; i < blocks.size(); i++) {
    char address[16];
    // The trace holds addresses in lower-case hex without a prefix or leading zeros: block 1 is
    // "40" and block 511, at 32704, is "7fc0".
    snprintf(address, sizeof address, "%zx", i * 64);
    ASSERT_EQ(blocks[i].args.at(0), address) << "block " << i;
  }
  const auto tokens = tokens_after_startup(trace);
  // The search runs backwards, and base() of the reverse iterator it finds points one past that
  // element. The range therefore starts at the first command after the last block.
  const auto lastBlock = std::find(tokens.rbegin(), tokens.rend(), "T").base();
  std::vector<std::string> readBack = {"A", "R"};
  // "R" brings the first 64 bytes and each "1" asks for the next 64, so 1 + 511 blocks cover the
  // 32768 bytes. The "0" then ends the stream.
  readBack.insert(readBack.end(), 511, "1");
  readBack.insert(readBack.end(), {"0", "=", "."});
  EXPECT_EQ(std::vector<std::string>(lastBlock, tokens.end()), readBack);
  // These counts span both runs. Since the writer's tail above already holds one of each, a total
  // of one shows that the eraser sent neither.
  EXPECT_EQ(qtest::count(trace, "="), 1u);
  EXPECT_EQ(qtest::count(trace, "."), 1u);
}

// The size must not exceed CART_SIZE: the test subtracts it from CART_SIZE in unsigned arithmetic
// to get the length of the padding.
struct ShortFileCase {
  const char* name;
  size_t size;
};

// GoogleTest calls this to show the parameter in listings and failures; without it the struct
// would appear as raw bytes. It is found through the type's namespace, so it has to stay beside
// the struct.
void PrintTo(const ShortFileCase& c, std::ostream* os) {
  *os << c.name;
}

class WriterShortFile : public ::testing::TestWithParam<ShortFileCase> {};

// With 1000 bytes, 15 blocks are full (960 bytes), the 16th holds 40 bytes of data and 24 of 0xFF,
// and the other 496 are all 0xFF. With 0 bytes the whole cart is padding.
TEST_P(WriterShortFile, FillsThePastTheEndBytesWithErasedValue) {
  Bench bench;
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string data = rom_bytes(GetParam().size, 2);
  const auto write = bench.write(data, std::nullopt, "short.gb");
  EXPECT_EQ(write.exitCode, 0) << write.out << write.err;
  EXPECT_TRUE(ends_with(write.out, writing_text(bench.dir.file("short.gb")))) << write.out;
  const auto trace = bench.stop_and_trace();
  EXPECT_EQ(qtest::read_file(bench.cart()), data + std::string(CART_SIZE - data.size(), '\xFF'));
  // The block count does not depend on the file's length: even an empty file is written as the
  // full 512 blocks.
  EXPECT_EQ(qtest::count(trace, "T"), 512u);
}

// The lambda makes the name the test's suffix. GoogleTest accepts only letters, digits and
// underscores there, and each name must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Sizes, WriterShortFile,
                         ::testing::Values(ShortFileCase{"thousand", 1000},
                                           ShortFileCase{"empty", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OversizeCase {
  const char* name;
  // Called inside the test, because the temporary directory does not exist yet when the parameters
  // are set up. It returns the path to give to the writer. Being a plain function pointer, it
  // takes only lambdas without captures.
  std::string (*make)(const qtest::TempDir& dir);
};

class WriterOversize : public ::testing::TestWithParam<OversizeCase> {};

TEST_P(WriterOversize, RefusesAFileOverThirtyTwoKilobytesAfterPowerUp) {
  Bench bench;
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string path = GetParam().make(bench.dir);
  // Three empty lines are offered and one must be left, as an empty line costs the pause two
  // Enters: 3 - 2 = 1. The tests that send "x" lose one line to each pause.
  const auto result = qtest::run_with_console(
      QUORVEL_WRITER_EXE, {path}, qtest::program_env(bench.dir), {"", "", ""}, bench.dir);
  EXPECT_EQ(result.run.exitCode, 1) << result.run.out << result.run.err;
  EXPECT_TRUE(ends_with(
      result.run.out,
      "\n" + path + " \nFile size is larger than the available Flash cart space of 32KB\n"))
      << result.run.out;
  // The pause took one Enter (an empty line needs a second one).
  EXPECT_EQ(result.linesLeft, 1);
  const auto trace = bench.stop_and_trace();
  // Powered up, then left powered: no flash set-up, no blocks, no power-down.
  EXPECT_EQ(tokens_after_startup(trace), (std::vector<std::string>{"5", "]", "/"}));
  EXPECT_EQ(qtest::read_file(bench.cart()), std::string(CART_SIZE, '\xFF'));
}

INSTANTIATE_TEST_SUITE_P(Files, WriterOversize,
                         ::testing::Values(OversizeCase{"one_byte_more",
                                                        [](const qtest::TempDir& dir) {
                                                          // 32769 bytes, the smallest size that must be
                                                          // refused; the tests above show that 32768 is
                                                          // accepted.
                                                          qtest::write_file(
                                                              dir.file("big.gb"),
                                                              rom_bytes(CART_SIZE + 1, 3));
                                                          return dir.file("big.gb");
                                                        }},
                                           // Megabytes of text behind a size of 0.
                                           OversizeCase{"size_zero_on_disk",
                                                        [](const qtest::TempDir&) {
                                                          // Files under /proc report a size of 0 whatever they
                                                          // hold, so a check of the reported size would let
                                                          // this one through. The refusal has to come from the
                                                          // bytes actually read.
                                                          return std::string("/proc/kallsyms");
                                                        }}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedPathCase {
  const char* name;
  // As in OversizeCase, this prepares the path inside the test's own directory. None of the paths
  // leads to a regular file.
  std::string (*make)(const qtest::TempDir& dir);
};

void PrintTo(const RefusedPathCase& c, std::ostream* os) {
  *os << c.name;
}

class WriterRefusedPath : public ::testing::TestWithParam<RefusedPathCase> {};

// Unlike the oversize file, which is refused after the power-up, these paths are refused while the
// trace past the start-up is still empty.
TEST_P(WriterRefusedPath, ReportsFileNotFoundBeforeSendingAnything) {
  Bench bench;
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string path = GetParam().make(bench.dir);
  const auto result = qtest::run_with_console(
      QUORVEL_WRITER_EXE, {path}, qtest::program_env(bench.dir), {"x", "x"}, bench.dir, 60);
  // Opening a fifo for reading blocks until somebody opens it for writing, and nobody does here. A
  // writer that opened the path before checking its type would hang, and the time limit turns that
  // into a failure.
  EXPECT_FALSE(result.run.timedOut);
  EXPECT_EQ(result.run.exitCode, 1) << result.run.out << result.run.err;
  EXPECT_TRUE(ends_with(result.run.out, "\n" + path + " \nFile not found\n")) << result.run.out;
  EXPECT_EQ(result.linesLeft, 1);
  const auto trace = bench.stop_and_trace();
  EXPECT_TRUE(tokens_after_startup(trace).empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, WriterRefusedPath,
                         ::testing::Values(RefusedPathCase{"missing",
                                                           [](const qtest::TempDir& dir) {
                                                             return dir.file("none.gb");
                                                           }},
                                           RefusedPathCase{"directory",
                                                           [](const qtest::TempDir& dir) {
                                                             mkdir(dir.file("roms.gb").c_str(),
                                                                   0755);
                                                             return dir.file("roms.gb");
                                                           }},
                                           RefusedPathCase{"fifo",
                                                           [](const qtest::TempDir& dir) {
                                                             mkfifo(dir.file("pipe.gb").c_str(),
                                                                    0644);
                                                             return dir.file("pipe.gb");
                                                           }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriterEndToEnd, StopsBeforeTheFlashSetUpWhenTheFileCannotBeRead) {
  // A regular file of size 0 whose first read fails with EIO: it is read whole before the cart
  // is touched.
  Bench bench;
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  // Within the writer, "self" is the writer's own process. Its memory at address 0 is not mapped,
  // so a read from the start of the file fails although the open succeeds.
  const std::string path = "/proc/self/mem";
  const auto result = qtest::run_with_console(
      QUORVEL_WRITER_EXE, {path}, qtest::program_env(bench.dir), {"x", "x"}, bench.dir, 60);
  EXPECT_EQ(result.run.exitCode, 1) << result.run.out << result.run.err;
  // The firmware line directly before the path shows that the device had answered by then, and
  // that no flash ID was printed in between.
  EXPECT_TRUE(ends_with(result.run.out, firmwareLine + "\n" + path + " \nFile could not be read\n"))
      << result.run.out;
  EXPECT_EQ(result.linesLeft, 1);
  const auto trace = bench.stop_and_trace();
  // The power-up commands and nothing else: no flash write was sent before the file turned out to
  // be unreadable.
  EXPECT_EQ(tokens_after_startup(trace), (std::vector<std::string>{"5", "]", "/"}));
  EXPECT_EQ(qtest::read_file(bench.cart()), std::string(CART_SIZE, '\xFF'));
}

struct PcbCase {
  int code;
  std::vector<std::string> extraArgs;
  std::vector<std::string> expected;  // power, LED and flash tokens in order
};

void PrintTo(const PcbCase& c, std::ostream* os) {
  *os << "PCB code " << c.code;
}

class WriterPcbCode : public ::testing::TestWithParam<PcbCase> {};

// Each board gets a full write, and the ROM must arrive in the cart whichever optional commands
// the board lacks.
TEST_P(WriterPcbCode, SendsPowerAndLedCommandsOnlyWhereTheBoardHasThem) {
  std::vector<std::string> args = {"--pcb", std::to_string(GetParam().code)};
  args.insert(args.end(), GetParam().extraArgs.begin(), GetParam().extraArgs.end());
  Bench bench(kErased, args);
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string rom = rom_bytes(CART_SIZE, 4);
  const auto write = bench.write(rom, std::nullopt);
  EXPECT_EQ(write.exitCode, 0) << write.out << write.err;
  const auto trace = bench.stop_and_trace();
  // The whole trace is filtered, not just the part after the start-up, because ">" and "!" are
  // sent during the start-up. These commands have no arguments, so their full texts equal the bare
  // characters.
  EXPECT_EQ(only(qtest::texts(trace), {"!", ">", "5", "]", "/", "G", "=", "."}),
            GetParam().expected);
  EXPECT_EQ(qtest::read_file(bench.cart()), rom);
}

// Code 89 appears twice: when the device answers 1 to the power query, "/" is missing from the
// expected list, as the cart is powered already. Codes 2 and 100 expect neither power nor LED
// commands, just "G".
INSTANTIATE_TEST_SUITE_P(
    Codes, WriterPcbCode,
    ::testing::Values(PcbCase{2, {}, {"G"}}, PcbCase{4, {}, {"5", "G"}},
                      PcbCase{5, {}, {">", "5", "]", "/", "G", "=", "."}},
                      PcbCase{89, {}, {">", "5", "]", "/", "G", "=", "."}},
                      PcbCase{89, {"--power-answer", "1"}, {">", "5", "]", "G", "=", "."}},
                      PcbCase{90, {}, {"!", "5", "G"}}, PcbCase{100, {}, {"G"}},
                      PcbCase{101, {}, {">", "G"}}),
    [](const auto& info) {
      // The suffix keeps the two code 89 cases apart, as "code89" and "code89_powered"; equal
      // names would be rejected.
      return "code" + std::to_string(info.param.code) +
             (info.param.extraArgs.empty() ? "" : "_powered");
    });

struct AnswerCase {
  const char* name;
  // No value stands for input that ends without a line, which must count as a refusal, like an
  // empty line.
  std::optional<std::string> input;
  bool erases;
};

void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class EraserAnswer : public ::testing::TestWithParam<AnswerCase> {};

// The first character alone decides: "yes please" erases, while " y" and "Y" do not.
TEST_P(EraserAnswer, ErasesOnlyOnALowerCaseY) {
  const std::string written = rom_bytes(CART_SIZE, 5);
  Bench bench(written);
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();

  const auto erase = bench.erase(GetParam().input);
  // Declining is a normal end, so the exit code is 0 whether or not the chip was erased.
  EXPECT_EQ(erase.exitCode, 0) << erase.out << erase.err;
  const std::string prompt = idLine + "\nChip erase? [y/n]: ";
  EXPECT_TRUE(ends_with(erase.out, prompt + (GetParam().erases ? "\nErasing.\n" : "\n")))
      << erase.out;
  const auto trace = bench.stop_and_trace();
  EXPECT_EQ(qtest::read_file(bench.cart()),
            GetParam().erases ? std::string(CART_SIZE, '\xFF') : written);
  // The ID check writes four times; the erase adds its six cycles. Never a done LED or power-down.
  EXPECT_EQ(qtest::count(trace, "F"), GetParam().erases ? 10u : 4u);
  EXPECT_EQ(only(tokens_after_startup(trace), {"=", "."}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Answers, EraserAnswer,
                         ::testing::Values(AnswerCase{"y", std::string("y\n"), true},
                                           AnswerCase{"yes_please", std::string("yes please\n"),
                                                      true},
                                           AnswerCase{"capital_Y", std::string("Y\n"), false},
                                           AnswerCase{"n", std::string("n\n"), false},
                                           AnswerCase{"empty_line", std::string("\n"), false},
                                           AnswerCase{"space_y", std::string(" y\n"), false},
                                           AnswerCase{"end_of_input", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// On a terminal the answer's line is taken whole, however long: what the question does not read
// must not be left to the shell as a command line.
TEST(EraserEndToEnd, TakesTheWholeLineOfALongAnswer) {
  Bench bench;
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const auto result = qtest::run_with_console(QUORVEL_ERASER_EXE, {}, qtest::program_env(bench.dir),
                                              {"yes please", "x"}, bench.dir);
  EXPECT_EQ(result.run.exitCode, 0) << result.run.out << result.run.err;
  EXPECT_TRUE(ends_with(result.run.out, "\nChip erase? [y/n]: \nErasing.\n")) << result.run.out;
  // The rest of "yes please" went with its first letter, and "x" is still waiting: 2 - 1 = 1. If
  // the rest had been left behind, more would remain.
  EXPECT_EQ(result.linesLeft, 1);
}

struct UnerasedCase {
  const char* name;
  std::vector<std::string> faults;  // the emulator's
  const char* reads;                // what the check finds first
  // A Game Boy Advance cart in a device that answers 'C' as for a Game Boy cart. Its ROM begins
  // FF 00 00 EA (a branch to 0x404), so the erase's poll at 0 ends at once.
  bool gbaCart = false;
};

class EraserCheck : public ::testing::TestWithParam<UnerasedCase> {};

// One poll reading 0xFF is no erase: the whole chip read back once finds what did not erase.
TEST_P(EraserCheck, AChipThatDidNotEraseStopsWithTheAddress) {
  const UnerasedCase& c = GetParam();
  // Bench needs its arguments, and so the ROM's path, when it is constructed, hence a separate
  // directory. Declared before the bench, it is destroyed after it, so the file outlives the
  // emulator.
  qtest::TempDir romDir;
  std::vector<std::string> args = c.faults;
  if (c.gbaCart) {
    std::string rom = rom_bytes(size_t{256} * 1024, 12);
    // The explicit length is needed because the second byte is zero: built from the literal alone,
    // the string would stop after 0xFF, and the replace would shorten the ROM by three bytes.
    rom.replace(0, 4, std::string("\xFF\x00\x00\xEA", 4));
    qtest::write_file(romDir.file("game.gba"), rom);
    // With "--mode 1" the eraser takes the cart for a Game Boy one and goes on to its question.
    // Without it the run would end in the refusal that GbaCartRefused tests.
    args.insert(args.end(), {"--gba-rom", romDir.file("game.gba"), "--mode", "1"});
  }
  Bench bench(rom_bytes(CART_SIZE, 6), args);
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  // A GBA cart takes no ID entry: the ID check's warning and its pause come first.
  const auto erase = bench.erase(std::string(c.gbaCart ? "\n\ny\n\n" : "y\n\n"));
  EXPECT_EQ(erase.exitCode, 1) << erase.out << erase.err;
  EXPECT_TRUE(ends_with(erase.out, std::string("\nErasing.\nThe flash chip did not erase: ") +
                                       c.reads +
                                       "\nPlease re-seat the cart, power cycle Quorvel and run the "
                                       "program again.\n"))
      << erase.out;
  // The checking read, then the error LED and the power-down.
  const std::vector<std::string> sent = qtest::texts(qtest::after_startup(bench.stop_and_trace()));
  const std::vector<std::string> stream = cartbench::read_stream();
  // Guards the iterator arithmetic below, which steps back over the whole stream and the two
  // commands that follow it.
  ASSERT_GE(sent.size(), stream.size() + 2);
  EXPECT_EQ(std::vector<std::string>(sent.end() - static_cast<long>(stream.size()) - 2, sent.end()),
            [&stream] {
              // The expected ending is the full read, then the error LED and the power-down. A
              // successful erase sends neither of these two.
              std::vector<std::string> tail = stream;
              tail.insert(tail.end(), {"?", "."});
              return tail;
            }());
}

// The two_stuck case names the higher address first and still expects 0x0040, so the report must
// follow the chip's addresses and not the options. Its 0xFE is a single bit away from erased. In
// gba_cart byte 0 reads 0xFF and satisfies the poll, so the first difference is at 0x0001.
INSTANTIATE_TEST_SUITE_P(Chips, EraserCheck,
                         ::testing::Values(UnerasedCase{"stuck_byte",
                                                        {"--stuck-byte", "0x1234:0x5A"},
                                                        "0x1234 reads 0x5A"},
                                           UnerasedCase{"two_stuck",
                                                        {"--stuck-byte", "0x7FFF", "--stuck-byte",
                                                         "0x0040:0xFE"},
                                                        "0x0040 reads 0xFE"},
                                           UnerasedCase{"gba_cart", {}, "0x0001 reads 0x00", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that answers 'C' for a Game Boy Advance cart: the eraser and the writer say so and
// send nothing more, not even the power-up.
struct GbaRefusal {
  const char* name;
  bool writer;
  const char* words;  // the refusal's "the ... is for", "nothing was ..."
};

class GbaCartRefused : public testing::TestWithParam<GbaRefusal> {};

TEST_P(GbaCartRefused, BeforeAnyCommandReachesIt) {
  const GbaRefusal& c = GetParam();
  qtest::TempDir romDir;
  qtest::write_file(romDir.file("game.gba"), rom_bytes(size_t{256} * 1024, 12));
  // No "--mode" here, so the device reports the cart as what it is.
  Bench bench(kErased, {"--gba-rom", romDir.file("game.gba")});
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const auto run =
      c.writer ? bench.write(rom_bytes(CART_SIZE, 13)) : bench.erase(std::string("y\n"));
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  // The refusal goes to standard error, while standard output stops at the firmware line. The
  // eraser's question is therefore not shown, and the "y" prepared for it goes unused.
  EXPECT_TRUE(ends_with(run.err, std::string("\nThe device holds a Game Boy Advance cartridge: ") +
                                     c.words +
                                     ".\nPlease insert the Ostrel flash cart and run the program "
                                     "again.\n"))
      << run.err;
  EXPECT_TRUE(ends_with(run.out, firmwareLine)) << run.out;
  EXPECT_EQ(qtest::texts(qtest::after_startup(bench.stop_and_trace())), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Programs, GbaCartRefused,
    testing::Values(
        GbaRefusal{"eraser", false,
                   "the chip erase is for the Ostrel flash cart only, nothing was erased"},
        GbaRefusal{"writer", true,
                   "the write is for the Ostrel flash cart only, nothing was written"}),
    [](const testing::TestParamInfo<GbaRefusal>& info) { return std::string(info.param.name); });

TEST(EraserEndToEnd, PrintsADotForEveryPollOfTheErase) {
  Bench bench(kErased, {"--erase-polls", "4"});
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const auto erase = bench.erase(std::string("y\n"));
  EXPECT_EQ(erase.exitCode, 0) << erase.out << erase.err;
  EXPECT_TRUE(ends_with(erase.out, "\nErasing....\n")) << erase.out;
  const auto trace = bench.stop_and_trace();
  // Each poll reads address 0: the erase command is followed by four reads there.
  const auto tokens = qtest::texts(trace);
  // Zero doubles as "not found": the start-up commands come first in the trace, so the erase cycle
  // cannot be at index 0.
  size_t lastCycle = 0;
  for (size_t i = 0; i < tokens.size(); i++)
    if (tokens[i] == "F 5555 10") lastCycle = i;
  ASSERT_GT(lastCycle, 0u);
  // Dropping the "1" and "0" of the data flow makes a poll and the start of the checking read look
  // alike. Four polls and one check give five pairs.
  EXPECT_EQ(
      only(std::vector<std::string>(tokens.begin() + static_cast<long>(lastCycle), tokens.end()),
           {"A 0", "R"}),
      (std::vector<std::string>{"A 0", "R", "A 0", "R", "A 0", "R", "A 0", "R", "A 0", "R"}));
  // The last of them is the checking read: the whole 32 KB in one stream.
  const std::vector<std::string> after = qtest::texts(qtest::after_startup(trace));
  const std::vector<std::string> stream = cartbench::read_stream();
  ASSERT_GE(after.size(), stream.size());
  // The stream must be the very end of the trace, so this also shows that a good erase sends no
  // LED command or power-down after its check.
  EXPECT_EQ(std::vector<std::string>(after.end() - static_cast<long>(stream.size()), after.end()),
            stream);
}

struct IdFaultCase {
  const char* name;
  std::vector<std::string> emulatorArgs;
  // The test joins before, idLine and after into one text, which must stand directly ahead of the
  // writing text or the refusal.
  std::string before;  // printed ahead of the flash ID line
  std::string idLine;
  std::string after;  // printed between the flash ID line and the writing text
  // Counts the ID check's pauses alone; the refusal's own pause is added by the test.
  int pauses;
  bool refused;  // the blank check refuses the cart (within its first 256 bytes)
};

void PrintTo(const IdFaultCase& c, std::ostream* os) {
  *os << c.name;
}

class WriterIdFault : public ::testing::TestWithParam<IdFaultCase> {};

TEST_P(WriterIdFault, WarnsPausesThenWritesOrRefusesAnUnstableCart) {
  Bench bench(kErased, GetParam().emulatorArgs);
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string rom = rom_bytes(CART_SIZE, 6);
  qtest::write_file(bench.dir.file("game.gb"), rom);
  // More lines than any case uses, so a pause too many shows up in the count left instead of
  // running out of input. The most used is 9 + 1 = 10, by unstable_all.
  const std::vector<std::string> enters(12, "x");
  const auto result = qtest::run_with_console(QUORVEL_WRITER_EXE, {bench.dir.file("game.gb")},
                                              qtest::program_env(bench.dir), enters, bench.dir);
  const auto& p = GetParam();
  const std::string before = p.before + p.idLine + p.after;
  if (!p.refused) {
    EXPECT_EQ(result.run.exitCode, 0) << result.run.out << result.run.err;
    EXPECT_TRUE(ends_with(result.run.out, before + writing_text(bench.dir.file("game.gb"))))
        << result.run.out;
    EXPECT_EQ(result.linesLeft, 12 - p.pauses);
  } else {
    // Data that changes as it is read cannot pass for an erased cart.
    EXPECT_EQ(result.run.exitCode, 1) << result.run.out << result.run.err;
    const std::string refusal =
        "\nThe flash cart is not erased where this ROM needs it (first at 0x00";
    // The refusal is searched for by its beginning, since the exact address and value depend on
    // data that changes between reads. The fixed "0x00" holds the address below 0x0100.
    EXPECT_NE(result.run.out.find(before + refusal), std::string::npos) << result.run.out;
    // One more pause than the ID check took, for the refusal itself: unstable_all leaves 12 - 9 -
    // 1 = 2 lines and unstable_tail leaves 11.
    EXPECT_EQ(result.linesLeft, 12 - p.pauses - 1);
  }
  bench.stop_and_trace();
  // A refused cart must still be wholly erased, which shows that the refusal came before any block
  // was programmed.
  EXPECT_EQ(qtest::read_file(bench.cart()), !p.refused ? rom : std::string(CART_SIZE, '\xFF'));
}

// The unstable_tail cart passes the ID check without a warning, so there the blank check alone has
// to catch it. The ignores_id cart is warned about but reads steadily as erased, so its write goes
// through.
INSTANTIATE_TEST_SUITE_P(
    Faults, WriterIdFault,
    ::testing::Values(
        IdFaultCase{"healthy", {}, firmwareLine, idLine, "", 0, false},
        IdFaultCase{"unstable_all",
                    {"--unstable", "all"},
                    firmwareLine + repeat(changeWarning, 9),
                    idLine,
                    "",
                    9,
                    true},
        IdFaultCase{"unstable_tail", {"--unstable", "tail"}, firmwareLine, idLine, "", 0, true},
        IdFaultCase{"ignores_id",
                    {"--ignore-id"},
                    firmwareLine,
                    "Flash ID: 0xFF,0xFF,0xFF,0xFF\n",
                    silentWarning,
                    1,
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
