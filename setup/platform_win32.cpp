// The platform layer on Windows.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "pending_platform.h"
#include "platform.h"

namespace {

constexpr const char* NULL_DEVICE = "NUL";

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

FILE* os_split_standard_output() {
  fflush(stdout);
  const int fd = _dup(_fileno(stdout));
  if (fd < 0) {
    return nullptr;
  }
  FILE* data = _fdopen(fd, "w");
  if (data == nullptr) {
    _close(fd);
    return nullptr;
  }
  if (_dup2(_fileno(stderr), _fileno(stdout)) != 0) {
    fclose(data);
    return nullptr;
  }
  // Unbuffered as the standard error is, so that the two keep their order there.
  setvbuf(stdout, nullptr, _IONBF, 0);
  return data;
}

void os_sleep_ms(uint16_t ms) {
  Sleep(ms);
}

void os_discard_console_input() {
  // The Windows C library defines this as discarding the input.
  // cppcheck-suppress fflushOnInputStream
  fflush(stdin);
}

bool os_output_is_terminal() {
  return _isatty(_fileno(stdout)) != 0;
}

bool os_path_exists(const char* path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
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

// Text mode turns each line end into CR LF, as the settings files have always had them.
bool os_pending_create(OsPendingFile& pending, const char* path, bool text) {
  int length = snprintf(pending.target, sizeof pending.target, "%s", path);
  if (length < 0 || static_cast<size_t>(length) >= sizeof pending.target) {
    return false;
  }
  length = snprintf(pending.temporary, sizeof pending.temporary, "%s.%d.tmp", path, _getpid());
  if (length < 0 || static_cast<size_t>(length) >= sizeof pending.temporary) {
    return false;
  }
  const int fd =
      _open(pending.temporary, _O_RDWR | _O_CREAT | _O_EXCL | (text ? _O_TEXT : _O_BINARY),
            _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    return false;
  }
  pending.file = _fdopen(fd, text ? "w+" : "w+b");
  if (pending.file == nullptr) {
    _close(fd);
    _unlink(pending.temporary);
    return false;
  }
  return true;
}

bool os_pending_sync(FILE* file) {
  return _commit(_fileno(file)) == 0;
}

bool os_pending_rename(const char* temporary, const char* target) {
  return MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
