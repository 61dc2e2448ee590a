// The command line of every program: what ends a run before the device (--help, --version, a
// refused option) sends no byte and waits for nothing; quorvel-rw runs the programs' own code.
#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cart_bench.h"
#include "programs/programs.h"
#include "test_support.h"

namespace {

using cartbench::Bench;
using cartbench::CART_SIZE;
using qtest::rom_bytes;

// The build passes in the version text and the program paths as macros. kCommand has to stay above
// kInvocations, which copies it while the file's globals are initialised from top to bottom.
const std::string kVersion = QUORVEL_VERSION_TEXT;
const std::string kCommand = QUORVEL_COMMAND_EXE;

// A program as the command line reaches it: an executable, the arguments before the options
// (quorvel-rw's command), and the name its usage and messages show.
struct Invocation {
  std::string exe;
  std::vector<std::string> before;
  std::string shownName;
  std::string versionName;
  bool takesPort;
  const ToolProgram* program;
  bool underCommand;
};

// GoogleTest finds this by argument-dependent lookup and shows the name for a failing parameter
// instead of a dump of its bytes.
std::ostream& operator<<(std::ostream& out, const Invocation& invocation) {
  return out << invocation.shownName;
}

// Every program of the table: each executable, then each quorvel-rw command.
std::vector<Invocation> invocations() {
  const std::string dir = kCommand.substr(0, kCommand.rfind('/') + 1);
  std::vector<Invocation> all;
  for (const ToolProgram& program : toolPrograms) {
    if (program.name[0] != '\0') {
      all.push_back({dir + program.name,
                     {},
                     program.name,
                     program.name,
                     program.id != TOOL_ID_COMMAND,
                     &program,
                     false});
    }
  }
  for (const ToolProgram& program : toolPrograms) {
    if (program.command[0] != '\0') {
      all.push_back({kCommand,
                     {program.command},
                     kCommand.substr(dir.size()) + " " + program.command,
                     "quorvel-rw",
                     true,
                     &program,
                     true});
    }
  }
  return all;
}

const std::vector<Invocation> kInvocations = invocations();

// Exactly one of out and err is filled in for each case. The test takes the empty one to mean that
// this stream must stay silent.
struct Case {
  std::vector<std::string> args;
  int exitCode;
  std::string out;  // what standard output starts with
  std::string err;  // what standard error starts with
};

// Builds the expected texts from the names in p, so one table serves the separate programs and the
// subcommands. The usage text is matched only up to "[OPTION]...", so what follows it may differ
// from program to program.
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
    // The empty argument list is deliberate: bare quorvel-rw must answer with its usage and exit
    // code 2. Code that looks at args[0] has to rule this case out first.
    cases.push_back({{}, 2, "", "quorvel-rw: no command given\n" + usage});
    cases.push_back({{"frob"}, 2, "", "quorvel-rw: unknown command 'frob'\n" + usage});
  }
  return cases;
}

class EndsBeforeTheDevice : public testing::TestWithParam<Invocation> {};

// Standard input is a terminal nobody types into: a pause would hang until the time limit.
TEST_P(EndsBeforeTheDevice, WithoutTouchingThePortOrWaiting) {
  // One emulator serves all cases of an invocation, and its trace is looked at once, after the
  // last of them. A failure there says that some case reached the device, but not which one.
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
    // substr(0, n) gives a shorter string when the output is too short, so truncated output fails
    // the comparison instead of throwing.
    EXPECT_EQ(run.out.substr(0, c.out.size()), c.out) << shown;
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << shown;
    EXPECT_TRUE(c.out.empty() ? run.out.empty() : run.err.empty()) << shown << run.out << run.err;
    // The exit code is tested first because the case without arguments has no args[0]; it exits
    // with 2, so the condition stops there. What remains after the version options is -h and
    // --help.
    if (c.exitCode == 0 && c.args[0] != "-V" && c.args[0] != "--version") {
      EXPECT_NE(run.out.find("\nExit status:\n"), std::string::npos) << run.out;
    }
  }
  EXPECT_TRUE(bench.stop_and_trace().empty());
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, EndsBeforeTheDevice, testing::ValuesIn(kInvocations));

// The operand a program is given here, by the name its table row gives it.
std::vector<std::string> operand_for(const ToolProgram& program, const Bench& bench) {
  const std::string operand = program.operand;
  if (operand.find("ROMFILE") != std::string::npos) return {bench.dir.file("game.gb")};
  if (operand.find("OUTFILE") != std::string::npos) return {bench.dir.file("out.gb")};
  if (operand.find("SAVEFILE") != std::string::npos) return {bench.dir.file("game.sav")};
  return {};
}

// The exit code of a run whose -p names no port; list lists it and ends with 0.
int no_port_exit_code(const ToolProgram& program) {
  if (program.id == TOOL_ID_LIST) return 0;
  if (program.id == TOOL_ID_VERIFY) return 2;
  return 1;
}

class GnuOrder : public testing::TestWithParam<Invocation> {};

// Options after the operand are taken: -p names a port that does not exist (ignored, the search
// would find the emulator), -n ends the pause (ignored, the run would wait for Enter). An
// operand too many is refused before any port, but for the executables that ignore it.
TEST_P(GnuOrder, OptionsAfterTheOperandAndAnOperandTooMany) {
  const Invocation& p = GetParam();
  Bench bench;
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  qtest::write_file(bench.dir.file("game.gb"), rom_bytes(CART_SIZE, 27));
  qtest::write_file(bench.dir.file("game.sav"), rom_bytes(CART_SIZE, 28));
  const std::string nowhere = bench.dir.file("nowhere");
  const std::vector<std::string> options = {"-n", "-q", "-p", nowhere};
  const bool refusesExtra = p.underCommand || p.program->extra == ToolExtraOperand::REFUSED;
  struct OrderCase {
    std::vector<std::string> operands;
    bool refused;
  };
  std::vector<std::string> withExtra = operand_for(*p.program, bench);
  withExtra.push_back("extra");
  // info with a ROMFILE reports the file and searches no device: the search runs without it.
  const std::vector<std::string> searching = p.program->id == TOOL_ID_CART_INFO
                                                 ? std::vector<std::string>{}
                                                 : operand_for(*p.program, bench);
  const OrderCase cases[] = {{searching, false}, {withExtra, refusesExtra}};
  for (const OrderCase& c : cases) {
    std::vector<std::string> args = p.before;
    args.insert(args.end(), c.operands.begin(), c.operands.end());
    args.insert(args.end(), options.begin(), options.end());
    const auto console = qtest::run_with_console(p.exe, args, bench.env(), {}, bench.dir, 30);
    const auto& run = console.run;
    const std::string shown = testing::PrintToString(args);
    EXPECT_FALSE(run.timedOut) << shown;
    if (c.refused) {
      EXPECT_EQ(run.exitCode, 2) << shown << run.out << run.err;
      EXPECT_EQ(run.out, "") << shown;
      EXPECT_EQ(
          run.err.rfind(p.shownName + ": unexpected argument 'extra'\nUsage: " + p.shownName, 0),
          0u)
          << shown << run.err;
    } else {
      EXPECT_EQ(run.exitCode, no_port_exit_code(*p.program)) << shown << run.out << run.err;
      EXPECT_NE((run.out + run.err).find(nowhere + ": no such port\n"), std::string::npos)
          << shown << run.out << run.err;
    }
  }
  // list lists the ports that exist besides the one named; every other run opened none.
  const auto trace = bench.stop_and_trace();
  if (p.program->id != TOOL_ID_LIST) {
    EXPECT_TRUE(trace.empty());
  }
}

// Every invocation but quorvel-rw's own, whose options end at its command, and the window's,
// which opens no port.
std::vector<Invocation> programs_and_commands() {
  std::vector<Invocation> all;
  for (const Invocation& invocation : kInvocations) {
    if (invocation.program->id != TOOL_ID_COMMAND && invocation.program->id != TOOL_ID_UI) {
      all.push_back(invocation);
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, GnuOrder, testing::ValuesIn(programs_and_commands()));

class EventStream : public testing::TestWithParam<Invocation> {};

// With --events the stream ends with one result line holding the run's exit code, whether the
// program runs as itself or as a quorvel-rw command: here a run whose port does not exist.
TEST_P(EventStream, EndsWithOneResultLine) {
  const Invocation& p = GetParam();
  Bench bench;
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  qtest::write_file(bench.dir.file("game.gb"), rom_bytes(CART_SIZE, 27));
  qtest::write_file(bench.dir.file("game.sav"), rom_bytes(CART_SIZE, 28));
  std::vector<std::string> args = p.before;
  if (p.program->id != TOOL_ID_CART_INFO) {
    const std::vector<std::string> operands = operand_for(*p.program, bench);
    args.insert(args.end(), operands.begin(), operands.end());
  }
  for (const char* option : {"-n", "-q", "--events=2", "-p"}) {
    args.emplace_back(option);
  }
  args.push_back(bench.dir.file("nowhere"));
  const auto run = qtest::run_with_console(p.exe, args, bench.env(), {}, bench.dir, 30).run;
  const std::string result =
      "{\"event\":\"result\",\"exit\":" + std::to_string(run.exitCode) + "}\n";
  const size_t at = run.err.find("{\"event\":\"result\"");
  EXPECT_NE(at, std::string::npos) << run.err;
  EXPECT_EQ(run.err.substr(at), result) << run.err;
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, EventStream, testing::ValuesIn(programs_and_commands()));

// A versioned program and its quorvel-rw subcommand, each on its own emulated cart.
struct Pair {
  std::string exe;
  std::string subcommand;
  std::string file;  // the file argument, empty for none
  // The eraser gets "y" for its question; the others get a bare newline.
  std::string input;
};

std::ostream& operator<<(std::ostream& out, const Pair& pair) {
  return out << pair.subcommand;
}

// The file names are relative and are resolved in the bench's directory, which is the working
// directory of the run. Full paths would bring each bench's own directory into the output that is
// compared.
const Pair kPairs[] = {
    {QUORVEL_WRITER_EXE, "write", "game.gb", "\n"}, {QUORVEL_ERASER_EXE, "erase", "", "y\n"},
    {QUORVEL_READ_ROM_EXE, "read", "out.gb", "\n"}, {QUORVEL_VERIFY_EXE, "verify", "game.gb", "\n"},
    {QUORVEL_CART_INFO_EXE, "info", "", "\n"},
};

struct Outcome {
  qtest::ProgramResult run;
  std::vector<std::string> commands;
};

// Runs one program on a bench of its own and returns its output with the device commands it
// caused. args arrives by value because the file name is appended, which puts it after the
// subcommand if there is one.
Outcome run_on_fresh_cart(const std::string& exe, std::vector<std::string> args, const Pair& pair) {
  // The fixed seed gives both runs of a pair the same image, so their commands can be compared one
  // by one.
  const std::string rom = rom_bytes(CART_SIZE, 7);
  // verify compares with the cart, the others start from an erased one.
  Bench bench(pair.subcommand == "verify" ? rom : cartbench::kErased);
  qtest::write_file(bench.dir.file("game.gb"), rom);
  if (!pair.file.empty()) args.push_back(pair.file);
  Outcome outcome;
  outcome.run = qtest::run_program(exe, args, bench.env(), pair.input, 90, bench.dir.path());
  // The trace is taken only after the program has ended, since this call also stops the emulator.
  outcome.commands = qtest::texts(qtest::device_commands(bench.stop_and_trace()));
  return outcome;
}

class SameAsTheProgram : public testing::TestWithParam<Pair> {};

TEST_P(SameAsTheProgram, TraceAndOutput) {
  const Pair& pair = GetParam();
  const Outcome alone = run_on_fresh_cart(pair.exe, {}, pair);
  const Outcome sub = run_on_fresh_cart(kCommand, {pair.subcommand}, pair);
  // Success is required of the program on its own first; otherwise two runs failing in the same
  // way would count as equal.
  EXPECT_EQ(alone.run.exitCode, 0) << alone.run.out << alone.run.err;
  EXPECT_EQ(sub.run.exitCode, alone.run.exitCode) << sub.run.out << sub.run.err;
  EXPECT_EQ(sub.run.out, alone.run.out);
  EXPECT_EQ(sub.run.err, alone.run.err);
  // Guards the comparison below: two empty or very short traces would match without showing
  // anything.
  EXPECT_GT(alone.commands.size(), 10u);
  EXPECT_EQ(sub.commands, alone.commands);
}

INSTANTIATE_TEST_SUITE_P(EverySubcommand, SameAsTheProgram, testing::ValuesIn(kPairs));

// The usual chip erase sequence of flash chips: two unlock writes, 80, the two unlock writes
// again, then 10 at 5555. Address and data are hexadecimal.
const std::vector<std::string> kEraseCycles = {"F 5555 aa", "F 2aaa 55", "F 5555 80",
                                               "F 5555 aa", "F 2aaa 55", "F 5555 10"};

// The writer's --erase: a cart that cannot take the ROM is erased with the eraser's cycles and
// dots, then written and verified; a cart that can take it is not erased.
TEST(WriterErase, ErasesOnlyACartThatCannotTakeTheRom) {
  const std::string rom = rom_bytes(CART_SIZE, 21);
  struct EraseCase {
    std::string cart;
    bool erases;
  };
  // Programming flash can only turn 1 bits into 0. A cart full of zeros therefore cannot take a
  // ROM that has any 1 bit, while an erased cart takes any ROM.
  const EraseCase cases[] = {{std::string(CART_SIZE, '\0'), true}, {cartbench::kErased, false}};
  for (const EraseCase& c : cases) {
    Bench bench(c.cart);
    ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
    qtest::write_file(bench.dir.file("game.gb"), rom);
    const auto run = qtest::run_program(QUORVEL_WRITER_EXE, {"--erase", bench.dir.file("game.gb")},
                                        bench.env(), std::string("\n"), 90);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const size_t erasing = run.out.find("\nErasing.");
    const size_t writing =
        run.out.find("\nWriting to ROM (Flash cart) from " + bench.dir.file("game.gb") + "\n");
    EXPECT_EQ(erasing != std::string::npos, c.erases) << run.out;
    EXPECT_NE(writing, std::string::npos) << run.out;
    // The order is compared only when an erase is expected. Without one, erasing is npos, the
    // largest size_t, and the comparison would fail.
    if (c.erases) {
      EXPECT_LT(erasing, writing);
    }
    EXPECT_TRUE(qtest::ends_with(run.out, "]\nVerified OK\n\n")) << run.out;
    const auto trace = bench.stop_and_trace();
    // Read after stop_and_trace, when the emulator no longer runs and the cart file is not being
    // changed under the test.
    EXPECT_EQ(qtest::read_file(bench.cart()), rom);
    // Only the F commands are kept, so other commands sent between the erase cycles do not break
    // up the sequence. std::search then needs the six in a row and in order.
    const auto writes = qtest::texts(qtest::select(trace, {"F"}));
    const bool erased = std::search(writes.begin(), writes.end(), kEraseCycles.begin(),
                                    kEraseCycles.end()) != writes.end();
    EXPECT_EQ(erased, c.erases);
  }
}

// A script with no standard input at all: -y answers, -n ends the pause.
TEST(EraserYes, RunsWithStandardInputClosed) {
  Bench bench(rom_bytes(CART_SIZE, 22));
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  // The shell takes kCommand as $0 and the rest as "$@", closes descriptor 0 and becomes the
  // program through exec, so the exit code checked below is the program's own.
  const auto run = qtest::run_program(
      "/bin/sh", {"-c", "exec \"$0\" \"$@\" 0<&-", kCommand, "erase", "--yes", "--no-pause"},
      bench.env(), std::nullopt, 90);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  // The question is still printed, but the line ends right after it and the erase begins, with no
  // answer read.
  EXPECT_NE(run.out.find("\nChip erase? [y/n]: \nErasing."), std::string::npos) << run.out;
  EXPECT_EQ(bench.cart_after_stop(), cartbench::kErased);
}

// -n: the pauses return at once, the texts before them are printed. A line is queued on the
// console; a pause would take it.
TEST(NoPause, EveryStopEndsWithoutReadingTheConsole) {
  struct PauseCase {
    std::string exe;
    std::vector<std::string> args;  // before the file
    // Empty means that no file argument is given; the reader then prints its usage and exits with
    // 0.
    std::string file;
    bool device;
    int exitCode;
    std::string shown;
  };
  // missing.gb is never created, while game.gb and other.gb are written for each case. For the
  // subcommand, args holds "verify" as well as the option.
  const PauseCase cases[] = {
      {QUORVEL_WRITER_EXE, {"-n"}, "missing.gb", true, 1, "\nFile not found\n"},
      {QUORVEL_READ_ROM_EXE, {"-n"}, "", true, 0, "<output file>\n"},
      {QUORVEL_VERIFY_EXE, {"--no-pause"}, "game.gb", false, 2, qtest::kNoDevice},
      {kCommand, {"verify", "-n"}, "other.gb", true, 1, "\nVerify failed: "},
  };
  for (const PauseCase& c : cases) {
    Bench bench;
    ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
    // The emulator is started and stopped again, so that the program finds no device to connect
    // to.
    if (!c.device) bench.emulator->stop();
    qtest::write_file(bench.dir.file("game.gb"), cartbench::kErased);
    qtest::write_file(bench.dir.file("other.gb"), rom_bytes(CART_SIZE, 23));
    std::vector<std::string> args = c.args;
    if (!c.file.empty()) args.push_back(bench.dir.file(c.file));
    const auto console =
        qtest::run_with_console(c.exe, args, bench.env(), {"queued"}, bench.dir, 60);
    const std::string shown = testing::PrintToString(args);
    EXPECT_FALSE(console.run.timedOut) << shown;
    EXPECT_EQ(console.run.exitCode, c.exitCode) << shown << console.run.out;
    EXPECT_NE(console.run.out.find(c.shown), std::string::npos) << shown << console.run.out;
    // The one queued line must still be there. A pause that read it would leave 0, even if the run
    // ended in time with the right exit code.
    EXPECT_EQ(console.linesLeft, 1) << shown;
  }
}

// -q: no progress frame or bar and no "unable to open comport" per port tried; the results stay.
TEST(Quiet, LeavesOutTheProgressAndThePortsTried) {
  const std::string rom = rom_bytes(CART_SIZE, 24);
  Bench bench;  // COM3: the writer's search fails to open COM1 and COM2 first
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  qtest::write_file(bench.dir.file("game.gb"), rom);
  const auto write = qtest::run_program(QUORVEL_WRITER_EXE, {"-q", bench.dir.file("game.gb")},
                                        bench.env(), std::string("\n"), 90);
  const auto verify = qtest::run_program(QUORVEL_VERIFY_EXE, {"-q", bench.dir.file("game.gb")},
                                         bench.env(), std::string("\n"), 90);
  const auto read = qtest::run_program(QUORVEL_READ_ROM_EXE, {"--quiet", bench.dir.file("out.gb")},
                                       bench.env(), std::string("\n"), 90);
  const std::string banner =
      "Quorvel RW Ostrel Flasher v1.1 by Vantorix\n" + std::string(50, '#') + "\n";
  const std::string connected = "Connected on COM port: 3 at 1.7M Baud\n";
  EXPECT_EQ(write.out.substr(0, banner.size() + connected.size()), banner + connected);
  const std::string path = bench.dir.file("game.gb");
  EXPECT_TRUE(qtest::ends_with(
      write.out, "\nWriting to ROM (Flash cart) from " + path + "\n\nVerified OK\n\n"))
      << write.out;
  EXPECT_TRUE(qtest::ends_with(verify.out, " against " + path + "\n\nVerified OK\n")) << verify.out;
  EXPECT_TRUE(qtest::ends_with(read.out, "out.gb\n\nRe-read blocks: 0\nSaved 32768 bytes to " +
                                             bench.dir.file("out.gb") + "\n"))
      << read.out;
  for (const auto* run : {&write, &verify, &read}) {
    EXPECT_EQ(run->exitCode, 0) << run->out << run->err;
    EXPECT_EQ(run->out.find('#', banner.size()), std::string::npos) << run->out;
    EXPECT_EQ(run->out.find('['), std::string::npos) << run->out;
  }
  EXPECT_EQ(qtest::read_file(bench.dir.file("out.gb")), rom);
}

// verify's exit codes follow cmp's: 0 equal, 1 different, 2 when it could not compare.
TEST(VerifyExitCodes, EqualDifferentTrouble) {
  const std::string cart = rom_bytes(CART_SIZE, 25);
  std::string other = cart;
  // Inverting all bits of one byte makes it differ whatever the seed produced, so a single wrong
  // byte has to be enough for exit code 1.
  other[0x1234] = static_cast<char>(~other[0x1234]);
  // The number of commands after which the emulator goes silent or is unplugged in the last two
  // cases; it must not be 0, or the fault would not strike during the read.
  const size_t midRead = cartbench::commands_until("1", 100);
  ASSERT_GT(midRead, 0u);
  struct ExitCase {
    const char* name;
    std::vector<std::string> emulatorArgs;  // {"none"}: no device at all
    std::string file;                       // empty: the file is missing
    int exitCode;
    // False also demands an order of work: a missing or oversized file has to be refused before
    // any command goes to the device. Not checked for the case without a device.
    bool touchesDevice;
  };
  const ExitCase cases[] = {
      {"equal", {}, cart, 0, true},
      {"different", {}, other, 1, true},
      {"missing_file", {}, "", 2, false},
      {"file_too_large", {}, cart + "x", 2, false},
      {"no_device", {"none"}, cart, 2, false},
      {"stopped_answering", {"--mute-after-commands", std::to_string(midRead)}, cart, 2, true},
      {"disconnected", {"--unplug-after-commands", std::to_string(midRead)}, cart, 2, true},
  };
  for (const ExitCase& c : cases) {
    // "none" is a marker for this test and not an emulator argument, so it is replaced by an empty
    // list before the bench starts.
    const bool none = c.emulatorArgs == std::vector<std::string>{"none"};
    Bench bench(cart, none ? std::vector<std::string>{} : c.emulatorArgs);
    ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
    if (none) bench.emulator->stop();
    const std::string path = bench.dir.file("game.gb");
    if (!c.file.empty()) qtest::write_file(path, c.file);
    const auto run = qtest::run_program(QUORVEL_VERIFY_EXE, {path}, bench.env(), std::nullopt, 90);
    EXPECT_FALSE(run.timedOut) << c.name;
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << run.out << run.err;
    if (!none) {
      // Both sides are bools: the trace must be empty exactly when the case is not meant to touch
      // the device.
      EXPECT_EQ(bench.stop_and_trace().empty(), !c.touchesDevice) << c.name;
    }
  }
}

// A file whose name starts with '-' comes after "--"; before it, it is an option.
TEST(EndOfOptions, AFileNamedLikeAnOption) {
  const std::string cart = rom_bytes(CART_SIZE, 26);
  Bench bench(cart);
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  qtest::write_file(bench.dir.file("-game.gb"), cart);
  // The run starts in the bench's directory so that the bare name can be passed. A full path would
  // begin with '/' and never look like an option.
  const auto asOption = qtest::run_program(kCommand, {"verify", "-game.gb"}, bench.env(),
                                           std::string("\n"), 90, bench.dir.path());
  EXPECT_EQ(asOption.exitCode, 2) << asOption.out << asOption.err;
  // rfind with position 0 tries a match only at the start, so this is a prefix test. The message
  // names '-g' alone because the argument is read as short options, letter by letter.
  EXPECT_EQ(asOption.err.rfind("quorvel-rw verify: unknown option '-g'\n", 0), 0u) << asOption.err;
  const auto asFile = qtest::run_program(kCommand, {"verify", "-q", "--", "-game.gb"}, bench.env(),
                                         std::string("\n"), 90, bench.dir.path());
  EXPECT_EQ(asFile.exitCode, 0) << asFile.out << asFile.err;
  EXPECT_TRUE(qtest::ends_with(asFile.out, " against -game.gb\n\nVerified OK\n")) << asFile.out;
}

}  // namespace

namespace {

// Under quorvel-rw the usage and the not-erased advice name the commands as typed; the
// executables print their own texts, as they always have.
TEST(NamesWhatTheUserRan, UsageAndAdvice) {
  struct NameCase {
    std::string exe;
    std::vector<std::string> args;
    bool withRom;
    int exitCode;
    std::string shown;
  };
  const std::string usage = "with a command line: ";
  const NameCase cases[] = {
      {kCommand, {"write", "-n"}, false, 0, usage + "quorvel-rw write ROMFILE\n"},
      {kCommand, {"read", "-n"}, false, 0, usage + "quorvel-rw read OUTFILE\n"},
      // verify's usage ends with its exit code of trouble, as the executable's does.
      {kCommand, {"verify", "-n"}, false, 2, usage + "quorvel-rw verify ROMFILE\n"},
      {QUORVEL_VERIFY_EXE,
       {"-n"},
       false,
       2,
       usage + "quorvel_rw_ostrel_flasher_v1.1_verify <ROM file>\n"},
      {kCommand,
       {"write", "-n"},
       true,
       1,
       "\nRun quorvel-rw erase first, then write again, or write with quorvel-rw write -e.\n"},
      {QUORVEL_WRITER_EXE,
       {"-n"},
       true,
       1,
       "\nRun quorvel_rw_ostrel_flasher_v1.1_chip_erase first, then write again.\n"},
  };
  for (const NameCase& c : cases) {
    // A cart of zeros cannot take the ROM.
    Bench bench(std::string(CART_SIZE, '\0'));
    ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
    std::vector<std::string> args = c.args;
    if (c.withRom) {
      qtest::write_file(bench.dir.file("game.gb"), rom_bytes(CART_SIZE, 28));
      args.push_back(bench.dir.file("game.gb"));
    }
    const auto run = qtest::run_program(c.exe, args, bench.env(), std::nullopt, 90);
    const std::string shown = testing::PrintToString(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << shown << run.out << run.err;
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << shown << run.out;
  }
}

}  // namespace
