// Save write: puts a save file back onto a Game Boy Advance cartridge's SRAM, the only save
// memory the device can write ('A' with the address, then 'o' with the byte). The cart's old
// save is kept in a file first; only the bytes that differ go out, and the save is read back.
#include "programs/programs.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/display_name.h"
#include "dump/dump_progress.h"
#include "dump/dump_reader.h"
#include "common/json_writer.h"
#include "common/options.h"
#include "common/output_file.h"
#include "common/program_stop.h"
#include "setup.h"
#include "common/startup_sequence.h"

namespace {

// The largest SRAM save: 512 Kbit.
constexpr uint32_t SAVE_MAX = 0x10000;
constexpr uint32_t KB = 1024;
constexpr uint32_t SHOWN_MISMATCHES = 10;
// "<SAVEFILE>.before.sav"; a backup already there gets a number before its extension.
constexpr const char* BACKUP_SUFFIX = ".before.sav";
constexpr int BACKUP_NUMBERS = 999;

using SaveImage = std::array<uint8_t, SAVE_MAX>;

// The file, the cart's save before the write and the save read back.
SaveImage fileSave;
SaveImage oldSave;
SaveImage readBack;
uint32_t fileSize = 0;

const char* savePath = nullptr;
char backupPath[OS_PATH_SIZE];
OsPendingFile backupFile;

// What a read fills, and where the next piece goes.
SaveImage* readTarget = nullptr;
uint32_t readOffset = 0;

// What a run that ends in the library's stops (a lost or silent device, a stop signal: all end
// in exit) leaves on the cart, said after their own words.
enum class CartLeft : uint8_t { Untouched, PartlyWritten, Unverified };
CartLeft cartLeft = CartLeft::Untouched;

// Why a save cannot be written, by the kind the report found.
struct SaveRefusal {
  GbaSaveKind kind;
  const char* text;
};

constexpr std::array<SaveRefusal, 3> saveRefusals = {{
    {GbaSaveKind::Flash, "Flash saves cannot be written with this device's commands"},
    {GbaSaveKind::Eeprom, "EEPROM saves cannot be written with this device's commands"},
    {GbaSaveKind::None, "No save memory found on this cartridge: there is nothing to write"},
}};

// text, then the backup's name and the line end.
void print_backup_line(const char* text) {
  printf("%s", text);
  print_name(stdout, backupPath);
  printf("\n");
}

void tell_cart_left() {
  const CartLeft left = cartLeft;
  cartLeft = CartLeft::Untouched;
  if (left == CartLeft::PartlyWritten) {
    print_backup_line("The save on the cart is partly written; the old save is in ");
  } else if (left == CartLeft::Unverified) {
    print_backup_line("The save was written but not read back; the old save is in ");
  }
  fflush(stdout);
}

void note_cart_left(CartLeft left) {
  program_set_stop_note(tell_cart_left);
  cartLeft = left;
}

// The backup's name: PATH (or SAVEFILE.before.sav) when nothing is there, else with ".N" before
// the extension of its last component. False when no free name fits.
bool choose_backup_path(const char* wanted) {
  if (snprintf(backupPath, sizeof backupPath, "%s", wanted) >=
      static_cast<int>(sizeof backupPath)) {
    return false;
  }
  if (!os_path_exists(backupPath)) {
    return true;
  }
  // The last component begins after the last separator of either kind.
  const char* name = wanted;
  for (const char* at = wanted; *at != '\0'; at++) {
    if (*at == '/' || *at == '\\') {
      name = at + 1;
    }
  }
  const char* dot = strrchr(name, '.');
  const size_t stem =
      dot != nullptr && dot != name ? static_cast<size_t>(dot - wanted) : strlen(wanted);
  for (int number = 1; number <= BACKUP_NUMBERS; number++) {
    const int length = snprintf(backupPath, sizeof backupPath, "%.*s.%d%s", static_cast<int>(stem),
                                wanted, number, wanted + stem);
    if (length < 0 || length >= static_cast<int>(sizeof backupPath)) {
      return false;
    }
    if (!os_path_exists(backupPath)) {
      return true;
    }
  }
  return false;
}

// Before the device search: the file read whole, a backup name that replaces nothing, in a
// folder that takes it. False after the message and the pause.
bool files_usable() {
  FILE* file = os_open_regular_file(savePath, "rb");
  if (file == nullptr) {
    print_file_text(savePath, "File not found");
    read_one_letter();
    return false;
  }
  clearerr(file);
  fileSize = static_cast<uint32_t>(fread(fileSave.data(), 1, fileSave.size(), file));
  const bool larger = fgetc(file) != EOF;
  const bool read = ferror(file) == 0;
  fclose(file);
  if (!read) {
    print_file_text(savePath, "File could not be read");
    read_one_letter();
    return false;
  }
  if (larger) {
    fileSize = SAVE_MAX + 1;
  }

  char wanted[OS_PATH_SIZE];
  if (toolOptions.backup != nullptr) {
    snprintf(wanted, sizeof wanted, "%s", toolOptions.backup);
  } else if (snprintf(wanted, sizeof wanted, "%s%s", savePath, BACKUP_SUFFIX) >=
             static_cast<int>(sizeof wanted)) {
    wanted[0] = '\0';
  }
  const char* reason = "no free name is left for it";
  if (wanted[0] != '\0' && choose_backup_path(wanted)) {
    reason = output_file_refusal(backupPath, false);
  }
  if (reason != nullptr) {
    char text[160];
    snprintf(text, sizeof text, "The old save cannot be kept there: %s", reason);
    print_file_text(wanted[0] != '\0' ? wanted : savePath, text);
    read_one_letter();
    return false;
  }
  return true;
}

// A stop once the cart is powered and before anything was written: the power-down, the
// message, the pause.
int refuse_powered(const char* text) {
  qvl_cart_power_down();
  printf("\n%s.\n", text);
  read_one_letter();
  return 1;
}

bool take_read_piece(const uint8_t* data, uint32_t size) {
  memcpy(&(*readTarget)[readOffset], data, size);
  readOffset += size;
  return true;
}

// The save read until two reads agree (each block at most as often as a dump's --twice reads
// it), into image; false after the stop and its message.
bool read_save_agreed(const GbaSave& save, SaveImage& image, int& exitCode) {
  readTarget = &image;
  readOffset = 0;
  dump_progress_begin("save", uint64_t{save.bytes} * 2, dump_progress_style(toolOptions.quiet));
  DumpReadStats stats;
  interrupt_begin(InterruptPhase::Read);
  const DumpRead result = dump_read_save(save, take_read_piece, stats);
  interrupt_end();
  if (result == DumpRead::Done) {
    dump_progress_end();
    return true;
  }
  printf("\n");
  fail_cart_run();
  if (result == DumpRead::Short) {
    com_print_stopped_answering();
    exitCode = program_failure_exit_code();
  } else {
    printf(
        "\nThe cart reads differently each time at 0x%X: clean the cartridge's contacts and try "
        "again.\n",
        static_cast<unsigned int>(stats.unstableOffset));
    exitCode = 1;
  }
  // Said here, before the pause, rather than at the exit.
  tell_cart_left();
  read_one_letter();
  return false;
}

// The backup in place, complete, before anything goes to the cart. False after the message.
bool keep_backup(uint32_t size) {
  bool kept = os_pending_open(backupFile, backupPath, false);
  kept = kept && fwrite(oldSave.data(), 1, size, backupFile.file) == size;
  kept = kept && os_pending_commit(backupFile);
  if (!kept) {
    os_pending_discard(backupFile);
    fail_cart_run();
    print_file_text(backupPath,
                    "File could not be written: check that its folder exists and that files can "
                    "be written there. Nothing was written to the cart.");
    read_one_letter();
  }
  return kept;
}

// Each byte that differs from the old save: 'A' with its address, 'o' with the byte, and the
// acknowledgement awaited as every one is.
uint32_t write_differing_bytes(uint32_t size, uint32_t differing) {
  dump_progress_begin("write", differing, dump_progress_style(toolOptions.quiet),
                      ProgressCount::Bytes);
  note_cart_left(CartLeft::PartlyWritten);
  interrupt_begin(InterruptPhase::SaveWrite);
  uint32_t written = 0;
  for (uint32_t address = 0; address < size; address++) {
    if (fileSave[address] == oldSave[address]) {
      continue;
    }
    set_number(address, 'A');
    com_send_block('o', &fileSave[address], 1);
    com_wait_for_ack();
    written++;
    dump_progress_add(1);
    interrupt_stop_if_pending();
  }
  interrupt_end();
  dump_progress_end();
  return written;
}

uint32_t count_differing(const SaveImage& a, const SaveImage& b, uint32_t size) {
  uint32_t count = 0;
  for (uint32_t address = 0; address < size; address++) {
    count += a[address] != b[address] ? 1 : 0;
  }
  return count;
}

void write_json(const GbaSave& save, uint32_t written, uint32_t mismatches) {
  JsonWriter json;
  json_begin(json, data_output());
  json_object_begin(json, nullptr);
  json_string(json, "title", gameTitle);
  json_object_begin(json, "save");
  json_string(json, "kind", "sram");
  json_int(json, "size", save.bytes);
  json_object_end(json);
  json_string(json, "file", savePath);
  json_string(json, "backup", backupPath);
  json_int(json, "written_bytes", written);
  json_bool(json, "verified", mismatches == 0);
  json_int(json, "mismatches", mismatches);
  json_array_begin(json, "first_mismatches");
  uint32_t shown = 0;
  for (uint32_t address = 0; address < save.bytes && shown < SHOWN_MISMATCHES; address++) {
    if (fileSave[address] != readBack[address]) {
      json_int(json, nullptr, address);
      shown++;
    }
  }
  json_array_end(json);
  json_end(json);
}

void print_mismatches(uint32_t count, uint32_t size) {
  printf("\nThe save on the cart differs from ");
  print_name(stdout, savePath);
  printf(" at %u addresses:", static_cast<unsigned int>(count));
  uint32_t shown = 0;
  for (uint32_t address = 0; address < size && shown < SHOWN_MISMATCHES; address++) {
    if (fileSave[address] != readBack[address]) {
      printf(" 0x%04X", static_cast<unsigned int>(address));
      shown++;
    }
  }
  printf(count > shown ? " ...\n" : "\n");
  print_backup_line("The old save is in ");
}

bool confirmed() {
  printf("\nOverwrite the save on the cart '%s'? [y/n]: ", gameTitle);
  return tool_answered_yes();
}

// What the report found, as an SRAM save the file fits; else the refusal's exit code.
bool save_writable(GbaSave& save, int& exitCode) {
  save = gba_found_save();
  for (const SaveRefusal& refusal : saveRefusals) {
    if (refusal.kind == save.kind) {
      exitCode = refuse_powered(refusal.text);
      return false;
    }
  }
  if (save.bytes > SAVE_MAX || save.banks != 1) {
    exitCode = refuse_powered("SRAM saves larger than 64 KB cannot be written");
    return false;
  }
  if (fileSize != save.bytes) {
    qvl_cart_power_down();
    printf("\n");
    print_name(stdout, savePath);
    if (fileSize > SAVE_MAX) {
      printf(" \nThe file is larger than %u KB, ", static_cast<unsigned int>(SAVE_MAX / KB));
    } else {
      printf(" \nThe file is %u bytes, ", static_cast<unsigned int>(fileSize));
    }
    printf("but the cart's SRAM save is %u bytes (%s): nothing was written.\n",
           static_cast<unsigned int>(save.bytes), save.sizeText);
    read_one_letter();
    exitCode = 1;
    return false;
  }
  return true;
}

// The report as cart info makes it, on a Game Boy Advance cart with an SRAM save the file fits;
// false with the exit code after the stop. Nothing built on a block that came short.
bool writable_save_found(GbaSave& save, int& exitCode) {
  if (cartridgeMode != CART_MODE_GB && cartridgeMode != CART_MODE_GBA) {
    printf(
        "\nNo cartridge mode this program knows (the device answered %d): check the "
        "cartridge.\n",
        static_cast<int>(cartridgeMode));
    read_one_letter();
    exitCode = 1;
    return false;
  }
  if (power_up_and_read_header() != LinkStatus::Ok) {
    exitCode = stop_device_stopped_answering();
    return false;
  }
  if (cartridgeMode == CART_MODE_GB) {
    exitCode = refuse_powered("Game Boy saves cannot be written with this device's commands");
    return false;
  }
  return save_writable(save, exitCode);
}

// The cart's save read and kept in the backup before anything is written. False with the exit
// code after the stop.
bool old_save_kept(const GbaSave& save, int& exitCode) {
  printf("\nReading the save on the cart (%s %s) to ", save.name, save.sizeText);
  print_name(stdout, backupPath);
  printf("\n");
  if (!read_save_agreed(save, oldSave, exitCode) || !keep_backup(save.bytes)) {
    exitCode = exitCode != 0 ? exitCode : 1;
    return false;
  }
  return true;
}

// The bytes that differ written; the count that went out.
uint32_t write_new_save(const GbaSave& save) {
  const uint32_t differing = count_differing(fileSave, oldSave, save.bytes);
  printf("\nWriting the %u bytes that differ from ", static_cast<unsigned int>(differing));
  print_name(stdout, savePath);
  printf("\n");
  return write_differing_bytes(save.bytes, differing);
}

// The save read back and compared with the file; the run's exit code.
int verify_written_save(const GbaSave& save, uint32_t written) {
  printf("\nReading the save back\n");
  note_cart_left(CartLeft::Unverified);
  int exitCode = 0;
  if (!read_save_agreed(save, readBack, exitCode)) {
    return exitCode;
  }
  cartLeft = CartLeft::Untouched;
  const uint32_t mismatches = count_differing(fileSave, readBack, save.bytes);
  if (toolOptions.json) {
    write_json(save, written, mismatches);
  }
  if (mismatches != 0) {
    fail_cart_run();
    print_mismatches(mismatches, save.bytes);
    read_one_letter();
    return 1;
  }
  end_cart_run();
  printf("\nSave written and verified\n");
  return 0;
}

}  // namespace

int save_write_run(int argc, char* argv[]) {
  int exitCode = 0;
  const ToolProgram& program = tool_program(TOOL_ID_SAVE_WRITE);
  if (!parse_tool_options(argc, argv, program, exitCode)) {
    return exitCode;
  }
  savePath = toolOptions.file;
  if (!start_program(tool_usage_text(program), exitCode, files_usable)) {
    return exitCode;
  }
  GbaSave save{};
  if (!writable_save_found(save, exitCode)) {
    return exitCode;
  }
  if (!confirmed()) {
    return refuse_powered("Nothing was written to the cart");
  }
  if (!old_save_kept(save, exitCode)) {
    return exitCode;
  }
  const uint32_t written = write_new_save(save);
  return verify_written_save(save, written);
}
