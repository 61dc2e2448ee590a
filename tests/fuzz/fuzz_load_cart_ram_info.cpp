// The cart RAM info reader: any bytes as <title>.si in the working directory, for titles of
// the cartridge title character set. Checked against a plain reading of "%d,%d,%d,".
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "fuzz_env.h"
#include "fuzz_reference.h"
#include "setup.h"

namespace {

constexpr char titleChars[] = "ABZ09az:@._ ";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::temp_dir();
  fuzz::reset_library_state();
  // The first byte picks a title: its low 4 bits the length, the rest a character pattern.
  std::string title = "FUZZ";
  if (size > 0) {
    const size_t length = data[0] & 0x0F;
    title.clear();
    for (size_t i = 0; i < length; i++) {
      title += titleChars[(data[0] / 16 + i * 5) % (sizeof titleChars - 1)];
    }
    data++;
    size--;
  }
  memcpy(gameTitle, title.c_str(), title.size() + 1);
  const std::string name = title + ".si";
  fuzz::write_file(name, data, size);

  constexpr int32_t untouched = -12345;
  ramSize = untouched;
  eepromSize = untouched;
  hasFlashSave = untouched;
  load_cart_ram_info();
  unlink(name.c_str());

  const std::string text(reinterpret_cast<const char*>(data), size);
  int32_t* const fields[3] = {&ramSize, &eepromSize, &hasFlashSave};
  size_t pos = 0;
  bool going = true;
  for (int32_t* field : fields) {
    int32_t expected = untouched;
    if (going) {
      going = fuzz::scan_int(text, pos, expected);
      if (!going) expected = untouched;
    }
    if (*field != expected) abort();
    if (going) {
      going = pos < text.size() && text[pos] == ',';
      pos++;
    }
  }
  return 0;
}
