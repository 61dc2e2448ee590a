// Helpers shared by the Game Boy and Game Boy Advance probing sources; not part of the library's
// interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "setup.h"

// The Game Boy Advance's blocks: 64 bytes of ROM, SRAM or Flash, 8 bytes of EEPROM a step.
constexpr int GBA_BLOCK_SIZE = 64;
constexpr int GBA_EEPROM_STEP_SIZE = 8;

// One read stream from address 0 with the read letter ('R' or 'r'): 64-byte blocks while currAddr
// is below end, block k copied whole to image[64 * k]; image must hold every block started.
// Leaves endAddr at end and currAddr past the last block. A block that comes short ends the
// stream there: false, and the image is not the cartridge's.
bool probe_read_header_image(char readLetter, uint32_t end, uint8_t* image);
// The Game Boy Advance ROM block of 64 bytes at byteOffset into readBuffer, as a read stream of
// one block; false when it came short.
bool gba_read_rom_block(uint32_t byteOffset);
// Shared by gba.cpp and gba_save_probe.cpp.
// Shown at once, so that a message on standard error does not overtake the probe's dots.
void gba_print_now(const char* text);
// One block of 64 bytes alone into readBuffer; false when it came short.
bool gba_read_one_block(uint32_t address, char letter);
uint16_t gba_count_zero_bytes(const uint8_t* data, int length);
// A save byte that an interrupted write test left changed (its journal names this cart's title,
// and byte 0 holds the test value) gets its old value back, and the journal goes. Short when the
// journal's byte could not be looked at or put back.
LinkStatus gba_restore_journal();
// The EEPROM code, eepromSize's; Short when a stream came short.
LinkStatus gba_probe_eeprom(uint8_t& code);
// The SRAM/Flash code, ramSize's; sets hasFlashSave. Short when a block came short.
LinkStatus gba_probe_sram_flash(uint8_t& code);
// Both header formats use one title character set.
bool gb_title_char_accepted(uint8_t value);
// Clears gameTitle bytes 0 to 15, then copies up to length accepted bytes; the first rejected byte
// ends it.
void gb_take_title(const uint8_t* source, int length);
// Whether the cart RAM info file name may be opened: only a file in the working directory will
// do. windowsNames adds what Windows makes of a name: no drive or stream colon, no backslash, no
// device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any case, with any extension).
bool cart_info_name_allowed(const char* name, bool windowsNames);
// What write_flash_config stores for each of the selections 1 to 30 (info_files.cpp).
extern const uint8_t flashCartList[30];

// The journal of the save write test, next to the settings file: one line naming the cartridge
// title, the save address written and the value it held before. Written in one step (a new file
// renamed into place); false when there is no profile folder or the write failed.
bool save_journal_write(const char* title, uint32_t address, uint8_t oldValue);
// False when there is no journal or it cannot be read as one. title gets at most titleSize - 1
// characters.
bool save_journal_read(char* title, size_t titleSize, uint32_t* address, uint8_t* oldValue);
void save_journal_remove();

// A Game Boy Advance save size (gba_save.cpp): code 0 is none, with 0 banks.
struct GbaSaveSize {
  int32_t code;          // ramSize, or eepromSize
  const char* text;      // the report's, with its line end
  const char* sizeText;  // "32 KB", "4 Kbit", ...
  uint32_t bankBytes;    // ramEndAddress or eepromEndAddress
  uint8_t banks;         // ramBanks; 0 leaves it as it was
  uint8_t addressShift;  // see GbaSave
};
// The entry of a code, or nullptr for a code outside the table.
const GbaSaveSize* gba_ram_size(int32_t code);
const GbaSaveSize* gba_eeprom_size(int32_t code);
