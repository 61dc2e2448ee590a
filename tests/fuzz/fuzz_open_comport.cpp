// The argument checks of RS232_OpenComport: index and baud rate from the first 8 bytes, the mode
// text from the rest. QUORVEL_PORT_DIR names an empty folder, so an open that passes the checks
// fails harmlessly. The settings text is checked against the table of accepted values.
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "fuzz_env.h"
#include "rs232.h"

namespace {

constexpr int baudRates[] = {110,   300,   600,    1200,   2400,   4800,   9600,    19200,
                             38400, 57600, 115200, 128000, 256000, 500000, 1000000, 1700000};

int32_t take_int(const uint8_t*& data, size_t& size) {
  uint32_t value = 0;
  for (int i = 0; i < 4; i++) {
    value <<= 8;
    if (size > 0) {
      value |= *data++;
      size--;
    }
  }
  return static_cast<int32_t>(value);
}

std::string expected_settings(int baud, const std::string& mode) {
  bool known = false;
  for (int rate : baudRates) known = known || rate == baud;
  if (!known || mode.size() != 3) return {};
  if (mode[0] < '5' || mode[0] > '8') return {};
  const std::string parities = "NnEeOo";
  if (parities.find(mode[1]) == std::string::npos || mode[1] == '\0') return {};
  if (mode[2] != '1' && mode[2] != '2') return {};
  const char parity = static_cast<char>(mode[1] | 0x20);
  return "baud=" + std::to_string(baud) + " data=" + mode[0] + " parity=" + parity +
         " stop=" + mode[2] + " dtr=on rts=on";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string portDir = [] {
    std::string dir = fuzz::temp_dir() + "/ports";
    mkdir(dir.c_str(), 0700);
    setenv("QUORVEL_PORT_DIR", dir.c_str(), 1);
    return dir;
  }();
  (void)portDir;

  const int32_t index = take_int(data, size);
  const int32_t baud = take_int(data, size);
  const std::string mode = std::string(reinterpret_cast<const char*>(data), size).c_str();

  mode_str[0] = '\0';
  if (RS232_OpenComport(index, baud, mode.c_str()) != 1) abort();
  if (index >= 0 && index < RS232_PORTNR) {
    const std::string expected = expected_settings(baud, mode);
    if (!expected.empty() && expected != mode_str) abort();
  }
  // The name look-up takes a text too: the same rest of the input.
  const int portnr = RS232_GetPortnr(mode.c_str());
  if (portnr < -1 || portnr >= RS232_PORTNR) abort();
  return 0;
}
