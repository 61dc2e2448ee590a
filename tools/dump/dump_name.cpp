// Default dump names from cartridge titles.
#include "dump/dump_name.h"

#include <cstdio>

namespace {

constexpr const char* EMPTY_TITLE_NAME = "cart";

// ASCII only: a title byte is never taken by the locale for something else.
bool safe_in_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

bool dump_default_name(const char* title, const char* extension, char* out, size_t outSize) {
  char stem[64];
  size_t length = 0;
  for (; title[length] != '\0' && length + 1 < sizeof stem; length++) {
    stem[length] = safe_in_name(title[length]) ? title[length] : '_';
  }
  stem[length] = '\0';
  const int written =
      snprintf(out, outSize, "%s%s", length == 0 ? EMPTY_TITLE_NAME : stem, extension);
  return written >= 0 && static_cast<size_t>(written) < outSize;
}
