// Game Boy header decoding over a scripted device (rs232_fuzz_backend.h). The first byte picks
// the operation, the rest is the device's side of the line.
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "fuzz_env.h"
#include "probing_internal.h"
#include "rs232_fuzz_backend.h"
#include "setup.h"

namespace {

// The title is made only of accepted characters, is at most maxLength long and terminated.
void check_title(size_t maxLength)
{
  const size_t length = strnlen(gameTitle, sizeof gameTitle);
  if (length > maxLength) abort();
  for (size_t i = 0; i < length; i++) {
    if (!gb_title_char_accepted(static_cast<uint8_t>(gameTitle[i]))) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  fuzz::temp_dir();
  fuzz::reset_library_state();
  cport_nr = 0;
  const uint8_t operation = size > 0 ? data[0] : 0;
  if (size > 0) {
    data++;
    size--;
  }
  rs232_fuzz_set_script(data, size);
  switch (operation % 4) {
    case 0:
    case 1:
      read_gb_header();
      check_title(16);
      if (currAddr != 0x180 || endAddr != 0x180) abort();
      if (cartridgeType > 0xFF || romSize > 0xFF || ramSize < 0 || ramSize > 0xFF) abort();
      break;
    case 2:
      read_gb_title();
      check_title(16);
      break;
    default:
      // set_bank is left out: its fixed 10 ms of pauses would cost more than its formatting is worth.
      mbc2_fix();
      break;
  }
  return 0;
}
