// ROM reader: reads the Ostrel flash cart's 32 KB into a file, to back it up before an erase.
#include <cstdint>
#include <cstdio>

#include "cart_image.h"
#include "platform.h"
#include "options.h"
#include "programs.h"
#include "setup.h"
#include "startup_sequence.h"

namespace {

CartImage cartImage;

}  // namespace

// What a run without its argument prints.
constexpr const char* USAGE =
    "Please name the file to save the Flash cart's ROM to, with a command line: "
    "quorvel_rw_ostrel_flasher_v1.1_read_rom <output file>";

constexpr ToolProgram PROGRAM = {
    "quorvel_rw_ostrel_flasher_v1.1_read_rom",          "read",          TOOL_READ_ROM, "OUTFILE",
    "Read the Ostrel flash cart's 32 KB into OUTFILE.", TOOL_EXIT_CODES, nullptr};

int read_rom_run(int argc, char* argv[]) {
  int exitCode = 0;
  if (!parse_tool_options(argc, argv, PROGRAM, exitCode) || !start_program(USAGE, exitCode)) {
    return exitCode;
  }
  const char* outPath = toolOptions.file;

  power_up_cartridge();
  if (!prepare_flash_chip()) {
    return stop_device_stopped_answering();
  }

  printf("\nReading ROM (Flash cart) to %s\n", outPath);
  print_progress_frame();
  if (!read_cart_image(cartImage, true)) {
    return stop_device_stopped_answering();
  }
  printf("]");

  // Only a complete read reaches the disk, and it replaces the old file in one step: a run that
  // stops anywhere before leaves OUTFILE as it was.
  if (!os_replace_file_data(outPath, cartImage.data(), cartImage.size())) {
    fail_cart_run();
    printf(
        "\n%s \nFile could not be written: check that its folder exists and that files can be "
        "written there\n",
        outPath);
    read_one_letter();
    return 1;
  }

  end_cart_run();
  printf("\nSaved 32768 bytes to %s\n", outPath);
  return 0;
}
