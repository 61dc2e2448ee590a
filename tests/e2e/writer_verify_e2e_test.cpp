// The writer's blank check before writing and its verify after, end to end against the
// emulated device: what it writes, refuses and reports, and what the cart holds afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cart_bench.h"

namespace {

using namespace cartbench;

// The reference run for this file: it fixes both output streams in full and the exact order of
// commands after the ID check.
TEST(WriterVerify, AnErasedCartIsWrittenThenReadBackAndVerified) {
  Bench bench(kErased);
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string rom = rom_bytes(CART_SIZE, 1);
  const auto run = bench.write(rom);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::string frame =
      "[             25%             50%             75%            100%]\n[" +
      std::string(64, '#') + "]";
  // stdout as it always was.
  EXPECT_TRUE(
      ends_with(run.out, "Flash ID: 0xBF,0xB5,0xBF,0xB5\n\nWriting to ROM (Flash cart) from " +
                             bench.dir.file("game.gb") + "\n" + frame + "\nVerified OK\n\n"))
      << run.out;
  // The two reads show their progress as the write does, on stderr.
  EXPECT_EQ(run.err, "Config file not found\n\nChecking the flash cart\n" + frame +
                         "\nVerifying ROM (Flash cart) against " + bench.dir.file("game.gb") +
                         "\n" + frame)
      << run.err;
  const auto trace = bench.stop_and_trace();
  EXPECT_EQ(qtest::read_file(bench.cart()), rom);

  // A read stream, the write ('A' 0 and 512 blocks), a read stream, done LED, power-down. The
  // blocks' data shows in the cart file; here only their addresses.
  auto tokens = after_id_check(trace);
  // A block token carries its data after the address. The search from index 2 skips the space
  // behind the 'T' and finds the one behind the address, so "T 40 ..." becomes "T 40". A block
  // token without data would make resize throw.
  for (std::string& token : tokens) {
    if (token.rfind("T ", 0) == 0) token.resize(token.find(' ', 2));
  }
  // The blank check reads the entire cart before the first block is sent, so a refusal can never
  // leave a half-written cart.
  std::vector<std::string> expected = read_stream();
  expected.emplace_back("A 0");
  for (size_t i = 0; i < 512; i++) {
    char block[16];
    snprintf(block, sizeof block, "T %zx", i * 64);
    expected.emplace_back(block);
  }
  // Held in a variable because begin and end must come from the same vector; two calls to
  // read_stream() would give iterators into two different ones.
  const auto stream = read_stream();
  expected.insert(expected.end(), stream.begin(), stream.end());
  expected.insert(expected.end(), {"=", "."});
  EXPECT_EQ(tokens, expected);
}

// -q: the reads go without their headings and bars; stdout is the same either way.
TEST(WriterVerify, QuietLeavesOutTheReadsProgress) {
  Bench bench(kErased);
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string rom = rom_bytes(CART_SIZE, 1);
  qtest::write_file(bench.dir.file("game.gb"), rom);
  // Run directly instead of through bench.write, so that -q can go on the command line ahead of
  // the path.
  const auto run = qtest::run_program(QUORVEL_WRITER_EXE, {"-q", bench.dir.file("game.gb")},
                                      bench.env(), std::string("\n"), 90);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.err.find("Checking the flash cart"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("Verifying ROM"), std::string::npos) << run.err;
  // The verdict belongs to stdout and stays, quiet or not.
  EXPECT_TRUE(ends_with(run.out, "\nVerified OK\n\n")) << run.out;
}

struct HalfwayCase {
  const char* name;
  const char* token;    // the device answers up to this command's
  size_t nth;           // n-th, then falls silent
  const char* heading;  // the phase's, on the console
  bool onStdout;        // the phase's bar is on standard output (the write's), else on error
};

class WriterProgress : public ::testing::TestWithParam<HalfwayCase> {};

// Each phase shows its bar block by block as the device answers, not at its end: a device that
// falls silent halfway through a phase leaves half of that phase's bar on the console.
TEST_P(WriterProgress, EveryPhaseShowsItsBarAsItGoes) {
  const HalfwayCase& c = GetParam();
  const size_t commands = commands_until(c.token, c.nth);
  ASSERT_GT(commands, 0u);
  Bench bench(kErased, {"--mute-after-commands", std::to_string(commands)});
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const auto run = bench.write(rom_bytes(CART_SIZE, 4));
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_TRUE(ends_with(run.out, qtest::kStoppedAnswering)) << run.out;
  const std::string& console = c.onStdout ? run.out : run.err;
  const size_t heading = console.find(c.heading);
  ASSERT_NE(heading, std::string::npos) << console;
  const std::string frameEnd = "100%]\n[";
  const size_t bar = console.find(frameEnd, heading);
  ASSERT_NE(bar, std::string::npos) << console;
  const size_t first = bar + frameEnd.size();
  const size_t marks = console.find_first_not_of('#', first);
  // 256 of the 512 blocks came (the read streams' first block comes before their first '1'),
  // and a mark stands for 8.
  EXPECT_EQ((marks == std::string::npos ? console.size() : marks) - first, 32u) << console;
}

INSTANTIATE_TEST_SUITE_P(
    Phases, WriterProgress,
    ::testing::Values(HalfwayCase{"blank_check", "1", 255, "\nChecking the flash cart\n", false},
                      HalfwayCase{"write", "T", 256, "\nWriting to ROM (Flash cart) from ", true},
                      HalfwayCase{"verify", "1", 511 + 255, "\nVerifying ROM (Flash cart) against ",
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// cart builds the starting contents from the ROM, so a case can place its obstacle where this ROM
// really needs a bit.
struct RefusedCase {
  const char* name;
  std::string (*cart)(const std::string& rom);
};

class WriterBlankCheck : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(WriterBlankCheck, RefusesACartThatCannotTakeTheRomAndLeavesItAsItWas) {
  const std::string rom = rom_bytes(CART_SIZE, 2);
  const std::string cart = GetParam().cart(rom);
  Bench bench(cart);
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const auto run = bench.write(rom);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;

  size_t first = 0;
  while (first < CART_SIZE && (byte_at(cart, first) & byte_at(rom, first)) == byte_at(rom, first))
    first++;
  ASSERT_LT(first, CART_SIZE);
  const std::string message =
      "\nThe flash cart is not erased where this ROM needs it (first at " +
      hex(static_cast<unsigned>(first), 4) + ": the cart holds " + hex(byte_at(cart, first), 2) +
      ", the ROM " + hex(byte_at(rom, first), 2) +
      ").\nRun quorvel_rw_ostrel_flasher_v1.1_chip_erase first, then write again.\n";
  EXPECT_TRUE(ends_with(run.out, "Flash ID: 0xBF,0xB5,0xBF,0xB5\n" + message)) << run.out;

  const auto trace = bench.stop_and_trace();
  EXPECT_EQ(qtest::read_file(bench.cart()), cart);
  // The first block that fails is read again alone twice before the cart is refused.
  std::vector<std::string> expected = read_stream();
  char again[16];
  snprintf(again, sizeof again, "A %zx", first - first % 64);
  expected.insert(expected.end(), {again, "R", "0", again, "R", "0", "?", "."});
  EXPECT_EQ(after_id_check(trace), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Carts, WriterBlankCheck,
    ::testing::Values(RefusedCase{"other_rom",
                                  [](const std::string&) { return rom_bytes(CART_SIZE, 9); }},
                      // Erased but for one cell, far in, that has lost a bit the ROM needs.
                      RefusedCase{"one_cell",
                                  [](const std::string& rom) {
                                    std::string cart = kErased;
                                    // A ROM byte of 0 needs no set bits and fits any cell, so the
                                    // search moves on to the next byte that is not 0.
                                    size_t at = 0x6000;
                                    while (byte_at(rom, at) == 0) at++;
                                    // b & (b - 1) clears the lowest set bit: 0x6C & 0x6B is 0x68.
                                    // That is a bit the ROM needs, so this one cell cannot take
                                    // its byte.
                                    cart[at] = static_cast<char>(byte_at(rom, at) &
                                                                 (byte_at(rom, at) - 1));
                                    return cart;
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriterVerify, ACartAlreadyHoldingTheRomIsWrittenAgainAndVerified) {
  const std::string rom = rom_bytes(CART_SIZE, 3);
  // A cart with the same contents passes the blank check although it is not erased, because each
  // cell already has the bits its byte needs.
  Bench bench(rom);
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const auto run = bench.write(rom);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(ends_with(run.out, "]\nVerified OK\n\n")) << run.out;
  const auto trace = bench.stop_and_trace();
  // The blocks are sent in full even though they change nothing.
  EXPECT_EQ(qtest::count(trace, "T"), 512u);
  EXPECT_EQ(qtest::read_file(bench.cart()), rom);
}

struct BadWriteCase {
  const char* name;
  std::vector<std::string> args;
  // What the emulator's fault makes of the ROM on an erased cart.
  std::string (*expected)(const std::string& rom);
};

class WriterBadWrite : public ::testing::TestWithParam<BadWriteCase> {};

TEST_P(WriterBadWrite, IsReportedAsAFailedVerifyWithTheFirstDifference) {
  std::string rom = rom_bytes(CART_SIZE, 4);
  rom[0x150] = '\x3C';  // bit 0 clear, where the stuck-bit case keeps it set
  Bench bench(kErased, GetParam().args);
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const auto run = bench.write(rom);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;

  // The expected count and position are worked out from the predicted cart, because they depend on
  // the ROM's bytes: a bit stuck at 1 makes no difference where the ROM has that bit set.
  const std::string cart = GetParam().expected(rom);
  size_t count = 0;
  size_t first = CART_SIZE;
  for (size_t i = 0; i < CART_SIZE; i++) {
    if (cart[i] != rom[i]) {
      // The count is compared before it goes up, so first is set at the first difference and left
      // alone at later ones.
      if (count++ == 0) first = i;
    }
  }
  ASSERT_GT(count, 0u);
  const std::string message =
      "]\nVerify failed: " + std::to_string(count) + " of 32768 bytes differ, first at " +
      hex(static_cast<unsigned>(first), 4) + " (wrote " + hex(byte_at(rom, first), 2) + ", read " +
      hex(byte_at(cart, first), 2) + ")\n";
  EXPECT_TRUE(ends_with(run.out, message)) << run.out;
  const auto trace = bench.stop_and_trace();
  EXPECT_EQ(qtest::read_file(bench.cart()), cart);
  const auto tokens = after_id_check(trace);
  ASSERT_GE(tokens.size(), 2u);
  // The end of a failed run: '?' takes the place of '=', and the cart is still powered down.
  EXPECT_EQ(std::vector<std::string>(tokens.end() - 2, tokens.end()),
            (std::vector<std::string>{"?", "."}));
  EXPECT_EQ(qtest::count(trace, "="), 0u);
}

// Bits stuck at 1 look erased, so the blank check lets them pass and the verify has to find them.
// At 0x150 the ROM's 0x3C comes back as 0x3D.
INSTANTIATE_TEST_SUITE_P(
    Faults, WriterBadWrite,
    ::testing::Values(BadWriteCase{"stuck_bits",
                                   {"--stuck-bits", "0x150:0x01", "--stuck-bits", "0x7fff:0x80"},
                                   [](const std::string& rom) {
                                     std::string cart = rom;
                                     cart[0x150] = static_cast<char>(byte_at(rom, 0x150) | 0x01);
                                     cart[0x7FFF] = static_cast<char>(byte_at(rom, 0x7FFF) | 0x80);
                                     return cart;
                                   }},
                      BadWriteCase{"corrupt_block",
                                   {"--corrupt-block", "3"},
                                   [](const std::string& rom) {
                                     std::string cart = rom;
                                     // Blocks count from 1 here: the third starts at 2 * 64 = 128.
                                     // Four foreign bytes push its data back, so its last four
                                     // bytes are lost and 4 + 60 still fill the 64.
                                     cart.replace(128, 64, "AT\r\n" + rom.substr(128, 60));
                                     return cart;
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

struct LossCase {
  const char* name;
  // An emulator option that takes a number of commands. The test works that number out from
  // continuation.
  const char* fault;
  size_t continuation;  // the fault strikes after this '1'
  const std::string* message;
  bool written;  // the loss comes after the write: the cart holds the ROM
};

class WriterReadLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(WriterReadLoss, StopsWithoutAVerdictFromStaleData) {
  // Turns a position in the read streams into a count of commands, the unit the emulator's option
  // uses. Zero would mean that the position was not found.
  const size_t commands = commands_until("1", GetParam().continuation);
  ASSERT_GT(commands, 0u);
  Bench bench(kErased, {GetParam().fault, std::to_string(commands)});
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string rom = rom_bytes(CART_SIZE, 5);
  const auto run = bench.write(rom);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_TRUE(ends_with(run.out, *GetParam().message)) << run.out;
  // "Verif" covers both "Verified OK" and "Verify failed". The heading "Verifying ROM" does not
  // get in the way, since it goes to stderr.
  EXPECT_EQ(run.out.find("Verif"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("not erased"), std::string::npos) << run.out;
  const auto trace = bench.stop_and_trace();
  EXPECT_EQ(qtest::count(trace, "T"), GetParam().written ? 512u : 0u);
  // Losing the connection during the verify does not undo the write: the cart holds the whole ROM
  // although the run reports failure.
  EXPECT_EQ(qtest::read_file(bench.cart()), GetParam().written ? rom : kErased);
}

// A read stream has 511 '1' commands and the write has none. Number 200 therefore falls in the
// blank check, and 511 + 300 is the 300th of the verify.
INSTANTIATE_TEST_SUITE_P(Streams, WriterReadLoss,
                         ::testing::Values(LossCase{"blank_check_silent", "--mute-after-commands",
                                                    200, &qtest::kStoppedAnswering, false},
                                           LossCase{"blank_check_unplugged",
                                                    "--unplug-after-commands", 200,
                                                    &qtest::kDisconnected, false},
                                           LossCase{"verify_silent", "--mute-after-commands",
                                                    511 + 300, &qtest::kStoppedAnswering, true},
                                           LossCase{"verify_unplugged", "--unplug-after-commands",
                                                    511 + 300, &qtest::kDisconnected, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
