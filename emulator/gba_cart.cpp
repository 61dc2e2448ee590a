// Game Boy Advance cartridge model: ROM and save memory.
#include "carts.h"

namespace emu {

std::unique_ptr<Cartridge> makeGbaCart(const std::string& romPath, const std::string& saveSpec,
                                       std::string& error) {
    error = "Game Boy Advance cartridges are not emulated yet: " + romPath + " " + saveSpec;
    return nullptr;
}

}  // namespace emu
