// Chip eraser: erases the whole flash chip of the Ostrel flash cart.
#include <cstdint>
#include <cstdio>

#include "common/cart_image.h"
#include "common/chip_erase.h"
#include "common/options.h"
#include "common/program_stop.h"
#include "programs/programs.h"
#include "setup.h"
#include "common/startup_sequence.h"

namespace {

constexpr uint32_t WRITE_AREA_END = 0x7FFF;

// The whole chip read back once after the erase.
CartImage cartImage;

// One poll reading 0xFF says the erase ended, not that it took: the whole 32 KB read once, as
// the writer's blank check reads it. False after the stop's text and pause, exitCode set.
bool erase_took(int& exitCode) {
  if (!read_cart_image(cartImage, nullptr)) {
    exitCode = stop_device_stopped_answering();
    return false;
  }
  for (uint32_t address = 0; address < CART_SIZE; address++) {
    if (cartImage[address] != 0xFF) {
      fail_cart_run();
      printf(
          "\nThe flash chip did not erase: 0x%04X reads 0x%02X\nPlease re-seat the cart, power "
          "cycle Quorvel and run the program again.\n",
          static_cast<unsigned int>(address), cartImage[address]);
      read_one_letter();
      exitCode = 1;
      return false;
    }
  }
  return true;
}

bool confirmed() {
  printf("\nChip erase? [y/n]: ");
  return tool_answered_yes();
}

}  // namespace

int eraser_run(int argc, char* argv[]) {
  int exitCode = 0;
  if (!parse_tool_options(argc, argv, tool_program(TOOL_ID_ERASER), exitCode) ||
      !start_program(nullptr, exitCode) || !flash_cart_inserted("chip erase", "erased", exitCode)) {
    return exitCode;
  }

  currAddr = 0;
  endAddr = WRITE_AREA_END;

  power_up_cartridge();

  if (!prepare_flash_chip()) {
    return stop_device_stopped_answering();
  }

  if (confirmed()) {
    if (!erase_flash_chip()) {
      return program_failure_exit_code();
    }
    if (!erase_took(exitCode)) {
      return exitCode;
    }
  }
  printf("\n");
  return 0;
}
