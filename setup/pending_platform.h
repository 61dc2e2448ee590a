// The platform half of pending files: naming and creating the new file, flushing it to the disk
// and renaming it into place. One source per platform, chosen by CMake; not part of the
// library's interface.
#pragma once

#include <cstdio>

#include "platform.h"

// Fills target and temporary (in target's folder) and creates the temporary file, which no one
// else may have created, open in pending.file. False with nothing created.
bool os_pending_create(OsPendingFile& pending, const char* path, bool text);
// The written data on the disk, not only in the system's cache.
bool os_pending_sync(FILE* file);
// The temporary file in the target's place, in one step.
bool os_pending_rename(const char* temporary, const char* target);
