// The dump's two files, the ROM's and the save's: whether their names may take them, their new
// files while the cart is read, and the commit that puts both in place or neither.
#pragma once

#include <cstdio>

#include "setup.h"

// The names the dump was given.
struct DumpTargets {
  const char* outPath = nullptr;   // OUTFILE; nullptr: named after the title
  const char* savePath = nullptr;  // -s FILE; nullptr: no save
  bool force = false;              // --force: a file there may be replaced
};

// The new files that take the old ones' places at the commit.
struct DumpOutput {
  OsPendingFile rom;
  OsPendingFile save;
  // Where the ROM's blocks go: rom's new file, or the standard output for "-".
  FILE* romOut = nullptr;
};

// "\n<name> \n" and the advice for a file that could not be written.
void dump_print_not_writable(const char* path);

// Whether path may take the ROM or the save (what): nothing there yet, or with --force a file
// that may be replaced, in a folder that takes new files. False after the message and the pause
// (and first the power-down, when the cart is powered).
bool dump_target_usable(const DumpTargets& targets, const char* path, const char* what,
                        bool powered = false);
// The ROM (at outPath) and the save cannot share a name: one would replace the other. False
// after the message and the pause.
bool dump_files_apart(const DumpTargets& targets, const char* outPath, bool powered = false);
// Before the device search: files that cannot be written need no cart read.
bool dump_files_usable(const DumpTargets& targets);

// Opens the ROM's (at outPath) and the save's new files; false after the message and the pause.
bool dump_open_files(const DumpTargets& targets, const char* outPath, DumpOutput& output);
// Puts the new files in place, the save's only withSave; false with the file that could not be
// written in unwritten. Either way output's new files are closed.
bool dump_commit_files(const DumpTargets& targets, const char* outPath, bool withSave,
                       DumpOutput& output, const char*& unwritten);
