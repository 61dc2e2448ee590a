// The platform layer on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "pending_platform.h"
#include "platform.h"

static_assert(OS_PATH_SIZE > NAME_MAX, "a name in the folder fits a pending file's buffers");

namespace {

constexpr const char* NULL_DEVICE = "/dev/null";
constexpr mode_t NEW_FILE_MODE = 0666;  // narrowed by the umask, as fopen does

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

struct FileKind {
  mode_t type;
  OutputRefusal refusal;
};

constexpr FileKind refusedKinds[] = {
    {S_IFDIR, OutputRefusal::Folder},  {S_IFCHR, OutputRefusal::Device},
    {S_IFBLK, OutputRefusal::Device},  {S_IFIFO, OutputRefusal::Fifo},
    {S_IFSOCK, OutputRefusal::Socket},
};

constexpr const char* TEMPORARY_END = ".tmp";
constexpr const char* ASIDE_END = ".old";

// The folder of path ("." when it names none) and where its last component starts. False when
// there is no last component (the path ends with a slash) or the folder does not fit.
bool split_path(const char* path, char* folder, size_t folderSize, const char** name) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) {
    snprintf(folder, folderSize, ".");
    *name = path;
  } else {
    const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (length >= folderSize) {
      return false;
    }
    memcpy(folder, path, length);
    folder[length] = '\0';
    *name = slash + 1;
  }
  return (*name)[0] != '\0';
}

// "<name>.<pid>.tmp", the name cut where the whole would not fit a folder entry.
void temporary_name(const char* name, long pid, char* out, size_t outSize) {
  char suffix[32];
  const int suffixLength = snprintf(suffix, sizeof suffix, ".%ld%s", pid, TEMPORARY_END);
  const size_t room = outSize - 1 - static_cast<size_t>(suffixLength);
  const size_t keep = strnlen(name, room);
  snprintf(out, outSize, "%.*s%s", static_cast<int>(keep), name, suffix);
}

// The temporary's name with ".old" for its ".tmp", the same length: where a file waits while two
// are swapped by three renames.
void aside_name(const char* temporary, char* out, size_t outSize) {
  const size_t stem = strlen(temporary) - strlen(TEMPORARY_END);
  snprintf(out, outSize, "%.*s%s", static_cast<int>(stem), temporary, ASIDE_END);
}

// The process id in a name that ends as temporary_name's do; false for any other name.
bool temporary_pid(const char* entry, long* pid) {
  const size_t length = strlen(entry);
  const size_t endLength = strlen(TEMPORARY_END);
  if (length <= endLength || strcmp(entry + length - endLength, TEMPORARY_END) != 0) {
    return false;
  }
  size_t digitsStart = length - endLength;
  while (digitsStart > 0 && entry[digitsStart - 1] >= '0' && entry[digitsStart - 1] <= '9') {
    digitsStart--;
  }
  const size_t digits = length - endLength - digitsStart;
  if (digits == 0 || digits > 9 || digitsStart == 0 || entry[digitsStart - 1] != '.') {
    return false;
  }
  *pid = strtol(entry + digitsStart, nullptr, 10);
  return *pid > 0;
}

// A temporary file of this name that a killed run left: its process no longer runs.
void remove_stale_temporaries(int folder, const char* name) {
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) {
    return;
  }
  DIR* entries = fdopendir(listing);
  if (entries == nullptr) {
    close(listing);
    return;
  }
  for (const dirent* entry = readdir(entries); entry != nullptr; entry = readdir(entries)) {
    long pid = 0;
    if (!temporary_pid(entry->d_name, &pid) || pid == static_cast<long>(getpid())) {
      continue;
    }
    char expected[NAME_MAX + 1];
    temporary_name(name, pid, expected, sizeof expected);
    // EPERM: the process runs, under another user.
    if (strcmp(expected, entry->d_name) == 0 && kill(static_cast<pid_t>(pid), 0) != 0 &&
        errno == ESRCH) {
      unlinkat(folder, entry->d_name, 0);
    }
  }
  closedir(entries);
}

}  // namespace

bool os_keep_standard_streams_open() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lowest free descriptor is the closed one.
    const int opened = open(NULL_DEVICE, fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd) {
      // Without it the port could become this stream and take console text as commands.
      return false;
    }
  }
  return true;
}

void os_console_run_begin() {}

void os_console_run_end() {}

FILE* os_split_standard_output(bool /*binary*/) {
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

OutputRefusal os_check_output_file(const char* path, bool force) {
  struct stat info {};
  const bool isLink = lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
  const bool exists = stat(path, &info) == 0;
  if (isLink && !exists) {
    return OutputRefusal::DanglingLink;
  }
  if (exists) {
    for (const FileKind& kind : refusedKinds) {
      if ((info.st_mode & S_IFMT) == kind.type) {
        return kind.refusal;
      }
    }
    if (!S_ISREG(info.st_mode)) {
      return OutputRefusal::NotRegular;
    }
  } else if (errno != ENOENT) {
    return errno == EACCES ? OutputRefusal::FolderNotWritable : OutputRefusal::NoFolder;
  }
  // A link's file is replaced in its own folder.
  char resolved[PATH_MAX];
  const char* target = path;
  if (isLink) {
    if (realpath(path, resolved) == nullptr) {
      return OutputRefusal::DanglingLink;
    }
    target = resolved;
  }
  char folderPath[PATH_MAX];
  const char* name = nullptr;
  struct stat folder {};
  if (!split_path(target, folderPath, sizeof folderPath, &name) || stat(folderPath, &folder) != 0 ||
      !S_ISDIR(folder.st_mode)) {
    return OutputRefusal::NoFolder;
  }
  if (access(folderPath, W_OK | X_OK) != 0) {
    return OutputRefusal::FolderNotWritable;
  }
  // As cp and the shell's > see it: a file its owner made read-only is not written over.
  if (exists && !force && access(target, W_OK) != 0) {
    return OutputRefusal::ReadOnly;
  }
  return OutputRefusal::None;
}

bool os_pending_create(OsPendingFile& pending, const char* path, bool /*text*/) {
  // Only a link is resolved: a relative name stays short in a deep folder.
  char resolved[PATH_MAX];
  const char* target = path;
  struct stat link {};
  if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
    if (realpath(path, resolved) == nullptr) {
      return false;
    }
    target = resolved;
  }
  char folderPath[PATH_MAX];
  const char* name = nullptr;
  if (!split_path(target, folderPath, sizeof folderPath, &name) ||
      strlen(name) >= sizeof pending.target) {
    return false;
  }
  // Through a handle on the folder: the temporary name then fits wherever the final name does.
  pending.folder = open(folderPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (pending.folder < 0) {
    return false;
  }
  snprintf(pending.target, sizeof pending.target, "%s", name);
  remove_stale_temporaries(pending.folder, name);
  temporary_name(name, getpid(), pending.temporary, NAME_MAX + 1);
  const int fd = openat(pending.folder, pending.temporary, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                        NEW_FILE_MODE);
  if (fd >= 0) {
    // The new file keeps the permissions the old one had.
    struct stat old {};
    if (fstatat(pending.folder, name, &old, 0) == 0 && S_ISREG(old.st_mode)) {
      fchmod(fd, old.st_mode & 07777);
    }
    pending.file = fdopen(fd, "w+");
    if (pending.file != nullptr) {
      return true;
    }
    close(fd);
    unlinkat(pending.folder, pending.temporary, 0);
  }
  os_pending_release(pending);
  return false;
}

bool os_pending_sync(FILE* file) {
  return fsync(fileno(file)) == 0;
}

bool os_pending_rename(const OsPendingFile& pending) {
  return renameat(pending.folder, pending.temporary, pending.folder, pending.target) == 0;
}

bool os_pending_target_exists(const OsPendingFile& pending) {
  struct stat target {};
  return fstatat(pending.folder, pending.target, &target, AT_SYMLINK_NOFOLLOW) == 0;
}

bool os_pending_swap(const OsPendingFile& pending) {
  const int folder = pending.folder;
  if (renameat2(folder, pending.temporary, folder, pending.target, RENAME_EXCHANGE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return false;
  }
  // A file system without the exchange: the target waits under a third name.
  char aside[NAME_MAX + 1];
  aside_name(pending.temporary, aside, sizeof aside);
  if (renameat(folder, pending.target, folder, aside) != 0) {
    return false;
  }
  if (renameat(folder, pending.temporary, folder, pending.target) != 0) {
    renameat(folder, aside, folder, pending.target);
    return false;
  }
  return renameat(folder, aside, folder, pending.temporary) == 0;
}

bool os_pending_rename_back(const OsPendingFile& pending) {
  return renameat(pending.folder, pending.target, pending.folder, pending.temporary) == 0;
}

void os_pending_remove(const OsPendingFile& pending) {
  unlinkat(pending.folder, pending.temporary, 0);
}

void os_pending_release(OsPendingFile& pending) {
  if (pending.folder >= 0) {
    close(pending.folder);
    pending.folder = -1;
  }
}
