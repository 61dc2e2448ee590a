// Reading the cart into an image, loading a ROM file as one, and comparing the two.
#include "common/events.h"
#include "common/cart_image.h"

#include <cstring>

#include "common/display_name.h"
#include "setup.h"

static_assert(CART_SIZE % CART_BLOCK_SIZE == 0, "the cart is a whole number of blocks");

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

// The caller owns the open file until it hands it to load_rom_file, which closes it on every path.
FILE* open_rom_file(const char* path) {
  FILE* file = os_open_regular_file(path, "rb");
  if (file == nullptr) {
    print_file_text(path, "File not found");
    read_one_letter();
  }
  return file;
}

bool load_rom_file(FILE* file, const char* path, CartImage& image) {
  // The size is what can be read: a file in /proc says 0 and goes on for megabytes.
  image.fill(0xFF);
  // Clears any earlier error state, so that the ferror below speaks for this load alone.
  clearerr(file);
  fread(image.data(), 1, image.size(), file);
  // A file of exactly 32768 bytes gives EOF here; a 32769th byte marks it as too large. A read
  // error also gives EOF, which is why ferror is asked separately, and before fclose ends the use
  // of file.
  const bool larger = fgetc(file) != EOF;
  const bool read = ferror(file) == 0;
  fclose(file);
  if (larger) {
    print_file_text(path, "File size is larger than the available Flash cart space of 32KB");
    read_one_letter();
    return false;
  }
  if (!read) {
    print_file_text(path, "File could not be read");
    read_one_letter();
  }
  return read;
}

namespace {

// Passed through the stream's untyped context pointer. It refers to the caller's image and does
// not own it; a null progress means no marks are printed.
struct CartReading {
  CartImage& image;
  FILE* progress;
};

// Puts block index at its place in the image: the last one, 511, goes to 32704 and brings the
// progress to 512 * 64 = 32768 bytes. Progress counts the block just copied, hence index + 1.
bool take_cart_block(const uint8_t* block, uint32_t index, void* context) {
  const CartReading& reading = *static_cast<const CartReading*>(context);
  memcpy(&reading.image[size_t{index} * CART_BLOCK_SIZE], block, CART_BLOCK_SIZE);
  events_progress((index + 1) * CART_BLOCK_SIZE);
  if (reading.progress != nullptr) {
    print_progress_percent_to(reading.progress, (index + 1) * CART_BLOCK_SIZE, CART_PROGRESS_STEP);
  }
  return true;
}

}  // namespace

bool read_cart_blocks(CartImage& image, FILE* progress) {
  // Room for a single block: take_cart_block copies each one into the image.
  uint8_t block[CART_BLOCK_SIZE];
  CartReading reading{image, progress};
  const ReadStreamRequest stream{0,       'R', CART_BLOCK_SIZE, CART_BLOCKS, block, take_cart_block,
                                 &reading};
  return com_read_stream_or_stop(stream) == LinkStatus::Ok;
}

bool read_cart_block(uint32_t block, uint8_t* out) {
  const ReadStreamRequest stream{block * CART_BLOCK_SIZE, 'R', CART_BLOCK_SIZE, 1, out};
  return com_read_stream_or_stop(stream) == LinkStatus::Ok;
}

// Ends in one of three ways: all blocks pass, a block comes short (false), or a block fails all
// its re-reads. The last still returns true, with later blocks unchecked, so the caller must judge
// the image itself.
bool reread_failing_blocks(CartImage& image, CartBlockCheck passes, uint32_t& rereads) {
  rereads = 0;
  bool whole = true;
  interrupt_begin(InterruptPhase::Read);
  bool failureConfirmed = false;
  for (uint32_t block = 0; block < CART_BLOCKS && whole && !failureConfirmed; block++) {
    if (passes(image, block)) {
      continue;
    }
    rereads++;
    uint8_t* inImage = &image[size_t{block} * CART_BLOCK_SIZE];
    uint8_t again[CART_BLOCK_SIZE];
    // Assumed until a re-read passes. A pass clears it, which ends the inner loop and lets the
    // outer one go on to the next block.
    failureConfirmed = true;
    for (int read = 0; read < CART_MORE_READS && whole && failureConfirmed; read++) {
      whole = read_cart_block(block, again);
      if (whole) {
        // The last read stands when none passes: the check then says what it found.
        memcpy(inImage, again, CART_BLOCK_SIZE);
        // passes looks at the image, so the new bytes must be copied in first.
        failureConfirmed = !passes(image, block);
      }
    }
  }
  // The loops stop through their conditions instead of returning, so the interrupt phase is closed
  // after a short block too.
  interrupt_end();
  return whole;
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
    // A cell holding 0xF0 cannot take 0x0F, since the AND gives 0x00; a cell holding 0x0F can take
    // 0x0E. An erased 0xFF takes any byte.
    if ((cart[at] & rom[at]) != rom[at]) {
      address = at;
      return true;
    }
  }
  return false;
}
