// Test harness: temp dirs, the emulator as a child process, and running the real programs.
//
// The executables' paths come as compile definitions: QUORVEL_EMULATOR_EXE, QUORVEL_WRITER_EXE,
// QUORVEL_ERASER_EXE, QUORVEL_READ_ROM_EXE, QUORVEL_VERIFY_EXE, QUORVEL_COMMAND_EXE (quorvel-rw),
// QUORVEL_CART_INFO_EXE, QUORVEL_CART_DUMP_EXE and QUORVEL_CART_SAVE_WRITE_EXE.
// QUORVEL_VERSION_TEXT is the project's version.
//
// Example, a whole writer run against an emulated device on COM3:
//
//     qtest::TempDir dir;                                   // removed with everything in it
//     qtest::Emulator emulator(dir.portDir(), {3}, {"--cart", dir.file("cart.bin")});
//     ASSERT_TRUE(emulator.ok()) << emulator.error();
//     qtest::write_file(dir.file("game.gb"), std::string(32768, 'x'));
//     const auto run = qtest::run_program(QUORVEL_WRITER_EXE, {dir.file("game.gb")},
//                                         qtest::program_env(dir), std::string("\n"));
//     EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
//     emulator.stop();                                      // flushes the cart file and trace
//     EXPECT_EQ(qtest::read_file(dir.file("cart.bin")), std::string(32768, 'x'));
//     const auto trace = emulator.trace();                  // what the device understood
//     EXPECT_EQ(qtest::count(trace, "T"), 512);
//
// Every test gets its own TempDir, so tests run in parallel (ctest -j8) without meeting.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace qtest {

// Environment changes for a child: a value sets the variable, std::nullopt removes it.
using EnvOverrides = std::map<std::string, std::optional<std::string>>;

// QUORVEL_PORT_DIR = dir.portDir(), HOME = dir.homeDir().
EnvOverrides program_env(const TempDir& dir);
// A settings file in dir.homeDir() that names COM<com> at 1,000,000 baud: no scan at start-up.
void remember_port(const TempDir& dir, int com);

struct ProgramResult {
  int exitCode = -1;      // -1 when the program did not exit normally
  int signal = 0;         // the signal that ended it, if one did
  bool timedOut = false;  // it was killed at the time limit
  std::string out;        // standard output
  std::string err;        // standard error
  double seconds = 0;     // wall time from start to end
};

// Runs exe with args in a child process. The child gets this process's environment without
// USERPROFILE and QUORVEL_PORT, then env applied. stdinText is fed to standard input, which is then
// closed; std::nullopt closes it at once (the program reads end of input). A program still running
// after timeoutSeconds is killed. workDir empty: the current directory.
ProgramResult run_program(const std::string& exe, const std::vector<std::string>& args,
                          const EnvOverrides& env, const std::optional<std::string>& stdinText,
                          double timeoutSeconds = 120, const std::string& workDir = "");

// The same with a terminal as standard input, so that the lines its pauses and prompts take can
// be counted: a terminal in canonical mode hands out one line per read, and what no read took
// is still queued when the program has ended. The lines (each gets a line end) are queued
// before the program starts; its output goes through files in dir.
struct ConsoleResult {
  ProgramResult run;
  int linesLeft = -1;  // queued input lines the program never read
};
ConsoleResult run_with_console(const std::string& exe, const std::vector<std::string>& args,
                               const EnvOverrides& env, const std::vector<std::string>& lines,
                               const TempDir& dir, double timeoutSeconds = 120);

// run_program with exe under strace, each fsync returning delayMicroseconds late; when, if not
// empty, picks the calls that are slowed as strace's when= does ("2": the second only). strace's
// pid goes to pidFile, so that a test can signal the program itself (slowed_programs) while a
// flush widens the window it aims at. LeakSanitizer cannot run under ptrace: it is turned off.
ProgramResult run_with_slow_fsync(const std::string& pidFile, const std::string& exe,
                                  const std::vector<std::string>& args, long delayMicroseconds,
                                  const std::string& when, const EnvOverrides& env,
                                  const std::optional<std::string>& stdinText,
                                  double timeoutSeconds = 120, const std::string& workDir = "");
// The children of a process, from /proc (none when it is gone).
std::vector<pid_t> children_of(pid_t pid);
// What strace runs for the run_with_slow_fsync that writes pidFile: none before it has started.
std::vector<pid_t> slowed_programs(const std::string& pidFile);

// Python's json reading a document: the values at the dotted paths ("save.kind", "0.port" for a
// list's first item) as Python's str() gives them, joined by spaces in the result's out;
// "absent" for a path that is not there.
ProgramResult json_fields(const std::string& json, const std::string& paths);

// One line of the emulator's trace (format in emulator/device.h):
// "<time_us> COM<n> <token>[ <arg>...]".
struct TraceLine {
  uint64_t timeUs = 0;
  int port = 0;
  std::string token;
  std::vector<std::string> args;
  // "<token> <arg>..." without time and port, handy for comparisons.
  [[nodiscard]] std::string text() const;
};

std::vector<TraceLine> parse_trace(const std::string& text);
// The lines whose token is one of tokens (all lines if tokens is empty), optionally of one port.
std::vector<TraceLine> select(const std::vector<TraceLine>& trace,
                              const std::vector<std::string>& tokens, int port = 0);
// text() of every line, without the server's events (open, close, delivered).
std::vector<std::string> texts(const std::vector<TraceLine>& trace);
// The token of every line.
std::vector<std::string> tokens(const std::vector<TraceLine>& lines);
// The commands the device understood: without the server's events and the faults' notes
// (badrate, noise, mute, unplug, flaky, signal).
std::vector<TraceLine> device_commands(const std::vector<TraceLine>& trace);
// The lines after the last 'V' (the start-up's last command), without the server's events.
std::vector<TraceLine> after_startup(const std::vector<TraceLine>& trace);
size_t count(const std::vector<TraceLine>& trace, const std::string& token);

// quorvel_rw_emulator as a child process serving COM<n> for each n in coms as links in portDir.
// The constructor returns once the emulator printed "ready" (or failed: see ok()). args are
// extra emulator options; the trace goes to traceFile (default portDir/emulator-trace.txt).
class Emulator {
 public:
  Emulator(const std::string& portDir, const std::vector<int>& coms,
           const std::vector<std::string>& args = {}, const std::string& traceFile = "");
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;
  Emulator(Emulator&&) = delete;
  Emulator& operator=(Emulator&&) = delete;
  ~Emulator();

  [[nodiscard]] bool ok() const { return ok_; }
  // Why it did not start, with the emulator's standard error.
  [[nodiscard]] const std::string& error() const { return error_; }
  // SIGTERM, then waits for the exit (SIGKILL after 20 s). The links are gone afterwards.
  void stop();
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::string link(int com) const { return portDir_ + "/COM" + std::to_string(com); }
  [[nodiscard]] const std::string& traceFile() const { return traceFile_; }
  // The trace so far (complete lines only).
  [[nodiscard]] std::vector<TraceLine> trace() const;
  // Waits until done(trace) holds; false after timeoutSeconds.
  bool wait_for_trace(const std::function<bool(const std::vector<TraceLine>&)>& done,
                      double timeoutSeconds = 60) const;
  // Exit status after stop(): what waitpid reported.
  [[nodiscard]] int exitStatus() const { return status_; }

 private:
  std::string portDir_;
  std::string traceFile_;
  std::string stderrFile_;
  pid_t pid_ = -1;
  bool ok_ = false;
  int status_ = -1;
  std::string error_;
};

// The programs' own texts that many tests look for.
inline const std::string kDisconnected =
    "\nThe Quorvel RW device was disconnected. Please reconnect it and run the program again.\n";
inline const std::string kStoppedAnswering =
    "\nThe Quorvel RW device stopped answering.\nPlease reconnect it and run the program again.\n";
inline const std::string kNoDevice =
    "Device not connected and couldn't be auto detected. Please make sure the COM port isn't open "
    "elsewhere. If you are using Linux/Mac, make sure you use \"sudo\".\n";

// Reproducible ROM data: size bytes from a generator seeded with seed.
std::string rom_bytes(size_t size, unsigned seed);
bool ends_with(const std::string& text, const std::string& tail);
// How often part appears in text, overlapping appearances counted.
size_t occurrences(const std::string& text, const std::string& part);
// The writer's standard error without the headings and bars of its two reads of the cart (the
// blank check and the verify), for the tests that look at its other messages there.
std::string without_read_progress(const std::string& err);

}  // namespace qtest
