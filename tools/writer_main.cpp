// ROM writer: writes a ROM file of up to 32 KB into the Ostrel flash cart.
#include <cstdint>
#include <cstdio>

#include "display_name.h"
#include "platform.h"
#include "setup.h"
#include "startup_sequence.h"

namespace {

constexpr uint32_t WRITE_AREA_END = 0x7FFF;  // 32 KB from address 0
constexpr int BLOCK_SIZE = 64;

}  // namespace

int main(int argc, char* argv[]) {
  os_keep_standard_streams_open();
  ignore_broken_pipe();
  print_banner();
  if (argc < 2) {
    printf("Please drag and drop your ROM file to this program in Windows explorer or with a command "
           "line: quorvel_rw_morvash_flasher_vxxx <ROM file>\n");
    read_one_letter();
    printf("\n");
    return 0;
  }
  if (!run_startup_sequence()) {
    return 1;
  }

  const char* romPath = argv[1];
  char displayName[DISPLAY_NAME_MAX + 1];
  rom_display_name(romPath, displayName, sizeof displayName);

  // Only a regular file will do: a folder or a FIFO would pass as an empty file and give a
  // good write. The size comes from a 64-bit position, so a file of 2 GB or more is not taken
  // for a small one.
  FILE* romFile = os_open_regular_file(romPath, "rb");
  if (romFile == nullptr) {
    printf("\n%s \nFile not found\n", romPath);
    read_one_letter();
    return 1;
  }
  const long long romFileSize = os_file_size(romFile);

  currAddr = 0;
  endAddr = WRITE_AREA_END;

  power_up_cartridge();

  if (romFileSize > static_cast<long long>(endAddr) + 1) {
    fclose(romFile);
    printf("\n%s \nFile size is larger than the available Flash cart space of 32KB\n", romPath);
    read_one_letter();
    return 1;
  }

  prepare_flash_chip();

  printf("\nWriting to ROM (Flash cart) from %s\n", displayName);
  printf("[             25%%             50%%             75%%            100%%]\n[");

  // The address goes out once; the device places each block after the one before.
  interrupt_begin(InterruptPhase::Write);
  set_number(currAddr, 'A');
  uint32_t bytesSent = 0;
  while (currAddr <= endAddr) {
    // The block in flight has been acknowledged: a stop signal ends the run here.
    interrupt_stop_if_pending();
    if (com_write_bytes_from_file('T', romFile, BLOCK_SIZE) < 0) {
      // Nothing of this block was sent; stale bytes must not be written as if they were the file.
      interrupt_end();
      fclose(romFile);
      printf("\n%s \nFile could not be read\n", romPath);
      read_one_letter();
      return 1;
    }
    com_wait_for_ack();
    currAddr += BLOCK_SIZE;
    bytesSent += BLOCK_SIZE;
    print_progress_percent(bytesSent, (endAddr + 1) / BLOCK_SIZE);
  }
  interrupt_end();
  printf("]");
  fclose(romFile);

  qvl_set_done_led();
  qvl_cart_power_down();
  com_close();
  printf("\n");
  return 0;
}
