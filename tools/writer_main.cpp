// ROM writer: writes a ROM file of up to 32 KB into the Ostrel flash cart, after checking that
// the cart can take it, and reads it back to verify.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cart_image.h"
#include "display_name.h"
#include "setup.h"
#include "startup_sequence.h"

namespace {

constexpr uint32_t WRITE_AREA_END = CART_SIZE - 1;

// Both images live for the whole run; no stack frame of the writer needs 64 KB.
CartImage romImage;
CartImage cartImage;

// Error LED, power-down, the text, the pause: the stops after the cart has been read.
int stop_with_error_led(const char* text) {
  qvl_set_error_led();
  qvl_cart_power_down();
  printf("%s", text);
  read_one_letter();
  return 1;
}

}  // namespace

// What a run without its argument prints.
constexpr const char* USAGE =
    "Please drag and drop your ROM file to this program in Windows explorer or with a command "
    "line: quorvel_rw_morvash_flasher_vxxx <ROM file>";

int main(int argc, char* argv[]) {
  int exitCode = 0;
  if (!start_program(argc, USAGE, exitCode)) {
    return exitCode;
  }

  const char* romPath = argv[1];
  char displayName[DISPLAY_NAME_MAX + 1];
  rom_display_name(romPath, displayName, sizeof displayName);

  FILE* romFile = open_rom_file(romPath);
  if (romFile == nullptr) {
    return 1;
  }

  currAddr = 0;
  endAddr = WRITE_AREA_END;

  power_up_cartridge();

  // Read once, before anything is written: a read error cannot leave a half-written cart.
  if (!load_rom_file(romFile, romPath, romImage)) {
    return 1;
  }

  if (!prepare_flash_chip()) {
    return stop_device_stopped_answering();
  }

  // Programming can only clear bits: a cell holding a 0 where the ROM needs a 1 would end up
  // with neither the old data nor the new.
  if (!read_cart_image(cartImage, false)) {
    return stop_device_stopped_answering();
  }
  uint32_t address = 0;
  if (find_unwritable_cell(cartImage, romImage, address)) {
    char text[256];
    snprintf(
        text, sizeof text,
        "\nThe flash cart is not erased where this ROM needs it (first at 0x%04X: the cart holds "
        "0x%02X, the ROM 0x%02X).\nRun quorvel_rw_ostrel_flasher_v1.1_chip_erase first, then write "
        "again.\n",
        static_cast<unsigned int>(address), cartImage[address], romImage[address]);
    return stop_with_error_led(text);
  }

  printf("\nWriting to ROM (Flash cart) from %s\n", displayName);
  print_progress_frame();

  // The address goes out once; the device places each block after the one before.
  interrupt_begin(InterruptPhase::Write);
  set_number(currAddr, 'A');
  uint32_t bytesSent = 0;
  while (currAddr <= endAddr) {
    // The block in flight has been acknowledged: a stop signal ends the run here.
    interrupt_stop_if_pending();
    memcpy(writeBuffer, &romImage[currAddr], CART_BLOCK_SIZE);
    com_write_bytes_from_file('T', nullptr, static_cast<int>(CART_BLOCK_SIZE));
    com_wait_for_ack();
    currAddr += CART_BLOCK_SIZE;
    bytesSent += CART_BLOCK_SIZE;
    print_progress_percent(bytesSent, (endAddr + 1) / CART_BLOCK_SIZE);
  }
  interrupt_end();
  printf("]");

  // An acknowledged block is no proof: worn cells and stray bytes on the port show only here.
  if (!read_cart_image(cartImage, false)) {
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

  qvl_set_done_led();
  qvl_cart_power_down();
  com_close();
  printf("\n");
  return 0;
}
