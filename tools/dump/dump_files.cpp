// The dump's ROM and save files, from the checks of their names to their commit.
#include "dump/dump_files.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "common/display_name.h"
#include "common/output_file.h"
#include "common/startup_sequence.h"

namespace {

// "\n<name> \n<text>\n", the name shown as ls -b shows it.
void print_file_text(const char* path, const char* text) {
  printf("\n");
  print_name(stdout, path);
  printf(" \n%s\n", text);
}

bool no_stop_signal() {
  return !interrupt_pending_now();
}

// The old save's bytes while the new one takes its place: put back should the ROM's rename fail,
// so that the two files of one dump are both renamed or neither. The largest save fits.
std::array<uint8_t, 0x20000> oldSave;
size_t oldSaveSize = 0;
enum class OldSave : uint8_t { None, Kept, TooLarge };

OldSave keep_old_save(const char* path) {
  if (!os_path_exists(path)) {
    return OldSave::None;
  }
  FILE* file = os_open_regular_file(path, "rb");
  if (file == nullptr) {
    return OldSave::TooLarge;
  }
  oldSaveSize = fread(oldSave.data(), 1, oldSave.size(), file);
  const bool whole = fgetc(file) == EOF && ferror(file) == 0;
  fclose(file);
  return whole ? OldSave::Kept : OldSave::TooLarge;
}

void put_back_old_save(const char* path, OldSave old) {
  if (old == OldSave::None) {
    remove(path);
    return;
  }
  static OsPendingFile restored;
  if (old == OldSave::Kept && os_pending_open(restored, path, false)) {
    if (fwrite(oldSave.data(), 1, oldSaveSize, restored.file) == oldSaveSize) {
      os_pending_commit(restored);
    } else {
      os_pending_discard(restored);
    }
  }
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
// ends the run as an interrupted read; from the first rename on, both go through. The save goes
// first and is put back if the ROM's rename fails.
bool dump_commit_files(const DumpTargets& targets, const char* outPath, bool withSave,
                       DumpOutput& output, const char*& unwritten) {
  unwritten = nullptr;
  const bool saving = withSave && targets.savePath != nullptr;
  const bool romPending = output.rom.file != nullptr;
  const OldSave old = saving ? keep_old_save(targets.savePath) : OldSave::None;
  if (saving && !os_pending_commit(output.save, no_stop_signal)) {
    unwritten = targets.savePath;
  } else if (!romPending && fflush(output.romOut) != 0) {
    // The standard output: what was sent is there.
    unwritten = outPath;
  } else if (romPending && !os_pending_commit(output.rom, saving ? nullptr : no_stop_signal)) {
    unwritten = outPath;
    if (saving) {
      put_back_old_save(targets.savePath, old);
    }
  }
  os_pending_discard(output.save);
  os_pending_discard(output.rom);
  if (unwritten != nullptr && interrupt_pending_now()) {
    interrupt_stop_if_pending();
  }
  return unwritten == nullptr;
}
