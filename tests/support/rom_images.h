// Game Boy and Game Boy Advance ROM images for the emulator's cartridges: the header fields the
// programs read, the rest as given. Header-only, for tests that link the setup library (for the
// logos).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "setup.h"

namespace qtest {

// 32 KB of zeros with the logo, the title (up to 16 characters) and the cartridge type, ROM size
// and RAM size codes.
inline std::string gb_rom(const std::string& title, uint8_t type, uint8_t romSize,
                          uint8_t ramSize) {
  std::string rom(0x8000, '\0');
  std::copy(nintendoLogo, nintendoLogo + sizeof nintendoLogo, rom.begin() + 0x104);
  rom.replace(0x134, std::min<size_t>(title.size(), 16), title.substr(0, 16));
  rom[0x147] = static_cast<char>(type);
  rom[0x148] = static_cast<char>(romSize);
  rom[0x149] = static_cast<char>(ramSize);
  return rom;
}

// rom with the Game Boy Advance logo and title (up to 12 characters, the rest of the field NUL).
inline std::string gba_rom(std::string rom, const std::string& title) {
  std::copy(nintendoLogoGBA, nintendoLogoGBA + sizeof nintendoLogoGBA, rom.begin() + 0x04);
  std::string field = title.substr(0, 12);
  field.resize(12, '\0');
  rom.replace(0xA0, 12, field);
  return rom;
}

// A sparse Game Boy Advance image of size bytes at path: the header (zeros but the logo and the
// title) and a byte 0x77 at the end of every 128 KB block, zeros elsewhere. False if it could
// not be written.
inline bool write_sparse_gba_rom(const std::string& path, uint32_t size, const std::string& title) {
  const std::string header = gba_rom(std::string(0xC0, '\0'), title);
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, size) == 0 &&
            pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
  for (uint32_t end = 0x20000; ok && end <= size; end += 0x20000)
    ok = pwrite(fd, "\x77", 1, end - 1) == 1;
  return close(fd) == 0 && ok;
}

}  // namespace qtest
