// The Game Boy cartridge's ROM banks: which mapper each cartridge type has, and the bank register
// writes that show a bank to the device.
#include <algorithm>
#include <array>

#include "setup.h"
#include "table_checks.h"

namespace {

constexpr uint16_t GB_BANK_WINDOW = 0x4000;
constexpr uint16_t GB_BANK_ZERO_WINDOW = 0x0000;

// MBC1's banking mode register: in mode 1 the lower window shows bank (upper bits << 5).
constexpr uint16_t MBC1_MODE_REGISTER = 0x6000;
constexpr uint8_t MBC1_LOW_MASK = 0x1F;

constexpr GbBankRegister NO_REGISTER = {0, 0, 0};

constexpr std::array<GbMapper, 5> mappers = {{
    {GbMapperKind::RomOnly, "ROM only", 2, NO_REGISTER, NO_REGISTER},
    {GbMapperKind::Mbc1, "MBC1", 128, {0x2000, 0, MBC1_LOW_MASK}, {0x4000, 5, 0x03}},
    {GbMapperKind::Mbc2, "MBC2", 16, {0x2100, 0, 0x0F}, NO_REGISTER},
    {GbMapperKind::Mbc3, "MBC3", 128, {0x2000, 0, 0x7F}, NO_REGISTER},
    {GbMapperKind::Mbc5, "MBC5", 512, {0x2000, 0, 0xFF}, {0x3000, 8, 0x01}},
}};

static_assert(table_keys_unique(mappers, [](const GbMapper& mapper) { return mapper.kind; }),
              "one entry per mapper");

void write_register(const GbBankRegister& reg, uint16_t bank) {
  set_bank(reg.address, static_cast<uint8_t>((bank >> reg.shift) & reg.mask));
}

}  // namespace

const GbMapper* gb_rom_mapper(uint16_t type) {
  const GbMapperKind kind = gb_cartridge_mapper(type);
  const auto* mapper = std::find_if(mappers.begin(), mappers.end(),
                                    [kind](const GbMapper& row) { return row.kind == kind; });
  return mapper != mappers.end() ? mapper : nullptr;
}

void gb_banking_begin(GbBanking& banking, const GbMapper& mapper) {
  banking.mapper = &mapper;
  banking.high = -1;
  banking.lowerWindow = false;
}

uint16_t gb_select_rom_bank(GbBanking& banking, uint16_t bank) {
  const GbMapper& mapper = *banking.mapper;
  if (bank == 0 || mapper.low.mask == 0) {
    // Bank 0 sits in the lower window; without a register the upper window is bank 1.
    return bank == 0 ? GB_BANK_ZERO_WINDOW : GB_BANK_WINDOW;
  }
  // The upper bits change once every so many banks: only then are they written.
  if (mapper.high.mask != 0 && banking.high != ((bank >> mapper.high.shift) & mapper.high.mask)) {
    write_register(mapper.high, bank);
    banking.high = (bank >> mapper.high.shift) & mapper.high.mask;
  }
  if (mapper.kind == GbMapperKind::Mbc1 && (bank & MBC1_LOW_MASK) == 0) {
    // MBC1 turns a low value of 0 into 1 in the upper window: banks 0x20, 0x40 and 0x60 are read
    // in the lower window, in mode 1.
    set_bank(MBC1_MODE_REGISTER, 1);
    banking.lowerWindow = true;
    return GB_BANK_ZERO_WINDOW;
  }
  write_register(mapper.low, bank);
  return GB_BANK_WINDOW;
}

void gb_release_rom_bank(GbBanking& banking) {
  if (banking.lowerWindow) {
    set_bank(MBC1_MODE_REGISTER, 0);
    banking.lowerWindow = false;
  }
}
