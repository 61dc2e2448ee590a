// Why a file a program would write may not be written, in words, for read_rom's OUTFILE and the
// dump's files; and the name that stands for the standard output instead of a file.
#pragma once

#include "setup.h"

// The reason os_check_output_file gives for path, as the message's end, or nullptr when the file
// may be written (replaced, with force, also when it is read-only).
const char* output_file_refusal(const char* path, bool force);
// Whether path is "-", the OUTFILE that writes to the standard output (read_rom's, the dump's).
bool output_file_is_standard_output(const char* path);
