// Game Boy header decoding over a scripted device (fuzz_scripted.h). The first byte picks
// the operation, the rest is the device's side of the line.
#include <cstdint>
#include <cstddef>
#include <cstdlib>

#include "fuzz_scripted.h"
#include "setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t operation = fuzz::start_scripted_device(data, size);
  switch (operation % 4) {
    case 0:
    case 1: {
      const bool whole = read_gb_header_status() == LinkStatus::Ok;
      fuzz::check_title(16);
      // A header that came short is not decoded; a whole one leaves both addresses at its end.
      if (!whole ? gameTitle[0] != '\0' : currAddr != 0x180 || endAddr != 0x180) abort();
      if (cartridgeType > 0xFF || romSize > 0xFF || ramSize < 0 || ramSize > 0xFF) abort();
      break;
    }
    case 2:
      read_gb_title();
      fuzz::check_title(16);
      break;
    default:
      // set_bank is left out: its fixed 10 ms of pauses would cost more than its formatting is
      // worth.
      mbc2_fix();
      break;
  }
  return 0;
}
