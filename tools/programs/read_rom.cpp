// ROM reader: reads the Ostrel flash cart's 32 KB into a file, to back it up before an erase.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/events.h"
#include "common/cart_image.h"
#include "common/display_name.h"
#include "common/json_writer.h"
#include "dump/digest.h"
#include "dump/dump_reader.h"
#include "dump/dump_report.h"
#include "common/options.h"
#include "common/output_file.h"
#include "programs/programs.h"
#include "setup.h"
#include "common/startup_sequence.h"

namespace {

CartImage cartImage;
OsPendingFile outFile;
DumpReadStats readStats;
// The marks of the progress frame count the cart's bytes: each mark stands for one pass over
// them, the two reads together.
uint32_t bytesRead = 0;
uint32_t readPasses = 1;

void show_read_progress(uint32_t bytes) {
  bytesRead += bytes;
  print_progress_percent_to(stdout, bytesRead / readPasses, CART_PROGRESS_STEP);
}

bool take_image(const uint8_t* data, uint32_t size) {
  if (size != CART_SIZE) {
    return false;
  }
  memcpy(cartImage.data(), data, size);
  return true;
}

// A backup proves itself: the cart is read twice and compared block by block, a block that
// differs read alone until two reads agree. --once reads it once, as before.
DumpRead read_image() {
  if (toolOptions.once) {
    return read_cart_blocks(cartImage, stdout) ? DumpRead::Done : DumpRead::Short;
  }
  readPasses = 2;
  return dump_read_twice(
      {'R', 0, CART_BLOCK_SIZE, CART_BLOCK_SIZE, CART_BLOCKS, show_read_progress}, take_image,
      readStats);
}

bool to_standard_output() {
  return output_file_is_standard_output(toolOptions.file);
}

// Why OUTFILE may not be replaced, or nullptr when it may.
const char* out_file_refusal() {
  if (to_standard_output()) {
    return nullptr;
  }
  return output_file_refusal(toolOptions.file, toolOptions.force);
}

void print_refusal(const char* reason) {
  char text[128];
  snprintf(text, sizeof text, "The ROM cannot be saved there: %s", reason);
  print_file_text(toolOptions.file, text);
  read_one_letter();
}

// Before the device search: a target that cannot take the image needs no read.
bool out_file_usable() {
  const char* reason = out_file_refusal();
  if (reason != nullptr) {
    print_refusal(reason);
  }
  return reason == nullptr;
}

bool no_stop_signal() {
  return !interrupt_pending_now();
}

// The image in OUTFILE's place in one step, or OUTFILE left as it was. A stop signal up to the
// rename leaves it as it was too.
bool save_image() {
  if (to_standard_output()) {
    FILE* data = data_output();
    return fwrite(cartImage.data(), 1, cartImage.size(), data) == cartImage.size() &&
           fflush(data) == 0;
  }
  if (!os_pending_open(outFile, toolOptions.file, false)) {
    return false;
  }
  if (fwrite(cartImage.data(), 1, cartImage.size(), outFile.file) != cartImage.size()) {
    os_pending_discard(outFile);
    return false;
  }
  return os_pending_commit(outFile, no_stop_signal);
}

// The cart read into memory, with its progress; false with the exit code after the stop.
bool read_phase(int& exitCode) {
  printf("\nReading ROM (Flash cart) to ");
  print_name(stdout, toolOptions.file);
  printf("\n");
  print_progress_frame(stdout);
  events_phase("read", CART_SIZE);
  // From the first block to the rename: a stop signal leaves OUTFILE as it was.
  interrupt_begin(InterruptPhase::Read);
  const DumpRead read = read_image();
  if (read == DumpRead::Short) {
    interrupt_end();
    exitCode = stop_device_stopped_answering();
    return false;
  }
  if (read != DumpRead::Done) {
    interrupt_end();
    fail_cart_run();
    printf(
        "\nThe cart reads differently each time at 0x%04X: clean the cartridge's contacts and "
        "read again.\n",
        static_cast<unsigned int>(readStats.unstableOffset));
    read_one_letter();
    exitCode = 1;
    return false;
  }
  print_progress_end(stdout);
  if (!toolOptions.once) {
    printf("\nRe-read blocks: %u", static_cast<unsigned int>(readStats.rereadBlocks));
  }
  return true;
}

// --json: the backup's file and the figures dump databases list.
void write_json() {
  digest_begin();
  digest_add(cartImage.data(), cartImage.size());
  DumpDigest digest;
  digest_finish(digest);
  JsonWriter json;
  json_begin(json, data_output());
  json_object_begin(json, nullptr);
  json_string(json, "file", toolOptions.file);
  json_int(json, "size", static_cast<long long>(cartImage.size()));
  dump_json_digest(json, digest);
  json_bool(json, "twice", !toolOptions.once);
  json_int(json, "reread_blocks", readStats.rereadBlocks);
  json_end(json);
}

// The image to OUTFILE, and the run's end.
int write_phase() {
  // Only a complete read reaches the disk: a run that stops anywhere before leaves OUTFILE as
  // it was. What became of it while the cart was read is looked at again.
  const char* reason = out_file_refusal();
  if (reason != nullptr) {
    interrupt_end();
    fail_cart_run();
    print_refusal(reason);
    return 1;
  }
  if (!save_image()) {
    if (interrupt_pending_now()) {
      interrupt_stop_if_pending();
    }
    interrupt_end();
    fail_cart_run();
    print_file_text(
        toolOptions.file,
        "File could not be written: check that its folder exists and that files can be written "
        "there");
    read_one_letter();
    return 1;
  }
  // The rename was the commit point: a stop signal from here waits for the run's end.
  interrupt_defer();
  end_cart_run();
  printf("\nSaved 32768 bytes to ");
  print_name(stdout, toolOptions.file);
  printf("\n");
  if (toolOptions.json) {
    write_json();
  }
  interrupt_end();
  return 0;
}

}  // namespace

int read_rom_run(int argc, char* argv[]) {
  int exitCode = 0;
  const ToolProgram& program = tool_program(TOOL_ID_READ_ROM);
  if (!parse_tool_options(argc, argv, program, exitCode)) {
    return exitCode;
  }
  // With "-" the image is all that goes to stdout; the texts go to stderr.
  if (toolOptions.file != nullptr && to_standard_output() && toolOptions.json) {
    fprintf(stderr, "--json: the standard output is the image's, OUTFILE being -\n");
    return EXIT_USAGE;
  }
  if (toolOptions.file != nullptr && to_standard_output() && !take_data_output_binary()) {
    return 1;
  }
  if (!start_program(tool_usage_text(program), exitCode, out_file_usable)) {
    return exitCode;
  }

  power_up_cartridge();
  if (!prepare_flash_chip()) {
    return stop_device_stopped_answering();
  }
  if (!read_phase(exitCode)) {
    return exitCode;
  }
  return write_phase();
}
