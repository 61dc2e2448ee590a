// The Ostrel cart's 32 KB as the writer, read_rom and verify see it: one read stream into a
// fixed image, a ROM file as an image, and the comparisons between the two.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

constexpr uint32_t CART_SIZE = 0x8000;  // 32 KB from address 0
constexpr uint32_t CART_BLOCK_SIZE = 64;
constexpr uint32_t CART_BLOCKS = CART_SIZE / CART_BLOCK_SIZE;

// Bytes per mark of the 64-character progress bar, for a write and a read alike.
constexpr uint32_t CART_PROGRESS_STEP = CART_SIZE / 64;

using CartImage = std::array<uint8_t, CART_SIZE>;

// "[ 25% 50% 75% 100%]" and the opening bracket of the bar on the next line; the bar's closing
// bracket. Neither in a quiet run.
void print_progress_frame(FILE* out);
void print_progress_end(FILE* out);

// Opens a ROM file. Only a regular file will do: a folder or a FIFO would pass as an empty file
// and give a good write. nullptr after "File not found" and the pause.
FILE* open_rom_file(const char* path);

// The whole file into image, 0xFF (erased flash) past its end, then closes it. The size is what
// can be read: one byte past the cart's size makes the file too large, whatever its size on the
// disk says. False after the message and the pause when the file is larger than the cart or
// cannot be read.
bool load_rom_file(FILE* file, const char* path, CartImage& image);

// One read stream of the whole cart from address 0: 'A' 0, 'R', 512 blocks with '1' between
// them and '0' after the last. With a progress stream, a mark on it every 8 blocks under
// print_progress_frame.
// False at the first short block ('0' still goes out): the device stopped answering, and what
// image holds from there on is no data to judge the cart by. A stop signal meanwhile ends the
// run between blocks, as an interrupted read.
bool read_cart_image(CartImage& image, FILE* progress);
// The same inside an interrupted-read phase that the caller began and ends (read_rom keeps it
// until its file is in place).
bool read_cart_blocks(CartImage& image, FILE* progress);

// Block number block of the cart, alone: a read stream of one block into out (CART_BLOCK_SIZE
// bytes). False when it came short. A stop signal ends the run as an interrupted read, a lost
// port as a disconnect.
bool read_cart_block(uint32_t block, uint8_t* out);

// A check that failed on one read may have met a dirty contact: each block of image for which
// passes(block) is false is read again alone, up to CART_MORE_READS times, and the first read
// that passes takes its place. rereads counts the blocks read again. A cart that passes reads
// nothing more, and the first block that fails every read again ends the re-reads: the check's
// verdict is then sure (a cart that is not erased costs no read of every block). False when a
// block came short.
constexpr int CART_MORE_READS = 2;
using CartBlockCheck = bool (*)(const CartImage& image, uint32_t block);
bool reread_failing_blocks(CartImage& image, CartBlockCheck passes, uint32_t& rereads);

// Number of addresses where the two differ, and the first of them (left alone when none).
uint32_t count_differences(const CartImage& expected, const CartImage& actual, uint32_t& first);

// Programming only clears bits: finds the first address where the cart holds a 0 bit that the
// ROM needs as a 1. False when every cell can still take the ROM.
bool find_unwritable_cell(const CartImage& cart, const CartImage& rom, uint32_t& address);
