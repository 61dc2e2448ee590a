// Game Boy Advance cartridge model: the ROM file's bytes on the word-addressed bus, and one save
// memory (none, EEPROM, SRAM or Flash) with made-up but fixed contents, or those of a save file.
//
// What detection relies on, modelled as real parts behave:
// - ROM reads past the end of the image show open bus: a cart drives nothing there, and the bus
//   keeps the low 16 bits of the address the console put on it (--gba-beyond: a mirror, zero or
//   0xFF instead);
// - EEPROM addresses go out most significant bit first, so a 4 Kbit part read with 64 Kbit
//   addressing ("S2") takes the top six of the fourteen address bits as its block number: every
//   block below 256 reads as its block 0;
// - a 256 Kbit SRAM ignores address bit 15, so the second 32 KB mirrors the first;
// - SRAM takes 'o' byte writes; Flash and EEPROM ignore them (a plain write is no command to
//   them), though the device acknowledges each;
// - Flash answers 'i' with its ID and keeps showing the ID at every
//   address until the exit sequence of text commands (or a power cycle);
// - a 512 Kbit Flash ignores the bank register;
// - on the Game Boy bus the cart shows the bytes of its own bus from 0 (its ROM's, then what
//   lies past it): data, never an erased chip. The Game Boy flash commands reach no chip of its
//   own, so nothing there erases or programs.
// A slot without save memory reads 0x00 from the save bus and 0xFF from the EEPROM bus.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "carts.h"
#include "contents_file.h"

namespace emu {
namespace {

enum class SaveKind { None, Eeprom4k, Eeprom64k, Sram256k, Sram512k, Flash64k, Flash128k };

// The members are read through the lookup's lambda and iterator, which cppcheck does not follow.
struct SaveKindName {
    const char* name;      // cppcheck-suppress unusedStructMember
    SaveKind kind;         // cppcheck-suppress unusedStructMember
    uint32_t bytes;        // cppcheck-suppress unusedStructMember
    uint8_t defaultMaker;  // cppcheck-suppress unusedStructMember
};

constexpr std::array<SaveKindName, 7> kSaveKinds = {{
    {"none", SaveKind::None, 0, 0},
    {"eeprom4k", SaveKind::Eeprom4k, 512, 0},
    {"eeprom64k", SaveKind::Eeprom64k, 8192, 0},
    {"sram256k", SaveKind::Sram256k, 0x8000, 0},
    {"sram512k", SaveKind::Sram512k, 0x10000, 0},
    {"flash64k", SaveKind::Flash64k, 0x10000, 0xBF},
    {"flash128k", SaveKind::Flash128k, 0x20000, 0xC2},
}};

// Device codes shown after the manufacturer code in ID mode; cosmetic, nothing checks them.
uint8_t flashDeviceCode(SaveKind kind) {
    return kind == SaveKind::Flash128k ? 0x09 : 0xD4;
}

const std::vector<std::string> kIdExitSplitBus = {"M0",     "OC0xFF", "HC0xF0", "LD0x40",
                                                  "LE0x04", "HD0x40", "HE0x04"};
const std::vector<std::string> kIdExitOther = {"M0", "OC0xFF", "HC0xF0", "LD0x90", "HD0x90"};

constexpr uint32_t kEepromBlock = 8;
// 'S' with 2 selects 14-bit EEPROM addresses; a 4 Kbit part decodes only 6.
constexpr uint32_t kEepromWideAddressing = 2;
constexpr uint32_t kEepromWideBits = 14;
constexpr uint32_t kEepromSmallBits = 6;

// Fixed pseudo-random contents: few zero bytes, no repeats to mistake for mirroring.
std::vector<uint8_t> makeContents(uint32_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    uint32_t x = seed;
    for (auto& byte : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<uint8_t>(x >> 24);
    }
    return data;
}

class GbaCart final : public Cartridge {
public:
    GbaCart(RomBytes rom, const SaveKindName& kind, uint8_t maker, std::string saveFile,
            GbaBeyond beyond)
        : rom_(std::move(rom)),
          beyond_(beyond),
          mirrorSpan_(mirrorSpan(rom_->size())),
          kind_(kind.kind),
          save_(makeContents(kind.bytes, 0x9E3779B9U ^ kind.bytes)),
          maker_(maker),
          saveFile_(std::move(saveFile)),
          saveSize_(std::string("a ") + kind.name + " save") {}

    // The save's contents from its file, if it has one.
    bool load(std::string& error) { return loadContents(file(), save_, error); }

    bool persist(std::string& error) override {
        if (!unsaved()) return true;
        if (!saveContents(file(), save_, error)) return false;
        dirty_ = false;
        return true;
    }
    [[nodiscard]] bool unsaved() const override { return dirty_ && !saveFile_.empty(); }

    [[nodiscard]] uint8_t mode() const override { return 2; }

    void power(bool on, uint64_t /*nowUs*/) override {
        if (on) {
            idMode_ = false;
            bank_ = 0;
            texts_.clear();
        }
    }

    uint16_t gbaRead(uint32_t wordAddress, uint64_t /*nowUs*/) override {
        const uint64_t offset = uint64_t{wordAddress} * 2;
        // What the bus shows past the ROM is worked out only for a word that reaches past it.
        const uint16_t beyond = offset + 1 < rom_->size() ? 0 : beyondWord(wordAddress);
        const auto byte = [&](uint64_t at, unsigned shift) {
            return at < rom_->size() ? (*rom_)[at] : static_cast<uint8_t>(beyond >> shift);
        };
        return static_cast<uint16_t>(byte(offset, 0) | (byte(offset + 1, 8) << 8));
    }

    uint8_t gbRead(uint16_t address, uint64_t nowUs) override {
        const uint16_t word = gbaRead(address >> 1U, nowUs);
        return static_cast<uint8_t>((address & 1U) != 0 ? word >> 8U : word);
    }

    uint8_t saveRead(uint32_t address, uint64_t /*nowUs*/) override {
        switch (kind_) {
        case SaveKind::None:
        case SaveKind::Eeprom4k:
        case SaveKind::Eeprom64k:
            return 0x00;  // nothing on the save bus
        case SaveKind::Sram256k:
            return save_[address & 0x7FFF];
        case SaveKind::Sram512k:
            return save_[address & 0xFFFF];
        case SaveKind::Flash64k:
        case SaveKind::Flash128k:
            if (idMode_) {
                return (address & 1) != 0 ? flashDeviceCode(kind_) : maker_;
            }
            return save_[(uint32_t{bank_} << 16) | (address & 0xFFFF)];
        }
        return 0x00;
    }

    void saveWrite(uint32_t address, uint8_t data, uint64_t /*nowUs*/) override {
        // Flash takes data only through its command cycles, which a plain write is not.
        if (kind_ != SaveKind::Sram256k && kind_ != SaveKind::Sram512k) return;
        uint8_t& cell = save_[address & (kind_ == SaveKind::Sram256k ? 0x7FFF : 0xFFFF)];
        dirty_ = dirty_ || cell != data;
        cell = data;
    }

    void saveBank(uint32_t bank, uint64_t /*nowUs*/) override {
        if (kind_ == SaveKind::Flash128k) {
            bank_ = static_cast<uint8_t>(bank & 1);
        }
    }

    void eepromSetup(uint32_t kind, uint64_t /*nowUs*/) override {
        wideAddressing_ = kind == kEepromWideAddressing;
    }

    std::array<uint8_t, 8> eepromRead(uint32_t block, uint64_t /*nowUs*/) override {
        std::array<uint8_t, 8> out{};
        if (kind_ != SaveKind::Eeprom4k && kind_ != SaveKind::Eeprom64k) {
            out.fill(0xFF);
            return out;
        }
        const uint32_t blocks = static_cast<uint32_t>(save_.size()) / kEepromBlock;
        uint32_t index = block % blocks;
        if (kind_ == SaveKind::Eeprom4k && wideAddressing_) {
            index = (block >> (kEepromWideBits - kEepromSmallBits)) % blocks;
        }
        const uint32_t first = index * kEepromBlock;
        for (uint32_t i = 0; i < kEepromBlock; i++) {
            out[i] = save_[first + i];
        }
        return out;
    }

    std::array<uint8_t, 2> flashSaveId(uint64_t /*nowUs*/) override {
        if (kind_ != SaveKind::Flash64k && kind_ != SaveKind::Flash128k) {
            // SRAM and the rest do not know the ID command: the bus shows the stored byte.
            return {saveRead(0, 0), saveRead(1, 0)};
        }
        idMode_ = true;
        texts_.clear();
        return {maker_, flashDeviceCode(kind_)};
    }

    void textCommand(const std::string& text, uint64_t /*nowUs*/) override {
        if (!idMode_) {
            return;
        }
        if (text == "G" && texts_.empty()) {
            return;  // the sequence may start with 'G'; it selects nothing on this bus
        }
        if (text != "M1") {
            texts_.push_back(text);
            return;
        }
        if (texts_ == kIdExitSplitBus || texts_ == kIdExitOther) {
            idMode_ = false;
        }
        texts_.clear();
    }

private:
    [[nodiscard]] ContentsFile file() const {
        return ContentsFile{saveFile_, "save file", saveSize_.c_str(), true};
    }

    // The smallest power of two that holds size bytes: a ROM chip's address lines.
    static uint64_t mirrorSpan(uint64_t size) {
        uint64_t span = 2;
        while (span < size) span *= 2;
        return span;
    }

    // What the bus shows at a word past the ROM.
    [[nodiscard]] uint16_t beyondWord(uint32_t wordAddress) const {
        switch (beyond_) {
        case GbaBeyond::OpenBus:
            return static_cast<uint16_t>(wordAddress & 0xFFFF);
        case GbaBeyond::Mirror: {
            const uint64_t offset = uint64_t{wordAddress} * 2 % mirrorSpan_;
            const auto byte = [this](uint64_t at) -> uint16_t {
                return at < rom_->size() ? (*rom_)[at] : 0x00;
            };
            return static_cast<uint16_t>(byte(offset) | (byte(offset + 1) << 8));
        }
        case GbaBeyond::Zero:
            return 0x0000;
        case GbaBeyond::Ff:
            return 0xFFFF;
        }
        return 0x0000;
    }

    RomBytes rom_;
    GbaBeyond beyond_;
    uint64_t mirrorSpan_;
    SaveKind kind_;
    std::vector<uint8_t> save_;
    uint8_t maker_;
    bool idMode_ = false;
    uint8_t bank_ = 0;
    bool wideAddressing_ = false;  // the device's EEPROM addressing, kept across power cycles
    std::vector<std::string> texts_;
    std::string saveFile_;
    std::string saveSize_;  // what the save file must hold, in messages
    bool dirty_ = false;    // the save changed since its file was written
};

bool parseMaker(const std::string& text, uint8_t& maker) {
    if (text.empty() || text.size() > 2) {
        return false;
    }
    unsigned value = 0;
    for (char c : text) {
        value <<= 4;
        if (c >= '0' && c <= '9') {
            value |= static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value |= static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            value |= static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
    }
    maker = static_cast<uint8_t>(value);
    return true;
}

}  // namespace

std::unique_ptr<Cartridge> makeGbaCart(const std::string& romPath, const std::string& saveOption,
                                       std::string& error, GbaBeyond beyond) {
    std::vector<uint8_t> rom;
    if (!readRomFile(romPath, kGbaRom, rom, error)) return nullptr;
    return makeGbaCart(std::make_shared<const std::vector<uint8_t>>(std::move(rom)), saveOption,
                       error, {}, beyond);
}

std::unique_ptr<Cartridge> makeGbaCart(RomBytes rom, const std::string& saveOption,
                                       std::string& error, const std::string& saveFile,
                                       GbaBeyond beyond) {
    const std::string option = saveOption.empty() ? "none" : saveOption;
    const size_t colon = option.find(':');
    const std::string kindName = option.substr(0, colon);
    const auto* found =
        std::find_if(kSaveKinds.begin(), kSaveKinds.end(),
                     [&kindName](const SaveKindName& entry) { return kindName == entry.name; });
    if (found == kSaveKinds.end()) {
        error = "unknown save memory '" + kindName +
                "' (none, eeprom4k, eeprom64k, sram256k, sram512k, flash64k, flash128k)";
        return nullptr;
    }
    uint8_t maker = found->defaultMaker;
    if (colon != std::string::npos) {
        const bool isFlash =
            found->kind == SaveKind::Flash64k || found->kind == SaveKind::Flash128k;
        if (!isFlash || !parseMaker(option.substr(colon + 1), maker)) {
            error = "bad save memory '" + option +
                    "': only flash64k and flash128k take :MANUFACTURER, two hex digits";
            return nullptr;
        }
    }
    if (!saveFile.empty() && found->kind == SaveKind::None) {
        error = "a save file needs a save memory (--save)";
        return nullptr;
    }
    auto cart = std::make_unique<GbaCart>(std::move(rom), *found, maker, saveFile, beyond);
    if (!cart->load(error)) return nullptr;
    return cart;
}

}  // namespace emu
