// The command line of every program: what ends a run before the device (--help, --version, a
// refused option) sends no byte and waits for nothing; quorvel-rw runs the programs' own code.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cart_bench.h"
#include "test_support.h"

namespace {

using cartbench::Bench;
using cartbench::CART_SIZE;
using qtest::rom_bytes;

const std::string kVersion = QUORVEL_VERSION_TEXT;
const std::string kCommand = QUORVEL_COMMAND_EXE;

// A program as the command line reaches it: an executable, the arguments before the options
// (quorvel-rw's subcommand), and the name its usage and messages show.
struct Invocation {
  std::string exe;
  std::vector<std::string> before;
  std::string shownName;
  std::string versionName;
  bool takesPort;
};

std::ostream& operator<<(std::ostream& out, const Invocation& invocation) {
  return out << invocation.shownName;
}

const Invocation kInvocations[] = {
    {QUORVEL_WRITER_EXE,
     {},
     "quorvel_rw_ostrel_flasher_v1.1",
     "quorvel_rw_ostrel_flasher_v1.1",
     true},
    {QUORVEL_ERASER_EXE,
     {},
     "quorvel_rw_ostrel_flasher_v1.1_chip_erase",
     "quorvel_rw_ostrel_flasher_v1.1_chip_erase",
     true},
    {QUORVEL_READ_ROM_EXE,
     {},
     "quorvel_rw_ostrel_flasher_v1.1_read_rom",
     "quorvel_rw_ostrel_flasher_v1.1_read_rom",
     true},
    {QUORVEL_VERIFY_EXE,
     {},
     "quorvel_rw_ostrel_flasher_v1.1_verify",
     "quorvel_rw_ostrel_flasher_v1.1_verify",
     true},
    {QUORVEL_CART_INFO_EXE, {}, "quorvel_rw_cart_info", "quorvel_rw_cart_info", true},
    {kCommand, {}, "quorvel-rw", "quorvel-rw", false},
    {kCommand, {"write"}, "quorvel-rw write", "quorvel-rw", true},
    {kCommand, {"erase"}, "quorvel-rw erase", "quorvel-rw", true},
    {kCommand, {"read"}, "quorvel-rw read", "quorvel-rw", true},
    {kCommand, {"verify"}, "quorvel-rw verify", "quorvel-rw", true},
    {kCommand, {"info"}, "quorvel-rw info", "quorvel-rw", true},
};

struct Case {
  std::vector<std::string> args;
  int exitCode;
  std::string out;  // what standard output starts with
  std::string err;  // what standard error starts with
};

std::vector<Case> cases_for(const Invocation& p) {
  const std::string usage = "Usage: " + p.shownName + " [OPTION]...";
  const std::string version = p.versionName + " " + kVersion + "\n";
  std::vector<Case> cases = {
      {{"-h"}, 0, usage, ""},
      {{"--help"}, 0, usage, ""},
      {{"-V"}, 0, version, ""},
      {{"--version"}, 0, version, ""},
      {{"--no-such-option", "game.gb"},
       2,
       "",
       p.shownName + ": unknown option '--no-such-option'\n" + usage},
      {{"-Z"}, 2, "", p.shownName + ": unknown option '-Z'\n" + usage},
      {{"--help=yes"}, 2, "", p.shownName + ": option '--help' takes no argument\n" + usage},
  };
  if (p.takesPort) {
    cases.push_back({{"-p"}, 2, "", p.shownName + ": option '-p' needs an argument\n" + usage});
    cases.push_back(
        {{"--port"}, 2, "", p.shownName + ": option '--port' needs an argument\n" + usage});
  } else {
    cases.push_back({{}, 2, "", "quorvel-rw: no command given\n" + usage});
    cases.push_back({{"frob"}, 2, "", "quorvel-rw: unknown command 'frob'\n" + usage});
  }
  return cases;
}

class EndsBeforeTheDevice : public testing::TestWithParam<Invocation> {};

// Standard input is a terminal nobody types into: a pause would hang until the time limit.
TEST_P(EndsBeforeTheDevice, WithoutTouchingThePortOrWaiting) {
  const Invocation& p = GetParam();
  Bench bench;
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  for (const Case& c : cases_for(p)) {
    std::vector<std::string> args = p.before;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto console = qtest::run_with_console(p.exe, args, bench.env(), {}, bench.dir, 30);
    const auto& run = console.run;
    const std::string shown = testing::PrintToString(c.args);
    EXPECT_FALSE(run.timedOut) << shown;
    EXPECT_EQ(run.exitCode, c.exitCode) << shown << run.out << run.err;
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out) << shown;
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << shown;
    EXPECT_TRUE(c.out.empty() ? run.out.empty() : run.err.empty()) << shown << run.out << run.err;
    if (c.exitCode == 0 && c.args[0] != "-V" && c.args[0] != "--version") {
      EXPECT_NE(run.out.find("\nExit status:\n"), std::string::npos) << run.out;
    }
  }
  EXPECT_TRUE(bench.stop_and_trace().empty());
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, EndsBeforeTheDevice, testing::ValuesIn(kInvocations));

// A versioned program and its quorvel-rw subcommand, each on its own emulated cart.
struct Pair {
  std::string exe;
  std::string subcommand;
  std::string file;  // the file argument, empty for none
  std::string input;
};

std::ostream& operator<<(std::ostream& out, const Pair& pair) {
  return out << pair.subcommand;
}

const Pair kPairs[] = {
    {QUORVEL_WRITER_EXE, "write", "game.gb", "\n"}, {QUORVEL_ERASER_EXE, "erase", "", "y\n"},
    {QUORVEL_READ_ROM_EXE, "read", "out.gb", "\n"}, {QUORVEL_VERIFY_EXE, "verify", "game.gb", "\n"},
    {QUORVEL_CART_INFO_EXE, "info", "", "\n"},
};

struct Outcome {
  qtest::ProgramResult run;
  std::vector<std::string> commands;
};

Outcome run_on_fresh_cart(const std::string& exe, std::vector<std::string> args, const Pair& pair) {
  const std::string rom = rom_bytes(CART_SIZE, 7);
  // verify compares with the cart, the others start from an erased one.
  Bench bench(pair.subcommand == "verify" ? rom : cartbench::kErased);
  qtest::write_file(bench.dir.file("game.gb"), rom);
  if (!pair.file.empty()) args.push_back(pair.file);
  Outcome outcome;
  outcome.run = qtest::run_program(exe, args, bench.env(), pair.input, 90, bench.dir.path());
  outcome.commands = qtest::texts(qtest::device_commands(bench.stop_and_trace()));
  return outcome;
}

class SameAsTheProgram : public testing::TestWithParam<Pair> {};

TEST_P(SameAsTheProgram, TraceAndOutput) {
  const Pair& pair = GetParam();
  const Outcome alone = run_on_fresh_cart(pair.exe, {}, pair);
  const Outcome sub = run_on_fresh_cart(kCommand, {pair.subcommand}, pair);
  EXPECT_EQ(alone.run.exitCode, 0) << alone.run.out << alone.run.err;
  EXPECT_EQ(sub.run.exitCode, alone.run.exitCode) << sub.run.out << sub.run.err;
  EXPECT_EQ(sub.run.out, alone.run.out);
  EXPECT_EQ(sub.run.err, alone.run.err);
  EXPECT_GT(alone.commands.size(), 10u);
  EXPECT_EQ(sub.commands, alone.commands);
}

INSTANTIATE_TEST_SUITE_P(EverySubcommand, SameAsTheProgram, testing::ValuesIn(kPairs));

}  // namespace
