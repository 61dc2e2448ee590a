// The JEDEC chip erase of the Ostrel cart's flash chip.
#include "common/events.h"
#include "common/chip_erase.h"

#include <cstdio>

#include "setup.h"
#include "common/startup_sequence.h"

bool flash_cart_inserted(const char* task, const char* done, int& exitCode) {
  if (cartridgeMode != CART_MODE_GBA) {
    return true;
  }
  fprintf(stderr,
          "\nThe device holds a Game Boy Advance cartridge: the %s is for the Ostrel flash cart "
          "only, nothing was %s.\nPlease insert the Ostrel flash cart and run the program again.\n",
          task, done);
  read_one_letter();
  exitCode = 1;
  return false;
}

bool erase_flash_chip() {
  printf("\nErasing");
  fflush(stdout);
  events_phase("erase", 0);
  // From the first cycle on: a command cut short would leave the chip half unlocked.
  interrupt_begin(InterruptPhase::Erase);
  gb_flash_chip_erase(FLASH_TYPE_OSTREL);
  const bool erased = wait_for_flash_chip_erase_ff(1);
  interrupt_end();
  if (!erased) {
    fail_cart_run();
    printf(
        "\nThe flash chip did not finish erasing: it still did not read as erased after %d "
        "seconds.\nPlease re-seat the cart, power cycle Quorvel and run the program again.\n",
        ERASE_TIME_LIMIT_S);
    read_one_letter();
  }
  return erased;
}
