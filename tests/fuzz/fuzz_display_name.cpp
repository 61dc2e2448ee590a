// The writer's display-name split, checked against a plain std::string version of the rule:
// the last non-empty '\'-separated component of the first 253 characters, cut to 99.
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/display_name.h"

namespace {

std::string reference_name(const std::string& path) {
  const std::string looked = path.substr(0, DISPLAY_PATH_MAX);
  std::string last;
  size_t start = 0;
  while (start <= looked.size()) {
    size_t end = looked.find('\\', start);
    if (end == std::string::npos) end = looked.size();
    if (end > start) last = looked.substr(start, end - start);
    start = end + 1;
  }
  return last.substr(0, DISPLAY_NAME_MAX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte is the size of the output buffer (0 to 255), the rest the path.
  const size_t outSize = size > 0 ? data[0] : 0;
  const std::string path =
      size > 1 ? std::string(reinterpret_cast<const char*>(data + 1), size - 1) : std::string();
  const std::string cPath =
      path.substr(0, path.find('\0'));  // the function sees the text up to the first NUL

  // Buffers of their exact sizes, so that the sanitizer sees every byte past them.
  std::vector<char> in(cPath.begin(), cPath.end());
  in.push_back('\0');
  std::vector<char> out(outSize);
  rom_display_name(in.data(), out.data(), outSize);
  if (outSize == 0) return 0;

  std::string expected = reference_name(cPath);
  if (expected.size() > outSize - 1) expected.resize(outSize - 1);
  if (strnlen(out.data(), outSize) == outSize) abort();  // not terminated
  if (expected != out.data()) abort();
  return 0;
}
