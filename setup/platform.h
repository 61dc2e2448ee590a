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

// Drops what the user typed so far, so that a stray Enter does not answer a later prompt.
void os_discard_console_input();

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
