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
// where the standard error goes. nullptr, with nothing changed, when that cannot be done.
FILE* os_split_standard_output();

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
// The size of an open file, from a 64-bit position (a long is 32 bits on Windows); the file is
// left at its start. -1 when it cannot be measured.
long long os_file_size(FILE* file);
// Creates path for writing in text mode only when nothing exists there yet; nullptr otherwise.
FILE* os_create_new_file(const char* path);
// Puts text in place of the file at path: written to a new file in the same folder, flushed to
// the disk, then renamed over the old one. On any failure the old file is left as it was and
// the new one is removed. A symbolic link stays a link: the file it names is replaced.
bool os_replace_file(const char* path, const char* text);
// The same for size bytes of binary data.
bool os_replace_file_data(const char* path, const void* data, size_t size);

// The same for data that comes in pieces: the new file is written as it comes and takes the old
// one's place only at os_pending_commit. Until then the old file is left as it was, and however
// the run ends before (a discard, a failed commit, exit, an interrupted run's stop) the new file
// is removed. At most OS_PENDING_FILES are open at a time.
constexpr size_t OS_PATH_SIZE = 4096;
constexpr size_t OS_PENDING_FILES = 4;
struct OsPendingFile {
  FILE* file = nullptr;  // the new file, binary (or text), open for writing and reading back
  char target[OS_PATH_SIZE] = {};
  char temporary[OS_PATH_SIZE] = {};
};
// Creates the new file in path's folder. False, with nothing created, when it cannot be.
bool os_pending_open(OsPendingFile& pending, const char* path, bool text);
// Flushes the new file to the disk and renames it over the old one. False when that fails: the
// new file is removed and the old one left as it was.
bool os_pending_commit(OsPendingFile& pending);
// Removes the new file; the old one stays. Nothing happens for a pending file not open.
void os_pending_discard(OsPendingFile& pending);
