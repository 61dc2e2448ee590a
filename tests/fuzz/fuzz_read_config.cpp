// The settings file reader: any bytes as quorvel-config.ini in the profile folder.
#include <cstdint>
#include <cstddef>

#include "fuzz_env.h"
#include "setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string& dir = fuzz::temp_dir();
  fuzz::write_file(dir + "/quorvel-config.ini", data, size);
  fuzz::reset_library_state();
  read_config();
  return 0;
}
