// info ROMFILE: the report of a ROM file's header, with no device.
#pragma once

// Reads the file at path and prints what cart info prints for a cart of its kind, Game Boy or
// Game Boy Advance as its header says, with what only a whole file shows (the global checksum,
// the file's size); with --json the object on data_output(). No port is opened. 0 once the
// report is printed (a check that fails is part of it); 1, after the message and the pause, for
// a file that cannot be read or whose header is of neither kind.
int rom_file_info(const char* path);
