// ROM writer: writes a ROM file of up to 32 KB into the Ostrel flash cart, after checking that
// the cart can take it, and reads it back to verify.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/events.h"
#include "common/cart_image.h"
#include "common/chip_erase.h"
#include "common/display_name.h"
#include "common/options.h"
#include "programs/programs.h"
#include "setup.h"
#include "common/startup_sequence.h"

namespace {

// Both images live for the whole run; no stack frame of the writer needs 64 KB.
CartImage romImage;
CartImage cartImage;

// The stops after the cart has been read: error LED, power-down, the text, the pause.
int stop_with_error_led(const char* text) {
  fail_cart_run();
  printf("%s", text);
  read_one_letter();
  return 1;
}

// The cart into cartImage, for the blank check and the verify. Their heading and progress go to
// stderr (stdout first, so the two keep their order): the writer's stdout stays as it always
// was, and no phase of a slow adapter is silent. -q leaves them out.
// The heading is the text, then the name (shown escaped) when there is one, then a line end.
bool read_cart_showing(const char* phase, const char* heading, const char* name) {
  events_phase(phase, CART_SIZE);
  FILE* progress = console_quiet() ? nullptr : stderr;
  if (progress != nullptr) {
    fflush(stdout);
    fputs(heading, progress);
    if (name != nullptr) {
      print_name(progress, name);
    }
    fputs("\n", progress);
    print_progress_frame(progress);
  }
  if (!read_cart_image(cartImage, progress)) {
    return false;
  }
  if (progress != nullptr) {
    print_progress_end(progress);
  }
  return true;
}

// Whether every cell of the block can still take the ROM's bits (programming only clears bits).
bool block_takes_rom(const CartImage& cart, uint32_t block) {
  for (uint32_t at = block * CART_BLOCK_SIZE; at < (block + 1) * CART_BLOCK_SIZE; at++) {
    if ((cart[at] & romImage[at]) != romImage[at]) {
      return false;
    }
  }
  return true;
}

bool block_holds_rom(const CartImage& cart, uint32_t block) {
  const size_t at = size_t{block} * CART_BLOCK_SIZE;
  return memcmp(&cart[at], &romImage[at], CART_BLOCK_SIZE) == 0;
}

// One flaky read must neither refuse a good cart nor fail a good write: the blocks that failed
// are read again before the check's verdict. Their count goes to stderr, the writer's stdout
// staying as it was. False when a block came short.
bool recheck(CartBlockCheck passes) {
  uint32_t rereads = 0;
  if (!reread_failing_blocks(cartImage, passes, rereads)) {
    return false;
  }
  if (rereads != 0) {
    fflush(stdout);
    fprintf(stderr, "Re-read blocks: %u\n", static_cast<unsigned int>(rereads));
  }
  return true;
}

// The blank check, and the erase where the ROM needs one (-e); false with the exit code.
bool blank_check_phase(const ToolProgram& program, int& exitCode) {
  // Programming can only clear bits: a cell holding a 0 where the ROM needs a 1 would end up
  // with neither the old data nor the new.
  if (!read_cart_showing("blank check", "\nChecking the flash cart", nullptr) ||
      !recheck(block_takes_rom)) {
    exitCode = stop_device_stopped_answering();
    return false;
  }
  uint32_t address = 0;
  if (find_unwritable_cell(cartImage, romImage, address)) {
    if (!toolOptions.erase) {
      // The eraser as the user would run it here; under quorvel-rw, the writer's -e too.
      char eraser[64];
      tool_display_name(tool_program(TOOL_ID_ERASER), eraser, sizeof eraser);
      char writer[64];
      tool_display_name(program, writer, sizeof writer);
      char text[320];
      snprintf(text, sizeof text,
               "\nThe flash cart is not erased where this ROM needs it (first at 0x%04X: the cart "
               "holds 0x%02X, the ROM 0x%02X).\nRun %s first, then write again%s%s%s.\n",
               static_cast<unsigned int>(address), cartImage[address], romImage[address], eraser,
               tool_under_command() ? ", or write with " : "", tool_under_command() ? writer : "",
               tool_under_command() ? " -e" : "");
      exitCode = stop_with_error_led(text);
      return false;
    }
    // currAddr is still 0: the erase polls the first address, as the eraser's does. The verify
    // after the write shows an erase that did not take.
    if (!erase_flash_chip()) {
      exitCode = 1;
      return false;
    }
  }
  return true;
}

void write_phase(const char* displayName) {
  printf("\nWriting to ROM (Flash cart) from ");
  print_name(stdout, displayName);
  printf("\n");
  print_progress_frame(stdout);
  events_phase("write", endAddr + 1 - currAddr);

  // The address goes out once; the device places each block after the one before.
  interrupt_begin(InterruptPhase::Write);
  set_number(currAddr, 'A');
  while (currAddr <= endAddr) {
    // The block in flight has been acknowledged: a stop signal ends the run here.
    interrupt_stop_if_pending();
    com_send_block('T', &romImage[currAddr], static_cast<int>(CART_BLOCK_SIZE));
    com_wait_for_ack();
    currAddr += CART_BLOCK_SIZE;
    print_progress_percent(currAddr, CART_PROGRESS_STEP);
    events_progress(currAddr);
  }
  interrupt_end();
  print_progress_end(stdout);
}

// The verify after the write, and the run's end.
int verify_phase(const char* displayName) {
  // An acknowledged block is no proof: worn cells and stray bytes on the port show only here.
  if (!read_cart_showing("verify", "\nVerifying ROM (Flash cart) against ", displayName) ||
      !recheck(block_holds_rom)) {
    return stop_device_stopped_answering();
  }
  uint32_t first = 0;
  const uint32_t differences = count_differences(romImage, cartImage, first);
  if (differences != 0) {
    char text[128];
    snprintf(
        text, sizeof text,
        "\nVerify failed: %d of 32768 bytes differ, first at 0x%04X (wrote 0x%02X, read 0x%02X)\n",
        static_cast<int>(differences), static_cast<unsigned int>(first), romImage[first],
        cartImage[first]);
    return stop_with_error_led(text);
  }
  printf("\nVerified OK\n");

  end_cart_run();
  printf("\n");
  return 0;
}

}  // namespace

int writer_run(int argc, char* argv[]) {
  int exitCode = 0;
  const ToolProgram& program = tool_program(TOOL_ID_WRITER);
  if (!parse_tool_options(argc, argv, program, exitCode) ||
      !start_program(tool_usage_text(program), exitCode)) {
    return exitCode;
  }

  const char* romPath = toolOptions.file;
  char displayName[DISPLAY_NAME_MAX + 1];
  rom_display_name(romPath, displayName, sizeof displayName);

  FILE* romFile = open_rom_file(romPath);
  if (romFile == nullptr) {
    return 1;
  }
  if (!flash_cart_inserted("write", "written", exitCode)) {
    fclose(romFile);
    return exitCode;
  }

  currAddr = 0;
  endAddr = CART_SIZE - 1;

  power_up_cartridge();

  // Read once, before anything is written: a read error cannot leave a half-written cart.
  if (!load_rom_file(romFile, romPath, romImage)) {
    return 1;
  }

  if (!prepare_flash_chip()) {
    return stop_device_stopped_answering();
  }

  if (!blank_check_phase(program, exitCode)) {
    return exitCode;
  }
  write_phase(displayName);
  return verify_phase(displayName);
}
