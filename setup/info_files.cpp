// The two small per-cartridge files: the cart RAM info file named after the title, in the working
// directory, and the flash config file in the profile folder.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform.h"
#include "probing_internal.h"
#include "setup.h"

// Position p (1 to 30) stands for index p - 1; the entry is the number stored.
const uint8_t flashCartList[30] = {
    1,  29, 30, 31, 2,  3,  4,  5,  6,  0,  8,  32, 9,  33, 10,
    11, 12, 13, 14, 15, 16, 17, 20, 27, 21, 22, 23, 24, 25, 26,
};

namespace {

constexpr int CART_TITLE_CHARS_MAX = 20;
constexpr const char* CART_INFO_SUFFIX = ".si";
constexpr size_t CART_INFO_NAME_SIZE = CART_TITLE_CHARS_MAX + 4;
constexpr const char* FLASH_CONFIG_FILE_NAME = "quorvel-config-flash.ini";
constexpr int32_t FLASH_SELECTION_UNCHANGED_MIN = 100;
constexpr int CART_INFO_VALUES = 3;
constexpr size_t FLASH_CONFIG_TEXT_SIZE = 16;
constexpr const char* SAVE_JOURNAL_FILE_NAME = "quorvel-save-journal.txt";
constexpr size_t SAVE_JOURNAL_LINE_SIZE = 96;

static_assert(sizeof flashCartList == 30, "thirty positions");
static_assert(std::is_same<int32_t, int>::value, "the fields are read as \"%d\" numbers");

// Names that Windows opens as a device, whatever the extension and in any case.
constexpr std::array<const char*, 22> windowsDeviceNames = {{
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
}};

bool is_windows_device_name(const char* name) {
  // Windows matches the part before the first dot, without the spaces at its end.
  size_t length = strcspn(name, ".");
  while (length > 0 && name[length - 1] == ' ') {
    length--;
  }
  return std::any_of(windowsDeviceNames.begin(), windowsDeviceNames.end(),
                     [name, length](const char* device) {
                       if (strlen(device) != length) {
                         return false;
                       }
                       for (size_t i = 0; i < length; i++) {
                         if (toupper(static_cast<unsigned char>(name[i])) != device[i]) {
                           return false;
                         }
                       }
                       return true;
                     });
}

// The name of the title's file; false when there is none that may be opened.
bool cart_info_file_name(char* name, size_t nameSize) {
  const int length =
      snprintf(name, nameSize, "%.*s%s", CART_TITLE_CHARS_MAX, gameTitle, CART_INFO_SUFFIX);
  if (length < 0 || static_cast<size_t>(length) >= nameSize) {
    return false;
  }
  return cart_info_name_allowed(name, os_windows_file_names());
}

// Scans "%d,%d,...," into values; returns how many were converted before the first failure.
int info_scan_comma_list(FILE* file, int* const* values, int count) {
  for (int i = 0; i < count; i++) {
    if (!read_file_int(file, values[i])) {
      return i;
    }
    if (fgetc(file) != ',') {
      return i + 1;
    }
  }
  return count;
}

// "<key><hexadecimal digits>" at at, which then points past them.
bool take_hex_field(const char*& at, const char* key, unsigned long limit, unsigned long* value) {
  const size_t keyLength = strlen(key);
  if (strncmp(at, key, keyLength) != 0) {
    return false;
  }
  char* end = nullptr;
  *value = strtoul(at + keyLength, &end, 16);
  if (end == at + keyLength || *value > limit) {
    return false;
  }
  at = end;
  return true;
}

bool flash_config_path(char* path, size_t pathSize) {
  return profile_file_path(path, pathSize, FLASH_CONFIG_FILE_NAME);
}

}  // namespace

bool cart_info_name_allowed(const char* name, bool windowsNames) {
  if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
      strchr(name, '/') != nullptr) {
    return false;
  }
  if (!windowsNames) {
    return true;
  }
  // A colon names a drive or a stream of another file; a backslash is a separator too.
  if (strpbrk(name, ":\\") != nullptr) {
    return false;
  }
  return !is_windows_device_name(name);
}

void load_cart_ram_info() {
  char name[CART_INFO_NAME_SIZE];
  if (!cart_info_file_name(name, sizeof name)) {
    return;
  }
  FILE* file = os_open_regular_file(name, "r");
  if (file == nullptr) {
    return;
  }
  int* const values[CART_INFO_VALUES] = {&ramSize, &eepromSize, &hasFlashSave};
  if (info_scan_comma_list(file, values, CART_INFO_VALUES) < CART_INFO_VALUES) {
    flush_stdout_before_stderr();
    fprintf(stderr, "Cart RAM info %s is corrupt\n", name);
  }
  fclose(file);
}

void write_cart_ram_info() {
  char name[CART_INFO_NAME_SIZE];
  if (!cart_info_file_name(name, sizeof name)) {
    return;
  }
  // An existing file is what the user or an earlier run settled on; it is never overwritten.
  FILE* file = os_create_new_file(name);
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
  char path[PROFILE_PATH_SIZE];
  if (!flash_config_path(path, sizeof path)) {
    return;
  }
  char text[FLASH_CONFIG_TEXT_SIZE];
  snprintf(text, sizeof text, "%d,", static_cast<int>(value));
  // A failed write (a full disk) leaves the old file as it was.
  os_replace_file(path, text);
}

void read_config_flash() {
  char path[PROFILE_PATH_SIZE];
  FILE* file = nullptr;
  if (flash_config_path(path, sizeof path)) {
    file = os_open_regular_file(path, "r");
  }
  if (file == nullptr) {
    flush_stdout_before_stderr();
    fprintf(stderr, "Flash Config file not found\n");
    return;
  }
  int value = 0;
  if (read_file_int(file, &value)) {
    flashCartType = value;
  } else {
    flush_stdout_before_stderr();
    fprintf(stderr, "Flash Config file is corrupt\n");
  }
  fclose(file);
}

bool save_journal_write(const char* title, uint32_t address, uint8_t oldValue) {
  char path[PROFILE_PATH_SIZE];
  if (!profile_file_path(path, sizeof path, SAVE_JOURNAL_FILE_NAME)) {
    return false;
  }
  char line[SAVE_JOURNAL_LINE_SIZE];
  const int length = snprintf(line, sizeof line, "address=0x%04X old=0x%02X title=%s\n",
                              static_cast<unsigned int>(address), oldValue, title);
  return length > 0 && static_cast<size_t>(length) < sizeof line && os_replace_file(path, line);
}

bool save_journal_read(char* title, size_t titleSize, uint32_t* address, uint8_t* oldValue) {
  char path[PROFILE_PATH_SIZE];
  FILE* file = nullptr;
  if (profile_file_path(path, sizeof path, SAVE_JOURNAL_FILE_NAME)) {
    file = os_open_regular_file(path, "r");
  }
  if (file == nullptr) {
    return false;
  }
  char line[SAVE_JOURNAL_LINE_SIZE] = {};
  const bool got = fgets(line, sizeof line, file) != nullptr;
  fclose(file);
  const char* at = line;
  unsigned long savedAddress = 0;
  unsigned long old = 0;
  constexpr const char* TITLE_KEY = " title=";
  if (!got || !take_hex_field(at, "address=0x", UINT32_MAX, &savedAddress) ||
      !take_hex_field(at, " old=0x", 0xFF, &old) ||
      strncmp(at, TITLE_KEY, strlen(TITLE_KEY)) != 0) {
    return false;
  }
  // The title is the rest of the line, spaces and all.
  at += strlen(TITLE_KEY);
  snprintf(title, titleSize, "%.*s", static_cast<int>(strcspn(at, "\r\n")), at);
  *address = static_cast<uint32_t>(savedAddress);
  *oldValue = static_cast<uint8_t>(old);
  return true;
}

void save_journal_remove() {
  char path[PROFILE_PATH_SIZE];
  if (profile_file_path(path, sizeof path, SAVE_JOURNAL_FILE_NAME)) {
    remove(path);
  }
}
