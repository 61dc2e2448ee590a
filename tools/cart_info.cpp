// Cartridge info: tells the user what cartridge sits in the device by reading its header and,
// for a Game Boy Advance cartridge, measuring its ROM and save memory.
#include "options.h"
#include "programs.h"
#include "setup.h"
#include "startup_sequence.h"

namespace {

// Powers the cartridge, has the header report for its mode read it, and powers it down again; with
// --json the result is then written as one object. The JSON is built from what the header read
// left in shared variables, such as cartHeader, gameTitle and the size codes, so it needs no
// further access to the cart. A short block during the header read ends the run before that data
// is used.
constexpr uint8_t CART_MODE_GB = 1;
constexpr uint8_t CART_MODE_GBA = 2;

}  // namespace

constexpr ToolProgram PROGRAM = {"quorvel_rw_cart_info",
                                 "info",
                                 TOOL_CART_INFO,
                                 nullptr,
                                 "Report the cartridge in the Quorvel RW.",
                                 TOOL_EXIT_CODES,
                                 nullptr};

int cart_info_run(int argc, char* argv[]) {
  int exitCode = 0;
  if (!parse_tool_options(argc, argv, PROGRAM, exitCode) || !start_program(nullptr, exitCode)) {
    return exitCode;
  }

  // Same power-up as the writer, so the cartridge is read under the same conditions.
  power_up_cartridge();

  // The reports stop at a block that came short and print nothing built on it.
  const uint32_t shortBefore = com_short_block_count();
  if (cartridgeMode == CART_MODE_GB) {
    read_gb_header();
  } else if (cartridgeMode == CART_MODE_GBA) {
    read_gba_header();
  }
  if (com_short_block_count() != shortBefore) {
    return stop_device_stopped_answering();
  }

  qvl_cart_power_down();
  return 0;
}
