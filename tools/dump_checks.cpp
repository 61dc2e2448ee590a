// Header checksums of the published Game Boy and Game Boy Advance header formats.
#include "dump_checks.h"

namespace {

constexpr size_t GB_HEADER_SUM_FIRST = 0x134;
constexpr size_t GB_HEADER_SUM_LAST = 0x14C;
constexpr size_t GB_HEADER_CHECKSUM = 0x14D;
constexpr size_t GB_GLOBAL_CHECKSUM = 0x14E;  // high byte first, then 0x14F
constexpr size_t GBA_COMPLEMENT_FIRST = 0xA0;
constexpr size_t GBA_COMPLEMENT_LAST = 0xBC;
constexpr size_t GBA_COMPLEMENT = 0xBD;
constexpr uint8_t GBA_COMPLEMENT_BIAS = 0x19;

static_assert(GB_GLOBAL_CHECKSUM + 1 < DUMP_HEADER_SIZE, "the header keeps both checksum bytes");

}  // namespace

// Positions continue from checks.bytes, so a dump may arrive in pieces of any size, but only in
// order and from its first byte. Header bytes not fed stay zero.
void dump_checks_add(DumpChecks& checks, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; i++) {
    const uint64_t at = checks.bytes + i;
    if (at < DUMP_HEADER_SIZE) {
      checks.header[at] = data[i];
    }
    // The global checksum covers every byte but its own two.
    if (at != GB_GLOBAL_CHECKSUM && at != GB_GLOBAL_CHECKSUM + 1) {
      checks.sum = static_cast<uint16_t>(checks.sum + data[i]);
    }
  }
  checks.bytes += size;
}

int dump_checks_gb(const DumpChecks& checks, DumpCheck (&out)[2]) {
  uint8_t header = 0;
  for (size_t at = GB_HEADER_SUM_FIRST; at <= GB_HEADER_SUM_LAST; at++) {
    // Arithmetic is modulo 256, and each of the 25 bytes takes off itself and one more: if all
    // were zero, the result would be 0 - 25 = 0xE7.
    header = static_cast<uint8_t>(header - checks.header[at] - 1);
  }
  const uint16_t global = static_cast<uint16_t>((checks.header[GB_GLOBAL_CHECKSUM] << 8) |
                                                checks.header[GB_GLOBAL_CHECKSUM + 1]);
  out[0] = {"Header checksum", header, checks.header[GB_HEADER_CHECKSUM], 2};
  out[1] = {"Global checksum", checks.sum, global, 4};
  return 2;
}

int dump_checks_gba(const DumpChecks& checks, DumpCheck (&out)[2]) {
  uint8_t sum = 0;
  for (size_t at = GBA_COMPLEMENT_FIRST; at <= GBA_COMPLEMENT_LAST; at++) {
    sum = static_cast<uint8_t>(sum + checks.header[at]);
  }
  // The cast keeps the low byte: a sum of 0x10 gives 0 - 0x10 - 0x19 = -0x29, which becomes 0xD7.
  const auto complement = static_cast<uint8_t>(0 - sum - GBA_COMPLEMENT_BIAS);
  // Only the first entry is filled, so the caller must go by the returned count.
  out[0] = {"Header complement", complement, checks.header[GBA_COMPLEMENT], 2};
  return 1;
}
