// The checks a cartridge carries in its own header, of the published Game Boy and Game Boy
// Advance header formats: the Game Boy's header checksum (0x14D) and global checksum
// (0x14E-0x14F), the Game Boy Advance's header complement (0xBD). One computation for cart info,
// the dump and the report of a ROM file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "setup.h"

// Game Boy header fields the tools read beside the library's report.
constexpr size_t GB_CGB_FLAG = 0x143;
constexpr size_t GB_NEW_LICENSEE = 0x144;
constexpr size_t GB_SGB_FLAG = 0x146;
constexpr size_t GB_TYPE = 0x147;
constexpr size_t GB_ROM_SIZE_CODE = 0x148;
constexpr size_t GB_DESTINATION = 0x14A;
constexpr size_t GB_OLD_LICENSEE = 0x14B;
constexpr size_t GB_VERSION = 0x14C;
constexpr size_t GB_HEADER_CHECKSUM = 0x14D;
constexpr size_t GB_GLOBAL_CHECKSUM = 0x14E;  // high byte first, then 0x14F
// The Game Boy header ends here: the checks need every byte before it.
constexpr size_t GB_HEADER_BYTES = 0x150;
// The Game Boy Advance's.
constexpr size_t GBA_GAME_CODE = 0xAC;
constexpr size_t GBA_MAKER_CODE = 0xB0;
constexpr size_t GBA_FIXED_VALUE = 0xB2;
constexpr size_t GBA_UNIT_CODE = 0xB3;
constexpr size_t GBA_VERSION = 0xBC;
constexpr size_t GBA_COMPLEMENT = 0xBD;
// What every Game Boy Advance header holds at GBA_FIXED_VALUE.
constexpr uint8_t GBA_FIXED = 0x96;

// CGB flag values: works on both (0x80) or on the Game Boy Color only (0xC0).
constexpr uint8_t GB_CGB_BOTH = 0x80;
constexpr uint8_t GB_CGB_ONLY = 0xC0;

struct HeaderCheck {
  const char* name;
  uint32_t computed;
  uint32_t stored;
  int digits;  // hexadecimal digits to show
};

// The header checksum over 0x134 to 0x14C of a Game Boy header (GB_HEADER_BYTES bytes).
uint8_t gb_header_checksum(const uint8_t* header);
// The global checksum's running sum: data is the image's bytes from offset on. Every byte counts
// but the checksum's own two.
uint16_t gb_global_sum_add(uint16_t sum, uint64_t offset, const uint8_t* data, size_t size);
// The complement over 0xA0 to 0xBC of a Game Boy Advance header (GBA_HEADER_BYTES bytes, setup.h).
uint8_t gba_header_complement(const uint8_t* header);

// The Game Boy's two checks of a header and the sum of the whole image, or the Game Boy
// Advance's one. Each returns the count written to out.
int header_checks_gb(const uint8_t* header, uint16_t globalSum, HeaderCheck (&out)[2]);
int header_checks_gba(const uint8_t* header, HeaderCheck (&out)[2]);
// "<name>: OK", or the mismatch with both values; true for OK.
bool print_header_check(FILE* out, const HeaderCheck& check);
