// The dump's ROM and save files, from the checks of their names to their commit.
#include "dump/dump_files.h"

#include <cstring>

#include "common/display_name.h"
#include "common/output_file.h"
#include "common/startup_sequence.h"

namespace {

bool no_stop_signal() {
  return !interrupt_pending_now();
}

}  // namespace

void dump_print_not_writable(const char* path) {
  print_file_text(path,
                  "File could not be written: check that its folder exists and that files can be "
                  "written there");
}

bool dump_target_usable(const DumpTargets& targets, const char* path, const char* what,
                        bool powered) {
  if (output_file_is_standard_output(path) && path == targets.outPath) {
    return true;
  }
  // What no --force can replace is said as such, with or without it.
  const char* reason = output_file_refusal(path, true);
  if (reason == nullptr && !targets.force && os_path_exists(path)) {
    reason = "it exists (--force replaces it)";
  }
  if (reason == nullptr) {
    return true;
  }
  if (powered) {
    qvl_cart_power_down();
  }
  char text[160];
  snprintf(text, sizeof text, "The %s cannot be saved there: %s", what, reason);
  print_file_text(path, text);
  read_one_letter();
  return false;
}

bool dump_files_apart(const DumpTargets& targets, const char* outPath, bool powered) {
  if (outPath == nullptr || targets.savePath == nullptr || strcmp(outPath, targets.savePath) != 0) {
    return true;
  }
  if (powered) {
    qvl_cart_power_down();
  }
  print_file_text(outPath, "The ROM and the save need a file each: give the save another name");
  read_one_letter();
  return false;
}

bool dump_files_usable(const DumpTargets& targets) {
  return dump_files_apart(targets, targets.outPath) &&
         (targets.outPath == nullptr || dump_target_usable(targets, targets.outPath, "ROM")) &&
         (targets.savePath == nullptr || dump_target_usable(targets, targets.savePath, "save"));
}

bool dump_open_files(const DumpTargets& targets, const char* outPath, DumpOutput& output) {
  const bool toStandardOutput = output_file_is_standard_output(targets.outPath);
  if ((!toStandardOutput && !os_pending_open(output.rom, outPath, false)) ||
      (targets.savePath != nullptr && !os_pending_open(output.save, targets.savePath, false))) {
    const bool romOpen = toStandardOutput || output.rom.file != nullptr;
    os_pending_discard(output.rom);
    fail_cart_run();
    dump_print_not_writable(romOpen ? targets.savePath : outPath);
    read_one_letter();
    return false;
  }
  output.romOut = toStandardOutput ? data_output() : output.rom.file;
  return true;
}

// The renames are the commit point. A stop signal before the first leaves every old file and
// ends the run as an interrupted read; from the first rename on, both go through. With a ROM
// file, the save and the ROM are committed as a pair: both renamed or neither.
bool dump_commit_files(const DumpTargets& targets, const char* outPath, bool withSave,
                       DumpOutput& output, const char*& unwritten) {
  unwritten = nullptr;
  const bool saving = withSave && targets.savePath != nullptr;
  const bool romPending = output.rom.file != nullptr;
  if (saving && romPending) {
    const OsPendingFile* failed = nullptr;
    if (!os_pending_commit_pair(output.save, output.rom, no_stop_signal, failed)) {
      unwritten = failed == &output.save ? targets.savePath : outPath;
    }
  } else if (saving && !os_pending_commit(output.save, no_stop_signal)) {
    unwritten = targets.savePath;
  } else if (romPending ? !os_pending_commit(output.rom, no_stop_signal)
                        : fflush(output.romOut) != 0) {
    // On the standard output, what was sent is there.
    unwritten = outPath;
  }
  os_pending_discard(output.save);
  os_pending_discard(output.rom);
  if (unwritten != nullptr && interrupt_pending_now()) {
    interrupt_stop_if_pending();
  }
  return unwritten == nullptr;
}
