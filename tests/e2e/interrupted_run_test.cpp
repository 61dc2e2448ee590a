// Runs that are interrupted: a stop signal during a write or an erase wait, and a writer whose
// console output goes into a pipe that closes early. (A signal at every other point of a run:
// stop_points_e2e_test.cpp.)
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr int COM = 3;
constexpr size_t CART_SIZE = 32768;
constexpr size_t BLOCK = 64;
constexpr size_t BLOCKS = CART_SIZE / BLOCK;
// Fault guards only: a healthy case ends in seconds.
constexpr double TRIGGER_LIMIT = 90;
constexpr double RUN_LIMIT = 150;

enum class Program { Writer, Eraser };

// When the signal goes out, read from the emulator's trace.
enum class Moment {
  WriteBlock200,  // 'T' block 200 has arrived
  AckWait,        // 'T' block 1 has arrived, and its acknowledgement is seconds away
  EraseWait,      // the chip-erase wait has polled twice: it pauses between polls
  EraseBlock,     // the device went silent in the chip-erase wait's third poll: a block wait
  NoSignal,       // standard output is a pipe that closes after 50 bytes
};

struct InterruptCase {
  const char* name;
  Program program;
  Moment moment;
  int signal;    // sent at the moment; 0 for none
  int exitCode;  // -1: ended by endSignal instead
  int endSignal;
  const char* message;  // the text the run ends with; nullptr: no interrupt message at all
};

const InterruptCase interruptCases[] = {
    {"WriteSigint", Program::Writer, Moment::WriteBlock200, SIGINT, 128 + SIGINT, 0,
     "\nInterrupted: the cart holds an incomplete ROM.\n"},
    {"WriteSigterm", Program::Writer, Moment::WriteBlock200, SIGTERM, 128 + SIGTERM, 0,
     "\nInterrupted: the cart holds an incomplete ROM.\n"},
    {"WriteSighup", Program::Writer, Moment::WriteBlock200, SIGHUP, 128 + SIGHUP, 0,
     "\nInterrupted: the cart holds an incomplete ROM.\n"},
    {"AckWaitSigint", Program::Writer, Moment::AckWait, SIGINT, 128 + SIGINT, 0,
     "\nInterrupted: the cart holds an incomplete ROM.\n"},
    {"EraseWaitSigterm", Program::Eraser, Moment::EraseWait, SIGTERM, 128 + SIGTERM, 0,
     "\nInterrupted: the chip erase may be incomplete.\n"},
    {"EraseWaitSigint", Program::Eraser, Moment::EraseWait, SIGINT, 128 + SIGINT, 0,
     "\nInterrupted: the chip erase may be incomplete.\n"},
    {"EraseBlockSigint", Program::Eraser, Moment::EraseBlock, SIGINT, 128 + SIGINT, 0,
     "\nInterrupted: the chip erase may be incomplete.\n"},
    {"WriterIntoClosedPipe", Program::Writer, Moment::NoSignal, 0, 0, 0, nullptr},
};

using qtest::ends_with;
using qtest::rom_bytes;

// The device's commands from the last 'V' of the start-up on, without the server's events.
std::vector<std::string> texts_after_startup(const std::vector<qtest::TraceLine>& trace) {
  return qtest::texts(qtest::after_startup(trace));
}

size_t count_from(const std::vector<std::string>& tokens, size_t from, const std::string& prefix) {
  size_t n = 0;
  for (size_t i = from; i < tokens.size(); i++)
    if (tokens[i].compare(0, prefix.size(), prefix) == 0) n++;
  return n;
}

// The position after the last command of the chip-erase sequence, or tokens.size().
size_t erase_wait_start(const std::vector<std::string>& tokens) {
  for (size_t i = 0; i < tokens.size(); i++)
    if (tokens[i] == "F 5555 10") return i + 1;
  return tokens.size();
}

bool moment_reached(Moment moment, const std::vector<qtest::TraceLine>& trace) {
  const std::vector<std::string> tokens = texts_after_startup(trace);
  switch (moment) {
    case Moment::WriteBlock200:
      return count_from(tokens, 0, "T ") >= 200;
    case Moment::AckWait:
      return count_from(tokens, 0, "T ") >= 1;
    case Moment::EraseBlock:
      return qtest::count(trace, "mute") > 0;
    case Moment::EraseWait: {
      const size_t start = erase_wait_start(tokens);
      return start < tokens.size() && count_from(tokens, start, "R") >= 2;
    }
    case Moment::NoSignal:
      return true;
  }
  return false;
}

// The number of commands an eraser run answered by a fresh device has before the third 'R' of
// its chip-erase wait.
size_t erase_block_mute_point(const qtest::TempDir& dir) {
  qtest::Emulator emulator(dir.portDir(), {COM}, {"--erase-polls", "4"},
                           dir.file("healthy-trace.txt"));
  EXPECT_TRUE(emulator.ok()) << emulator.error();
  qtest::run_program(QUORVEL_ERASER_EXE, {}, qtest::program_env(dir), std::string("y\n"));
  emulator.stop();
  const std::vector<std::string> commands = qtest::texts(qtest::device_commands(emulator.trace()));
  size_t reads = 0;
  for (size_t i = erase_wait_start(commands); i < commands.size(); i++) {
    if (commands[i] == "R" && ++reads == 3) return i;
  }
  ADD_FAILURE() << "no third poll";
  return 0;
}

class InterruptedRun : public ::testing::TestWithParam<InterruptCase> {
 protected:
  qtest::TempDir dir;
};

TEST_P(InterruptedRun, EndsAsTheUserExpects) {
  const InterruptCase& c = GetParam();
  const std::string rom = rom_bytes(CART_SIZE, 7);
  qtest::write_file(dir.file("rom.gb"), rom);
  // Slow programming leaves the signal time to land in the middle of the write.
  std::vector<std::string> args = {"--cart", dir.file("cart.bin")};
  if (c.moment == Moment::WriteBlock200) args.insert(args.end(), {"--program-us", "200"});
  // 64 bytes of 70 ms: an acknowledgement 4.5 s away, still within the writer's silence limit.
  if (c.moment == Moment::AckWait) args.insert(args.end(), {"--program-us", "70000"});
  if (c.moment == Moment::EraseWait) args.insert(args.end(), {"--erase-polls", "1000000"});
  if (c.moment == Moment::EraseBlock) {
    // Silent from the third poll's 'R' on.
    args.insert(args.end(), {"--erase-polls", "1000000", "--mute-after-commands",
                             std::to_string(erase_block_mute_point(dir))});
  }
  qtest::Emulator emulator(dir.portDir(), {COM}, args);
  ASSERT_TRUE(emulator.ok()) << emulator.error();

  const std::string exe = c.program == Program::Writer ? QUORVEL_WRITER_EXE : QUORVEL_ERASER_EXE;
  const std::string pidFile = dir.file("pid");
  std::vector<std::string> shellArgs;
  if (c.moment == Moment::NoSignal) {
    // The writer's exit code goes to standard error, past the pipe.
    shellArgs = {"-c", "{ \"$0\" \"$1\"; echo \"exit $?\" >&2; } | head -c 50 >/dev/null", exe,
                 dir.file("rom.gb")};
  } else {
    shellArgs = {"-c", "echo $$ > \"$0\"; exec \"$@\"", pidFile, exe};
    if (c.program == Program::Writer) shellArgs.push_back(dir.file("rom.gb"));
  }
  const std::optional<std::string> input =
      c.program == Program::Eraser ? std::optional<std::string>("y\n") : std::nullopt;
  auto running = std::async(std::launch::async, [&] {
    return qtest::run_program("/bin/sh", shellArgs, qtest::program_env(dir), input, RUN_LIMIT);
  });

  auto signalled = std::chrono::steady_clock::now();
  if (c.signal != 0) {
    const bool reached = emulator.wait_for_trace(
        [&](const std::vector<qtest::TraceLine>& trace) { return moment_reached(c.moment, trace); },
        TRIGGER_LIMIT);
    const pid_t pid = static_cast<pid_t>(std::atoi(qtest::read_file(pidFile).c_str()));
    signalled = std::chrono::steady_clock::now();
    if (reached && pid > 0) kill(pid, c.signal);
    EXPECT_TRUE(reached) << "the moment never came";
  }
  const qtest::ProgramResult run = running.get();
  const double afterSignal =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  emulator.stop();
  const std::vector<std::string> tokens = texts_after_startup(emulator.trace());
  const std::string cart = qtest::read_file(dir.file("cart.bin"));

  ASSERT_FALSE(run.timedOut) << run.out;
  if (c.moment == Moment::NoSignal) {
    EXPECT_NE(run.err.find("exit 0\n"), std::string::npos) << run.err;
    EXPECT_EQ(cart, rom);
    return;
  }
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
  EXPECT_EQ(run.signal, c.endSignal);
  if (c.message != nullptr) {
    EXPECT_TRUE(ends_with(run.out, c.message)) << run.out;
    // One signal wakes whatever wait the program is in: the power-down's half second, no more
    // (the acknowledgement of AckWait is seconds away, the erase of the others never ends).
    EXPECT_LT(afterSignal, 2.0);
    ASSERT_FALSE(tokens.empty());
    // The cart is powered down last, and nothing follows; a silent device takes the power-down
    // without a trace.
    if (c.moment != Moment::EraseBlock) {
      EXPECT_EQ(tokens.back(), ".");
      EXPECT_EQ(count_from(tokens, 0, "."), 1U);
    }
  } else {
    EXPECT_EQ(run.out.find("Interrupted"), std::string::npos) << run.out;
    EXPECT_EQ(count_from(tokens, 0, "."), 0U);
  }

  const size_t blocks = count_from(tokens, 0, "T ");
  ASSERT_EQ(cart.size(), CART_SIZE);
  if (c.moment == Moment::WriteBlock200) {
    // Every block that went out was written whole; the rest stays erased.
    EXPECT_GE(blocks, 200U);
    EXPECT_LT(blocks, BLOCKS);
    EXPECT_EQ(cart.substr(0, blocks * BLOCK), rom.substr(0, blocks * BLOCK));
    EXPECT_EQ(cart.substr(blocks * BLOCK), std::string(CART_SIZE - blocks * BLOCK, '\xFF'));
  } else if (c.moment == Moment::AckWait) {
    // Abandoned in the first block's acknowledgement wait; nothing after it was written.
    EXPECT_EQ(blocks, 1U);
    EXPECT_EQ(cart.substr(BLOCK), std::string(CART_SIZE - BLOCK, '\xFF'));
  } else {
    EXPECT_EQ(blocks, 0U);
  }
  if (c.moment == Moment::EraseWait) {
    // Stopped between polls: each read stream was closed before the power-down.
    const size_t start = erase_wait_start(tokens);
    EXPECT_EQ(count_from(tokens, start, "R"), count_from(tokens, start, "0"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptedRun, ::testing::ValuesIn(interruptCases),
                         [](const ::testing::TestParamInfo<InterruptCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
