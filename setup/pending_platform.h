// The platform half of pending files: naming and creating the new file, flushing it to the disk
// and renaming it into place. One source per platform, chosen by CMake; not part of the
// library's interface.
#pragma once

#include <cstdio>

#include "platform.h"

// Fills target and temporary (in target's folder) and creates the temporary file, which no one
// else may have created, open in pending.file; a stale one of the same target is removed first.
// False with nothing created or held.
bool os_pending_create(OsPendingFile& pending, const char* path, bool text);
// The written data on the disk, not only in the system's cache.
bool os_pending_sync(FILE* file);
// The temporary file in the target's place, in one step.
bool os_pending_rename(const OsPendingFile& pending);
// For a pair's first file, whose old one may have to come back: whether the target exists, the
// temporary's and the target's files swapped (a second swap undoes it), and the target renamed
// back to the temporary name. The swap is one step where the file system has one.
bool os_pending_target_exists(const OsPendingFile& pending);
bool os_pending_swap(const OsPendingFile& pending);
bool os_pending_rename_back(const OsPendingFile& pending);
// Removes the temporary file.
void os_pending_remove(const OsPendingFile& pending);
// Lets go of what os_pending_create held besides the file (the folder).
void os_pending_release(OsPendingFile& pending);
