// Chip eraser: erases the whole flash chip of the Ostrel flash cart.
#include <cstdint>
#include <cstdio>

#include "common/chip_erase.h"
#include "common/options.h"
#include "common/program_stop.h"
#include "programs/programs.h"
#include "setup.h"
#include "common/startup_sequence.h"

namespace {

constexpr uint32_t WRITE_AREA_END = 0x7FFF;

// The confirmation: -y answers it; otherwise only the first character of a line counts, and
// input at its end leaves the answer empty, which declines.
bool confirmed() {
  printf("\nChip erase? [y/n]: ");
  fflush(stdout);
  if (toolOptions.yes) {
    return true;
  }
  char answer[5] = {};
  if (fgets(answer, sizeof answer, stdin) == nullptr) {
    answer[0] = '\0';
  }
  return answer[0] == 'y';
}

}  // namespace

int eraser_run(int argc, char* argv[]) {
  int exitCode = 0;
  if (!parse_tool_options(argc, argv, tool_program(TOOL_ID_ERASER), exitCode) ||
      !start_program(nullptr, exitCode)) {
    return exitCode;
  }

  currAddr = 0;
  endAddr = WRITE_AREA_END;

  power_up_cartridge();

  if (!prepare_flash_chip()) {
    return stop_device_stopped_answering();
  }

  if (confirmed() && !erase_flash_chip()) {
    return program_failure_exit_code();
  }
  printf("\n");
  return 0;
}
