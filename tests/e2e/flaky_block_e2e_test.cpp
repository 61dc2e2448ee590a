// One block that reads wrong once (--flaky-block), at every read the programs trust: the dump's
// ROM and saves, read_rom's cart, the writer's blank check and verify. By default the file is
// what the cart holds and one block was read again; --once shows what a single read gives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rom_images.h"
#include "test_support.h"

namespace {

constexpr int COM = 3;
constexpr size_t KB = 1024;
constexpr size_t MB = 1024 * KB;
constexpr size_t CART_SIZE = 32 * KB;

enum class Program { Dump, ReadRom, Writer };

// Which block of a healthy run the flaky block is: the first or the last one the device sent
// with the read letter from the device address (words for 'r', 8-byte steps for 'e').
struct BlockAt {
  char letter;
  uint32_t address;
  bool last;
};

// What --once gives: the exit code, whether the file is the cart's, a text the output holds.
struct SingleRead {
  int exitCode;
  bool fileRight;
  const char* text;
};

struct FlakyCase {
  const char* name;
  Program program;
  bool gba;
  size_t romSize;
  uint8_t type;  // Game Boy cartridge type and ROM size code
  uint8_t romCode;
  const char* save;  // --save of the emulator, or nullptr
  size_t saveSize;
  BlockAt at;
  SingleRead once;  // for a ROM: what --once gives
};

// How far the device's address moves a block, by read letter.
uint32_t address_step(char letter) {
  switch (letter) {
    case 'r':
      return 32;
    case 'e':
      return 1;
    default:
      return 64;
  }
}

// The 1-based number, among all blocks the device sent, of the block `at` names; 0 if none.
size_t block_number(const std::vector<qtest::TraceLine>& trace, const BlockAt& at) {
  uint32_t address = 0;
  char letter = 0;
  size_t sent = 0;
  size_t found = 0;
  const auto sends = [&] {
    sent++;
    if (letter == at.letter && address == at.address && (found == 0 || at.last)) found = sent;
    address += address_step(letter);
  };
  for (const qtest::TraceLine& line : qtest::device_commands(trace)) {
    const std::string& token = line.token;
    if (token == "R" || token == "r" || token == "m" || token == "e") {
      letter = token[0];
      sends();
    } else if (token == "1" && letter != 0) {
      sends();
    } else {
      letter = 0;
      if (token == "A" && !line.args.empty()) {
        address = static_cast<uint32_t>(std::stoul(line.args[0], nullptr, 16));
      }
    }
  }
  return found;
}

class FlakyBlock : public ::testing::TestWithParam<FlakyCase> {
 protected:
  void SetUp() override {
    const FlakyCase& c = GetParam();
    qtest::remember_port(dir, COM);
    if (c.program == Program::Dump) {
      rom = c.gba ? qtest::gba_full_rom("FLAKYADV", c.romSize, 17)
                  : qtest::gb_full_rom("FLAKYGB", c.type, c.romCode, c.romSize, 17);
      qtest::write_file(dir.file("source.rom"), rom);
      device = {c.gba ? "--gba-rom" : "--gb-rom", dir.file("source.rom")};
      if (c.save != nullptr) {
        saveContents = qtest::rom_bytes(c.saveSize, 23);
        qtest::write_file(dir.file("source.sav"), saveContents);
        device.insert(device.end(), {"--save", c.save, "--save-file", dir.file("source.sav")});
      }
    } else {
      // The writer meets an erased cart and writes rom; read_rom reads what the cart holds.
      rom = qtest::rom_bytes(CART_SIZE, 19);
      qtest::write_file(dir.file("game.gb"), rom);
      qtest::write_file(dir.file("cart.bin"),
                        c.program == Program::Writer ? std::string(CART_SIZE, '\xFF') : rom);
      device = {"--cart", dir.file("cart.bin")};
    }
  }

  // The program's run; the file it wrote (or the cart the writer wrote) in `file`.
  qtest::ProgramResult run(const std::vector<std::string>& extra, std::string& file) {
    const FlakyCase& c = GetParam();
    qtest::Emulator emulator(dir.portDir(), {COM}, device);
    EXPECT_TRUE(emulator.ok()) << emulator.error();
    std::vector<std::string> args = {"-n"};
    if (c.program != Program::Writer) args.push_back("-f");
    args.insert(args.end(), extra.begin(), extra.end());
    std::string exe;
    switch (c.program) {
      case Program::Dump:
        exe = QUORVEL_CART_DUMP_EXE;
        if (c.save != nullptr) args.insert(args.end(), {"-s", "game.sav"});
        args.emplace_back("game.rom");
        break;
      case Program::ReadRom:
        exe = QUORVEL_READ_ROM_EXE;
        args.emplace_back(dir.file("game.rom"));
        break;
      case Program::Writer:
        exe = QUORVEL_WRITER_EXE;
        args.emplace_back(dir.file("game.gb"));
        break;
    }
    const qtest::ProgramResult result =
        qtest::run_program(exe, args, qtest::program_env(dir), std::nullopt, 240, dir.path());
    emulator.stop();
    trace = emulator.trace();
    file = qtest::read_file(dir.file(c.program == Program::Writer ? "cart.bin"
                                     : c.save != nullptr          ? "game.sav"
                                                                  : "game.rom"));
    return result;
  }

  // What the file must hold: the save, or the ROM.
  std::string expected() const { return GetParam().save != nullptr ? saveContents : rom; }

  // The flaky block of a run with extra options: found in a healthy run with them.
  std::vector<std::string> flaky(const std::vector<std::string>& extra) {
    std::string file;
    const qtest::ProgramResult healthy = run(extra, file);
    EXPECT_EQ(healthy.exitCode, 0) << healthy.out << healthy.err;
    const size_t number = block_number(trace, GetParam().at);
    EXPECT_GT(number, 0u) << "no such stream in a healthy run";
    return {"--flaky-block", std::to_string(number)};
  }

  qtest::TempDir dir;
  std::string rom;
  std::string saveContents;
  std::vector<std::string> device;
  std::vector<qtest::TraceLine> trace;
};

TEST_P(FlakyBlock, IsReadAgainByDefaultAndTheFileIsTheCarts) {
  const std::vector<std::string> fault = flaky({});
  device.insert(device.end(), fault.begin(), fault.end());
  std::string file;
  const qtest::ProgramResult result = run({}, file);
  EXPECT_FALSE(qtest::select(trace, {"flaky"}).empty()) << "the fault never struck";
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_TRUE(file == expected()) << "the file is not what the cart holds";
  const std::string& shown = GetParam().program == Program::Writer ? result.err : result.out;
  EXPECT_NE(shown.find("Re-read blocks: 1\n"), std::string::npos) << result.out << result.err;
}

// --once is for a ROM: a save, the blank check and the verify have no single-read mode.
class FlakyBlockOnce : public FlakyBlock {};

TEST_P(FlakyBlockOnce, GivesWhatASingleReadGives) {
  const FlakyCase& c = GetParam();
  const std::vector<std::string> fault = flaky({"--once"});
  device.insert(device.end(), fault.begin(), fault.end());
  std::string file;
  const qtest::ProgramResult result = run({"--once"}, file);
  EXPECT_FALSE(qtest::select(trace, {"flaky"}).empty()) << "the fault never struck";
  EXPECT_EQ(result.exitCode, c.once.exitCode) << result.out << result.err;
  EXPECT_EQ(file == expected(), c.once.fileRight);
  EXPECT_NE(result.out.find(c.once.text), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("Re-read blocks:"), std::string::npos) << result.out;
}

const SingleRead kChecksumCatchesIt = {1, false, "Global checksum: mismatch: computed 0x"};
const SingleRead kNothingCatchesIt = {0, false, "Saved "};
// The reads that have no single-read mode.
const SingleRead kNoSingleRead = {0, true, ""};

// The table's rows: a Game Boy MBC5 ROM of 256 KB, a Game Boy Advance ROM with a save, the
// Ostrel cart.
FlakyCase gb_dump(const char* name, BlockAt at) {
  return {name, Program::Dump, false, 256 * KB, 0x19, 0x03, nullptr, 0, at, kChecksumCatchesIt};
}
FlakyCase gba_dump(const char* name, size_t romSize, const char* save, size_t saveSize, BlockAt at,
                   SingleRead once = kNoSingleRead) {
  return {name, Program::Dump, true, romSize, 0, 0, save, saveSize, at, once};
}
FlakyCase cart(const char* name, Program program, BlockAt at, SingleRead once = kNoSingleRead) {
  return {name, program, false, 0, 0, 0, nullptr, 0, at, once};
}

const FlakyCase kRomReads[] = {
    gb_dump("gb_bank_0", {'R', 0x1900, false}),
    gb_dump("gb_high_bank", {'R', 0x7200, true}),
    // The header complement covers the header alone: a block past it passes.
    gba_dump("gba_rom", 4 * MB, nullptr, 0, {'r', 0x8000, false},
             {0, false, "Header complement: OK\n"}),
    cart("flash_cart_read", Program::ReadRom, {'R', 0x0C40, false}, kNothingCatchesIt),
};

// A bank of a save is read from address 0; the detection reads 1 KB steps there, so the flaky
// block is none of those.
const FlakyCase kOtherReads[] = {
    gba_dump("sram", 1 * MB, "sram256k", 32 * KB, {'m', 0x2A40, false}),
    gba_dump("flash_64k", 1 * MB, "flash64k:BF", 64 * KB, {'m', 0xF1C0, false}),
    gba_dump("flash_128k_bank_1", 1 * MB, "flash128k:1F", 128 * KB, {'m', 0x2A40, true}),
    gba_dump("eeprom_4k", 1 * MB, "eeprom4k", 512, {'e', 0x100, false}),
    gba_dump("eeprom_64k", 1 * MB, "eeprom64k", 8 * KB, {'e', 900, false}),
    cart("blank_check", Program::Writer, {'R', 0x0C40, false}),
    cart("verify_read", Program::Writer, {'R', 0x0C40, true}),
};

std::string case_name(const ::testing::TestParamInfo<FlakyCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Roms, FlakyBlock, ::testing::ValuesIn(kRomReads), case_name);
INSTANTIATE_TEST_SUITE_P(Others, FlakyBlock, ::testing::ValuesIn(kOtherReads), case_name);
INSTANTIATE_TEST_SUITE_P(Roms, FlakyBlockOnce, ::testing::ValuesIn(kRomReads), case_name);

}  // namespace
