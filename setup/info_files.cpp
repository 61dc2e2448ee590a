// The two small per-cartridge files: the cart RAM info file named after the title, in the working
// directory, and the flash config file in the profile folder.
#include <cctype>
#include <climits>
#include <cstring>

#include "setup.h"

// Position p (1 to 30) stands for index p - 1; the entry is the number stored.
const uint8_t flashCartList[30] = {
    1, 29, 30, 31, 2, 3, 4, 5, 6, 0,
    8, 32, 9, 33, 10, 11, 12, 13, 14, 15,
    16, 17, 20, 27, 21, 22, 23, 24, 25, 26,
};

namespace {

constexpr int CART_TITLE_CHARS_MAX = 20;
constexpr const char* CART_INFO_SUFFIX = ".si";
constexpr size_t CART_INFO_NAME_SIZE = CART_TITLE_CHARS_MAX + 4;
constexpr const char* FLASH_CONFIG_FILE_NAME = "quorvel-config-flash.ini";
constexpr size_t FLASH_CONFIG_PATH_SIZE = 256;
constexpr int32_t FLASH_SELECTION_UNCHANGED_MIN = 100;
constexpr int CART_INFO_VALUES = 3;

static_assert(sizeof flashCartList == 30, "thirty positions");

void cart_info_file_name(char* name, size_t nameSize) {
  snprintf(name, nameSize, "%.*s%s", CART_TITLE_CHARS_MAX, gameTitle, CART_INFO_SUFFIX);
}

// Reads one decimal integer the way "%d" does: leading white space, an optional sign, digits.
// A number outside the int32_t range counts as not converted, so nothing undefined reaches the fields.
bool info_read_int(FILE* file, int32_t* value) {
  int c = fgetc(file);
  while (c != EOF && isspace(c) != 0) {
    c = fgetc(file);
  }
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = fgetc(file);
  }
  if (c == EOF || isdigit(c) == 0) {
    return false;
  }
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  int64_t magnitude = 0;
  bool overflow = false;
  while (c != EOF && isdigit(c) != 0) {
    if (!overflow) {
      magnitude = magnitude * 10 + (c - '0');
      overflow = magnitude > limit;
    }
    c = fgetc(file);
  }
  if (c != EOF) {
    ungetc(c, file);
  }
  if (overflow) {
    return false;
  }
  *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

// Scans "%d,%d,...," into values; returns how many were converted before the first failure.
int info_scan_comma_list(FILE* file, int32_t* const* values, int count) {
  for (int i = 0; i < count; i++) {
    if (!info_read_int(file, values[i])) {
      return i;
    }
    if (fgetc(file) != ',') {
      return i + 1;
    }
  }
  return count;
}

bool flash_config_path(char* path, size_t pathSize) {
  return profile_file_path(path, pathSize, FLASH_CONFIG_FILE_NAME);
}

}  // namespace

void load_cart_ram_info() {
  char name[CART_INFO_NAME_SIZE];
  cart_info_file_name(name, sizeof name);
  FILE* file = fopen(name, "r");
  if (file == nullptr) {
    return;
  }
  int32_t* const values[CART_INFO_VALUES] = {&ramSize, &eepromSize, &hasFlashSave};
  if (info_scan_comma_list(file, values, CART_INFO_VALUES) < CART_INFO_VALUES) {
    fprintf(stderr, "Cart RAM info %s is corrupt\n", name);
  }
  fclose(file);
}

void write_cart_ram_info() {
  char name[CART_INFO_NAME_SIZE];
  cart_info_file_name(name, sizeof name);
  FILE* file = fopen(name, "r");
  if (file != nullptr) {
    // An existing file is what the user or an earlier run settled on; it is never overwritten.
    fclose(file);
    return;
  }
  file = fopen(name, "w");
  if (file == nullptr) {
    return;
  }
  fprintf(file, "%d,%d,%d,", static_cast<int>(ramSize), static_cast<int>(eepromSize),
          static_cast<int>(hasFlashSave));
  fclose(file);
}

void write_flash_config(int32_t selection) {
  int32_t value = selection;
  if (selection < FLASH_SELECTION_UNCHANGED_MIN) {
    // Only positions 1 to 30 name an entry; any other small selection leaves the file alone.
    if (selection < 1 || selection > static_cast<int32_t>(sizeof flashCartList)) {
      return;
    }
    value = flashCartList[selection - 1];
  }
  char path[FLASH_CONFIG_PATH_SIZE];
  if (!flash_config_path(path, sizeof path)) {
    return;
  }
  FILE* file = fopen(path, "w");
  if (file == nullptr) {
    return;
  }
  fprintf(file, "%d,", static_cast<int>(value));
  fclose(file);
}

void read_config_flash() {
  char path[FLASH_CONFIG_PATH_SIZE];
  FILE* file = nullptr;
  if (flash_config_path(path, sizeof path)) {
    file = fopen(path, "r");
  }
  if (file == nullptr) {
    fprintf(stderr, "Flash Config file not found\n");
    return;
  }
  int32_t value = 0;
  if (info_read_int(file, &value)) {
    flashCartType = value;
  } else {
    fprintf(stderr, "Flash Config file is corrupt\n");
  }
  fclose(file);
}
