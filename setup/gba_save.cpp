// The Game Boy Advance save memory the report found, as something to read: its kind, size, banks
// and read stream.
#include <algorithm>
#include <array>

#include "setup.h"
#include "table_checks.h"

namespace {

constexpr int GBA_BLOCK_SIZE = 64;
constexpr int GBA_EEPROM_STEP_SIZE = 8;
constexpr uint32_t EEPROM_SETUP_NUMBER = 2;

// 'S' 2 makes the device send 14-bit EEPROM addresses, which a 4 Kbit part, made for 6-bit ones,
// reads from their top: its block n answers at n << 8, and the blocks after it in a stream are
// block n again.
constexpr uint8_t EEPROM_4K_ADDRESS_SHIFT = 14 - 6;

struct SaveRow {
  int32_t code;  // eepromSize for EEPROM, ramSize for SRAM and Flash
  const char* sizeText;
  uint32_t bytes;
  uint8_t banks;
  uint8_t addressShift;
};

constexpr std::array<SaveRow, 2> eepromRows = {{
    {1, "4 Kbit", 0x200, 1, EEPROM_4K_ADDRESS_SHIFT},
    {2, "64 Kbit", 0x2000, 1, 0},
}};

constexpr std::array<SaveRow, 3> ramRows = {{
    {1, "32 KB", 0x8000, 1, 0},
    {2, "64 KB", 0x10000, 1, 0},
    {3, "128 KB", 0x20000, 2, 0},
}};

constexpr auto rowCode = [](const SaveRow& row) { return row.code; };
static_assert(table_keys_unique(eepromRows, rowCode), "one EEPROM size per code");
static_assert(table_keys_unique(ramRows, rowCode), "one SRAM/Flash size per code");

template <size_t N>
const SaveRow* find_row(const std::array<SaveRow, N>& rows, int32_t code) {
  const auto* row = std::find_if(rows.begin(), rows.end(),
                                 [code](const SaveRow& entry) { return entry.code == code; });
  return row != rows.end() ? row : nullptr;
}

// The write test tells SRAM from Flash; without it (the mirror test, a title that is not probed,
// an info file) 256 Kbit is SRAM and anything larger Flash.
bool is_flash(int32_t code) {
  if (hasFlashSave == 1) {
    return false;
  }
  return hasFlashSave >= 2 || code >= 2;
}

}  // namespace

GbaSave gba_found_save() {
  if (const SaveRow* row = find_row(eepromRows, eepromSize)) {
    return {GbaSaveKind::Eeprom, "EEPROM", row->sizeText,        row->bytes,
            row->banks,          'e',      GBA_EEPROM_STEP_SIZE, row->addressShift};
  }
  if (const SaveRow* row = find_row(ramRows, ramSize)) {
    const bool flash = is_flash(ramSize);
    return {flash ? GbaSaveKind::Flash : GbaSaveKind::Sram,
            flash ? "Flash" : "SRAM",
            row->sizeText,
            row->bytes,
            row->banks,
            'm',
            GBA_BLOCK_SIZE,
            row->addressShift};
  }
  return {GbaSaveKind::None, "none", "", 0, 0, 'm', GBA_BLOCK_SIZE, 0};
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
