// The platform layer on Windows.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace {

constexpr const char* NULL_DEVICE = "NUL";
constexpr size_t TEMPORARY_PATH_SIZE = 300;

bool handle_missing(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

}  // namespace

void os_keep_standard_streams_open() {
  struct StandardStream {
    DWORD which;
    FILE* stream;
    const char* mode;
  };
  const StandardStream streams[] = {
      {STD_INPUT_HANDLE, stdin, "r"},
      {STD_OUTPUT_HANDLE, stdout, "w"},
      {STD_ERROR_HANDLE, stderr, "w"},
  };
  for (const StandardStream& standard : streams) {
    if (!handle_missing(standard.which) && _fileno(standard.stream) >= 0) {
      continue;
    }
    // The stream itself is reopened; there is nothing else to keep.
    // cppcheck-suppress leakReturnValNotUsed
    if (freopen(NULL_DEVICE, standard.mode, standard.stream) == nullptr) {
      exit(1);
    }
  }
}

void os_sleep_ms(uint16_t ms) {
  Sleep(ms);
}

void os_discard_console_input() {
  // The Windows C library defines this as discarding the input.
  // cppcheck-suppress fflushOnInputStream
  fflush(stdin);
}

char os_path_separator() {
  return '\\';
}

bool os_windows_file_names() {
  return true;
}

FILE* os_open_regular_file(const char* path, const char* mode) {
  FILE* file = fopen(path, mode);
  if (file == nullptr) {
    return nullptr;
  }
  struct _stat64 info {};
  if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    fclose(file);
    return nullptr;
  }
  return file;
}

long long os_file_size(FILE* file) {
  if (_fseeki64(file, 0, SEEK_END) != 0) {
    return -1;
  }
  const long long size = _ftelli64(file);
  _fseeki64(file, 0, SEEK_SET);
  return size;
}

FILE* os_create_new_file(const char* path) {
  const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    return nullptr;
  }
  FILE* file = _fdopen(fd, "w");
  if (file == nullptr) {
    _close(fd);
  }
  return file;
}

namespace {

// Text mode turns each line end into CR LF, as the settings files have always had them.
bool replace_file(const char* path, const void* data, size_t size, bool text) {
  char temporary[TEMPORARY_PATH_SIZE];
  const int length = snprintf(temporary, sizeof temporary, "%s.%d.tmp", path, _getpid());
  if (length < 0 || static_cast<size_t>(length) >= sizeof temporary) {
    return false;
  }
  const int fd = _open(temporary, _O_WRONLY | _O_CREAT | _O_EXCL | (text ? _O_TEXT : _O_BINARY),
                       _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    return false;
  }
  FILE* file = _fdopen(fd, text ? "w" : "wb");
  if (file == nullptr) {
    _close(fd);
    _unlink(temporary);
    return false;
  }
  bool written =
      fwrite(data, 1, size, file) == size && fflush(file) == 0 && _commit(_fileno(file)) == 0;
  written = fclose(file) == 0 && written;
  if (!written ||
      MoveFileExA(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    _unlink(temporary);
    return false;
  }
  return true;
}

}  // namespace

bool os_replace_file(const char* path, const char* text) {
  return replace_file(path, text, strlen(text), true);
}

bool os_replace_file_data(const char* path, const void* data, size_t size) {
  return replace_file(path, data, size, false);
}
