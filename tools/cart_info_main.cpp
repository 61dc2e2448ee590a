// Cartridge info: tells the user what cartridge sits in the device by reading its header and,
// for a Game Boy Advance cartridge, measuring its ROM and save memory.
#include "rs232.h"
#include "setup.h"
#include "startup_sequence.h"

namespace {

constexpr uint8_t CART_MODE_GB = 1;
constexpr uint8_t CART_MODE_GBA = 2;
constexpr uint16_t POWER_COMMAND_WAIT_MS = 500;

}  // namespace

int main() {
  print_banner();
  if (!run_startup_sequence()) {
    return 1;
  }

  // Same power-up as the writer, so the cartridge is read under the same conditions.
  if (pcb_sends_power_command(quorvelPcbVersion)) {
    set_mode('5');
    delay_ms(POWER_COMMAND_WAIT_MS);
  }
  qvl_cart_power_up();
  RS232_flushRX(cport_nr);

  if (cartridgeMode == CART_MODE_GB) {
    read_gb_header();
  } else if (cartridgeMode == CART_MODE_GBA) {
    read_gba_header();
  }

  qvl_cart_power_down();
  return 0;
}
