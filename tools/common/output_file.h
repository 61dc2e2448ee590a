// Why a file a program would write may not be written, in words, for read_rom's OUTFILE and the
// dump's files.
#pragma once

#include "setup.h"

// The reason os_check_output_file gives for path, as the message's end, or nullptr when the file
// may be written (replaced, with force, also when it is read-only).
const char* output_file_refusal(const char* path, bool force);
