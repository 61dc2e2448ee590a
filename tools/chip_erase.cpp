// The JEDEC chip erase of the Ostrel cart's flash chip.
#include "chip_erase.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "setup.h"
#include "startup_sequence.h"

namespace {

struct FlashCycle {
  uint16_t address;
  uint8_t data;
};

constexpr FlashType OSTREL_CHIP = flashTypes[FLASH_TYPE_OSTREL];

// Two unlock cycles, erase set-up, two unlock cycles again, chip erase.
constexpr std::array<FlashCycle, 6> chipEraseCycles = {{
    {OSTREL_CHIP.firstCommandAddress, OSTREL_CHIP.firstUnlockByte},
    {OSTREL_CHIP.secondCommandAddress, OSTREL_CHIP.secondUnlockByte},
    {OSTREL_CHIP.firstCommandAddress, FLASH_CMD_ERASE_SETUP},
    {OSTREL_CHIP.firstCommandAddress, OSTREL_CHIP.firstUnlockByte},
    {OSTREL_CHIP.secondCommandAddress, OSTREL_CHIP.secondUnlockByte},
    {OSTREL_CHIP.firstCommandAddress, FLASH_CMD_CHIP_ERASE},
}};

}  // namespace

bool erase_flash_chip() {
  printf("\nErasing");
  fflush(stdout);
  // From the first cycle on: a command cut short would leave the chip half unlocked.
  interrupt_begin(InterruptPhase::Erase);
  set_number(currAddr, 'A');
  delay_ms(5);
  for (const FlashCycle& cycle : chipEraseCycles) {
    gb_flash_write_address_byte(cycle.address, cycle.data);
  }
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
