// Reading the cart into an image, loading a ROM file as one, and comparing the two.
#include "cart_image.h"

#include <cstring>

#include "display_name.h"
#include "setup.h"

// Moves the cart's 32 KB and ROM files into images of the same size, then compares the images byte
// by byte. A cart read is one stream that the host paces: each block is copied out of the shared
// readBuffer before the next is asked for, and the stream is stopped on success, short block and
// stop signal alike.
static_assert(CART_SIZE % CART_BLOCK_SIZE == 0, "the cart is a whole number of blocks");
static_assert(CART_BLOCK_SIZE <= READ_BUFFER_SIZE, "a block fits in readBuffer");

void print_progress_frame(FILE* out) {
  if (!console_quiet()) {
    fprintf(out, "[             25%%             50%%             75%%            100%%]\n[");
  }
}

void print_progress_end(FILE* out) {
  if (!console_quiet()) {
    fputs("]", out);
  }
}

FILE* open_rom_file(const char* path) {
  FILE* file = os_open_regular_file(path, "rb");
  if (file == nullptr) {
    printf("\n");
    print_name(stdout, path);
    printf(" \nFile not found\n");
    read_one_letter();
  }
  return file;
}

bool load_rom_file(FILE* file, const char* path, CartImage& image) {
  // The size is what can be read: a file in /proc says 0 and goes on for megabytes.
  image.fill(0xFF);
  clearerr(file);
  fread(image.data(), 1, image.size(), file);
  // Tries one byte past the image: a file of 32768 bytes gives EOF, one of 32769 is too large.
  const bool larger = fgetc(file) != EOF;
  // Has to be read before fclose ends the stream.
  const bool read = ferror(file) == 0;
  fclose(file);
  if (larger) {
    printf("\n");
    print_name(stdout, path);
    printf(" \nFile size is larger than the available Flash cart space of 32KB\n");
    read_one_letter();
    return false;
  }
  if (!read) {
    printf("\n");
    print_name(stdout, path);
    printf(" \nFile could not be read\n");
    read_one_letter();
  }
  return read;
}

bool read_cart_blocks(CartImage& image, FILE* progress) {
  set_number(0, 'A');
  set_mode('R');
  for (uint32_t block = 0; block < CART_BLOCKS; block++) {
    if (com_read_bytes(nullptr, static_cast<int>(CART_BLOCK_SIZE)) <
        static_cast<int>(CART_BLOCK_SIZE)) {
      com_read_stop();
      return false;
    }
    if (interrupt_pending()) {
      // The stream is stopped first because the next call ends the run.
      com_read_stop();
      interrupt_stop_if_pending();
    }
    memcpy(&image[static_cast<size_t>(block) * CART_BLOCK_SIZE], readBuffer, CART_BLOCK_SIZE);
    if (progress != nullptr) {
      print_progress_percent_to(progress, (block + 1) * CART_BLOCK_SIZE, CART_PROGRESS_STEP);
    }
    // No request follows the last block: 512 blocks take 511 of these.
    if (block + 1 < CART_BLOCKS) {
      com_read_cont();
    }
  }
  com_read_stop();
  return true;
}

bool read_cart_image(CartImage& image, FILE* progress) {
  interrupt_begin(InterruptPhase::Read);
  const bool read = read_cart_blocks(image, progress);
  interrupt_end();
  return read;
}

uint32_t count_differences(const CartImage& expected, const CartImage& actual, uint32_t& first) {
  uint32_t count = 0;
  for (uint32_t address = 0; address < CART_SIZE; address++) {
    if (expected[address] != actual[address]) {
      if (count == 0) {
        first = address;
      }
      count++;
    }
  }
  return count;
}

bool find_unwritable_cell(const CartImage& cart, const CartImage& rom, uint32_t& address) {
  for (uint32_t at = 0; at < CART_SIZE; at++) {
    // True when the ROM has a 1 where the cart has a 0: cart 0xF0 with ROM 0x0F gives 0x00, not
    // 0x0F. A cart byte of 0xFF takes whatever the ROM holds.
    if ((cart[at] & rom[at]) != rom[at]) {
      address = at;
      return true;
    }
  }
  return false;
}
