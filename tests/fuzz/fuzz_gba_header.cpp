// Game Boy Advance header report and the ROM, EEPROM and SRAM/Flash detection it runs, over a
// scripted device (fuzz_scripted.h). The first byte picks the operation and the PCB code.
#include <cstdint>
#include <cstddef>
#include <cstdlib>

#include "fuzz_scripted.h"
#include "setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t control = fuzz::start_scripted_device(data, size);
  // Code 2 takes the other ID-mode exit sequence; 90 adds the LED board's pauses, so it is left
  // out.
  quorvelPcbVersion = (control & 0x10) != 0 ? 2 : 5;
  switch (control % 4) {
    case 0: {
      const bool whole = read_gba_header_status() == LinkStatus::Ok;
      fuzz::check_title(12);
      if (romEndAddr != static_cast<uint32_t>(romSize) << 20) abort();
      // A phase that came short ends the report before its summary.
      if (!whole && romEndAddr != 0) abort();
      if (romSize > 32) abort();
      break;
    }
    case 1: {
      const bool whole = gba_read_gametitle_status() == LinkStatus::Ok;
      fuzz::check_title(12);
      if (!whole ? gameTitle[0] != '\0' : currAddr != 192) abort();
      break;
    }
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
