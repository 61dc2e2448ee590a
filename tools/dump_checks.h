// The checks a cartridge carries in its own header, computed over the dumped bytes: the Game
// Boy's header checksum (0x14D) and global checksum (0x14E-0x14F), the Game Boy Advance's header
// complement (0xBD).
#pragma once

#include <cstddef>
#include <cstdint>

// The header bytes the checks need: everything up to the end of the Game Boy header.
constexpr size_t DUMP_HEADER_SIZE = 0x150;

struct DumpCheck {
  const char* name;
  uint32_t computed;
  uint32_t stored;
  int digits;  // hexadecimal digits to show
};

// Fed the dumped ROM in order; keeps the header and the Game Boy's 16-bit sum of every byte.
struct DumpChecks {
  uint8_t header[DUMP_HEADER_SIZE] = {};
  uint64_t bytes = 0;
  uint16_t sum = 0;
};

void dump_checks_add(DumpChecks& checks, const uint8_t* data, size_t size);

// The Game Boy's two checks (header, global), or the Game Boy Advance's one. Returns the count
// written to out (at most 2).
int dump_checks_gb(const DumpChecks& checks, DumpCheck (&out)[2]);
int dump_checks_gba(const DumpChecks& checks, DumpCheck (&out)[2]);
