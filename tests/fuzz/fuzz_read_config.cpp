// The settings file reader: any bytes as quorvel-config.ini in the profile folder, checked
// against a plain reading of "%d\n%d" with range check.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_env.h"
#include "fuzz_reference.h"
#include "setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = fuzz::temp_dir();
  fuzz::write_file(dir + "/quorvel-config.ini", data, size);
  fuzz::reset_library_state();
  read_config();

  // The port number is 1-based in the file; only the smallest int has no 0-based form.
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  int32_t port = 0;
  int32_t baud = 0;
  int expectedPort = 7;
  int expectedBaud = 1000000;
  if (fuzz::scan_int(text, pos, port)) {
    expectedPort = port > INT_MIN ? port - 1 : port;
    if (fuzz::scan_int(text, pos, baud)) expectedBaud = baud;
  }
  if (cport_nr != expectedPort || bdrate != expectedBaud) abort();
  return 0;
}
