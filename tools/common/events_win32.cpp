/*
 * Wraps the C runtime's descriptors and Win32 threads for the event stream. A thread started on a
 * slot runs the function stored for it, usually reading a pipe, and ends when that function
 * returns. Joining waits for this and releases the handle, so each successful start takes exactly
 * one join. Event writes from several threads pass one lock, which keeps lines whole.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>

#include "common/events_platform.h"

namespace {

SRWLOCK writeLock = SRWLOCK_INIT;
std::array<HANDLE, 2> threads{};
std::array<void (*)(int), 2> runs{};
std::array<int, 2> slots = {0, 1};

DWORD WINAPI thread_main(LPVOID slot) {
  const int index = *static_cast<int*>(slot);
  runs[static_cast<size_t>(index)](index);
  return 0;
}

bool file_id(int fd, BY_HANDLE_FILE_INFORMATION& info) {
  const intptr_t handle = _get_osfhandle(fd);
  // A descriptor without a usable handle fails here, and events_os_same_file then answers false.
  return handle != -1 && GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &info);
}

}  // namespace

// A child process inherits the standard streams only: the events go to one of them.
bool events_os_writable(int fd) {
  return (fd == 1 || fd == 2) && _get_osfhandle(fd) != -1;
}

void events_os_write(int fd, const char* bytes, size_t size) {
  AcquireSRWLockExclusive(&writeLock);
  events_os_write_all(fd, bytes, size);
  ReleaseSRWLockExclusive(&writeLock);
}

void events_os_write_all(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    // The loop sends what a partial write left over; on an error the remaining bytes are dropped
    // without a report.
    const int n = _write(fd, bytes, static_cast<unsigned int>(size));
    if (n <= 0) {
      break;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

int events_os_dup(int fd) {
  return _dup(fd);
}

bool events_os_dup2(int from, int to) {
  // _dup2 returns 0 for success, not the new descriptor as POSIX dup2 does.
  return _dup2(from, to) == 0;
}

void events_os_close(int fd) {
  _close(fd);
}

bool events_os_pipe(int ends[2]) {
  // Binary mode passes line ends and Ctrl-Z through unchanged; 65536 is the buffer size asked for
  // in bytes.
  return _pipe(ends, 65536, _O_BINARY | _O_NOINHERIT) == 0;
}

long events_os_read(int fd, char* buffer, size_t size) {
  const int n = _read(fd, buffer, static_cast<unsigned int>(size));
  return n > 0 ? n : 0;
}

bool events_os_same_file(int a, int b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  // A file index is unique only within its volume, so the serial number must match too.
  return file_id(a, first) && file_id(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

bool events_os_thread_start(int slot, void (*run)(int slot)) {
  runs[static_cast<size_t>(slot)] = run;
  threads[static_cast<size_t>(slot)] =
      CreateThread(nullptr, 0, thread_main, &slots[static_cast<size_t>(slot)], 0, nullptr);
  return threads[static_cast<size_t>(slot)] != nullptr;
}

void events_os_thread_join(int slot) {
  WaitForSingleObject(threads[static_cast<size_t>(slot)], INFINITE);
  CloseHandle(threads[static_cast<size_t>(slot)]);
}
