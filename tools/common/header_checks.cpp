// Header checksums of the published Game Boy and Game Boy Advance header formats.
#include "common/header_checks.h"

namespace {

// The sum starts here and stops before GB_HEADER_CHECKSUM, so the stored checksum never counts
// itself.
constexpr size_t GB_HEADER_SUM_FIRST = 0x134;
constexpr size_t GBA_COMPLEMENT_FIRST = 0xA0;
constexpr uint8_t GBA_COMPLEMENT_BIAS = 0x19;

static_assert(GB_GLOBAL_CHECKSUM + 1 < GB_HEADER_BYTES, "the header keeps both checksum bytes");
static_assert(GBA_COMPLEMENT < GBA_HEADER_BYTES, "the header keeps the complement");

}  // namespace

uint8_t gb_header_checksum(const uint8_t* header) {
  uint8_t checksum = 0;
  for (size_t at = GB_HEADER_SUM_FIRST; at < GB_HEADER_CHECKSUM; at++) {
    // The result wraps modulo 256: from 0, a byte of 0x01 gives 0xFE, and a following 0x00 gives
    // 0xFD.
    checksum = static_cast<uint8_t>(checksum - header[at] - 1);
  }
  return checksum;
}

uint16_t gb_global_sum_add(uint16_t sum, uint64_t offset, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; i++) {
    // The position in the image decides what is skipped, so the image can be summed in chunks,
    // even if a boundary splits the checksum's two bytes.
    const uint64_t at = offset + i;
    if (at != GB_GLOBAL_CHECKSUM && at != GB_GLOBAL_CHECKSUM + 1) {
      sum = static_cast<uint16_t>(sum + data[i]);
    }
  }
  return sum;
}

uint8_t gba_header_complement(const uint8_t* header) {
  uint8_t sum = 0;
  for (size_t at = GBA_COMPLEMENT_FIRST; at < GBA_COMPLEMENT; at++) {
    sum = static_cast<uint8_t>(sum + header[at]);
  }
  // A sum of 0x20 gives 0 - 0x20 - 0x19, which wraps to 0xC7.
  return static_cast<uint8_t>(0 - sum - GBA_COMPLEMENT_BIAS);
}

int header_checks_gb(const uint8_t* header, uint16_t globalSum, HeaderCheck (&out)[2]) {
  const uint16_t global =
      static_cast<uint16_t>((header[GB_GLOBAL_CHECKSUM] << 8) | header[GB_GLOBAL_CHECKSUM + 1]);
  // globalSum must already cover the whole image; only the header checksum is computed here.
  out[0] = {"Header checksum", gb_header_checksum(header), header[GB_HEADER_CHECKSUM], 2};
  out[1] = {"Global checksum", globalSum, global, 4};
  return 2;
}

int header_checks_gba(const uint8_t* header, HeaderCheck (&out)[2]) {
  out[0] = {"Header complement", gba_header_complement(header), header[GBA_COMPLEMENT], 2};
  // out[1] is left untouched, so callers must go by the returned count.
  return 1;
}

bool print_header_check(FILE* out, const HeaderCheck& check) {
  if (check.computed == check.stored) {
    fprintf(out, "%s: OK\n", check.name);
    return true;
  }
  // The width comes from digits: 0x1F with 4 digits prints as 0x001F.
  fprintf(out, "%s: mismatch: computed 0x%0*X, header 0x%0*X\n", check.name, check.digits,
          static_cast<unsigned int>(check.computed), check.digits,
          static_cast<unsigned int>(check.stored));
  return false;
}
