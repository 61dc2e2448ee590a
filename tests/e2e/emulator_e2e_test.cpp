// The emulator program as a user starts it: serving, its options, running a program, the files
// it refuses, its stop signals, a second emulator on the same link, and a trace file that
// cannot be written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "line_client.h"
#include "test_support.h"

// Starts the built emulator and judges it from outside, by its exit code, its error text, the COMn
// symbolic links in its port folder, the replies on those links and the trace file. Tests that
// talk to a serving emulator hold it in qtest::Emulator. Runs expected to end by themselves go
// through run_program, and spawnEmulator or forkpty serve where a test signals the process itself
// or waits for it. Shared expectations run through the cases: code 2 for a refused option or file,
// 1 for a link, trace or cart file that fails, 127 for a program that cannot be run, and no link
// left behind after an orderly end.
extern char** environ;

namespace {

using namespace std::string_literals;
constexpr double kWait = 30;  // generous: a loaded machine may be slow to schedule the emulator

// lstat looks at the link itself, so a link whose target has gone still counts. With stat the link
// left by a killed emulator would seem to be missing.
bool isLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The device on the link still answers 'C'.
bool answers(const std::string& link) {
  qtest::LineClient line;
  // '0' brings no reply, so the single byte expected is the answer to 'C'.
  // ASecondEmulatorOnALiveLinkRefusesAndLeavesItAlone counts on 'C' being sent once here.
  return line.open(link, emu::kBaudLow) && line.send("0C") && line.receive(1, kWait) == "\x01";
}

// Polls every 5 ms and gives up after a minute. It waits for existence alone, so whoever makes the
// file must have finished anything the test relies on before creating it.
bool waitForFile(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  while (!qtest::file_exists(path)) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The emulator in the background, standard error to errFile; -1 if it cannot be started.
pid_t spawnEmulator(const std::vector<std::string>& args, const std::string& errFile) {
  std::vector<std::string> all = {QUORVEL_EMULATOR_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of all, so all must not grow or change between here and the
  // spawn.
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions take effect in the child: it reads end of file at once, its standard output is
  // dropped, and the test's own descriptors stay as they are.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, and pid has no dependable value
  // after a failure, so it is put back to -1. argv[0] is taken as a path, without a search of
  // PATH.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A process that was signalled has ended: gone, or a zombie nobody has reaped yet.
bool waitForEnd(pid_t pid) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    const std::string stat = qtest::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The stat line reads like "1234 (sleep) S 1 ...". The name in parentheses may hold a ')'
    // itself, so the last one marks its end, and the state letter follows after a space.
    const size_t name = stat.rfind(')');
    if (name == std::string::npos || stat.compare(name, 3, ") Z") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Its exit code (128 + the signal that ended it); -1 if it did not end within a minute, when it
// is killed.
int exitCode(pid_t pid) {
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  // With WNOHANG a result of 0 means still running, which lets the loop keep its own time limit.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
      kill(pid, SIGKILL);
      // This wait blocks, but SIGKILL cannot be ignored; it reaps the process so that no zombie
      // stays behind.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The same numbering as a shell's: an exit with 3 gives 3, an end by SIGTERM (15) gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(EmulatorFiles, OnlyRegularRomsOfASaneSizeAreTaken) {
  qtest::TempDir dir;
  // Opening a FIFO for reading normally blocks until a writer comes, and this one has none. An
  // emulator that opened it that way before checking its type would hang instead of refusing it.
  const std::string fifo = dir.file("rom.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  qtest::write_file(dir.file("empty"), "");
  // Sparse files: the size is what counts.
  auto sized = [&dir](const std::string& name, off_t size) {
    const std::string path = dir.file(name);
    qtest::write_file(path, "");
    // EXPECT instead of ASSERT, because the ASSERT macros return without a value and this lambda
    // returns a path.
    EXPECT_EQ(truncate(path.c_str(), size), 0);
    return path;
  };
  // The limits are tested on both sides of the edge: 8 * mb + 1 is 8,388,609 bytes and refused, 8
  // * mb is 8,388,608 bytes and served.
  const off_t mb = 1024 * 1024;
  const struct {
    const char* option;
    std::string file;
    const char* reason;
  } refused[] = {
      {"--gb-rom", "/dev/zero", "not a regular file"},
      {"--gba-rom", "/dev/zero", "not a regular file"},
      {"--gb-rom", fifo, "not a regular file"},
      {"--gba-rom", fifo, "not a regular file"},
      {"--gb-rom", dir.path(), "not a regular file"},
      {"--gb-rom", dir.file("empty"), "empty"},
      {"--gba-rom", dir.file("empty"), "empty"},
      {"--gb-rom", sized("big.gb", 8 * mb + 1), "larger than 8 MB"},
      {"--gba-rom", sized("big.gba", 32 * mb + 1), "larger than 32 MB"},
      {"--gb-rom", dir.file("missing.gb"), "No such file"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.option) + " " + c.file);
    const auto run =
        qtest::run_program(QUORVEL_EMULATOR_EXE, {"--port-dir", dir.portDir(), c.option, c.file},
                           {}, std::nullopt, 60);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(c.file), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    // COM1 is the port served when no --com is given, so this is where a link would have appeared.
    EXPECT_FALSE(isLink(dir.portDir() + "/COM1"));
  }
  // The largest of each kind is served.
  for (const auto& [option, file] : {std::pair{"--gb-rom", sized("max.gb", 8 * mb)},
                                     std::pair{"--gba-rom", sized("max.gba", 32 * mb)}}) {
    SCOPED_TRACE(option);
    qtest::Emulator emulator(dir.portDir(), {1}, {option, file});
    EXPECT_TRUE(emulator.ok()) << emulator.error();
  }
}

TEST(EmulatorSignals, EndItAtOnceWhileServingEvenWithAReplyDueInAnHour) {
  for (const int signal : {SIGTERM, SIGINT}) {
    for (const bool busy : {false, true}) {
      SCOPED_TRACE(std::to_string(signal) + (busy ? " busy" : " idle"));
      qtest::TempDir dir;
      // 3,600,000,000 microseconds are one hour for a programmed byte, so an emulator that
      // finished its work before stopping would overrun the test by far.
      qtest::Emulator emulator(dir.portDir(), {1}, {"--pcb", "2", "--program-us", "3600000000"});
      ASSERT_TRUE(emulator.ok()) << emulator.error();
      qtest::LineClient line;
      ASSERT_TRUE(line.open(emulator.link(1), emu::kBaudLow));
      if (busy) {
        // The block's acknowledgement is due after 64 bytes of an hour each.
        ASSERT_TRUE(line.send("A0\0T"s + std::string(64, 'x')));
        // The signal must not overtake the block. Without this wait the busy case could signal a
        // device that is still idle and prove nothing new.
        ASSERT_TRUE(emulator.wait_for_trace(
            [](const auto& trace) { return qtest::count(trace, "T") == 1; }, kWait));
      }
      kill(emulator.pid(), signal);
      emulator.stop();  // a SIGKILL after its own wait would show in the status
      // WEXITSTATUS has a meaning only after a normal exit, so that is checked first; an end by
      // SIGKILL fails here.
      EXPECT_TRUE(WIFEXITED(emulator.exitStatus()));
      EXPECT_EQ(WEXITSTATUS(emulator.exitStatus()), 0);
      EXPECT_FALSE(isLink(emulator.link(1)));
    }
  }
}

// In the simple cases exec turns the shell into sleep, so the signal ends the program itself. An
// ignored signal stays ignored across exec, which is why the sleeps after a trap withstand TERM
// and INT.
TEST(EmulatorSignals, RunningAProgramPassesTheSignalOnAndEndsAfterAGraceTime) {
  const struct {
    int signal;
    const char* program;  // says it has started by touching $started
    // The emulator reports its program's end as 128 plus the signal: 143 for SIGTERM, 130 for
    // SIGINT, 137 for SIGKILL.
    int code;
  } cases[] = {
      {SIGTERM, "touch \"$started\"; exec sleep 60", 128 + SIGTERM},
      {SIGINT, "touch \"$started\"; exec sleep 60", 128 + SIGINT},
      // A program that does not end is killed once its grace time is over, with every process
      // of its group.
      {SIGTERM, "trap '' TERM INT HUP; touch \"$started\"; exec sleep 60", 128 + SIGKILL},
      {SIGINT, "trap '' TERM INT HUP; touch \"$started\"; exec sleep 60", 128 + SIGKILL},
      {SIGTERM,
       "trap '' TERM INT HUP; sh -c 'trap \"\" TERM INT HUP; exec sleep 600' & "
       "echo $! > \"$child\"; touch \"$started\"; wait",
       128 + SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + " " + c.program);
    qtest::TempDir dir;
    const std::string started = dir.file("started");
    const std::string child = dir.file("child");
    // The two paths become shell variables in front of the case's text. They stand in single
    // quotes, so the folder's path must not contain one.
    const std::string program = "started='" + started + "'; child='" + child + "'; " + c.program;
    const pid_t pid =
        spawnEmulator({"--port-dir", dir.portDir(), "--com", "2", "--", "/bin/sh", "-c", program},
                      dir.file("err.txt"));
    // Must stop the test on failure: kill with a pid of -1 would signal every process the user may
    // signal.
    ASSERT_GT(pid, 0);
    // The programs touch this file after setting their traps and after writing the child's pid.
    // Signalling earlier could hit a shell that does not ignore the signal yet.
    ASSERT_TRUE(waitForFile(started));
    // The signal goes to the emulator's process alone, so the program can get it only by being
    // passed on.
    kill(pid, c.signal);
    EXPECT_EQ(exitCode(pid), c.code) << qtest::read_file(dir.file("err.txt"));
    EXPECT_FALSE(isLink(dir.portDir() + "/COM2"));
    // Only the last case writes this file. Its background sleep runs for 600 seconds, ten times
    // the wait in waitForEnd, so it is seen to end in time only if it was killed with the group.
    if (qtest::file_exists(child)) {
      EXPECT_TRUE(waitForEnd(std::stoi(qtest::read_file(child))));
    }
  }
}

TEST(EmulatorSignals, AClientThatOnlyWritesCannotHoldTheStopOff) {
  qtest::TempDir dir;
  qtest::Emulator emulator(dir.portDir(), {1}, {"--pcb", "2"});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  qtest::LineClient line;
  ASSERT_TRUE(line.open(emulator.link(1), emu::kBaudLow));
  // Read streams whose blocks nobody takes: the line fills both ways. The writing ends when
  // the emulator has gone and the line with it.
  std::atomic<bool> writing{true};
  std::thread writer([&line, &writing] {
    // The s suffix keeps the text beyond the \0, where a plain C string would end. R and each of
    // the sixteen '1's ask for a block, so one send requests 17 blocks of 64 bytes, 1,088 bytes in
    // all, and nothing here receives them.
    while (writing && line.send("A0\0R1111111111111111"s)) {
    }
  });
  // The result is kept and checked after the join. An ASSERT here would leave the test with the
  // thread still joinable, and its destructor would then end the whole test program.
  const bool streaming = emulator.wait_for_trace(
      [](const auto& trace) { return qtest::count(trace, "R") >= 2; }, kWait);
  kill(emulator.pid(), SIGTERM);
  // Waits here instead of calling stop(), so that the SIGTERM above is the one thing that can end
  // the emulator within the minute; otherwise the code is -1.
  const int code = exitCode(emulator.pid());
  writing = false;
  // The thread uses line and writing by reference, so it has to be joined before either goes out
  // of scope.
  writer.join();
  EXPECT_TRUE(streaming);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(isLink(emulator.link(1)));
}

// The emulator and its program on a terminal of their own, as a user runs them; Ctrl+C there
// goes to the terminal's foreground process group.
TEST(EmulatorSignals, CtrlCOnTheTerminalLetsTheProgramEndItsRun) {
  qtest::TempDir dir;
  // 32,768 bytes make 512 blocks of 64, enough that the interrupt after 20 of them falls in the
  // middle of the write.
  qtest::write_file(dir.file("game.gb"), qtest::rom_bytes(32768, 3));
  const std::string trace = dir.file("trace.txt");
  std::vector<std::string> args = {QUORVEL_EMULATOR_EXE,
                                   "--port-dir",
                                   dir.portDir(),
                                   "--program-us",
                                   "200",
                                   "--trace",
                                   trace,
                                   "--",
                                   QUORVEL_WRITER_EXE,
                                   dir.file("game.gb")};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int terminal = -1;
  // The child gets a new session with this terminal as its controlling one, which puts it in the
  // foreground group that Ctrl+C reaches. The argument list was built before the fork and is
  // simply there in the child.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("HOME", dir.homeDir().c_str(), 1);
    // The emulator drops a port named by the caller: the writer finds the emulated one.
    setenv("QUORVEL_PORT", "/nonexistent/port", 1);
    execv(argv[0], argv.data());
    // _exit, because exit would run the test program's own cleanup in the child and flush its
    // copied output buffers a second time.
    _exit(127);
  }
  std::string screen;
  // Takes what is on the terminal without blocking. It has to be called throughout both waits:
  // once the terminal's buffer is full, the programs would block on their output.
  auto readScreen = [&screen, terminal] {
    pollfd ready = {terminal, POLLIN, 0};
    char buffer[4096];
    while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
      const ssize_t n = read(terminal, buffer, sizeof buffer);
      // On Linux the master side gives an error, not end of file, once the other side has been
      // closed, so both end the loop.
      if (n <= 0) break;
      screen.append(buffer, static_cast<size_t>(n));
    }
  };
  const auto start = std::chrono::steady_clock::now();
  while (qtest::count(qtest::parse_trace(qtest::read_file(trace)), "T") < 20 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    readScreen();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Byte 3 is what Ctrl+C types. The terminal turns it into SIGINT for its foreground group; the
  // test itself sends no signal to the emulator.
  ASSERT_EQ(write(terminal, "\x03", 1), 1);
  int code = -1;
  while (code < 0) {
    readScreen();
    int status = 0;
    // An end by a signal is recorded as 0, which ends the loop and then fails the comparison with
    // 130 below.
    if (waitpid(pid, &status, WNOHANG) == pid) code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    // Counted from the same start as the wait for the 20 blocks, not from the key press. After the
    // kill, a later turn of the loop reaps the process.
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) {
      kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  close(terminal);
  // One SIGINT reached the writer, which stopped as it does alone: the cart powered down.
  EXPECT_EQ(code, 128 + SIGINT) << screen;
  EXPECT_NE(screen.find("Interrupted: the cart holds an incomplete ROM."), std::string::npos)
      << screen;
  const auto lines = qtest::device_commands(qtest::parse_trace(qtest::read_file(trace)));
  ASSERT_FALSE(lines.empty());
  // The last command the device saw is the power-down, so nothing was sent after it.
  EXPECT_EQ(lines.back().token, ".");
  // Fewer than the ROM's 512 blocks: the write was cut short, not completed before the key press
  // took effect.
  EXPECT_LT(qtest::count(lines, "T"), 512U);
}

TEST(EmulatorLink, ASecondEmulatorOnALiveLinkRefusesAndLeavesItAlone) {
  qtest::TempDir dir;
  qtest::Emulator first(dir.portDir(), {3});
  ASSERT_TRUE(first.ok()) << first.error();
  // COM1 is free and comes first, COM3 is taken. The start must fail as a whole, and not go on
  // with the port it could have had.
  const auto second = qtest::run_program(QUORVEL_EMULATOR_EXE,
                                         {"--port-dir", dir.portDir(), "--com", "1", "--com", "3"},
                                         {}, std::nullopt, 60);
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.err.find(first.link(3) + " is served by another emulator that is still running"),
            std::string::npos)
      << second.err;
  EXPECT_FALSE(isLink(dir.portDir() + "/COM1"));  // nothing of the refused start is left
  EXPECT_TRUE(answers(first.link(3)));
  // The one 'C' is the one answers() has just sent, so the second emulator sent none to the device
  // while finding out that the link is alive.
  EXPECT_EQ(qtest::count(first.trace(), "C"), 1);
}

TEST(EmulatorLink, AStaleLinkOfADeadEmulatorIsTakenOver) {
  qtest::TempDir dir;
  {
    qtest::Emulator dead(dir.portDir(), {3});
    ASSERT_TRUE(dead.ok()) << dead.error();
    // SIGKILL leaves the emulator no chance to remove its link, which is how a stale one comes
    // about.
    kill(dead.pid(), SIGKILL);
    dead.stop();
  }
  // The precondition of the test: without a link left over, the next start would have nothing to
  // take over.
  ASSERT_TRUE(isLink(dir.portDir() + "/COM3"));
  qtest::Emulator next(dir.portDir(), {3});
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(answers(next.link(3)));
}

TEST(EmulatorTrace, AFileThatCannotBeWrittenFailsTheStart) {
  qtest::TempDir dir;
  const std::string fifo = dir.file("trace.fifo");  // nobody reads it
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Three different failures: /dev/full can be opened but refuses each write, the second path lies
  // in a folder that does not exist, and a FIFO without a reader would block a plain open for
  // writing.
  for (const std::string& trace : {"/dev/full"s, dir.file("missing/trace.txt"), fifo}) {
    SCOPED_TRACE(trace);
    const auto run =
        qtest::run_program(QUORVEL_EMULATOR_EXE, {"--port-dir", dir.portDir(), "--trace", trace},
                           {}, std::nullopt, 60);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cannot write trace file " + trace), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");  // never ready
    EXPECT_FALSE(isLink(dir.portDir() + "/COM1"));
  }
}

TEST(EmulatorTrace, AWriteThatFailsLaterEndsTheEmulatorWithAMessage) {
  qtest::TempDir dir;
  qtest::write_file(dir.file("game.gb"), std::string(32768, 'x'));
  const std::string trace = dir.file("trace.txt");
  // A file-size limit of 8 KB, with SIGXFSZ ignored so that the write fails (EFBIG) instead:
  // the trace of the writer's 512 blocks is ten times that.
  const auto run =
      qtest::run_program("/bin/bash",
                         {"-c", "ulimit -f 8; trap '' XFSZ; exec \"$0\" \"$@\"",
                          QUORVEL_EMULATOR_EXE, "--port-dir", dir.portDir(), "--com", "1",
                          "--trace", trace, "--", QUORVEL_WRITER_EXE, dir.file("game.gb")},
                         qtest::program_env(dir), "\n"s, 120);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(
      run.err.find("quorvel_rw_emulator: cannot write trace file " + trace + ": File too large"),
      std::string::npos)
      << run.err;
  // A row of 64 '#' is the progress bar of a finished write, so the writer must not have got that
  // far.
  EXPECT_EQ(run.out.find(std::string(64, '#')), std::string::npos) << run.out;  // not all written
  EXPECT_LE(qtest::read_file(trace).size(), 8192U);
  EXPECT_FALSE(isLink(dir.portDir() + "/COM1"));
}

TEST(EmulatorProgram, ServesEveryComAndTracesToTheFile) {
  qtest::TempDir dir;
  qtest::Emulator emulator(dir.portDir(), {2, 4}, {"--pcb", "101", "--firmware", "12"});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  for (const int com : {2, 4}) {
    qtest::LineClient line;
    ASSERT_TRUE(line.open(emulator.link(com), emu::kBaudLow)) << com;
    // Four commands but three reply bytes: '0' is silent, 'C' gives 1, 'h' the board number 101
    // (0x65) and 'V' the firmware 12 (0x0c), as set by the options.
    ASSERT_TRUE(line.send("0ChV"));
    EXPECT_EQ(line.receive(3, kWait), "\x01\x65\x0c"s) << com;
  }
  // One 'V' comes from each port, so two of them mean that both conversations are in the trace
  // before it is compared.
  ASSERT_TRUE(emulator.wait_for_trace(
      [](const auto& trace) { return qtest::select(trace, {"V"}).size() == 2; }));
  const auto trace = emulator.trace();
  EXPECT_EQ(qtest::texts(qtest::select(trace, {}, 4)),
            (std::vector<std::string>{"0", "C", "h", "V"}));
  emulator.stop();
  // This is the raw wait status; 0 stands for a normal exit with code 0, so WIFEXITED need not be
  // asked.
  EXPECT_EQ(emulator.exitStatus(), 0);
  EXPECT_FALSE(qtest::file_exists(emulator.link(2)));
  EXPECT_FALSE(qtest::file_exists(emulator.link(4)));
}

TEST(EmulatorProgram, CartFileShowsWhatWasWritten) {
  qtest::TempDir dir;
  const std::string cart = dir.file("cart.bin");
  qtest::Emulator emulator(dir.portDir(), {1}, {"--pcb", "2", "--cart", cart});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  EXPECT_EQ(qtest::read_file(cart), std::string(32768, '\xff'));
  qtest::LineClient line;
  ASSERT_TRUE(line.open(emulator.link(1), emu::kBaudLow));
  // An octal escape takes up to three digits, so before a digit the zero byte is written \000:
  // "\0002aaa" is a zero byte and "2aaa", while "\02aaa" would begin with byte 2. The seven
  // replies cover the six numbers after 'E' and the block.
  ASSERT_TRUE(line.send("E5555\0aa\0002aaa\00055\0005555\0a0\0A0\0T"s + std::string(64, 'q')));
  EXPECT_EQ(line.receive(7, kWait), "1111111");
  // Saved once the block is acknowledged... give the server its turn to finish the write.
  ASSERT_TRUE(line.send("C"));
  EXPECT_EQ(line.receive(1, kWait), "\x01");
  // Byte 65 is compared too: it is still 0xFF, so the write did not run past its block.
  EXPECT_EQ(qtest::read_file(cart).substr(0, 65), std::string(64, 'q') + "\xff");
}

TEST(EmulatorProgram, ACartFileThatCannotBeSavedEndsItAndNoRunPasses) {
  for (const bool together : {true, false}) {
    SCOPED_TRACE(together ? "-- PROGRAM" : "apart");
    qtest::TempDir dir;
    qtest::write_file(dir.file("game.gb"), qtest::rom_bytes(32768, 5));
    const std::string cart = dir.file("cart.bin");
    // The file made at the start gives way to a folder of the same name.
    const std::vector<std::string> replaceCart = {"-c", "rm \"$0\" && mkdir \"$0\" && exec \"$@\"",
                                                  cart, QUORVEL_WRITER_EXE, dir.file("game.gb")};
    qtest::ProgramResult run;
    int emulatorCode = -1;
    std::string emulatorErr;
    if (together) {
      std::vector<std::string> args = {"--port-dir", dir.portDir(), "--cart",
                                       cart,         "--",          "/bin/sh"};
      args.insert(args.end(), replaceCart.begin(), replaceCart.end());
      run = qtest::run_program(QUORVEL_EMULATOR_EXE, args, qtest::program_env(dir), "\n"s, 120);
      emulatorCode = run.exitCode;
      emulatorErr = run.err;
    } else {
      const std::string errFile = dir.file("emulator-err.txt");
      const pid_t pid = spawnEmulator({"--port-dir", dir.portDir(), "--cart", cart}, errFile);
      ASSERT_GT(pid, 0);
      // The cart file may be replaced only after the emulator has made it and is serving; the link
      // tells that it is.
      ASSERT_TRUE(waitForFile(dir.portDir() + "/COM1"));
      run = qtest::run_program("/bin/sh", replaceCart, qtest::program_env(dir), "\n"s, 120);
      // No signal was sent, so an emulator that kept serving after the failed save would give -1
      // here.
      emulatorCode = exitCode(pid);  // it ends by itself
      emulatorErr = qtest::read_file(errFile);
    }
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(run.out.find("Verified OK"), std::string::npos) << run.out;
    EXPECT_EQ(emulatorCode, 1);
    EXPECT_NE(emulatorErr.find("quorvel_rw_emulator: cannot write cart file " + cart),
              std::string::npos)
        << emulatorErr;
    EXPECT_FALSE(isLink(dir.portDir() + "/COM1"));
  }
}

TEST(EmulatorProgram, HelpAndBadOptions) {
  qtest::TempDir dir;
  const auto help = qtest::run_program(QUORVEL_EMULATOR_EXE, {"--help"}, {}, std::nullopt, 60);
  EXPECT_EQ(help.exitCode, 0);
  for (const char* option : {"--port-dir",
                             "--com",
                             "--pcb",
                             "--firmware",
                             "--mode",
                             "--baud-search",
                             "--any-baud",
                             "--trace",
                             "--cart",
                             "--realistic",
                             "--gb-rom",
                             "--gba-rom",
                             "--save",
                             "--unplug-at-block",
                             "--stuck-bits",
                             "--corrupt-block",
                             "--usb-latency-ms",
                             "--usb-packet",
                             "--save-file",
                             "--flaky-block",
                             "--gba-beyond",
                             "--stuck-byte",
                             "--rx-queue",
                             "--signal-at",
                             "--signal-pid-file",
                             "--signal-number",
                             "--rx-queue-from-block"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // Some values are wrong in themselves, often just past an edge: 256 does not fit the one byte
  // that 'h' answers with. Others are well formed but need a second option that is not given. In
  // both kinds the message has to name the option.
  const std::vector<std::pair<std::string, std::string>> badValues = {
      {"--pcb", "256"},           {"--com", "31"},
      {"--flash-id", "1ff:2"},    {"--flash-id", "bf"},
      {"--baud-search", "fast"},  {"--unstable", "some"},
      {"--erase-polls", "-1"},    {"--stuck-bits", "0x8000:1"},
      {"--stuck-bits", "10:0"},   {"--stuck-bits", "10"},
      {"--corrupt-block", "x"},   {"--usb-latency-ms", "10001"},
      {"--usb-packet", "0"},      {"--usb-packet", "64"},                 // without a latency
      {"--flaky-block", "x"},     {"--save-file", dir.file("save.bin")},  // without --save
      {"--gba-beyond", "open"},   {"--gba-beyond", "zero"},               // without --gba-rom
      {"--stuck-byte", "0x8000"}, {"--stuck-byte", "10:0x100"},
      {"--rx-queue", "-1"},       {"--rx-queue", "65537"},
      {"--signal-at", "0:h"},     {"--signal-at", "h"},
      {"--signal-at", "1:h"},  // without --signal-pid-file
      {"--signal-number", "0"}};
  for (const auto& [option, value] : badValues) {
    const auto bad = qtest::run_program(
        QUORVEL_EMULATOR_EXE, {"--port-dir", dir.portDir(), option, value}, {}, std::nullopt, 60);
    EXPECT_EQ(bad.exitCode, 2) << option << " " << value;
    EXPECT_NE(bad.err.find(option), std::string::npos) << bad.err;
  }
}

TEST(EmulatorProgram, SaveFileIsWhatTheSaveHoldsAndFollowsItsWrites) {
  qtest::TempDir dir;
  qtest::write_file(dir.file("game.gba"), qtest::rom_bytes(4096, 1));
  const std::string save = qtest::rom_bytes(32768, 2);
  qtest::write_file(dir.file("save.bin"), save);
  qtest::Emulator emulator(dir.portDir(), {1},
                           {"--pcb", "2", "--gba-rom", dir.file("game.gba"), "--save", "sram256k",
                            "--save-file", dir.file("save.bin")});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  qtest::LineClient line;
  ASSERT_TRUE(line.open(emulator.link(1), emu::kBaudLow));
  // 0x7FC0 is 32,704, so the 64 bytes read are the last block of the 32,768-byte save.
  ASSERT_TRUE(line.send("A7fc0\0m"s));
  EXPECT_EQ(line.receive(64, kWait), save.substr(0x7FC0));
  // Writes the single byte 0x42 at address 5, answered by one '1'.
  ASSERT_TRUE(line.send("0A5\0o\x42"s));
  EXPECT_EQ(line.receive(1, kWait), "1");
  emulator.stop();
  // Read after the emulator has stopped. Bytes 0 to 4 and those from 6 on must be unchanged, so a
  // write that moved or cut the file would show.
  EXPECT_EQ(qtest::read_file(dir.file("save.bin")), save.substr(0, 5) + "\x42" + save.substr(6));
}

TEST(EmulatorProgram, FlashIdOptionSetsWhatIdModeShows) {
  qtest::TempDir dir;
  qtest::Emulator emulator(dir.portDir(), {1}, {"--pcb", "2", "--flash-id", "01:aD"});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  qtest::LineClient line;
  ASSERT_TRUE(line.open(emulator.link(1), emu::kBaudLow));
  ASSERT_TRUE(line.send("F5555\0aa\0F2aaa\00055\0F5555\00090\0A0\0R"s));
  // Three '1's answer the three flash writes, then comes a 64-byte block that begins with the two
  // ID bytes. The whole block is received, but only the first five bytes are compared.
  EXPECT_EQ(line.receive(3 + 64, kWait).substr(0, 5), "111\x01\xad"s);
}

TEST(EmulatorProgram, RunsAProgramAgainstItsPortsAndPassesOnItsExitCode) {
  qtest::TempDir dir;
  // Written without an execute permission, which makes exec fail even for root.
  qtest::write_file(dir.file("not-executable"), "#!/bin/sh\n");
  const struct {
    std::vector<std::string> command;
    int exitCode;
    std::string err;
  } cases[] = {
      // Found on PATH; the ports' folder set, a caller's port dropped.
      {{"sh", "-c",
        "test -L \"$QUORVEL_PORT_DIR/COM3\" && test -z \"${QUORVEL_PORT+set}\" && exit 5"},
       5,
       ""},
      {{"no-such-program-here"},
       127,
       "quorvel_rw_emulator: cannot run no-such-program-here: No such file or directory\n"},
      {{dir.file("not-executable")},
       127,
       "quorvel_rw_emulator: cannot run " + dir.file("not-executable") + ": Permission denied\n"},
  };
  // The first case exits with 5 only if both of its tests hold: COM3 is a link in the folder named
  // by QUORVEL_PORT_DIR, and QUORVEL_PORT is not set at all, not even to an empty text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.front());
    std::vector<std::string> args = {"--port-dir", dir.portDir(), "--com", "3", "--"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    // The caller's port is set on purpose; otherwise its absence in the program would prove
    // nothing.
    const auto run = qtest::run_program(QUORVEL_EMULATOR_EXE, args,
                                        {{"QUORVEL_PORT", "/nonexistent/port"}}, std::nullopt, 60);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");  // no "ready" line in the way of the program's output
    EXPECT_FALSE(qtest::file_exists(dir.portDir() + "/COM3"));
  }
}

// A device that reads its line only when idle serves a program that waits for each block.
TEST(EmulatorProgram, AStopAndWaitReadNeedsNoReceiveQueue) {
  qtest::TempDir dir;
  const std::string cart = qtest::rom_bytes(32768, 4);
  qtest::write_file(dir.file("cart.bin"), cart);
  const auto run = qtest::run_program(
      QUORVEL_EMULATOR_EXE,
      {"--port-dir", dir.portDir(), "--cart", dir.file("cart.bin"), "--rx-queue", "0", "--trace",
       dir.file("trace.txt"), "--", QUORVEL_READ_ROM_EXE, dir.file("backup.gb")},
      qtest::program_env(dir), std::nullopt, 120);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  // A comparison inside EXPECT_TRUE, so that a mismatch does not print two files of 32 KB.
  EXPECT_TRUE(qtest::read_file(dir.file("backup.gb")) == cart);
  const auto trace = qtest::parse_trace(qtest::read_file(dir.file("trace.txt")));
  EXPECT_EQ(qtest::count(trace, "dropped"), 0U);
  // read_rom reads the cart twice.
  EXPECT_EQ(qtest::count(trace, "1"), 2 * 511U);
}

TEST(EmulatorProgram, RealisticPacingStillAnswersEverything) {
  qtest::TempDir dir;
  qtest::Emulator emulator(dir.portDir(), {1}, {"--pcb", "2", "--realistic"});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  qtest::LineClient line;
  ASSERT_TRUE(line.open(emulator.link(1), emu::kBaudLow));
  ASSERT_TRUE(
      line.send("E5555\0aa\0002aaa\00055\0005555\0a0\0A0\0T"s + std::string(64, '\0') + "A0\0R"s));
  // The read was sent together with the write, before any reply was taken, so the order counts:
  // seven acknowledgements first, then the block. Its zeros differ from the 0xFF of an erased
  // cart, so they show that the write landed.
  const std::string reply = line.receive(7 + 64, kWait);
  EXPECT_EQ(reply, "1111111" + std::string(64, '\0'));
}

}  // namespace
