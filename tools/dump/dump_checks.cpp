// The header checks over a dump, block by block.
#include "dump/dump_checks.h"

// checks.bytes is the offset of data in the ROM, so calls must come in order without gaps; it
// grows only after the header copy and the sum have used it.
void dump_checks_add(DumpChecks& checks, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size && checks.bytes + i < DUMP_HEADER_SIZE; i++) {
    checks.header[checks.bytes + i] = data[i];
  }
  checks.sum = gb_global_sum_add(checks.sum, checks.bytes, data, size);
  checks.bytes += size;
}

int dump_checks_gb(const DumpChecks& checks, HeaderCheck (&out)[2]) {
  return header_checks_gb(checks.header, checks.sum, out);
}

int dump_checks_gba(const DumpChecks& checks, HeaderCheck (&out)[2]) {
  return header_checks_gba(checks.header, out);
}
