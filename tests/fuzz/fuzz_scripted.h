// Shared by the header targets, which run the device library over the scripted device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_env.h"
#include "probing_internal.h"
#include "rs232_fuzz_backend.h"
#include "setup.h"

namespace fuzz {

// Resets the library, points it at port 0 and hands the input after its first byte to the
// scripted device; returns that first byte, the target's control byte.
inline uint8_t start_scripted_device(const uint8_t* data, size_t size)
{
  temp_dir();
  reset_library_state();
  cport_nr = 0;
  const uint8_t control = size > 0 ? data[0] : 0;
  if (size > 0) {
    data++;
    size--;
  }
  rs232_fuzz_set_script(data, size);
  return control;
}

// Aborts unless gameTitle holds only accepted title characters, at most maxLength of them.
inline void check_title(size_t maxLength)
{
  const size_t length = strnlen(gameTitle, sizeof gameTitle);
  if (length > maxLength) abort();
  for (size_t i = 0; i < length; i++) {
    if (!gb_title_char_accepted(static_cast<uint8_t>(gameTitle[i]))) abort();
  }
}

}  // namespace fuzz
