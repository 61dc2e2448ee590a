/*
 * Starts child processes for the tests and turns what they leave behind into values that can be
 * compared. Each launch follows one path: ExecArgs is built before the fork, execChild wires up
 * the descriptors and replaces the process, and the parent closes its copies of the child's ends
 * and waits. A launch that runs to its end comes back as a ProgramResult, while an Emulator keeps
 * its process until stop() or the destructor reaps it. The emulator's trace file is parsed afresh
 * on each request, and the filters below take those parsed lines and return new lists.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

namespace qtest {
namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time neither shortens nor stretches a
// timeout.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Argument and environment arrays, built before fork so that the child only calls
// async-signal-safe functions.
struct ExecArgs {
  // These two own the bytes; argv and envp below only point into them. A copied ExecArgs would
  // still point into the original's strings, so it is built in place and passed by reference.
  std::vector<std::string> argStrings;
  std::vector<std::string> envStrings;
  std::vector<char*> argv;
  std::vector<char*> envp;

  // The order gives the caller the last word: the inherited environment first, then the two
  // removals, then env. A test can therefore set QUORVEL_PORT itself through env.
  ExecArgs(const std::string& exe, const std::vector<std::string>& args, const EnvOverrides& env) {
    argStrings.push_back(exe);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const size_t eq = entry.find('=');
      // Cut at the first '=' only, since a value may hold more of them: "A=b=c" becomes A with the
      // value "b=c".
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    vars.erase("USERPROFILE");
    // A port named by the caller's shell would take the place of every test's own.
    vars.erase("QUORVEL_PORT");
    for (const auto& [name, value] : env) {
      // An empty string is a value too: it leaves "NAME=" in the environment, which differs from
      // removing the name.
      if (value) {
        vars[name] = *value;
      } else {
        vars.erase(name);
      }
    }
    for (const auto& [name, value] : vars) {
      std::string entry = name;
      entry += '=';
      entry += value;
      envStrings.push_back(std::move(entry));
    }
    // Pointers are taken only now that both string vectors are complete. A later push_back could
    // move the strings, and a short string keeps its bytes inside the object, so its pointer would
    // dangle.
    auto pointer = [](std::string& s) { return s.data(); };
    std::transform(argStrings.begin(), argStrings.end(), std::back_inserter(argv), pointer);
    // execve finds the end of each array by its null pointer.
    argv.push_back(nullptr);
    std::transform(envStrings.begin(), envStrings.end(), std::back_inserter(envp), pointer);
    envp.push_back(nullptr);
  }
};

// Runs in the forked child and never returns. A negative descriptor leaves that standard stream as
// inherited. dup2 clears close-on-exec on the copy, so 0, 1 and 2 survive execve while the pipe
// ends opened with O_CLOEXEC disappear. Failures leave through _exit, which skips the exit
// handlers and does not flush stdio buffers copied from the test process.
[[noreturn]] void execChild(const ExecArgs& exec, int in, int out, int err,
                            const std::string& workDir) {
  if (in >= 0) dup2(in, STDIN_FILENO);
  if (out >= 0) dup2(out, STDOUT_FILENO);
  if (err >= 0) dup2(err, STDERR_FILENO);
  // The directory changes before execve, so a relative exe is looked up from workDir. Exit code
  // 126 tells a bad workDir from the 127 of a failed exec.
  if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
  // The harness ignores SIGPIPE; the program starts with the default, as from a shell.
  signal(SIGPIPE, SIG_DFL);
  // Returns only on failure. argv[0] is used as the path as it stands, without a search of PATH.
  execve(exec.argv[0], exec.argv.data(), exec.envp.data());
  static const char kMessage[] = "exec failed\n";
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(127);
}

// Exactly one of the two applies to an ended process: a normal exit leaves signal at 0, a death by
// signal leaves exitCode at -1.
void fillResult(int status, ProgramResult& result) {
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

// ---- Running programs ----

EnvOverrides program_env(const TempDir& dir) {
  return {{"QUORVEL_PORT_DIR", dir.portDir()}, {"HOME", dir.homeDir()}};
}

void remember_port(const TempDir& dir, int com) {
  // The COM number on the first line, the baud rate on the second: com 3 writes "3\n1000000\n".
  write_file(dir.homeDir() + "/quorvel-config.ini", std::to_string(com) + "\n1000000\n");
}

// Feeds the input and drains both outputs in one poll loop, because a program blocked on a full
// output pipe would stop reading its input and the two sides would wait for each other. The loop
// ends when both outputs reach end of file; only then is the process reaped.
ProgramResult run_program(const std::string& exe, const std::vector<std::string>& args,
                          const EnvOverrides& env, const std::optional<std::string>& stdinText,
                          double timeoutSeconds, const std::string& workDir) {
  // With the signal ignored, write fails with EPIPE, which the loop handles, instead of ending the
  // test process. The setting stays in force after the return.
  std::signal(SIGPIPE, SIG_IGN);  // a program that exits before reading its input
  ProgramResult result;
  const ExecArgs exec(exe, args, env);
  int in[2];
  int out[2];
  int err[2];
  // Close-on-exec matters for the child's copies of the parent's ends: a program holding the write
  // end of its own standard input would never see end of input.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    result.err = "pipe failed";
    return result;
  }
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) execChild(exec, in[0], out[1], err[1], workDir);
  // The parent has to let go of the child's ends: while it held a write end of out or err, reading
  // that pipe would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    result.err = "fork failed";
    return result;
  }

  int inFd = in[1];
  size_t written = 0;
  const std::string input = stdinText.value_or("");
  // An empty text and std::nullopt come to the same thing: the program reads end of input at once.
  if (!stdinText || input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    // POLLOUT promises room for some bytes, not for the whole input. A blocking write of a large
    // text would stall here while the program waits for its output to be read.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  int outFd = out[0];
  int errFd = err[0];
  bool killed = false;
  char buffer[4096];
  while (outFd >= 0 || errFd >= 0) {
    const double left = timeoutSeconds - secondsSince(start);
    // The loop goes on after the kill to collect what is still in the pipes; killed keeps the
    // signal from being sent twice.
    if (left <= 0 && !killed) {
      kill(pid, SIGKILL);
      killed = true;
      result.timedOut = true;
    }
    pollfd fds[3];
    // The set is rebuilt on each pass, as descriptors drop out when they are closed.
    nfds_t n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    // Rounded up by a millisecond so that the last fraction does not become a busy loop: 0.0004 s
    // left gives 1 ms, not 0. The cap of one second bounds each wait.
    const int waitMs = killed ? 1000 : static_cast<int>(std::min(left * 1000 + 1, 1000.0));
    // After EINTR the revents are still the zeros set above, so the loop below skips all entries
    // and the time is checked again.
    if (poll(fds, n, waitMs) < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < n; ++i) {
      // Hang-ups and errors are reported without being asked for, so a pipe whose other end has
      // closed gets here and is read to its end.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        const ssize_t w = write(inFd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A lasting error, such as EPIPE from a program that no longer reads, counts the rest as
        // written. The pipe is then closed below and the output is still collected.
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
        if (written >= input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      const ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
      if (r > 0) {
        (fds[i].fd == outFd ? result.out : result.err).append(buffer, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The old number stays in fds[i].fd, which the next line needs to tell which of the two
        // streams has ended.
        close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  // The program may close its outputs before it has taken all its input. Closing this end lets it
  // see end of input rather than wait for more while waitpid waits for it.
  if (inFd >= 0) close(inFd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.seconds = secondsSince(start);
  fillResult(status, result);
  return result;
}

// Queues all input in a pseudo-terminal, runs the program on it and then counts the lines that are
// left. The parent keeps its own slave descriptor open throughout, so the queue outlives the
// program and can be read afterwards.
ConsoleResult run_with_console(const std::string& exe, const std::vector<std::string>& args,
                               const EnvOverrides& env, const std::vector<std::string>& lines,
                               const TempDir& dir, double timeoutSeconds) {
  ConsoleResult result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    result.run.err = "no pseudo-terminal";
    if (master >= 0) close(master);
    return result;
  }
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  tcgetattr(slave, &settings);
  // Set before any input is written, so that the lines are queued under these settings. Echo is
  // off because echoed text would go back to the master, which is not read here.
  settings.c_lflag |= ICANON;
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  tcsetattr(slave, TCSANOW, &settings);
  for (const std::string& line : lines) {
    const std::string text = line + "\n";
    if (write(master, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      result.run.err = "could not queue input";
    }
  }

  // Files need no draining while the program runs, so the loop below has only the process to
  // watch. A second run with the same dir overwrites them.
  const std::string outPath = dir.file("console-stdout.txt");
  const std::string errPath = dir.file("console-stderr.txt");
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const ExecArgs exec(exe, args, env);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) execChild(exec, slave, out, err, "");
  if (out >= 0) close(out);
  if (err >= 0) close(err);
  int status = 0;
  while (pid > 0) {
    // Checked without blocking, so that the time limit can be applied. After a kill the loop
    // continues until the process has been reaped.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (secondsSince(start) > timeoutSeconds && !result.run.timedOut) {
      kill(pid, SIGKILL);
      result.run.timedOut = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.run.seconds = secondsSince(start);
  fillResult(status, result.run);
  result.run.out = read_file(outPath);
  // Appended, so that a note about input that could not be queued stays in front of the program's
  // own errors.
  result.run.err += read_file(errPath);

  // Each canonical read hands back one whole line; EAGAIN once the queue is empty.
  fcntl(slave, F_SETFL, O_NONBLOCK);
  // The -1 it starts with means that nothing was counted. With three lines queued and one read by
  // the program, the loop below ends at 2. An empty line still counts, as its line end is one
  // byte.
  result.linesLeft = 0;
  char buffer[4096];
  while (read(slave, buffer, sizeof buffer) > 0) result.linesLeft++;
  close(slave);
  close(master);
  return result;
}

// The shell writes its own pid to pidFile and then becomes strace through exec, which keeps the
// pid, so the file names strace and the program is its child. After "-c" and the script, pidFile
// arrives as $0 and inject as $1; once shifted, "$@" is exe with its arguments.
ProgramResult run_with_slow_fsync(const std::string& pidFile, const std::string& exe,
                                  const std::vector<std::string>& args, long delayMicroseconds,
                                  const std::string& when, const EnvOverrides& env,
                                  const std::optional<std::string>& stdinText,
                                  double timeoutSeconds, const std::string& workDir) {
  // A delay of 500000 with when "2" gives "inject=fsync:delay_exit=500000:when=2".
  std::string inject = "inject=fsync:delay_exit=" + std::to_string(delayMicroseconds);
  if (!when.empty()) inject += ":when=" + when;
  std::vector<std::string> line = {
      "-c",
      "echo $$ > \"$0\"; inject=$1; shift; "
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
      "exec strace -f -o /dev/null -e trace=fsync -e \"$inject\" \"$@\"",
      pidFile, inject, exe};
  // Passed as separate parameters rather than pasted into the script, so spaces and quotes in them
  // reach the program unchanged.
  line.insert(line.end(), args.begin(), args.end());
  return run_program("/bin/sh", line, env, stdinText, timeoutSeconds, workDir);
}

std::vector<pid_t> children_of(pid_t pid) {
  const std::string path =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  std::vector<pid_t> pids;
  std::istringstream list(read_file(path));
  for (pid_t child = 0; list >> child;) pids.push_back(child);
  return pids;
}

std::vector<pid_t> slowed_programs(const std::string& pidFile) {
  // A missing or empty file reads as "", which atoi turns into 0: no pid yet, so no children.
  const pid_t strace = static_cast<pid_t>(std::atoi(read_file(pidFile).c_str()));
  return strace > 0 ? children_of(strace) : std::vector<pid_t>{};
}

// The paths are split at white space and each is followed key by key, with numbers as indexes into
// lists. For {"a":[5,6]} the paths "a.1 b" give "6 absent". A key that itself holds a dot or a
// space cannot be reached. Text that is not JSON ends Python with an error, seen in exitCode and
// err.
ProgramResult json_fields(const std::string& json, const std::string& paths) {
  return run_program("/usr/bin/python3",
                     {"-c",
                      "import functools, json, sys\n"
                      "doc = json.load(sys.stdin.buffer)\n"
                      "def step(d, k):\n"
                      "    return d[int(k)] if isinstance(d, list) else d[k]\n"
                      "def at(path):\n"
                      "    try:\n"
                      "        return str(functools.reduce(step, path.split('.'), doc))\n"
                      "    except (KeyError, IndexError, TypeError, ValueError):\n"
                      "        return 'absent'\n"
                      "print(' '.join(at(p) for p in sys.argv[1].split()), end='')",
                      paths},
                     {}, json, 60);
}

// ---- Trace ----

std::string TraceLine::text() const {
  std::string line = token;
  for (const auto& arg : args) line += " " + arg;
  return line;
}

// Splits each complete line at white space: "1200 COM3 T 5" becomes time 1200, port 3, token "T"
// and the argument "5". A line without a time and a further word is skipped.
std::vector<TraceLine> parse_trace(const std::string& text) {
  std::vector<TraceLine> lines;
  size_t begin = 0;
  while (true) {
    const size_t end = text.find('\n', begin);
    if (end == std::string::npos) break;  // a line still being written
    std::istringstream in(text.substr(begin, end - begin));
    begin = end + 1;
    TraceLine line;
    std::string word;
    if (!(in >> line.timeUs >> word)) continue;
    // The port is optional: a line without it keeps port 0, and this word is already the token. A
    // line that ends after its port has no token and is dropped.
    if (word.size() > 3 && word.compare(0, 3, "COM") == 0) {
      line.port = static_cast<int>(std::strtol(word.c_str() + 3, nullptr, 10));
      if (!(in >> word)) continue;
    }
    line.token = word;
    while (in >> word) line.args.push_back(word);
    lines.push_back(std::move(line));
  }
  return lines;
}

// Keeps the trace's order. Port 0 stands for any port, and tokens are compared whole.
std::vector<TraceLine> select(const std::vector<TraceLine>& trace,
                              const std::vector<std::string>& tokens, int port) {
  std::vector<TraceLine> chosen;
  for (const auto& line : trace) {
    if (port != 0 && line.port != port) continue;
    bool wanted = tokens.empty();
    for (const auto& token : tokens) wanted = wanted || token == line.token;
    if (wanted) chosen.push_back(line);
  }
  return chosen;
}

namespace {

// The server's own lines: the program's opens and closes, the USB packets it delivered.
bool server_event(const TraceLine& line) {
  return line.token == "open" || line.token == "close" || line.token == "delivered";
}

}  // namespace

std::vector<std::string> texts(const std::vector<TraceLine>& trace) {
  std::vector<std::string> result;
  for (const auto& line : trace) {
    if (server_event(line)) continue;
    result.push_back(line.text());
  }
  return result;
}

// Unlike texts(), this keeps the server's events; filter first if they should not appear.
std::vector<std::string> tokens(const std::vector<TraceLine>& lines) {
  std::vector<std::string> result;
  result.reserve(lines.size());
  for (const auto& line : lines) result.push_back(line.token);
  return result;
}

std::vector<TraceLine> device_commands(const std::vector<TraceLine>& trace) {
  static const std::vector<std::string> notes = {"badrate", "noise", "mute",
                                                 "unplug",  "flaky", "signal"};
  std::vector<TraceLine> commands;
  for (const auto& line : trace)
    if (!server_event(line) && std::find(notes.begin(), notes.end(), line.token) == notes.end())
      commands.push_back(line);
  return commands;
}

std::vector<TraceLine> after_startup(const std::vector<TraceLine>& trace) {
  // Each 'V' moves the start past itself, so the last one counts, whichever port it came from.
  // Without a 'V' the whole trace is used; with 'V' as the last line the result is empty.
  size_t start = 0;
  for (size_t i = 0; i < trace.size(); i++)
    if (trace[i].token == "V") start = i + 1;
  std::vector<TraceLine> lines;
  for (size_t i = start; i < trace.size(); i++)
    if (!server_event(trace[i])) lines.push_back(trace[i]);
  return lines;
}

size_t count(const std::vector<TraceLine>& trace, const std::string& token) {
  return static_cast<size_t>(std::count_if(
      trace.begin(), trace.end(), [&token](const auto& line) { return line.token == token; }));
}

// ---- The emulator process ----

Emulator::Emulator(const std::string& portDir, const std::vector<int>& coms,
                   const std::vector<std::string>& args, const std::string& traceFile)
    : portDir_(portDir),
      traceFile_(traceFile.empty() ? portDir + "/emulator-trace.txt" : traceFile),
      stderrFile_(portDir + "/emulator-stderr.txt") {
  std::vector<std::string> all = {"--port-dir", portDir_, "--trace", traceFile_};
  // Coms {3, 5} become "--com 3 --com 5". The caller's own options follow after these.
  for (const int com : coms) {
    all.emplace_back("--com");
    all.push_back(std::to_string(com));
  }
  all.insert(all.end(), args.begin(), args.end());
  const ExecArgs exec(QUORVEL_EMULATOR_EXE, all, {});

  int out[2];
  // pid_ is still -1 and ok_ false on this path, so stop() and the destructor have nothing to do.
  if (pipe2(out, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  // Standard error goes to a file because nobody drains a pipe while the emulator serves a test.
  // Standard input is /dev/null, so the emulator cannot take input meant for the test process.
  const int errFd = open(stderrFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = fork();
  if (pid_ == 0) execChild(exec, nullFd, out[1], errFd, "");
  // Without this copy closed, an emulator that died early would not show as end of file, and the
  // loop below would wait out its full minute.
  close(out[1]);
  if (errFd >= 0) close(errFd);
  if (nullFd >= 0) close(nullFd);
  if (pid_ < 0) {
    close(out[0]);
    error_ = "fork failed";
    return;
  }

  // Wait for "ready"; a slow machine may take a while to start the process.
  constexpr double kStartSeconds = 60;
  const auto start = Clock::now();
  // Collected across reads, as "ready\n" may arrive in pieces.
  std::string output;
  while (output.find("ready\n") == std::string::npos) {
    const double left = kStartSeconds - secondsSince(start);
    if (left <= 0) {
      error_ = "the emulator did not get ready in time";
      break;
    }
    pollfd fd = {out[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the remaining time decides.
    if (poll(&fd, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) {
      error_ = "the emulator ended before it was ready";
      break;
    }
    output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  ok_ = error_.empty();
  if (!ok_) {
    // Stopped before its standard error is read, so that the message includes what it wrote while
    // ending. error_ then holds the reason followed by that text.
    stop();
    error_ += ": " + read_file(stderrFile_);
  }
}

Emulator::~Emulator() {
  stop();
}

// Ends the process and reaps it. Calling it again, or after a failed start, does nothing, so a
// test may stop the emulator early and leave the destructor to run as usual.
void Emulator::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  constexpr double kStopSeconds = 20;
  const auto start = Clock::now();
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) break;
    if (secondsSince(start) > kStopSeconds) {
      kill(pid_, SIGKILL);
      // SIGKILL cannot be caught, so this wait may block.
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The raw waitpid status, to be taken apart with WIFEXITED and its relatives. Clearing pid_
  // keeps a later call from signalling an unrelated process that was given the same number.
  status_ = status;
  pid_ = -1;
}

std::vector<TraceLine> Emulator::trace() const {
  return parse_trace(read_file(traceFile_));
}

// Polls by reading the whole file again, so done sees the trace from its beginning each time and
// may be called often. It is tried before the time is checked, so even a timeout of 0 gives it one
// call.
bool Emulator::wait_for_trace(const std::function<bool(const std::vector<TraceLine>&)>& done,
                              double timeoutSeconds) const {
  const auto start = Clock::now();
  while (true) {
    if (done(trace())) return true;
    if (secondsSince(start) > timeoutSeconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string rom_bytes(size_t size, unsigned seed) {
  // The C++ standard fixes this generator's sequence, so a seed gives the same bytes with any
  // standard library.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string without_read_progress(const std::string& err) {
  // Matches a heading, the scale under it and the bar. The closing bracket is optional, so a bar
  // cut short by an error is removed as well; text after it stays.
  static const std::regex progress(
      "\n(Checking the flash cart|Verifying ROM \\(Flash cart\\) against [^\n]*)\n"
      "\\[ {13}25% {13}50% {13}75% {12}100%\\]\n\\[#*\\]?");
  return std::regex_replace(err, progress, "");
}

bool ends_with(const std::string& text, const std::string& tail) {
  // The length is checked first: for a longer tail the subtraction would wrap around and compare
  // would throw.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character after each match, not after its end: "aa" is found twice in
  // "aaa", at 0 and at 1.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

}  // namespace qtest
