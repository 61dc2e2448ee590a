// ROM writer: writes a ROM file of up to 32 KB into the Ostrel flash cart.
#include <cstdint>
#include <cstdio>

#include "display_name.h"
#include "rs232.h"
#include "setup.h"
#include "startup_sequence.h"

#ifdef _WIN32
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr uint32_t WRITE_AREA_END = 0x7FFF;  // 32 KB from address 0
constexpr int BLOCK_SIZE = 64;

// Opens the ROM file for binary reading, or nullptr. Only a regular file will do: a directory
// or a FIFO would otherwise pass as an empty file and the writer would report a good write.
FILE* open_rom_file(const char* romPath) {
#ifdef _WIN32
  FILE* file = fopen(romPath, "rb");
  if (file == nullptr) {
    return nullptr;
  }
  struct _stat64 info {};
  if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    fclose(file);
    return nullptr;
  }
  return file;
#else
  // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO.
  const int fd = open(romPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  FILE* file = fdopen(fd, "rb");
  if (file == nullptr) {
    close(fd);
  }
  return file;
#endif
}

// The file's size from a seek to its end, then back to the start. A 64-bit position: the
// Windows long is 32 bits, and a file of 2 GB or more would measure small and pass as a ROM.
long long rom_file_size(FILE* file) {
#ifdef _WIN32
  _fseeki64(file, 0, SEEK_END);
  const long long size = _ftelli64(file);
  _fseeki64(file, 0, SEEK_SET);
#else
  fseeko(file, 0, SEEK_END);
  const long long size = ftello(file);
  fseeko(file, 0, SEEK_SET);
#endif
  return size;
}

}  // namespace

int main(int argc, char* argv[]) {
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

  FILE* romFile = open_rom_file(romPath);
  if (romFile == nullptr) {
    printf("\n%s \nFile not found\n", romPath);
    read_one_letter();
    return 1;
  }
  const long long romFileSize = rom_file_size(romFile);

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
  set_number(currAddr, 'A');
  uint32_t bytesSent = 0;
  while (currAddr <= endAddr) {
    if (com_write_bytes_from_file('T', romFile, BLOCK_SIZE) < 0) {
      // Nothing of this block was sent; stale bytes must not be written as if they were the file.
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
  printf("]");
  fclose(romFile);

  qvl_set_done_led();
  qvl_cart_power_down();
  RS232_CloseComport(cport_nr);
  printf("\n");
  return 0;
}
