// The Game Boy Advance save memory: the one table of its sizes, and the save the report found as
// something to read (its kind, size, banks and read stream).
#include <algorithm>
#include <array>

#include "probing_internal.h"
#include "setup.h"
#include "table_checks.h"

namespace {

constexpr uint32_t EEPROM_SETUP_NUMBER = 2;

// 'S' 2 makes the device send 14-bit EEPROM addresses, which a 4 Kbit part, made for 6-bit ones,
// reads from their top: its block n answers at n << 8, and the blocks after it in a stream are
// block n again.
constexpr uint8_t EEPROM_4K_ADDRESS_SHIFT = 14 - 6;

// By ramSize: the report's text, ramEndAddress and ramBanks (0 banks: left as they were).
constexpr std::array<GbaSaveSize, 4> ramSizes = {{
    {0, "None\n", "", 0, 0, 0},
    {1, "256Kbit\n", "32 KB", 0x8000, 1, 0},
    {2, "512Kbit\n", "64 KB", 0x10000, 1, 0},
    {3, "1Mbit\n", "128 KB", 0x10000, 2, 0},
}};

// By eepromSize: the report's text and eepromEndAddress.
constexpr std::array<GbaSaveSize, 3> eepromSizes = {{
    {0, "None\n", "", 0, 0, 0},
    {1, "4Kbit\n", "4 Kbit", 0x200, 1, EEPROM_4K_ADDRESS_SHIFT},
    {2, "64Kbit\n", "64 Kbit", 0x2000, 1, 0},
}};

constexpr auto sizeCode = [](const GbaSaveSize& size) { return size.code; };
static_assert(table_keys_unique(ramSizes, sizeCode), "one SRAM/Flash size per code");
static_assert(table_keys_unique(eepromSizes, sizeCode), "one EEPROM size per code");
static_assert(ramSizes[0].code == 0 && eepromSizes[0].code == 0, "code 0 first: no save memory");

template <size_t N>
const GbaSaveSize* find_size(const std::array<GbaSaveSize, N>& sizes, int32_t code) {
  const auto* size = std::find_if(sizes.begin(), sizes.end(),
                                  [code](const GbaSaveSize& entry) { return entry.code == code; });
  return size != sizes.end() ? size : nullptr;
}

struct SaveKindName {
  GbaSaveKind kind;
  const char* name;
  const char* id;
};

constexpr std::array<SaveKindName, 5> kindNames = {{
    {GbaSaveKind::None, "none", "none"},
    {GbaSaveKind::Sram, "SRAM", "sram"},
    {GbaSaveKind::Flash, "Flash", "flash"},
    {GbaSaveKind::SramOrFlash, "SRAM/Flash", "sram_or_flash"},
    {GbaSaveKind::Eeprom, "EEPROM", "eeprom"},
}};
static_assert(table_keys_unique(kindNames, [](const SaveKindName& row) { return row.kind; }),
              "one name per save kind");

// The write test tells SRAM from Flash (hasFlashSave 1 or 2 and up). Without it (the mirror
// test, a title that is not probed, an info file that says 0) only the size can tell: 256 Kbit
// that mirrors is SRAM (no Flash save is that small), 1 Mbit is Flash (only Flash is banked),
// 512 Kbit is either.
GbaSaveKind sram_or_flash(int32_t code) {
  if (hasFlashSave == 1) {
    return GbaSaveKind::Sram;
  }
  if (hasFlashSave >= 2) {
    return GbaSaveKind::Flash;
  }
  if (code == 1) {
    return GbaSaveKind::Sram;
  }
  return code == 3 ? GbaSaveKind::Flash : GbaSaveKind::SramOrFlash;
}

}  // namespace

const GbaSaveSize* gba_ram_size(int32_t code) {
  return find_size(ramSizes, code);
}

const GbaSaveSize* gba_eeprom_size(int32_t code) {
  return find_size(eepromSizes, code);
}

GbaSave gba_found_save() {
  GbaSave save = {GbaSaveKind::None, "", "", "", 0, 0, 'm', GBA_BLOCK_SIZE, 0};
  const GbaSaveSize* size = nullptr;
  if (eepromSize != 0 && (size = gba_eeprom_size(eepromSize)) != nullptr) {
    save.kind = GbaSaveKind::Eeprom;
    save.readLetter = 'e';
    save.blockSize = GBA_EEPROM_STEP_SIZE;
  } else if (ramSize != 0 && (size = gba_ram_size(ramSize)) != nullptr) {
    save.kind = sram_or_flash(ramSize);
  }
  if (size != nullptr) {
    save.sizeText = size->sizeText;
    save.bytes = size->bankBytes * size->banks;
    save.banks = size->banks;
    save.addressShift = size->addressShift;
  }
  const auto* names =
      std::find_if(kindNames.begin(), kindNames.end(),
                   [&save](const SaveKindName& row) { return row.kind == save.kind; });
  save.name = names->name;
  save.id = names->id;
  return save;
}

void gba_save_stream_setup(const GbaSave& save) {
  if (save.kind == GbaSaveKind::Eeprom) {
    set_number(EEPROM_SETUP_NUMBER, 'S');
  }
}

void gba_select_save_bank(const GbaSave& save, uint8_t bank) {
  if (save.banks > 1 && bank > 0) {
    set_number(bank, 'k');
  }
}

void gba_save_reads_done(const GbaSave& save) {
  if (save.banks > 1) {
    set_number(0, 'k');
  }
}
