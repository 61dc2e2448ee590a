// ROM verifier: compares the Ostrel flash cart's 32 KB with a ROM file, changing nothing.
#include <array>
#include <cstdint>
#include <cstdio>

#include "common/events.h"
#include "common/cart_image.h"
#include "common/display_name.h"
#include "common/json_writer.h"
#include "common/options.h"
#include "common/program_stop.h"
#include "programs/programs.h"
#include "setup.h"
#include "common/startup_sequence.h"

namespace {

constexpr uint32_t SHOWN_DIFFERENCES = 16;

// As cmp has them: a script tells a cart that differs from a run that could not compare.
constexpr int VERIFY_DIFFERENT = 1;
constexpr int VERIFY_TROUBLE = 2;

CartImage romImage;
CartImage cartImage;

// The file as the writer would write it: 0xFF past its end. False after the message and the
// pause when it cannot be opened, is larger than the cart or cannot be read.
bool load_rom(const char* romPath) {
  FILE* romFile = open_rom_file(romPath);
  return romFile != nullptr && load_rom_file(romFile, romPath, romImage);
}

using ShownDifferences = std::array<uint32_t, SHOWN_DIFFERENCES>;

// The addresses of the first differences, in order; returns how many there are.
uint32_t first_differences(ShownDifferences& addresses) {
  uint32_t shown = 0;
  for (uint32_t address = 0; address < CART_SIZE && shown < SHOWN_DIFFERENCES; address++) {
    if (romImage[address] != cartImage[address]) {
      addresses[shown++] = address;
    }
  }
  return shown;
}

void print_differences(uint32_t count) {
  printf("\nAddress  File  Cart\n");
  ShownDifferences addresses{};
  const uint32_t shown = first_differences(addresses);
  for (uint32_t i = 0; i < shown; i++) {
    const uint32_t address = addresses[i];
    printf("0x%04X   0x%02X  0x%02X\n", static_cast<unsigned int>(address), romImage[address],
           cartImage[address]);
  }
  if (count > shown) {
    printf("... and %d more\n", static_cast<int>(count - shown));
  }
}

// The verdict as one object: equal, the count, and the differences the report lists.
void write_verify_json(const char* romPath, uint32_t count) {
  JsonWriter json;
  json_begin(json, data_output());
  json_object_begin(json, nullptr);
  json_string(json, "file", romPath);
  json_int(json, "size", CART_SIZE);
  json_bool(json, "equal", count == 0);
  json_int(json, "differences", count);
  json_array_begin(json, "first_differences");
  ShownDifferences addresses{};
  const uint32_t shown = first_differences(addresses);
  for (uint32_t i = 0; i < shown; i++) {
    const uint32_t address = addresses[i];
    json_object_begin(json, nullptr);
    json_int(json, "address", address);
    json_int(json, "file", romImage[address]);
    json_int(json, "cart", cartImage[address]);
    json_object_end(json);
  }
  json_array_end(json);
  json_end(json);
}

}  // namespace

int verify_run(int argc, char* argv[]) {
  int exitCode = 0;
  const ToolProgram& program = tool_program(TOOL_ID_VERIFY);
  if (!parse_tool_options(argc, argv, program, exitCode)) {
    return exitCode;
  }
  program_set_failure_exit_code(VERIFY_TROUBLE);
  if (!begin_program(tool_usage_text(program), exitCode)) {
    return VERIFY_TROUBLE;  // nothing to compare with
  }
  const char* romPath = toolOptions.file;
  char displayName[DISPLAY_NAME_MAX + 1];
  rom_display_name(romPath, displayName, sizeof displayName);
  // Before the device search: a file that cannot be compared needs no device.
  if (!load_rom(romPath)) {
    return VERIFY_TROUBLE;
  }
  if (!find_device(exitCode)) {
    return exitCode;
  }

  power_up_cartridge();
  if (!prepare_flash_chip()) {
    return stop_device_stopped_answering();
  }

  printf("\nVerifying ROM (Flash cart) against ");
  print_name(stdout, displayName);
  printf("\n");
  print_progress_frame(stdout);
  events_phase("verify", CART_SIZE);
  if (!read_cart_image(cartImage, stdout)) {
    return stop_device_stopped_answering();
  }
  print_progress_end(stdout);

  uint32_t first = 0;
  const uint32_t differences = count_differences(romImage, cartImage, first);
  if (toolOptions.json) {
    write_verify_json(romPath, differences);
  }
  if (differences != 0) {
    fail_cart_run();
    print_differences(differences);
    printf("\nVerify failed: %d of 32768 bytes differ, first at 0x%04X\n",
           static_cast<int>(differences), static_cast<unsigned int>(first));
    read_one_letter();
    return VERIFY_DIFFERENT;
  }

  end_cart_run();
  printf("\nVerified OK\n");
  return 0;
}
