// The cartridges the emulated device can hold, and how to make them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cartridge.h"

namespace emu {

// The Ostrel flash cart: one JEDEC flash chip of 32 KB on the Game Boy bus, at 0x0000-0x7FFF,
// unlock cycles 0xAA to 0x5555 and 0x55 to 0x2AAA.
struct OstrelOptions {
    std::string cartFile;           // empty: contents in memory only
    uint8_t manufacturerId = 0xBF;  // shown at even addresses in ID mode
    uint8_t deviceId = 0xB5;        // shown at odd addresses in ID mode
    bool ignoreIdEntry = false;     // fault: 0x90 leaves the chip in read mode
    enum class Unstable { None, All, Tail } unstable = Unstable::None;  // fault: address 0 block
    uint64_t chipEraseUs = 0;    // device time the chip erase takes
    uint64_t sectorEraseUs = 0;  // device time a 4 KB sector erase takes
    uint32_t erasePolls = 0;     // the erase ends on this read of its first address (0, 1: first)
    // Fault: at each address, the mask's bits stay 1 whatever is programmed (an erase still works).
    std::vector<std::pair<uint16_t, uint8_t>> stuckBits;
    // Fault: at each address, a cell that does not erase: it holds the value from the start (in
    // a chip without a cart file) and after every erase; programming still clears its bits.
    std::vector<std::pair<uint16_t, uint8_t>> stuckBytes;
};

// What a Game Boy Advance cart's bus shows past the end of its ROM.
enum class GbaBeyond {
    OpenBus,  // each 16-bit word is the low 16 bits of its own word address, as real carts answer
    Mirror,   // the ROM again, every power of two at least its size
    Zero,     // 0x0000
    Ff,       // 0xFFFF
};

// What each cartridge kind's ROM file is called in messages, and the largest it may be.
struct RomKind {
    const char* what;
    size_t maxBytes;
};
constexpr RomKind kGbRom{"Game Boy ROM", size_t{8} * 1024 * 1024};
constexpr RomKind kGbaRom{"Game Boy Advance ROM", size_t{32} * 1024 * 1024};

// Reads a ROM file for a cartridge model: a regular, non-empty file of at most kind.maxBytes.
// False with a message naming kind.what otherwise.
bool readRomFile(const std::string& path, const RomKind& kind, std::vector<uint8_t>& rom,
                 std::string& error);

// A ROM's bytes, read once and shared by every cartridge made from them.
using RomBytes = std::shared_ptr<const std::vector<uint8_t>>;

// Each factory returns nullptr and says why in error when the cartridge cannot be made.
std::unique_ptr<Cartridge> makeOstrelCart(const OstrelOptions& options, std::string& error);

// A Game Boy cartridge with the ROM file's contents, banked by its header's mapper. From bytes
// already read it cannot fail.
std::unique_ptr<Cartridge> makeGbRomCart(const std::string& romPath, std::string& error);
std::unique_ptr<Cartridge> makeGbRomCart(RomBytes rom);

// A Game Boy Advance cartridge with the ROM file's contents, beyond them what beyond says, and
// the save memory saveOption
// names: KIND[:MANUFACTURER], e.g. none, eeprom4k, eeprom64k, sram256k, sram512k, flash64k:BF,
// flash128k:1F (manufacturer code in hex); empty is none. With saveFile, the save's contents
// live in that file: it must hold exactly the save's size (the second 64 KB of a 1 Mbit Flash
// after the first), is created with the made-up contents when missing, and follows every write.
std::unique_ptr<Cartridge> makeGbaCart(const std::string& romPath, const std::string& saveOption,
                                       std::string& error, GbaBeyond beyond = GbaBeyond::OpenBus);
std::unique_ptr<Cartridge> makeGbaCart(RomBytes rom, const std::string& saveOption,
                                       std::string& error, const std::string& saveFile = {},
                                       GbaBeyond beyond = GbaBeyond::OpenBus);

}  // namespace emu
