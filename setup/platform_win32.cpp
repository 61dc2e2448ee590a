// The platform layer on Windows.
#include <windows.h>
// timeBeginPeriod; after windows.h, which it builds on.
#include <mmsystem.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "pending_platform.h"
#include "platform.h"

namespace {

constexpr const char* NULL_DEVICE = "NUL";
constexpr size_t NAME_SIZE = 256;  // a folder entry's name, its NUL included
constexpr const char* TEMPORARY_END = ".tmp";
constexpr const char* ASIDE_END = ".old";
// A path in UTF-16, with room for the \\?\UNC\ that a long one takes.
constexpr size_t WIDE_PATH_SIZE = OS_PATH_SIZE + 8;
constexpr wchar_t LONG_PATH_PREFIX[] = L"\\\\?\\";
constexpr wchar_t LONG_UNC_PREFIX[] = L"\\\\?\\UNC\\";
// In UTF-8, the most bytes one UTF-16 unit of a name takes.
constexpr size_t UTF8_PER_UNIT = 3;

// path for the wide file functions: converted from the ANSI code page (UTF-8 under the manifest),
// and, where its full form reaches MAX_PATH, in the \\?\ form, which those functions take up to
// 32,767 characters long whether or not the system allows long paths. A shorter path stays as it
// is: the \\?\ form also turns off what Windows does to one (slashes, "..", device names).
bool wide_path(const char* path, wchar_t (&out)[WIDE_PATH_SIZE]) {
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, out, WIDE_PATH_SIZE) == 0) {
    return false;
  }
  wchar_t full[WIDE_PATH_SIZE];
  const DWORD length = GetFullPathNameW(out, WIDE_PATH_SIZE, full, nullptr);
  if (length < MAX_PATH || length >= WIDE_PATH_SIZE) {
    // Short enough as it is; or no full form (0), or one too long even for the buffer, and the
    // file functions refuse the path as it is.
    return true;
  }
  const bool unc = full[0] == L'\\' && full[1] == L'\\';
  if (unc && (full[2] == L'?' || full[2] == L'.') && full[3] == L'\\') {
    wmemcpy(out, full, length + 1);
    return true;
  }
  const wchar_t* prefix = unc ? LONG_UNC_PREFIX : LONG_PATH_PREFIX;
  const wchar_t* rest = unc ? full + 2 : full;
  const size_t prefixLength = wcslen(prefix);
  const size_t restLength = wcslen(rest);
  if (prefixLength + restLength >= WIDE_PATH_SIZE) {
    return false;
  }
  wmemcpy(out, prefix, prefixLength);
  wmemcpy(out + prefixLength, rest, restLength + 1);
  return true;
}

bool handle_missing(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

// The console's output code page before the run; 0 while it is unchanged.
UINT consoleOutputCodePage = 0;

// The manifest makes the ANSI code page UTF-8 (Windows 10 1903 and later; older ones keep the
// system's), so file names are printed as UTF-8: a console shows them only in that code page.
void use_utf8_console_output() {
  if (GetACP() != CP_UTF8) {
    return;
  }
  // 0: the process has no console; files and pipes take the bytes as they are.
  const UINT current = GetConsoleOutputCP();
  if (current == 0 || current == CP_UTF8 || SetConsoleOutputCP(CP_UTF8) == 0) {
    return;
  }
  consoleOutputCodePage = current;
}

bool timerPeriodSet = false;

// Without it a Sleep, and a read time-out in the serial driver, lasts whole scheduler ticks
// (15.6 ms by default): a wait of 5 ms would take three times as long.
void use_1ms_timer_period() {
  timerPeriodSet = timeBeginPeriod(1) == TIMERR_NOERROR;
}

}  // namespace

bool os_keep_standard_streams_open() {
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
      return false;
    }
  }
  return true;
}

void os_console_run_begin() {
  use_utf8_console_output();
  use_1ms_timer_period();
}

void os_console_run_end() {
  if (timerPeriodSet) {
    timeEndPeriod(1);
    timerPeriodSet = false;
  }
  // The code page belongs to the console, which the shell that started the run goes on using.
  if (consoleOutputCodePage != 0) {
    fflush(stdout);
    fflush(stderr);
    SetConsoleOutputCP(consoleOutputCodePage);
    consoleOutputCodePage = 0;
  }
}

FILE* os_split_standard_output(bool binary) {
  fflush(stdout);
  const int fd = _dup(_fileno(stdout));
  if (fd < 0) {
    return nullptr;
  }
  if (binary) {
    _setmode(fd, _O_BINARY);
  }
  FILE* data = _fdopen(fd, binary ? "wb" : "w");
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
  wchar_t wide[WIDE_PATH_SIZE];
  return wide_path(path, wide) && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}

char os_path_separator() {
  return '\\';
}

bool os_windows_file_names() {
  return true;
}

FILE* os_open_regular_file(const char* path, const char* mode) {
  wchar_t wide[WIDE_PATH_SIZE];
  wchar_t wideMode[8] = {};
  for (size_t i = 0; mode[i] != '\0' && i + 1 < std::size(wideMode); i++) {
    wideMode[i] = static_cast<wchar_t>(mode[i]);
  }
  FILE* file = wide_path(path, wide) ? _wfopen(wide, wideMode) : nullptr;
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

FILE* os_create_new_file(const char* path) {
  wchar_t wide[WIDE_PATH_SIZE];
  if (!wide_path(path, wide)) {
    return nullptr;
  }
  const int fd = _wopen(wide, _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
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

// Where the last component of path starts: after the last separator or drive colon.
size_t name_start(const char* path) {
  size_t start = 0;
  for (size_t i = 0; path[i] != '\0'; i++) {
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') {
      start = i + 1;
    }
  }
  return start;
}

// "<name>.<pid>.tmp", the name cut where the whole would not fit a folder entry.
void temporary_name(const char* name, unsigned long pid, char* out, size_t outSize) {
  char suffix[32];
  const int suffixLength = snprintf(suffix, sizeof suffix, ".%lu%s", pid, TEMPORARY_END);
  const size_t room = outSize - 1 - static_cast<size_t>(suffixLength);
  const size_t keep = strnlen(name, room);
  snprintf(out, outSize, "%.*s%s", static_cast<int>(keep), name, suffix);
}

bool process_runs(unsigned long pid) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    // Access denied: it runs, under another user.
    return GetLastError() != ERROR_INVALID_PARAMETER;
  }
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

// Temporary files of this name that a killed run left: their process no longer runs.
void remove_stale_temporaries(const char* path) {
  const size_t folderLength = name_start(path);
  char pattern[OS_PATH_SIZE];
  const int length = snprintf(pattern, sizeof pattern, "%.*s*%s", static_cast<int>(folderLength),
                              path, TEMPORARY_END);
  if (length < 0 || static_cast<size_t>(length) >= sizeof pattern) {
    return;
  }
  wchar_t widePattern[WIDE_PATH_SIZE];
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      wide_path(pattern, widePattern) ? FindFirstFileW(widePattern, &found) : INVALID_HANDLE_VALUE;
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    char name[std::size(found.cFileName) * UTF8_PER_UNIT];
    if (WideCharToMultiByte(CP_ACP, 0, found.cFileName, -1, name, sizeof name, nullptr, nullptr) ==
        0) {
      continue;
    }
    const char* digits = strrchr(name, '.');
    const char* dot = digits;
    while (dot != nullptr && dot > name && dot[-1] >= '0' && dot[-1] <= '9') {
      dot--;
    }
    if (dot == nullptr || dot == digits || dot == name || dot[-1] != '.') {
      continue;
    }
    const unsigned long pid = strtoul(dot, nullptr, 10);
    char expected[NAME_SIZE];
    temporary_name(path + folderLength, pid, expected, sizeof expected);
    char stale[OS_PATH_SIZE];
    wchar_t wideStale[WIDE_PATH_SIZE];
    if (pid != GetCurrentProcessId() && _stricmp(expected, name) == 0 && !process_runs(pid) &&
        snprintf(stale, sizeof stale, "%.*s%s", static_cast<int>(folderLength), path, name) <
            static_cast<int>(sizeof stale) &&
        wide_path(stale, wideStale)) {
      DeleteFileW(wideStale);
    }
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
}

}  // namespace

OutputRefusal os_check_output_file(const char* path, bool force) {
  wchar_t wide[WIDE_PATH_SIZE];
  if (!wide_path(path, wide)) {
    return OutputRefusal::NoFolder;
  }
  struct _stat64 info {};
  bool exists = false;
  if (wcsncmp(wide, LONG_PATH_PREFIX, wcslen(LONG_PATH_PREFIX)) == 0) {
    // stat takes no \\?\ path; one that long names no device (NUL, COM1).
    const DWORD attributes = GetFileAttributesW(wide);
    exists = attributes != INVALID_FILE_ATTRIBUTES;
    info.st_mode = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? _S_IFDIR : _S_IFREG;
  } else {
    exists = _stat64(path, &info) == 0;
  }
  if (exists) {
    if ((info.st_mode & _S_IFMT) == _S_IFDIR) {
      return OutputRefusal::Folder;
    }
    if ((info.st_mode & _S_IFMT) == _S_IFCHR) {
      return OutputRefusal::Device;
    }
    if ((info.st_mode & _S_IFMT) != _S_IFREG) {
      return OutputRefusal::NotRegular;
    }
    const DWORD attributes = GetFileAttributesW(wide);
    if (!force && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return OutputRefusal::ReadOnly;
    }
    return OutputRefusal::None;
  }
  const size_t folderLength = name_start(path);
  if (folderLength == 0) {
    return OutputRefusal::None;
  }
  char folder[OS_PATH_SIZE];
  const int length = snprintf(folder, sizeof folder, "%.*s.", static_cast<int>(folderLength), path);
  if (length < 0 || static_cast<size_t>(length) >= sizeof folder || !wide_path(folder, wide)) {
    return OutputRefusal::NoFolder;
  }
  const DWORD attributes = GetFileAttributesW(wide);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return OutputRefusal::NoFolder;
  }
  return OutputRefusal::None;
}

// Text mode turns each line end into CR LF, as the settings files have always had them.
bool os_pending_create(OsPendingFile& pending, const char* path, bool text) {
  const size_t folderLength = name_start(path);
  if (path[folderLength] == '\0') {
    return false;
  }
  int length = snprintf(pending.target, sizeof pending.target, "%s", path);
  if (length < 0 || static_cast<size_t>(length) >= sizeof pending.target) {
    return false;
  }
  remove_stale_temporaries(path);
  char name[NAME_SIZE];
  temporary_name(path + folderLength, GetCurrentProcessId(), name, sizeof name);
  length = snprintf(pending.temporary, sizeof pending.temporary, "%.*s%s",
                    static_cast<int>(folderLength), path, name);
  if (length < 0 || static_cast<size_t>(length) >= sizeof pending.temporary) {
    return false;
  }
  wchar_t wide[WIDE_PATH_SIZE];
  if (!wide_path(pending.temporary, wide)) {
    return false;
  }
  const int fd = _wopen(wide, _O_RDWR | _O_CREAT | _O_EXCL | (text ? _O_TEXT : _O_BINARY),
                        _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    return false;
  }
  pending.file = _fdopen(fd, text ? "w+" : "w+b");
  if (pending.file == nullptr) {
    _close(fd);
    DeleteFileW(wide);
    return false;
  }
  return true;
}

bool os_pending_sync(FILE* file) {
  return _commit(_fileno(file)) == 0;
}

bool os_pending_rename(const OsPendingFile& pending) {
  wchar_t temporary[WIDE_PATH_SIZE];
  wchar_t target[WIDE_PATH_SIZE];
  return wide_path(pending.temporary, temporary) && wide_path(pending.target, target) &&
         MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool os_pending_target_exists(const OsPendingFile& pending) {
  wchar_t target[WIDE_PATH_SIZE];
  return wide_path(pending.target, target) && GetFileAttributesW(target) != INVALID_FILE_ATTRIBUTES;
}

// No exchange of two files in one step here: the target waits under a third name.
bool os_pending_swap(const OsPendingFile& pending) {
  char aside[OS_PATH_SIZE];
  const size_t stem = strlen(pending.temporary) - strlen(TEMPORARY_END);
  snprintf(aside, sizeof aside, "%.*s%s", static_cast<int>(stem), pending.temporary, ASIDE_END);
  wchar_t temporary[WIDE_PATH_SIZE];
  wchar_t target[WIDE_PATH_SIZE];
  wchar_t wideAside[WIDE_PATH_SIZE];
  if (!wide_path(pending.temporary, temporary) || !wide_path(pending.target, target) ||
      !wide_path(aside, wideAside) ||
      MoveFileExW(target, wideAside, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    return false;
  }
  if (MoveFileExW(temporary, target, MOVEFILE_WRITE_THROUGH) == 0) {
    MoveFileExW(wideAside, target, MOVEFILE_WRITE_THROUGH);
    return false;
  }
  return MoveFileExW(wideAside, temporary, MOVEFILE_WRITE_THROUGH) != 0;
}

bool os_pending_rename_back(const OsPendingFile& pending) {
  wchar_t temporary[WIDE_PATH_SIZE];
  wchar_t target[WIDE_PATH_SIZE];
  return wide_path(pending.temporary, temporary) && wide_path(pending.target, target) &&
         MoveFileExW(target, temporary, MOVEFILE_WRITE_THROUGH) != 0;
}

void os_pending_remove(const OsPendingFile& pending) {
  wchar_t wide[WIDE_PATH_SIZE];
  if (wide_path(pending.temporary, wide)) {
    DeleteFileW(wide);
  }
}

void os_pending_release(OsPendingFile& /*pending*/) {}
