// Game Boy ROM cartridge model.
#include "carts.h"

namespace emu {

std::unique_ptr<Cartridge> makeGbRomCart(const std::string& romPath, std::string& error) {
    error = "Game Boy ROM cartridges are not emulated yet: " + romPath;
    return nullptr;
}

}  // namespace emu
