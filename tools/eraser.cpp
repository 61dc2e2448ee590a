// Chip eraser: erases the whole flash chip of the Ostrel flash cart.
#include <array>
#include <cstdint>
#include <cstdio>

#include "options.h"
#include "programs.h"
#include "setup.h"
#include "startup_sequence.h"

namespace {

constexpr uint32_t WRITE_AREA_END = 0x7FFF;

struct FlashCycle {
  uint16_t address;
  uint8_t data;
};

constexpr FlashType OSTREL_CHIP = flashTypes[FLASH_TYPE_OSTREL];

// JEDEC chip erase: two unlock cycles, erase set-up, two unlock cycles again, chip erase.
constexpr std::array<FlashCycle, 6> chipEraseCycles = {{
    {OSTREL_CHIP.firstCommandAddress, OSTREL_CHIP.firstUnlockByte},
    {OSTREL_CHIP.secondCommandAddress, OSTREL_CHIP.secondUnlockByte},
    {OSTREL_CHIP.firstCommandAddress, FLASH_CMD_ERASE_SETUP},
    {OSTREL_CHIP.firstCommandAddress, OSTREL_CHIP.firstUnlockByte},
    {OSTREL_CHIP.secondCommandAddress, OSTREL_CHIP.secondUnlockByte},
    {OSTREL_CHIP.firstCommandAddress, FLASH_CMD_CHIP_ERASE},
}};

}  // namespace

constexpr ToolProgram PROGRAM = {"quorvel_rw_ostrel_flasher_v1.1_chip_erase",
                                 "erase",
                                 TOOL_ERASER,
                                 nullptr,
                                 "Erase the whole flash chip of the Ostrel flash cart.",
                                 TOOL_EXIT_CODES,
                                 nullptr};

int eraser_run(int argc, char* argv[]) {
  int exitCode = 0;
  if (!parse_tool_options(argc, argv, PROGRAM, exitCode) || !start_program(nullptr, exitCode)) {
    return exitCode;
  }

  currAddr = 0;
  endAddr = WRITE_AREA_END;

  power_up_cartridge();

  if (!prepare_flash_chip()) {
    return stop_device_stopped_answering();
  }

  printf("\nChip erase? [y/n]: ");
  fflush(stdout);
  // Only the first character counts; with input at its end the answer stays empty and declines.
  char answer[5] = {};
  if (fgets(answer, sizeof answer, stdin) == nullptr) {
    answer[0] = '\0';
  }
  if (answer[0] == 'y') {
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
      return 1;
    }
  }
  printf("\n");
  return 0;
}
