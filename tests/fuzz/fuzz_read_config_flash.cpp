// The flash config file reader: any bytes as quorvel-config-flash.ini in the profile folder.
// Checked against a plain reading of "%d" with range check.
#include <cstdint>
#include <cstddef>
#include <cstdlib>

#include "fuzz_env.h"
#include "fuzz_reference.h"
#include "setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = fuzz::temp_dir();
  fuzz::write_file(dir + "/quorvel-config-flash.ini", data, size);
  fuzz::reset_library_state();
  constexpr int32_t untouched = -12345;
  flashCartType = untouched;
  read_config_flash();

  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  int32_t expected = 0;
  if (fuzz::scan_int(text, pos, expected)) {
    if (flashCartType != expected) abort();
  } else if (flashCartType != untouched) {
    abort();
  }
  return 0;
}
