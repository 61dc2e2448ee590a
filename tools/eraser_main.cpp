// Chip eraser: erases the whole flash chip of the Ostrel flash cart.
#include <array>
#include <cstdint>
#include <cstdio>

#include "rs232.h"
#include "setup.h"
#include "startup_sequence.h"

namespace {

constexpr uint32_t WRITE_AREA_END = 0x7FFF;

struct FlashCycle {
  uint16_t address;
  uint8_t data;
};

// JEDEC chip erase: two unlock cycles, 0x80, two unlock cycles again, 0x10.
constexpr std::array<FlashCycle, 6> chipEraseCycles = {{
    {0x5555, 0xAA},
    {0x2AAA, 0x55},
    {0x5555, 0x80},
    {0x5555, 0xAA},
    {0x2AAA, 0x55},
    {0x5555, 0x10},
}};

}  // namespace

int main() {
  print_banner();
  if (!run_startup_sequence()) {
    return 1;
  }

  currAddr = 0;
  endAddr = WRITE_AREA_END;

  power_up_cartridge();

  prepare_flash_chip();

  printf("\nChip erase? [y/n]: ");
  fflush(stdout);
  // Only the first character counts; with input at its end the answer stays empty and declines.
  char answer[5] = {};
  if (fgets(answer, sizeof answer, stdin) == nullptr) {
    answer[0] = '\0';
  }
  if (answer[0] == 'y') {
    printf("\nErasing");
    set_number(currAddr, 'A');
    delay_ms(5);
    for (const FlashCycle& cycle : chipEraseCycles) {
      gb_flash_write_address_byte(cycle.address, cycle.data);
    }
    wait_for_flash_chip_erase_ff(1);
  }
  printf("\n");
  return 0;
}
