// What differs between the platforms the programs run on. One source per platform implements it
// (platform_posix.cpp, platform_win32.cpp); the build picks one, as it picks rs232's back end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// What the programs use of this layer is declared there.
#include "setup.h"

void os_sleep_ms(uint16_t ms);

// A stream of its own on what the standard output is now; the standard output itself then goes
// where the standard error goes. nullptr, with nothing changed, when that cannot be done. binary:
// bytes go out as they are (Windows would otherwise turn each LF into CR LF).
FILE* os_split_standard_output(bool binary);

// Drops what the user typed so far, so that a stray Enter does not answer a later prompt.
void os_discard_console_input();

// Between the profile folder and a file name.
char os_path_separator();
// Whether file names follow Windows' rules (drive and stream colons, backslashes, device names).
bool os_windows_file_names();

// Creates path for writing in text mode only when nothing exists there yet; nullptr otherwise.
FILE* os_create_new_file(const char* path);

// Puts text in place of the file at path: written to a new file in the same folder, flushed to
// the disk, then renamed over the old one. On any failure the old file is left as it was and
// the new one is removed. A symbolic link stays a link: the file it names is replaced. The new
// file is "<name>.<process id>.tmp", the name cut where that would not fit a folder entry; one
// that a process which no longer runs left (killed before it could clean up) is removed first.
bool os_replace_file(const char* path, const char* text);
// (The pending files, in setup.h, do the same for data that comes in pieces.)
