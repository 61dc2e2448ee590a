// The checks a cartridge carries in its own header (header_checks.h), computed over the dumped
// bytes as they come.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/header_checks.h"

// The header bytes the checks need: everything up to the end of the Game Boy header.
constexpr size_t DUMP_HEADER_SIZE = GB_HEADER_BYTES;

// Fed the dumped ROM in order; keeps the header and the Game Boy's 16-bit sum of every byte.
struct DumpChecks {
  uint8_t header[DUMP_HEADER_SIZE] = {};
  uint64_t bytes = 0;
  uint16_t sum = 0;
};

void dump_checks_add(DumpChecks& checks, const uint8_t* data, size_t size);

// The Game Boy's two checks (header, global), or the Game Boy Advance's one. Returns the count
// written to out (at most 2).
int dump_checks_gb(const DumpChecks& checks, HeaderCheck (&out)[2]);
int dump_checks_gba(const DumpChecks& checks, HeaderCheck (&out)[2]);
