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
#include "test_support.h"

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

// rom with the Game Boy header checksum (0x14D) and global checksum (0x14E-0x14F) it should
// have.
inline void gb_fix_checksums(std::string& rom) {
  uint8_t header = 0;
  for (size_t at = 0x134; at <= 0x14C; at++) header = static_cast<uint8_t>(header - rom[at] - 1);
  rom[0x14D] = static_cast<char>(header);
  uint16_t sum = 0;
  for (size_t at = 0; at < rom.size(); at++)
    if (at != 0x14E && at != 0x14F)
      sum = static_cast<uint16_t>(sum + static_cast<uint8_t>(rom[at]));
  rom[0x14E] = static_cast<char>(sum >> 8);
  rom[0x14F] = static_cast<char>(sum & 0xFF);
}

// A whole Game Boy ROM of size bytes: reproducible bytes from seed (every bank different), the
// header of gb_rom and both checksums right.
inline std::string gb_full_rom(const std::string& title, uint8_t type, uint8_t romSize, size_t size,
                               unsigned seed) {
  std::string rom = rom_bytes(size, seed);
  const std::string header = gb_rom(title, type, romSize, 0);
  rom.replace(0x100, 0x50, header, 0x100, 0x50);
  gb_fix_checksums(rom);
  return rom;
}

// rom with the Game Boy Advance header complement (0xBD) it should have.
inline void gba_fix_complement(std::string& rom) {
  uint8_t sum = 0;
  for (size_t at = 0xA0; at <= 0xBC; at++) sum = static_cast<uint8_t>(sum + rom[at]);
  rom[0xBD] = static_cast<char>(0 - sum - 0x19);
}

// A whole Game Boy Advance ROM of size bytes: reproducible bytes from seed, the logo, the title
// and the complement.
inline std::string gba_full_rom(const std::string& title, size_t size, unsigned seed) {
  std::string rom = gba_rom(rom_bytes(size, seed), title);
  gba_fix_complement(rom);
  return rom;
}

}  // namespace qtest
