// Game Boy Advance header report and the ROM, EEPROM and SRAM/Flash detection it runs, over a
// scripted device (rs232_fuzz_backend.h). The first byte picks the operation and the PCB code.
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "fuzz_env.h"
#include "probing_internal.h"
#include "rs232_fuzz_backend.h"
#include "setup.h"

namespace {

void check_title()
{
  const size_t length = strnlen(gameTitle, sizeof gameTitle);
  if (length > 12) abort();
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
  const uint8_t control = size > 0 ? data[0] : 0;
  if (size > 0) {
    data++;
    size--;
  }
  // Code 2 takes the other ID-mode exit sequence; 90 adds the LED board's pauses, so it is left out.
  quorvelPcbVersion = (control & 0x10) != 0 ? 2 : 5;
  rs232_fuzz_set_script(data, size);
  switch (control % 4) {
    case 0:
      read_gba_header();
      check_title();
      if (romEndAddr != static_cast<uint32_t>(romSize) << 20) abort();
      if (romSize > 32) abort();
      break;
    case 1:
      gba_read_gametitle();
      check_title();
      if (currAddr != 192) abort();
      break;
    case 2: {
      const int rom = gba_check_rom_size();
      if (rom < 0 || rom > 32 || rom % 4 != 0) abort();
      break;
    }
    default: {
      const uint8_t eeprom = gba_check_eeprom();
      const uint8_t save = gba_check_sram_flash();
      if (eeprom > 2 || save > 3 || hasFlashSave < 0 || hasFlashSave > 3) abort();
      break;
    }
  }
  return 0;
}
