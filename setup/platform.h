// What differs between the platforms the programs run on. One source per platform implements it
// (platform_posix.cpp, platform_win32.cpp); the build picks one, as it picks rs232's back end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Gives every closed standard stream (input, output, error) the null device, so that no port
// or file opened later takes its place and receives console text. Called first in every main.
// Ends the program with exit code 1 when the null device cannot be opened.
void os_keep_standard_streams_open();

void os_sleep_ms(uint16_t ms);

// A stream of its own on what the standard output is now; the standard output itself then goes
// where the standard error goes. nullptr, with nothing changed, when that cannot be done. binary:
// bytes go out as they are (Windows would otherwise turn each LF into CR LF).
FILE* os_split_standard_output(bool binary);

// Drops what the user typed so far, so that a stray Enter does not answer a later prompt.
void os_discard_console_input();

// Whether standard output is a terminal (a console on Windows), where a progress bar can be
// redrawn in place.
bool os_output_is_terminal();
// Whether anything is at path, a dangling symbolic link included.
bool os_path_exists(const char* path);

// Between the profile folder and a file name.
char os_path_separator();
// Whether file names follow Windows' rules (drive and stream colons, backslashes, device names).
bool os_windows_file_names();

// Opens path for reading with mode "r" or "rb", or gives nullptr. Only a regular file will do:
// a FIFO, a device or a folder counts as a file that cannot be opened, and the open never waits
// for a writer.
FILE* os_open_regular_file(const char* path, const char* mode);
// Creates path for writing in text mode only when nothing exists there yet; nullptr otherwise.
FILE* os_create_new_file(const char* path);
// Why a file may not be replaced, found before anything is read for it.
enum class OutputRefusal : uint8_t {
  None,
  NoFolder,           // its folder does not exist
  FolderNotWritable,  // no file can be created in its folder
  Folder,
  Device,
  Fifo,
  Socket,
  NotRegular,  // anything else that is not a regular file
  DanglingLink,
  ReadOnly,  // the file itself may not be written (force replaces it anyway)
};
// What a replacement of path would meet: a regular file or nothing is fine, a symbolic link
// counts as the file it names.
OutputRefusal os_check_output_file(const char* path, bool force);

// Puts text in place of the file at path: written to a new file in the same folder, flushed to
// the disk, then renamed over the old one. On any failure the old file is left as it was and
// the new one is removed. A symbolic link stays a link: the file it names is replaced. The new
// file is "<name>.<process id>.tmp", the name cut where that would not fit a folder entry; one
// that a process which no longer runs left (killed before it could clean up) is removed first.
bool os_replace_file(const char* path, const char* text);

// The same for data that comes in pieces: the new file is written as it comes and takes the old
// one's place only at os_pending_commit. Until then the old file is left as it was, and however
// the run ends before (a discard, a failed commit, exit, an interrupted run's stop) the new file
// is removed. At most OS_PENDING_FILES are open at a time.
constexpr size_t OS_PATH_SIZE = 4096;
constexpr size_t OS_PENDING_FILES = 4;
struct OsPendingFile {
  FILE* file = nullptr;  // the new file, binary (or text), open for writing and reading back
  // Where a platform holds the folder open, both are names in it (a temporary name then fits
  // wherever the final one does); otherwise paths.
  int folder = -1;
  char target[OS_PATH_SIZE] = {};
  char temporary[OS_PATH_SIZE] = {};
};
// Creates the new file in path's folder. False, with nothing created, when it cannot be.
bool os_pending_open(OsPendingFile& pending, const char* path, bool text);
// Flushes the new file to the disk and renames it over the old one. False when that fails: the
// new file is removed and the old one left as it was. keepGoing, when given, is asked once the
// data is on the disk: false is a failed commit too.
bool os_pending_commit(OsPendingFile& pending, bool (*keepGoing)() = nullptr);
// Removes the new file; the old one stays. Nothing happens for a pending file not open.
void os_pending_discard(OsPendingFile& pending);
