/*
 * Fills a pseudo-terminal with the input lines, forks, and runs the program with the terminal as
 * standard input and two files as its output. The parent polls for the exit, kills the child once
 * the timeout has passed, then reads the files back. It keeps its own slave descriptor open
 * throughout, because the lines left over are counted by reading them from there after the child
 * has ended.
 */
#include "console_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace flashtest {

ConsoleResult run_with_console(const std::string& exe, const std::vector<std::string>& args,
                               const qtest::EnvOverrides& env, const std::vector<std::string>& lines,
                               const qtest::TempDir& dir, double timeoutSeconds) {
  // An early return leaves linesLeft at -1, which tells a failed set-up from a count of 0.
  ConsoleResult result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    result.run.err = "no pseudo-terminal";
    if (master >= 0) close(master);
    return result;
  }
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  tcgetattr(slave, &settings);
  settings.c_lflag |= ICANON;
  // With echo on, the queued text would also come back as output on the master, which nobody reads
  // here. ECHONL is cleared too, as it echoes line ends even without ECHO.
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  tcsetattr(slave, TCSANOW, &settings);
  for (const std::string& line : lines) {
    const std::string text = line + "\n";
    if (write(master, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      result.run.err = "could not queue input";
    }
  }

  const std::string outPath = dir.file("console-stdout.txt");
  const std::string errPath = dir.file("console-stderr.txt");
  std::vector<std::string> argStrings = {exe};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  const auto start = std::chrono::steady_clock::now();

  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The copies made by dup2 don't inherit close-on-exec, so descriptor 0 survives execve while
    // the original slave and master are closed by it.
    dup2(slave, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Removed before the overrides are applied, so the program sees a USERPROFILE only if env
    // gives one.
    unsetenv("USERPROFILE");
    for (const auto& [name, value] : env) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::vector<char*> argv;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    execve(exe.c_str(), argv.data(), environ);
    // Reached only if execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }

  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The flag makes the kill happen once; the loop then goes on until waitpid has collected the
    // child, so a timed-out run also reports its signal.
    if (seconds > timeoutSeconds && !result.run.timedOut) {
      kill(pid, SIGKILL);
      result.run.timedOut = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.run.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status)) result.run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.run.signal = WTERMSIG(status);
  result.run.out = qtest::read_file(outPath);
  // Appended, so that a queueing error noted earlier is kept.
  result.run.err += qtest::read_file(errPath);

  // Each canonical read hands back one whole line; EAGAIN once the queue is empty.
  fcntl(slave, F_SETFL, O_NONBLOCK);
  // With three lines queued and one read by the program, two reads succeed here and the count is
  // 2. An empty line counts as well, since its line end is a byte.
  result.linesLeft = 0;
  char buffer[4096];
  while (read(slave, buffer, sizeof buffer) > 0) result.linesLeft++;
  close(slave);
  close(master);
  return result;
}

}  // namespace flashtest
