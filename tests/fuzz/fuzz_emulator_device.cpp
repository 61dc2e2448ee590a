// The emulated device's command interpreter (emulator/device.h) fed arbitrary bytes.
// Byte 0 picks the device options, byte 1 the cartridge; the rest is a sequence of chunks
// (length byte, bytes), each fed to Device::receive at a later device time. Every trace entry
// must survive formatting and parsing unchanged.
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "carts.h"
#include "device.h"
#include "fuzz_env.h"

namespace {

constexpr uint8_t pcbCodes[] = {1, 2, 4, 5, 89, 90, 100, 101};
const char* const saveKinds[] = {"none",     "eeprom4k",    "eeprom64k",    "sram256k",
                                 "sram512k", "flash64k:BF", "flash128k:1F", "flash64k:C2"};

struct RomFiles {
  std::string gb;
  std::string gba;
};

const RomFiles& rom_files() {
  static const RomFiles files = [] {
    RomFiles made{fuzz::temp_dir() + "/fuzz.gb", fuzz::temp_dir() + "/fuzz.gba"};
    // Small images: the cartridges read them byte by byte on every input.
    std::vector<uint8_t> gb(0x400);
    for (size_t i = 0; i < gb.size(); i++) gb[i] = static_cast<uint8_t>(i * 7);
    const char title[] = "FUZZ GB";
    std::copy(title, title + sizeof title - 1, gb.begin() + 0x134);
    gb[0x147] = 0x03;  // MBC1+RAM+BATTERY
    gb[0x148] = 0x00;
    gb[0x149] = 0x02;
    fuzz::write_file(made.gb, gb.data(), gb.size());
    std::vector<uint8_t> gba(0x1000);
    for (size_t i = 0; i < gba.size(); i++) gba[i] = static_cast<uint8_t>(i * 13 + 1);
    fuzz::write_file(made.gba, gba.data(), gba.size());
    return made;
  }();
  return files;
}

std::unique_ptr<emu::Cartridge> make_cart(uint8_t choice) {
  std::string error;
  std::unique_ptr<emu::Cartridge> cart;
  switch (choice % 3) {
    case 0: {
      emu::OstrelOptions ostrel;
      ostrel.ignoreIdEntry = (choice & 0x08) != 0;
      ostrel.unstable = (choice & 0x10) != 0 ? emu::OstrelOptions::Unstable::Tail
                                             : emu::OstrelOptions::Unstable::None;
      ostrel.chipEraseUs = (choice & 0x20) != 0 ? 2000 : 0;
      ostrel.sectorEraseUs = (choice & 0x40) != 0 ? 500 : 0;
      ostrel.erasePolls = (choice >> 6) & 0x03;
      cart = emu::makeOstrelCart(ostrel, error);
      break;
    }
    case 1:
      cart = emu::makeGbRomCart(rom_files().gb, error);
      break;
    default:
      cart = emu::makeGbaCart(rom_files().gba, saveKinds[(choice >> 2) % 8], error);
      break;
  }
  if (!cart) {
    fprintf(stderr, "%s\n", error.c_str());
    abort();
  }
  return cart;
}

void check_trace_line(const emu::TraceEntry& entry) {
  for (int port : {0, 5}) {
    const std::string line = emu::formatTraceLine(entry, port);
    emu::TraceEntry parsed;
    int parsedPort = -1;
    if (!emu::parseTraceLine(line, parsed, parsedPort)) abort();
    if (parsed.timeUs != entry.timeUs || parsed.token != entry.token || parsed.args != entry.args)
      abort();
    if (parsedPort != port) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t optionByte = data[0];
  const uint8_t cartByte = data[1];
  data += 2;
  size -= 2;

  emu::DeviceOptions options;
  options.pcbCode = pcbCodes[optionByte & 0x07];
  options.baudSearch = static_cast<emu::BaudSearch>((optionByte >> 3) % 3);
  options.anyBaud = (optionByte & 0x20) != 0;
  options.programUsPerByte = (optionByte & 0x40) != 0 ? 3 : 0;
  if ((optionByte & 0x80) != 0) {
    // One fault at a time, chosen by the cartridge byte's top bits.
    switch (cartByte >> 6) {
      case 0:
        options.unplugAfterCommands = 1u + (cartByte & 0x0F);
        break;
      case 1:
        options.unplugAtBlock = 1u + (cartByte & 0x07);
        break;
      case 2:
        options.strayBytes = 1u + (cartByte & 0x03);
        options.unplugDuringErase = true;
        break;
      default:
        options.muteAfterCommands = 1u + (cartByte & 0x0F);
        options.garbleReplies = (cartByte & 0x10) != 0;
        break;
    }
  }
  emu::Device device(options, make_cart(cartByte));

  uint64_t nowUs = 0;
  size_t pos = 0;
  size_t checked = 0;
  while (pos < size) {
    const size_t length = data[pos++];
    const size_t take = length < size - pos ? length : size - pos;
    // The low bit of the length picks the line rate the chunk arrived at.
    const uint32_t lineBaud = (length & 1) != 0 ? emu::kBaudHigh : emu::kBaudLow;
    nowUs += 100 + length * 37;
    device.receive(data + pos, take, lineBaud, nowUs);
    pos += take;
    const auto& trace = device.trace();
    for (; checked < trace.size(); checked++) check_trace_line(trace[checked]);
  }
  return 0;
}
