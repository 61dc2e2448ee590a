// Game Boy ROM cartridge model: the ROM file's bytes on the Game Boy bus, with the bank registers
// of the mapper that the header's cartridge type names, as the published mapper behaviour has
// them: MBC1 (5 low bits at 0x2000-0x3FFF, 0 taken as 1; 2 upper bits at 0x4000-0x5FFF; the
// mode at 0x6000-0x7FFF), MBC2 (4 bits, the register chosen by address bit 8 below 0x4000; 0 as
// 1), MBC3 (7 bits at 0x2000-0x3FFF; 0 as 1), MBC5 (8 low bits at 0x2000-0x2FFF, the ninth at
// 0x3000-0x3FFF; bank 0 allowed). No cartridge RAM.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "carts.h"

namespace emu {
namespace {

constexpr uint16_t kBankSize = 0x4000;
constexpr uint16_t kRomEnd = 0x8000;
constexpr uint16_t kTypeOffset = 0x147;

enum class Mapper { None, Mbc1, Mbc2, Mbc3, Mbc5 };

Mapper mapperOf(uint8_t type) {
    if (type >= 0x01 && type <= 0x03) {
        return Mapper::Mbc1;
    }
    if (type == 0x05 || type == 0x06) {
        return Mapper::Mbc2;
    }
    if (type >= 0x0F && type <= 0x13) {
        return Mapper::Mbc3;
    }
    if (type >= 0x19 && type <= 0x1E) {
        return Mapper::Mbc5;
    }
    return Mapper::None;
}

class GbRomCart final : public Cartridge {
public:
    explicit GbRomCart(RomBytes rom)
        : rom_(std::move(rom)),
          mapper_(rom_->size() > kTypeOffset ? mapperOf((*rom_)[kTypeOffset]) : Mapper::None) {}

    [[nodiscard]] uint8_t mode() const override { return 1; }

    void power(bool on, uint64_t /*nowUs*/) override {
        if (on) {
            lowBits_ = 1;
            highBits_ = 0;
            mbc1Mode_ = 0;
        }
    }

    uint8_t gbRead(uint16_t address, uint64_t /*nowUs*/) override {
        if (address >= kRomEnd) {
            return 0xFF;  // no cartridge RAM modelled
        }
        const bool upper = address >= kBankSize;
        // A bank past the ROM's end meets address lines the ROM does not have: it mirrors.
        const uint32_t banks = std::max<uint32_t>(
            1, static_cast<uint32_t>((rom_->size() + kBankSize - 1) / kBankSize));
        const uint32_t bank = (upper ? currentBank() : lowerBank()) % banks;
        const uint32_t offset = bank * uint32_t{kBankSize} + (address % kBankSize);
        return offset < rom_->size() ? (*rom_)[offset] : 0xFF;
    }

    void gbBank(uint16_t address, uint8_t bank, uint64_t /*nowUs*/) override {
        switch (mapper_) {
        case Mapper::None:
            break;
        case Mapper::Mbc1:
            if (address >= 0x2000 && address < 0x4000) {
                lowBits_ = bank & 0x1F;
            } else if (address >= 0x4000 && address < 0x6000) {
                highBits_ = bank & 0x03;
            } else if (address >= 0x6000 && address < 0x8000) {
                mbc1Mode_ = bank & 0x01;
            }
            break;
        case Mapper::Mbc2:
            // The register is selected by address bit 8 within the lower 16 KB.
            if (address < 0x4000 && (address & 0x0100) != 0) {
                lowBits_ = bank & 0x0F;
            }
            break;
        case Mapper::Mbc3:
            if (address >= 0x2000 && address < 0x4000) {
                lowBits_ = bank & 0x7F;
            }
            break;
        case Mapper::Mbc5:
            if (address >= 0x2000 && address < 0x3000) {
                lowBits_ = bank;
            } else if (address >= 0x3000 && address < 0x4000) {
                highBits_ = bank & 0x01;
            }
            break;
        }
    }

private:
    // What 0x0000-0x3FFF shows: bank 0, or on MBC1 in mode 1 the bank of the upper bits (the
    // only way to banks 0x20, 0x40 and 0x60, which 0x4000 shows as 0x21, 0x41 and 0x61).
    [[nodiscard]] uint32_t lowerBank() const {
        return mapper_ == Mapper::Mbc1 && mbc1Mode_ != 0 ? uint32_t{highBits_} << 5 : 0;
    }

    // What 0x4000-0x7FFF shows.
    [[nodiscard]] uint32_t currentBank() const {
        switch (mapper_) {
        case Mapper::None:
            return 1;
        case Mapper::Mbc1: {
            const uint32_t low = lowBits_ == 0 ? 1 : lowBits_;
            return (uint32_t{highBits_} << 5) | low;
        }
        case Mapper::Mbc2:
        case Mapper::Mbc3:
            return lowBits_ == 0 ? 1 : lowBits_;
        case Mapper::Mbc5:
            return (uint32_t{highBits_} << 8) | lowBits_;
        }
        return 1;
    }

    RomBytes rom_;
    Mapper mapper_;
    uint8_t lowBits_ = 1;
    uint8_t highBits_ = 0;
    uint8_t mbc1Mode_ = 0;  // 0x6000-0x7FFF: 1 lets the upper bits bank 0x0000-0x3FFF too
};

}  // namespace

std::unique_ptr<Cartridge> makeGbRomCart(const std::string& romPath, std::string& error) {
    std::vector<uint8_t> rom;
    if (!readRomFile(romPath, kGbRom, rom, error)) return nullptr;
    return makeGbRomCart(std::make_shared<const std::vector<uint8_t>>(std::move(rom)));
}

std::unique_ptr<Cartridge> makeGbRomCart(RomBytes rom) {
    return std::make_unique<GbRomCart>(std::move(rom));
}

}  // namespace emu
