// The platform layer on Linux and other POSIX systems.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "pending_platform.h"
#include "platform.h"

namespace {

constexpr const char* NULL_DEVICE = "/dev/null";
constexpr mode_t NEW_FILE_MODE = 0666;  // narrowed by the umask, as fopen does
static_assert(OS_PATH_SIZE >= PATH_MAX, "realpath writes up to PATH_MAX bytes");

// Opens without waiting (a FIFO would wait for a writer), keeps only a regular file, then goes
// back to blocking reads.
int open_regular_fd(const char* path) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  struct stat info {};
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void os_keep_standard_streams_open() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lowest free descriptor is the closed one.
    const int opened = open(NULL_DEVICE, fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      // Without it the port could become this stream and take console text as commands.
      _exit(1);
    }
  }
}

FILE* os_split_standard_output() {
  fflush(stdout);
  const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (fd < 0) {
    return nullptr;
  }
  FILE* data = fdopen(fd, "w");
  if (data == nullptr) {
    close(fd);
    return nullptr;
  }
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    fclose(data);
    return nullptr;
  }
  // Unbuffered as the standard error is, so that the two keep their order there.
  setvbuf(stdout, nullptr, _IONBF, 0);
  return data;
}

void os_sleep_ms(uint16_t ms) {
  timespec remaining{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

void os_discard_console_input() {
  __fpurge(stdin);
  if (isatty(STDIN_FILENO) != 0) {
    tcflush(STDIN_FILENO, TCIFLUSH);
  }
}

bool os_output_is_terminal() {
  return isatty(STDOUT_FILENO) != 0;
}

bool os_path_exists(const char* path) {
  struct stat info {};
  return lstat(path, &info) == 0;
}

char os_path_separator() {
  return '/';
}

bool os_windows_file_names() {
  return false;
}

FILE* os_open_regular_file(const char* path, const char* mode) {
  const int fd = open_regular_fd(path);
  if (fd < 0) {
    return nullptr;
  }
  FILE* file = fdopen(fd, mode);
  if (file == nullptr) {
    close(fd);
  }
  return file;
}

long long os_file_size(FILE* file) {
  if (fseeko(file, 0, SEEK_END) != 0) {
    return -1;
  }
  const long long size = ftello(file);
  fseeko(file, 0, SEEK_SET);
  return size;
}

FILE* os_create_new_file(const char* path) {
  // O_EXCL: nothing that is already there is opened, a FIFO included.
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NEW_FILE_MODE);
  if (fd < 0) {
    return nullptr;
  }
  FILE* file = fdopen(fd, "w");
  if (file == nullptr) {
    close(fd);
  }
  return file;
}

bool os_pending_create(OsPendingFile& pending, const char* path, bool /*text*/) {
  if (realpath(path, pending.target) == nullptr) {
    const int length = snprintf(pending.target, sizeof pending.target, "%s", path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof pending.target) {
      return false;
    }
  }
  const int length = snprintf(pending.temporary, sizeof pending.temporary, "%s.%ld.tmp",
                              pending.target, static_cast<long>(getpid()));
  if (length < 0 || static_cast<size_t>(length) >= sizeof pending.temporary) {
    return false;
  }
  const int fd = open(pending.temporary, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, NEW_FILE_MODE);
  if (fd < 0) {
    return false;
  }
  // The new file keeps the permissions the old one had.
  struct stat old {};
  if (stat(pending.target, &old) == 0 && S_ISREG(old.st_mode)) {
    fchmod(fd, old.st_mode & 07777);
  }
  pending.file = fdopen(fd, "w+");
  if (pending.file == nullptr) {
    close(fd);
    unlink(pending.temporary);
    return false;
  }
  return true;
}

bool os_pending_sync(FILE* file) {
  return fsync(fileno(file)) == 0;
}

bool os_pending_rename(const char* temporary, const char* target) {
  return rename(temporary, target) == 0;
}
