// The window on Linux: getrandom, posix_spawn, SIGTERM, xdg-open.
#include <fcntl.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform.h"

bool ui_random_bytes(unsigned char* out, std::size_t n) {
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so it is called
  // until the buffer is full.
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r <= 0) {
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  return true;
}

namespace {

// Starts argv[0] in a process group of its own. A negative outFd sends its output to /dev/null, a
// negative errFd leaves it the caller's standard error, and a null workDir keeps the current
// folder.
bool spawn(const std::vector<std::string>& argv, const char* workDir, int outFd, int errFd,
           pid_t& pid, std::string& error) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) {
    // The pointers lead into argv's strings, which must stay unchanged until posix_spawn returns.
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    // The copy made by dup2 lacks the close-on-exec flag, so it survives into the program while
    // the pipe's original ends close.
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (errFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  }
  if (workDir != nullptr) {
    // Takes effect before the program is executed, so a relative argv[0] would be looked up from
    // workDir.
    posix_spawn_file_actions_addchdir_np(&actions, workDir);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Blocked and ignored signals are inherited across exec. Resetting them lets the SIGTERM of
  // ui_cancel_child work whatever the server does with its own signals.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // No search of PATH, and the error comes back as the result, not in errno.
  int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    error = std::string(argv[0]) + ": " + strerror(rc);
    return false;
  }
  return true;
}

}  // namespace

bool ui_spawn(const std::vector<std::string>& argv, const std::string& workDir, UiChild& child,
              std::string& error) {
  int out[2];
  int err[2];
  // Close-on-exec keeps other children from inheriting these ends; a stray write end would delay
  // the end of the stream.
  if (pipe2(out, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + strerror(errno);
    return false;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + strerror(errno);
    close(out[0]);
    close(out[1]);
    return false;
  }
  pid_t pid = 0;
  bool ok = spawn(argv, workDir.empty() ? nullptr : workDir.c_str(), out[1], err[1], pid, error);
  // The child has its own copies. While the server held a write end, its reads would not reach the
  // end.
  close(out[1]);
  close(err[1]);
  if (!ok) {
    close(out[0]);
    close(err[0]);
    return false;
  }
  child.process = pid;
  child.id = pid;
  child.outRead = out[0];
  child.errRead = err[0];
  return true;
}

long ui_read_child(const UiChild& child, int stream, char* buffer, std::size_t size) {
  int fd = static_cast<int>(stream == 1 ? child.outRead : child.errRead);
  for (;;) {
    ssize_t r = read(fd, buffer, size);
    if (r < 0 && errno == EINTR) {
      continue;
    }
    // A read error counts as the end of the stream, so the reader's loop stops.
    return r < 0 ? 0 : static_cast<long>(r);
  }
}

int ui_wait_child(UiChild& child) {
  // Call it once the readers have finished; -1 marks an end as closed, so it is not closed twice.
  for (long long* fd : {&child.outRead, &child.errRead}) {
    if (*fd >= 0) {
      close(static_cast<int>(*fd));
      *fd = -1;
    }
  }
  int status = 0;
  while (waitpid(static_cast<pid_t>(child.process), &status, 0) < 0) {
    if (errno != EINTR) {
      return 1;
    }
  }
  if (WIFSIGNALED(status)) {
    // A child ended by SIGTERM, 15, gives 143.
    return 128 + WTERMSIG(status);
  }
  return WEXITSTATUS(status);
}

void ui_cancel_child(const UiChild& child) {
  // kill treats zero and negative numbers as process groups, so an unset child must not get that
  // far.
  if (child.process > 0) {
    kill(static_cast<pid_t>(child.process), SIGTERM);
  }
}

std::string ui_self_path() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

void ui_open_browser(const std::string& url) {
  pid_t pid = 0;
  std::string error;
  // env finds xdg-open through PATH, which posix_spawn itself does not search.
  if (spawn({"/usr/bin/env", "xdg-open", url}, nullptr, -1, -1, pid, error)) {
    // Waits for the opener so that it does not stay behind as a zombie.
    std::thread([pid] {
      int status = 0;
      (void)waitpid(pid, &status, 0);
    }).detach();
  }
}
