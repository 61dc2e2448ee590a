// The name the writer shows for its ROM file: the last backslash-separated
// component of the path. The file itself is always opened by the full path.
#pragma once

#include <cstddef>
#include <cstdio>

// Only this much of the path is looked at.
constexpr size_t DISPLAY_PATH_MAX = 253;
// The display name is cut to this many characters.
constexpr size_t DISPLAY_NAME_MAX = 99;

// Writes the display name of romPath into out (NUL-terminated, cut to fit outSize).
// A path without components gives an empty name.
void rom_display_name(const char* romPath, char* out, size_t outSize);

// Writes name to out as `ls -b` shows names: a control byte as \xHH (ESC as \x1b), so a name
// cannot move the cursor or recolour the console. Every other byte goes out unchanged.
void print_name(FILE* out, const char* name);
// What the programs say of a file: "\n<name> \n<text>\n" on stdout, the name as print_name
// shows it.
void print_file_text(const char* path, const char* text);
