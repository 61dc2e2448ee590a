// read_rom and verify end to end against the emulated device: the file read_rom leaves (or
// leaves alone), what verify reports, and that neither changes the cart.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "cart_bench.h"

namespace {

using namespace cartbench;

// Runs the built read_rom and verify programs as child processes and judges them by exit code,
// printed text, the files left on disk and the commands the emulated device recorded. The cart
// cases start a Bench around a known image, run one program to its end, and only then stop the
// emulator for its trace, since the trace and the cart file are final after that. Folder listings
// taken before and after a run are compared to show that no stray file stays behind. Expected
// traces are built from the bench's read stream plus the tokens that should follow it. The usage
// cases need no device, so they run with a temporary folder alone.
std::set<std::string> folder_entries(const std::string& path) {
  std::set<std::string> names;
  DIR* dir = opendir(path.c_str());
  // An unopenable folder gives an empty set. A listing that succeeds also holds "." and "..",
  // which cancel out because callers only compare two listings with each other.
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) names.insert(entry->d_name);
  closedir(dir);
  return names;
}

// The tokens of one whole read stream followed by tail, so stream_then({"=", "."}) describes a
// read whose comparison matched and which then powered the cart down.
std::vector<std::string> stream_then(std::initializer_list<const char*> tail) {
  std::vector<std::string> tokens = read_stream();
  tokens.insert(tokens.end(), tail.begin(), tail.end());
  return tokens;
}

TEST(ReadRom, SavesTheCartByteForByteOverAnOldFile) {
  const std::string cart = rom_bytes(CART_SIZE, 11);
  Bench bench(cart);
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string out = bench.dir.file("backup.gb");
  qtest::write_file(out, "an older backup");
  const auto run = bench.run(QUORVEL_READ_ROM_EXE, out);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(ends_with(
      run.out, "\nReading ROM (Flash cart) to " + out +
                   "\n[             25%             50%             75%            100%]\n[" +
                   std::string(64, '#') + "]\nRe-read blocks: 0\nSaved 32768 bytes to " + out +
                   "\n"))
      << run.out;
  EXPECT_EQ(qtest::read_file(out), cart);
  const auto trace = bench.stop_and_trace();
  EXPECT_EQ(qtest::read_file(bench.cart()), cart);
  // Read twice, the two reads compared.
  std::vector<std::string> twice = read_stream();
  // The "=" is due once, after the second stream: the first read has nothing to be compared with
  // yet.
  const std::vector<std::string> second = stream_then({"=", "."});
  twice.insert(twice.end(), second.begin(), second.end());
  EXPECT_EQ(after_id_check(trace), twice);
}

struct LostReadCase {
  // Becomes the last part of the test's name, so gtest needs it unique within the suite and made
  // of letters, digits and underscores.
  const char* name;
  // An emulator option that takes a command count as its value; the test works out that count from
  // token and nth.
  const char* fault;
  const char* token;  // the fault strikes after the nth command token (of a healthy run)
  size_t nth;
  // The text the program's output has to end with.
  const std::string* message;
  bool reading;  // the fault strikes once the read has begun
};

class ReadRomLoss : public ::testing::TestWithParam<LostReadCase> {};

TEST_P(ReadRomLoss, LeavesTheOldFileUntouchedAndNoOtherFileBehind) {
  // Turns a step of the protocol into a plain command count for the emulator. A whole stream holds
  // 511 "1" tokens, so the 300th falls inside the first of the two reads.
  const size_t commands = commands_until(GetParam().token, GetParam().nth);
  ASSERT_GT(commands, 0u);
  Bench bench(rom_bytes(CART_SIZE, 12), {GetParam().fault, std::to_string(commands)});
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string out = bench.dir.file("backup.gb");
  // Same size as the cart but different data, so a file that was overwritten in part or in full
  // cannot pass for the old one.
  const std::string old = rom_bytes(CART_SIZE, 13);
  qtest::write_file(out, old);
  const auto env = qtest::program_env(bench.dir);  // makes the home folder the run would make
  // Taken after the old file and the home folder exist, so a name that differs afterwards comes
  // from the run itself.
  const auto before = folder_entries(bench.dir.path());
  const auto run = qtest::run_program(QUORVEL_READ_ROM_EXE, {out}, env, std::string("\n"), 90);
  // The program has to notice the lost device and end by itself; being stopped at the 90 s limit
  // does not count.
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_TRUE(ends_with(run.out, *GetParam().message)) << run.out;
  EXPECT_EQ(run.out.find("Reading ROM") != std::string::npos, GetParam().reading) << run.out;
  EXPECT_EQ(qtest::read_file(out), old);
  EXPECT_EQ(folder_entries(bench.dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Faults, ReadRomLoss,
                         ::testing::Values(LostReadCase{"silent", "--mute-after-commands", "1", 300,
                                                        &qtest::kStoppedAnswering, true},
                                           LostReadCase{"unplugged", "--unplug-after-commands", "1",
                                                        300, &qtest::kDisconnected, true},
                                           // Silent from the ID entry's last write on: the flash ID
                                           // read goes unanswered, before the cart is read.
                                           LostReadCase{"silent_id_check", "--mute-after-commands",
                                                        "F", 3, &qtest::kStoppedAnswering, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadRomInterrupted, ClosesTheStreamPowersDownAndLeavesTheOldFile) {
  // Paced at the line's rate, the read stream lasts about a quarter of a second.
  Bench bench(rom_bytes(CART_SIZE, 17), {"--realistic"});
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string out = bench.dir.file("backup.gb");
  const std::string old = "an older backup";
  qtest::write_file(out, old);
  const auto env = qtest::program_env(bench.dir);
  const auto before = folder_entries(bench.dir.path());
  // A pid file in the listed folder would be a new name there and fail the comparison with before.
  const std::string pidFile = bench.dir.homeDir() + "/pid";  // not beside OUTFILE
  // run_program returns only when the program has ended, so it runs on another thread while this
  // one watches the trace and sends the signal.
  auto running = std::async(std::launch::async, [&] {
    // After -c and the script, the arguments become $0, $1 and $2. exec keeps the shell's process
    // id, so the number written by echo $$ is read_rom's own and the signal reaches it directly.
    return qtest::run_program(
        "/bin/sh",
        {"-c", "echo $$ > \"$0\"; exec \"$1\" \"$2\"", pidFile, QUORVEL_READ_ROM_EXE, out}, env,
        std::nullopt, 90);
  });
  // Thirty of the first stream's 511 continuations: the read is surely under way, with most of it
  // left for the signal to land in.
  const bool reached = bench.emulator->wait_for_trace(
      [](const std::vector<qtest::TraceLine>& trace) { return qtest::count(trace, "1") >= 30; },
      60);
  // atoi gives 0 for an empty file, and kill with 0 would signal the test's own process group,
  // hence the pid > 0 check below.
  const pid_t pid = static_cast<pid_t>(std::atoi(qtest::read_file(pidFile).c_str()));
  if (reached && pid > 0) kill(pid, SIGTERM);
  // Collected before the assertion, so the program has ended before a failure can leave the test.
  const auto run = running.get();
  ASSERT_TRUE(reached);
  // 128 + 15 = 143, the shell's convention for a run ended by SIGTERM.
  EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.out;
  EXPECT_TRUE(ends_with(run.out, "\nInterrupted: the read was not completed.\n")) << run.out;
  EXPECT_EQ(qtest::read_file(out), old);
  EXPECT_EQ(folder_entries(bench.dir.path()), before);
  // The stream was closed between blocks, then the cart powered down, and nothing followed.
  const auto tokens = after_id_check(bench.stop_and_trace());
  // The last two tokens are taken with end() - 2 below, which needs at least two.
  ASSERT_GE(tokens.size(), 2u);
  // One complete stream alone would hold 511, so fewer proves that the first read was cut short.
  EXPECT_LT(std::count(tokens.begin(), tokens.end(), "1"), 511);
  EXPECT_EQ(std::vector<std::string>(tokens.end() - 2, tokens.end()),
            (std::vector<std::string>{"0", "."}));
}

struct VerifyCase {
  const char* name;
  // Makes the cart's contents from the full 32768-byte image, of which the file gets only the
  // first romSize bytes.
  std::string (*cart)(const std::string& rom);
  size_t romSize;
};

class Verify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(Verify, ReportsTheFirstDifferencesAndTheirCountAndChangesNothing) {
  const std::string full = rom_bytes(CART_SIZE, 15);
  const std::string cart = GetParam().cart(full);
  Bench bench(cart);
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string rom = full.substr(0, GetParam().romSize);
  qtest::write_file(bench.dir.file("game.gb"), rom);
  const auto run = bench.run(QUORVEL_VERIFY_EXE, bench.dir.file("game.gb"));

  // The expected report treats a short file as padded with 0xFF up to the cart's size: 1000 bytes
  // of file are followed by 31768 of padding.
  const std::string image = rom + std::string(CART_SIZE - rom.size(), '\xFF');
  std::string lines;
  size_t count = 0;
  size_t first = 0;
  for (size_t i = 0; i < CART_SIZE; i++) {
    if (image[i] == cart[i]) continue;
    if (count == 0) first = i;
    // Counting goes on past the 16 differences that are listed. With 20 of them, 16 lines are
    // followed by "... and 4 more".
    if (++count <= 16) {
      lines += hex(static_cast<unsigned>(i), 4) + "   " + hex(byte_at(image, i), 2) + "  " +
               hex(byte_at(cart, i), 2) + "\n";
    }
  }
  const std::string bar = std::string(64, '#') + "]";
  if (count == 0) {
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(ends_with(run.out, bar + "\nVerified OK\n")) << run.out;
  } else {
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const std::string more = count > 16 ? "... and " + std::to_string(count - 16) + " more\n" : "";
    EXPECT_TRUE(ends_with(run.out, bar + "\nAddress  File  Cart\n" + lines + more +
                                       "\nVerify failed: " + std::to_string(count) +
                                       " of 32768 bytes differ, first at " +
                                       hex(static_cast<unsigned>(first), 4) + "\n"))
        << run.out;
  }
  const auto trace = bench.stop_and_trace();
  EXPECT_EQ(qtest::read_file(bench.cart()), cart);
  // verify reads the cart once; the token after the stream is "=" when all bytes matched and "?"
  // when some differed, and the cart is powered down either way.
  EXPECT_EQ(after_id_check(trace),
            stream_then(count == 0 ? std::initializer_list<const char*>{"=", "."}
                                   : std::initializer_list<const char*>{"?", "."}));
}

INSTANTIATE_TEST_SUITE_P(
    Carts, Verify,
    ::testing::Values(VerifyCase{"equal", [](const std::string& rom) { return rom; }, CART_SIZE},
                      VerifyCase{"one_byte",
                                 [](const std::string& rom) {
                                   std::string cart = rom;
                                   // Inverting all bits makes the byte differ whatever the image
                                   // holds there, so exactly one difference is reported, at 4321.
                                   cart[0x4321] = static_cast<char>(~cart[0x4321]);
                                   return cart;
                                 },
                                 CART_SIZE},
                      // The file ends at 1000 bytes; the cart goes on with data where 0xFF is due.
                      VerifyCase{"short_file", [](const std::string& rom) { return rom; }, 1000},
                      VerifyCase{"short_file_erased_tail",
                                 [](const std::string& rom) {
                                   // Equals the padded file exactly, so this case expects
                                   // "Verified OK" although the file is short.
                                   return rom.substr(0, 1000) +
                                          std::string(CART_SIZE - 1000, '\xFF');
                                 },
                                 1000}),
    [](const auto& info) { return std::string(info.param.name); });

class VerifyOversize : public ::testing::TestWithParam<const char*> {};

TEST_P(VerifyOversize, RefusesAFileLargerThanTheCartBeforePoweringIt) {
  Bench bench(kErased);
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  std::string path = GetParam();
  // This file cannot be named in the parameter list, because its temporary folder exists only once
  // the Bench does. It is 32769 bytes long, the smallest size that must be refused.
  if (path.empty()) {
    path = bench.dir.file("big.gb");
    qtest::write_file(path, rom_bytes(CART_SIZE + 1, 16));
  }
  const auto run = bench.run(QUORVEL_VERIFY_EXE, path);
  // 2 sets a refusal apart from 1, which reports a comparison that found differences.
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  EXPECT_TRUE(ends_with(
      run.out,
      "\n" + path + " \nFile size is larger than the available Flash cart space of 32KB\n"))
      << run.out;
  // Not even the device search: the port was never opened.
  EXPECT_TRUE(bench.stop_and_trace().empty());
}

// One byte more than the cart, and megabytes of text behind a size of 0.
INSTANTIATE_TEST_SUITE_P(Files, VerifyOversize, ::testing::Values("", "/proc/kallsyms"),
                         [](const auto& info) {
                           // The parameters are paths, whose slashes gtest does not accept in a
                           // test name, so the name follows the position in Values; the order
                           // there has to match.
                           return std::string(info.index == 0 ? "one_byte_more"
                                                              : "size_zero_on_disk");
                         });

struct UsageCase {
  const char* name;
  const char* exe;
  // Ends with its own newline; the test adds another, so a blank line closes the expected output.
  std::string usage;
  int exitCode;  // verify's 2: it compared nothing
};

class NoArgument : public ::testing::TestWithParam<UsageCase> {};

// The newline given as input answers the pause, and the whole output is compared, so extra text
// before or after the usage line fails too.
TEST_P(NoArgument, ShowsTheUsageLineAndPauses) {
  qtest::TempDir dir;
  const auto run =
      qtest::run_program(GetParam().exe, {}, qtest::program_env(dir), std::string("\n"), 30);
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.out << run.err;
  EXPECT_EQ(run.out, "Quorvel RW Ostrel Flasher v1.1 by Vantorix\n" + std::string(50, '#') + "\n" +
                         GetParam().usage + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Programs, NoArgument,
    ::testing::Values(
        UsageCase{"read_rom", QUORVEL_READ_ROM_EXE,
                  "Please name the file to save the Flash cart's ROM to, with a command line: "
                  "quorvel_rw_ostrel_flasher_v1.1_read_rom <output file>\n",
                  0},
        UsageCase{
            "verify", QUORVEL_VERIFY_EXE,
            "Please drag and drop your ROM file to this program in Windows explorer or with a "
            "command line: quorvel_rw_ostrel_flasher_v1.1_verify <ROM file>\n",
            2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
