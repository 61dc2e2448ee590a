/*
 * Wraps POSIX descriptors, pipes and threads for the event stream. A caller puts a console
 * descriptor on a pipe, starts a thread on a slot to read it, and joins that slot once the pipe's
 * write ends are closed. The slot number indexes three parallel arrays, so a slot must be joined
 * before it is started again.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "common/events_platform.h"

namespace {

pthread_mutex_t writeLock = PTHREAD_MUTEX_INITIALIZER;
std::array<pthread_t, 2> threads{};
std::array<void (*)(int), 2> runs{};
// Each thread gets a pointer to its element here, which stays valid after the starting call has
// returned.
std::array<int, 2> slots = {0, 1};

void* thread_main(void* slot) {
  const int index = *static_cast<int*>(slot);
  runs[static_cast<size_t>(index)](index);
  return nullptr;
}

}  // namespace

bool events_os_writable(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

void events_os_write(int fd, const char* bytes, size_t size) {
  pthread_mutex_lock(&writeLock);
  events_os_write_all(fd, bytes, size);
  pthread_mutex_unlock(&writeLock);
}

void events_os_write_all(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A write may take only a part: 4 of 10 bytes leaves 6 to send from bytes + 4. A failure other
    // than an interruption drops the rest, and the caller is not told.
    if (n <= 0) {
      break;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

int events_os_dup(int fd) {
  // The minimum of 3 keeps the copy off the standard descriptors, even when one of them is closed.
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

bool events_os_dup2(int from, int to) {
  while (dup2(from, to) < 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

void events_os_close(int fd) {
  close(fd);
}

bool events_os_pipe(int ends[2]) {
  if (pipe(ends) != 0) {
    return false;
  }
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  return true;
}

long events_os_read(int fd, char* buffer, size_t size) {
  ssize_t n = 0;
  do {
    n = read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  // An error reads as the end, so a reading loop stops on either.
  return n > 0 ? static_cast<long>(n) : 0;
}

bool events_os_same_file(int a, int b) {
  struct stat first {};
  struct stat second {};
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool events_os_thread_start(int slot, void (*run)(int slot)) {
  runs[static_cast<size_t>(slot)] = run;
  // The thread takes no signal: a stop signal must reach the run's own thread, whose waits it
  // ends at once.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const bool started = pthread_create(&threads[static_cast<size_t>(slot)], nullptr, thread_main,
                                      &slots[static_cast<size_t>(slot)]) == 0;
  // A new thread inherits its creator's mask, so the old mask returns only after the creation,
  // whether or not that succeeded.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

void events_os_thread_join(int slot) {
  pthread_join(threads[static_cast<size_t>(slot)], nullptr);
}
