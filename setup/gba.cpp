// Game Boy Advance probing: ROM size and the header report; the save probes are their own source.
// Sizes are found by sampling and counting bytes, never by trusting the header.
#include <cstring>

#include "probing_internal.h"
#include "setup.h"

namespace {

// ROM size: one probe at the end of every 128 KB block, a window of 32 probes per 4 MB.
constexpr uint32_t ROM_FIRST_PROBE = 0x1FFC0;
constexpr uint32_t ROM_PROBE_STRIDE = 0x20000;
constexpr uint32_t ROM_PROBES = 512;
constexpr uint32_t ROM_WINDOW_PROBES = 32;
constexpr uint32_t ROM_LAST_WINDOW_END = 255;
constexpr uint8_t ROM_EMPTY_WINDOW = 30;
constexpr int ROM_WINDOW_MBYTE = 4;
constexpr uint32_t DOT_EVERY_PROBES = 10;

constexpr uint32_t GBA_HEADER_END = 0xBF;
constexpr size_t GBA_HEADER_IMAGE_SIZE = GBA_HEADER_BYTES;
constexpr size_t GBA_LOGO_OFFSET = 0x04;

static_assert(GBA_LOGO_OFFSET + sizeof nintendoLogoGBA == GBA_TITLE_OFFSET,
              "logo ends where the title starts");
static_assert(GBA_HEADER_IMAGE_SIZE % GBA_BLOCK_SIZE == 0 && GBA_HEADER_IMAGE_SIZE > GBA_HEADER_END,
              "the header image takes whole blocks up to the end address");
static_assert(GBA_TITLE_OFFSET + GBA_TITLE_LENGTH <= GBA_HEADER_IMAGE_SIZE,
              "the title lies in the image");
static_assert(GBA_HEADER_IMAGE_SIZE <= CART_HEADER_MAX, "the kept header holds the image");

}  // namespace

// Dots and partial lines are shown at once: the probing takes a while, and a message on standard
// error must not overtake them.
void gba_print_now(const char* text) {
  printf("%s", text);
  fflush(stdout);
}

// The block reads give false when the block came short: the probe then stops at once, for a
// silent device would cost the idle polls again on every block left.

// One block alone into readBuffer.
bool gba_read_one_block(uint32_t address, char letter) {
  const ReadStreamRequest stream{address, letter, GBA_BLOCK_SIZE, 1, readBuffer};
  return com_read_stream_or_stop(stream) == LinkStatus::Ok;
}

uint16_t gba_count_zero_bytes(const uint8_t* data, int length) {
  uint16_t count = 0;
  for (int i = 0; i < length; i++) {
    if (data[i] == 0x00) {
      count++;
    }
  }
  return count;
}

namespace {

const char* gba_save_label() {
  if (hasFlashSave >= 2) {
    return "Flash size: ";
  }
  if (hasFlashSave == 1) {
    return "SRAM size: ";
  }
  return "SRAM/Flash size: ";
}

// The ROM's size in MB, as far as the probes got; Short when one came short.
LinkStatus gba_probe_rom_size(int& total) {
  total = 0;
  uint8_t emptyProbes = 0;
  for (uint32_t k = 0; k < ROM_PROBES; k++) {
    if (!gba_read_rom_block(ROM_FIRST_PROBE + k * ROM_PROBE_STRIDE)) {
      return LinkStatus::Short;
    }
    if (gba_count_zero_bytes(readBuffer, GBA_BLOCK_SIZE) == GBA_BLOCK_SIZE) {
      emptyProbes++;
    }
    if (k % ROM_WINDOW_PROBES == ROM_WINDOW_PROBES - 1 && k <= ROM_LAST_WINDOW_END) {
      if (emptyProbes >= ROM_EMPTY_WINDOW) {
        return LinkStatus::Ok;
      }
      total += ROM_WINDOW_MBYTE;
      emptyProbes = 0;
    }
    if (k % DOT_EVERY_PROBES == 0) {
      gba_print_now(".");
    }
  }
  return LinkStatus::Ok;
}

// The probes of read_gba_header after the header: ROM size, EEPROM, SRAM or Flash. Short at the
// first that came short (or after the ROM size when the journal's byte came short).
LinkStatus gba_probe_sizes(LinkStatus journal) {
  gba_print_now("Calculating ROM size");
  int romMbyte = 0;
  if (gba_probe_rom_size(romMbyte) != LinkStatus::Ok || journal != LinkStatus::Ok) {
    return LinkStatus::Short;
  }
  romSize = static_cast<uint8_t>(romMbyte);

  gba_print_now("\nChecking for EEPROM");
  uint8_t eepromCode = 0;
  if (gba_probe_eeprom(eepromCode) != LinkStatus::Ok) {
    return LinkStatus::Short;
  }
  eepromSize = eepromCode;

  if (eepromSize != 0) {
    ramSize = 0;
    return LinkStatus::Ok;
  }
  gba_print_now("\nCalculating SRAM/Flash size");
  uint8_t saveCode = 0;
  if (gba_probe_sram_flash(saveCode) != LinkStatus::Ok) {
    return LinkStatus::Short;
  }
  ramSize = saveCode;
  return LinkStatus::Ok;
}

}  // namespace

// The ROM is addressed in 16-bit words.
bool gba_read_rom_block(uint32_t byteOffset) {
  return gba_read_one_block(byteOffset / 2, 'r');
}

int gba_check_rom_size() {
  int total = 0;
  gba_probe_rom_size(total);
  return total;
}

LinkStatus read_gba_header_status() {
  // Each phase that came short ends the report: nothing is printed from stale data.
  uint8_t image[GBA_HEADER_IMAGE_SIZE] = {};
  cartHeaderSize = 0;
  if (!probe_read_header_image('r', GBA_HEADER_END, image)) {
    return LinkStatus::Short;
  }
  gba_take_header(image);
  printf("Game title: %s\n", gameTitle);
  const LinkStatus journal = gba_restore_journal();

  printf("Logo check: ");
  printf("%s", gba_header_logo_ok() ? "OK\n" : "Failed\n");

  if (gba_probe_sizes(journal) != LinkStatus::Ok) {
    return LinkStatus::Short;
  }

  load_cart_ram_info();

  printf("\nROM size: %iMByte\n", static_cast<int>(romSize));
  romEndAddr = static_cast<uint32_t>(romSize) << 20;

  printf("%s", gba_save_label());
  if (const GbaSaveSize* size = gba_ram_size(ramSize)) {
    ramEndAddress = size->bankBytes;
    if (size->banks != 0) {
      ramBanks = size->banks;
    }
    printf("%s", size->text);
  }

  printf("EEPROM: ");
  if (const GbaSaveSize* size = gba_eeprom_size(eepromSize)) {
    eepromEndAddress = static_cast<uint16_t>(size->bankBytes);
    printf("%s", size->text);
  }
  return LinkStatus::Ok;
}

void read_gba_header() {
  read_gba_header_status();
}

void gba_take_header(const uint8_t* image) {
  memcpy(cartHeader, image, GBA_HEADER_IMAGE_SIZE);
  cartHeaderSize = GBA_HEADER_IMAGE_SIZE;
  gb_take_title(&image[GBA_TITLE_OFFSET], GBA_TITLE_LENGTH);
}

bool gba_header_logo_ok() {
  return cartHeaderSize >= GBA_HEADER_IMAGE_SIZE &&
         memcmp(&cartHeader[GBA_LOGO_OFFSET], nintendoLogoGBA, sizeof nintendoLogoGBA) == 0;
}

LinkStatus gba_read_gametitle_status() {
  uint8_t image[GBA_HEADER_IMAGE_SIZE] = {};
  if (!probe_read_header_image('r', GBA_HEADER_END, image)) {
    return LinkStatus::Short;
  }
  gb_take_title(&image[GBA_TITLE_OFFSET], GBA_TITLE_LENGTH);
  return LinkStatus::Ok;
}

void gba_read_gametitle() {
  gba_read_gametitle_status();
}
