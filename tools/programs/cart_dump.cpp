// Cartridge dump: backs up a Game Boy or Game Boy Advance cartridge's ROM, and a Game Boy Advance
// save, into files, checked against the checksums the cartridge carries.
#include "programs/programs.h"

#include <cstdint>
#include <cstdio>

#include "dump/digest.h"
#include "common/options.h"
#include "common/display_name.h"
#include "common/output_file.h"
#include "dump/dump_checks.h"
#include "dump/dump_files.h"
#include "dump/dump_name.h"
#include "dump/dump_progress.h"
#include "dump/dump_reader.h"
#include "dump/dump_report.h"
#include "setup.h"
#include "common/startup_sequence.h"

namespace {

constexpr uint32_t BLOCK_SIZE = 64;
constexpr uint32_t GB_BANK_SIZE = 0x4000;
constexpr uint32_t GB_BANK_BLOCKS = GB_BANK_SIZE / BLOCK_SIZE;
constexpr uint32_t GBA_WORD = 2;
constexpr uint32_t KB = 1024;
constexpr size_t NAME_SIZE = 80;

static_assert(DUMP_PIECE_SIZE >= GB_BANK_SIZE, "a Game Boy bank is read twice as one piece");

struct DumpRequest {
  DumpTargets files;
  bool twice = false;
  bool quiet = false;
  bool json = false;
};

DumpRequest request;
char defaultName[NAME_SIZE];

DumpOutput output;
DumpChecks checks;
DumpReadStats readStats;
DumpDigest saveDigest;

bool take_rom_block(const uint8_t* data, uint32_t size) {
  if (fwrite(data, 1, size, output.romOut) != size) {
    return false;
  }
  digest_add(data, size);
  dump_checks_add(checks, data, size);
  return true;
}

bool take_save_block(const uint8_t* data, uint32_t size) {
  if (fwrite(data, 1, size, output.save.file) != size) {
    return false;
  }
  digest_add(data, size);
  return true;
}

// Before the device search, as start_program asks.
bool files_usable() {
  return dump_files_usable(request.files);
}

// A stop once the cart is powered: the message, the power-down, the pause.
int stop_powered(const char* message) {
  qvl_cart_power_down();
  printf("%s", message);
  read_one_letter();
  return 1;
}

// The ends of a dump that did not complete: nothing is written. unwritablePath: the file a sink
// could not write.
int stop_read(DumpRead result, const char* unwritablePath) {
  os_pending_discard(output.rom);
  os_pending_discard(output.save);
  if (result == DumpRead::Short) {
    return stop_device_stopped_answering();
  }
  fail_cart_run();
  if (result == DumpRead::Oversize) {
    // No cart makes this: the dump asked for a piece larger than it can hold twice.
    flush_stdout_before_stderr();
    fprintf(stderr, "Internal error: a piece read twice is larger than %u bytes.\n",
            static_cast<unsigned int>(DUMP_PIECE_SIZE));
  } else if (result == DumpRead::Unstable) {
    printf(
        "\nThe cart reads differently each time at 0x%X: clean the cartridge's contacts and dump "
        "again.\n",
        static_cast<unsigned int>(readStats.unstableOffset));
  } else {
    dump_print_not_writable(unwritablePath);
  }
  read_one_letter();
  return 1;
}

// What the report found, as a ROM to read; false after the refusal.
bool plan_rom(RomPlan& plan, int& exitCode) {
  char message[256];
  if (cartridgeMode == CART_MODE_GBA) {
    if (romEndAddr == 0) {
      exitCode = stop_powered("\nNo ROM found: check that the cartridge sits well in the slot.\n");
      return false;
    }
    // The measurement's 4 MB steps are no dump's size: the ROM ends where the cart stops
    // answering with data of its own.
    GbaRomExtent extent = {};
    if (!gba_find_rom_extent(extent)) {
      exitCode = stop_device_stopped_answering();
      return false;
    }
    plan.bytes = extent.bytes;
    plan.end = extent.end;
    printf("ROM size as dumped: %u MB (%s)\n", static_cast<unsigned int>(plan.bytes / KB / KB),
           gba_rom_end_text(plan.end));
    return true;
  }
  plan.mapper = gb_rom_mapper(cartridgeType);
  const uint16_t banks = gb_rom_bank_count(romSize);
  if (plan.mapper == nullptr) {
    snprintf(message, sizeof message,
             "\nCartridge type 0x%02X cannot be dumped: its banks are switched in a way this "
             "program does not know.\nSupported: ROM only, MBC1, MBC2, MBC3 and MBC5.\n",
             static_cast<unsigned int>(cartridgeType));
  } else if (banks == 0 || banks > plan.mapper->maxBanks) {
    snprintf(message, sizeof message,
             "\nROM size code 0x%02X cannot be dumped: it is not a size a %s cartridge has.\n",
             static_cast<unsigned int>(romSize), plan.mapper->name);
  } else {
    plan.bytes = banks * GB_BANK_SIZE;
    return true;
  }
  exitCode = stop_powered(message);
  return false;
}

// The default OUTFILE: the title, ".gb" or ".gbc" by the CGB flag of the header the report read,
// ".gba".
bool name_after_title() {
  const char* extension = ".gba";
  if (cartridgeMode == CART_MODE_GB) {
    const uint8_t cgbFlag = cartHeaderSize > GB_CGB_FLAG ? cartHeader[GB_CGB_FLAG] : 0;
    extension = cgbFlag == GB_CGB_BOTH || cgbFlag == GB_CGB_ONLY ? ".gbc" : ".gb";
  }
  return dump_default_name(gameTitle, extension, defaultName, sizeof defaultName);
}

DumpRead read_gb_rom(const RomPlan& plan) {
  GbBanking banking;
  gb_banking_begin(banking, *plan.mapper);
  const uint32_t banks = plan.bytes / GB_BANK_SIZE;
  for (uint32_t bank = 0; bank < banks; bank++) {
    const uint16_t address = gb_select_rom_bank(banking, static_cast<uint16_t>(bank));
    const DumpStream stream = {'R', address, BLOCK_SIZE, BLOCK_SIZE, GB_BANK_BLOCKS};
    const DumpRead result = request.twice ? dump_read_twice(stream, take_rom_block, readStats)
                                          : dump_read_once(stream, take_rom_block);
    gb_release_rom_bank(banking);
    if (result != DumpRead::Done) {
      if (result == DumpRead::Unstable) {
        readStats.unstableOffset += bank * GB_BANK_SIZE;
      }
      return result;
    }
  }
  return DumpRead::Done;
}

DumpRead read_gba_rom(const RomPlan& plan) {
  const uint32_t wordStep = BLOCK_SIZE / GBA_WORD;
  if (!request.twice) {
    return dump_read_once({'r', 0, wordStep, BLOCK_SIZE, plan.bytes / BLOCK_SIZE}, take_rom_block);
  }
  for (uint32_t offset = 0; offset < plan.bytes; offset += DUMP_PIECE_SIZE) {
    const DumpStream stream = {'r', offset / GBA_WORD, wordStep, BLOCK_SIZE,
                               DUMP_PIECE_SIZE / BLOCK_SIZE};
    const DumpRead result = dump_read_twice(stream, take_rom_block, readStats);
    if (result != DumpRead::Done) {
      if (result == DumpRead::Unstable) {
        readStats.unstableOffset += offset;
      }
      return result;
    }
  }
  return DumpRead::Done;
}

// The end of a dump whose ROM is in place and whose save could not be read or written.
int stop_save_failed(DumpRead result) {
  if (result == DumpRead::Short) {
    printf("\nThe save was not read: nothing was written to ");
    print_name(stdout, request.files.savePath);
    printf("\n");
    return stop_device_stopped_answering();
  }
  fail_cart_run();
  if (result == DumpRead::Unstable) {
    printf(
        "\nThe save reads differently each time at 0x%X: clean the cartridge's contacts and dump "
        "again. Nothing was written to ",
        static_cast<unsigned int>(readStats.unstableOffset));
    print_name(stdout, request.files.savePath);
    printf("\n");
  } else {
    dump_print_not_writable(request.files.savePath);
  }
  read_one_letter();
  return 1;
}

int finish_committed(const RomPlan& plan, const char* outPath, const HeaderCheck* results,
                     int count, const DumpDigest& digest, const GbaSave& save, DumpRead saveResult,
                     bool checksOk);

DumpRead read_rom_phase(const RomPlan& plan, const char* outPath) {
  char what[64];
  if (plan.mapper != nullptr) {
    snprintf(what, sizeof what, "ROM (%s, %u KB)", plan.mapper->name,
             static_cast<unsigned int>(plan.bytes / KB));
  } else {
    snprintf(what, sizeof what, "ROM (%u MB)", static_cast<unsigned int>(plan.bytes / KB / KB));
  }
  dump_print_reading(what, outPath);
  dump_progress_begin("rom", request.twice ? uint64_t{plan.bytes} * 2 : plan.bytes,
                      dump_progress_style(request.quiet));
  digest_begin();
  checks = DumpChecks{};
  const DumpRead result = plan.mapper != nullptr ? read_gb_rom(plan) : read_gba_rom(plan);
  if (result == DumpRead::Done) {
    dump_progress_end();
  }
  return result;
}

// A save that cannot be read takes nothing from the ROM read before it: the ROM is checked and
// kept, and the save's failure said at the end.
DumpRead read_save_phase(const GbaSave& save) {
  if (request.files.savePath == nullptr) {
    return DumpRead::Done;
  }
  char what[64];
  snprintf(what, sizeof what, "save (%s %s)", save.name, save.sizeText);
  dump_print_reading(what, request.files.savePath);
  dump_progress_begin("save", uint64_t{save.bytes} * 2, dump_progress_style(request.quiet));
  digest_begin();
  const DumpRead saveResult = dump_read_save(save, take_save_block, readStats);
  digest_finish(saveDigest);
  if (saveResult == DumpRead::Done) {
    dump_progress_end();
  } else {
    printf("\n");
    os_pending_discard(output.save);
  }
  return saveResult;
}

int dump(const RomPlan& plan, const GbaSave& save) {
  const char* outPath = request.files.outPath != nullptr ? request.files.outPath : defaultName;
  if (!dump_open_files(request.files, outPath, output)) {
    return 1;
  }
  // A stop signal from here to the renames ends the run between blocks, writing nothing.
  interrupt_begin(InterruptPhase::Read);
  const DumpRead result = read_rom_phase(plan, outPath);
  if (result != DumpRead::Done) {
    interrupt_end();
    return stop_read(result, outPath);
  }
  // One digest at a time: the ROM's is done before the save's begins.
  DumpDigest digest;
  digest_finish(digest);
  const DumpRead saveResult = read_save_phase(save);

  printf("\n");
  HeaderCheck results[2];
  const int count =
      plan.mapper != nullptr ? dump_checks_gb(checks, results) : dump_checks_gba(checks, results);
  const bool checksOk = dump_print_checks(results, count);
  dump_print_digest(digest, request.twice || request.files.savePath != nullptr,
                    readStats.rereadBlocks);

  const char* unwritten = nullptr;
  const bool committed =
      dump_commit_files(request.files, outPath, saveResult == DumpRead::Done, output, unwritten);
  if (!committed) {
    interrupt_end();
    fail_cart_run();
    dump_print_not_writable(unwritten);
    read_one_letter();
    return 1;
  }
  // The files are in place: a stop signal from here waits for the run's texts and its end.
  interrupt_defer();
  const int exitCode =
      finish_committed(plan, outPath, results, count, digest, save, saveResult, checksOk);
  interrupt_end();
  return exitCode;
}

// What a dump whose files are in place says, and how it ends.
int finish_committed(const RomPlan& plan, const char* outPath, const HeaderCheck* results,
                     int count, const DumpDigest& digest, const GbaSave& save, DumpRead saveResult,
                     bool checksOk) {
  dump_print_saved(plan.bytes, outPath);
  if (request.files.savePath != nullptr && saveResult == DumpRead::Done) {
    dump_print_saved(save.bytes, request.files.savePath);
  }
  if (request.json) {
    dump_write_json({&plan, outPath, results, count, &digest, &save, &saveDigest,
                     request.files.savePath, saveResult == DumpRead::Done, request.twice,
                     readStats.rereadBlocks});
  }
  if (saveResult != DumpRead::Done) {
    return stop_save_failed(saveResult);
  }
  if (!checksOk) {
    fail_cart_run();
    read_one_letter();
    return 1;
  }
  end_cart_run();
  return 0;
}

// The options as the dump's request, and "-" given the standard output; false with the exit code.
bool take_request(int argc, char* argv[], int& exitCode) {
  if (!parse_tool_options(argc, argv, tool_program(TOOL_ID_DUMP), exitCode)) {
    return false;
  }
  request = DumpRequest{};
  request.files = {toolOptions.file, toolOptions.save, toolOptions.force};
  request.twice = !toolOptions.once;
  request.quiet = toolOptions.quiet;
  request.json = toolOptions.json;
  // With "-" the ROM is all that goes to the standard output; the texts go to stderr.
  if (output_file_is_standard_output(request.files.outPath)) {
    if (request.json) {
      char name[64];
      tool_display_name(tool_program(TOOL_ID_DUMP), name, sizeof name);
      fprintf(stderr, "%s: --json and OUTFILE - would share the standard output\n", name);
      exitCode = EXIT_USAGE;
      return false;
    }
    if (!take_data_output_binary()) {
      exitCode = 1;
      return false;
    }
  }
  return true;
}

}  // namespace

int cart_dump_run(int argc, char* argv[]) {
  int exitCode = 0;
  if (!take_request(argc, argv, exitCode)) {
    return exitCode;
  }
  if (!start_program(nullptr, exitCode, files_usable)) {
    return exitCode;
  }
  if (cartridgeMode != CART_MODE_GB && cartridgeMode != CART_MODE_GBA) {
    printf("\nNo cartridge mode the dump knows (the device answered %d): check the cartridge.\n",
           static_cast<int>(cartridgeMode));
    read_one_letter();
    return 1;
  }
  if (cartridgeMode == CART_MODE_GB && request.files.savePath != nullptr) {
    printf(
        "\nGame Boy saves cannot be read yet: the cartridge RAM needs an enable write that the "
        "device's commands do not have. Dump the ROM without --save.\n");
    read_one_letter();
    return 1;
  }

  if (power_up_and_read_header() != LinkStatus::Ok) {
    return stop_device_stopped_answering();
  }

  RomPlan plan;
  if (!plan_rom(plan, exitCode)) {
    return exitCode;
  }
  GbaSave save = {};
  if (request.files.savePath != nullptr) {
    save = gba_found_save();
    if (save.kind == GbaSaveKind::None) {
      return stop_powered("\nNo save memory found on this cartridge: nothing was written.\n");
    }
  }
  if (request.files.outPath == nullptr) {
    if (!name_after_title()) {
      return stop_powered("\nNo file name can be made from the title: give OUTFILE.\n");
    }
    if (!dump_files_apart(request.files, defaultName, true) ||
        !dump_target_usable(request.files, defaultName, "ROM", true)) {
      return 1;
    }
  }
  return dump(plan, save);
}
