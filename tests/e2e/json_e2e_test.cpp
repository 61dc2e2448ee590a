// --json end to end: cart info and verify against the emulator, their standard output read by
// Python's json and every field checked against the emulated cart by a reading of its own
// (json_fields.py).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cart_bench.h"
#include "device_run.h"
#include "rom_images.h"
#include "test_support.h"

namespace {

using cartbench::Bench;
using cartbench::CART_SIZE;

// stdout must be the JSON alone; the console text went to stderr.
void expect_fields(const qtest::TempDir& dir, const qtest::ProgramResult& run,
                   const std::vector<std::string>& what) {
  EXPECT_TRUE(run.err.find("Quorvel RW Ostrel Flasher v1.1 by Vantorix\n") == 0) << run.err;
  qtest::write_file(dir.file("out.json"), run.out);
  std::vector<std::string> args{QUORVEL_JSON_FIELDS, dir.file("out.json")};
  args.insert(args.end(), what.begin(), what.end());
  const auto check = qtest::run_program("/usr/bin/python3", args, {}, std::nullopt, 60);
  EXPECT_EQ(check.exitCode, 0) << check.err << run.out;
}

// The values at the dotted paths of a --json document ("save.kind"), joined by spaces; "absent"
// for a path that is not there.
std::string fields_of(const std::string& json, const std::string& paths) {
  const auto python = qtest::json_fields(json, paths);
  EXPECT_EQ(python.exitCode, 0) << python.err << json;
  return python.out;
}

TEST(CartInfoJson, GameBoyHeaderFields) {
  qtest::TempDir dir;
  qtest::remember_port(dir, 3);
  // The title field holds a quote, a backslash, a control byte and bytes that are no UTF-8.
  std::string rom = qtest::gb_rom("QUO\"T\\\x01\xFF\x80Z", 0x03, 0x05, 0x03);
  rom[0x144] = 'A';
  rom[0x145] = '\x99';
  rom[0x14E] = '\x12';
  rom[0x14F] = '\x34';
  uint8_t checksum = 0;
  for (size_t at = 0x134; at < 0x14D; at++) checksum = static_cast<uint8_t>(checksum - rom[at] - 1);
  rom[0x14D] = static_cast<char>(checksum);
  qtest::write_file(dir.file("game.gb"), rom);
  std::unique_ptr<qtest::Emulator> emulator;
  const auto run = qtest::run_with_device(dir, 3, emulator, {"--gb-rom", dir.file("game.gb")},
                                          QUORVEL_CART_INFO_EXE, {"--json"}, std::nullopt);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  expect_fields(dir, run, {"gb", dir.file("game.gb")});
}

TEST(CartInfoJson, GameBoyAdvanceRomAndSave) {
  qtest::TempDir dir;
  qtest::remember_port(dir, 3);
  ASSERT_TRUE(qtest::write_sparse_gba_rom(dir.file("game.gba"), 8 * 1024 * 1024, "ADVANCEQUEST"));
  std::unique_ptr<qtest::Emulator> emulator;
  const auto run = qtest::run_with_device(
      dir, 3, emulator,
      {"--gba-rom", dir.file("game.gba"), "--gba-beyond", "zero", "--save", "flash128k:1F"},
      QUORVEL_COMMAND_EXE, {"info", "--json"}, std::nullopt);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  expect_fields(dir, run, {"gba", dir.file("game.gba")});
}

struct RomSizeCase {
  const char* name;
  uint8_t type;
  uint8_t romCode;
  const char* fields;  // rom_size, rom_banks and the report's text
};

class RomSizeJson : public testing::TestWithParam<RomSizeCase> {};

// The real size and bank count of every size code, beside the report's own text for it.
TEST_P(RomSizeJson, IsTheRealSizeOfTheCode) {
  const RomSizeCase& c = GetParam();
  qtest::TempDir dir;
  qtest::remember_port(dir, 3);
  qtest::write_file(dir.file("game.gb"), qtest::gb_rom("SIZES", c.type, c.romCode, 0));
  std::unique_ptr<qtest::Emulator> emulator;
  const auto run = qtest::run_with_device(dir, 3, emulator, {"--gb-rom", dir.file("game.gb")},
                                          QUORVEL_CART_INFO_EXE, {"--json"}, std::nullopt);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(fields_of(run.out, "rom_size rom_banks header.rom_size_text"), c.fields);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RomSizeJson,
    testing::Values(RomSizeCase{"rom_only_32k", 0x00, 0x00, "32768 2 32KByte (no ROM banking)"},
                    RomSizeCase{"mbc1_1m", 0x01, 0x05, "1048576 64 1MByte (63 banks)"},
                    RomSizeCase{"mbc1_2m", 0x03, 0x06, "2097152 128 2MByte (125 banks)"},
                    RomSizeCase{"mbc3_2m", 0x13, 0x06, "2097152 128 2MByte (128 banks)"},
                    RomSizeCase{"mbc5_4m", 0x19, 0x07, "4194304 256 4MByte (256 banks)"},
                    RomSizeCase{"mbc5_8m", 0x1B, 0x08, "8388608 512 Not found"},
                    RomSizeCase{"code_0x52", 0x1A, 0x52, "1179648 72 1.1MByte (72 banks)"},
                    RomSizeCase{"code_0x54", 0x10, 0x54, "1572864 96 1.5MByte (96 banks)"},
                    RomSizeCase{"unknown_code", 0x19, 0x20, "0 0 Not found"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SaveKindCase {
  const char* name;
  const char* title;
  const char* save;  // the emulator's --save
  const char* kind;  // what both programs call it
  long long size;
};

class SaveKindJson : public testing::TestWithParam<SaveKindCase> {};

// cart info and the dump take the save from one decision: the same kind and size for every save
// memory the emulator has, a write test's answer, a mirror's and a title that is not probed.
TEST_P(SaveKindJson, InfoAndDumpNameTheSameSave) {
  const SaveKindCase& c = GetParam();
  qtest::TempDir dir;
  qtest::remember_port(dir, 3);
  qtest::write_file(dir.file("game.gba"), qtest::gba_full_rom(c.title, 4 * 1024 * 1024, 5));
  const std::vector<std::string> cart = {"--gba-rom", dir.file("game.gba"), "--save", c.save};
  qtest::Emulator infoDevice(dir.portDir(), {3}, cart);
  ASSERT_TRUE(infoDevice.ok()) << infoDevice.error();
  const auto info = qtest::run_program(QUORVEL_CART_INFO_EXE, {"--json"}, qtest::program_env(dir),
                                       std::nullopt, 120, dir.path());
  infoDevice.stop();
  EXPECT_EQ(info.exitCode, 0) << info.err;
  const std::string expected = std::string(c.kind) + " " + std::to_string(c.size);
  EXPECT_EQ(fields_of(info.out, "save.kind save.size"), expected);

  qtest::Emulator dumpDevice(dir.portDir(), {3}, cart);
  ASSERT_TRUE(dumpDevice.ok()) << dumpDevice.error();
  const auto dump =
      qtest::run_program(QUORVEL_CART_DUMP_EXE, {"-q", "-n", "--json", "-s", "out.sav", "out.gba"},
                         qtest::program_env(dir), std::nullopt, 240, dir.path());
  dumpDevice.stop();
  if (c.size == 0) {
    EXPECT_EQ(dump.exitCode, 1) << "no save to read";
    return;
  }
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_EQ(fields_of(dump.out, "save.kind save.size"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, SaveKindJson,
    testing::Values(
        SaveKindCase{"none", "NOSAVE", "none", "none", 0},
        SaveKindCase{"eeprom_4k", "EEPROMGAME", "eeprom4k", "eeprom", 512},
        SaveKindCase{"eeprom_64k", "EEPROMGAME", "eeprom64k", "eeprom", 8192},
        SaveKindCase{"sram_32k_mirror", "SRAMGAME", "sram256k", "sram", 32768},
        SaveKindCase{"sram_64k_write_test", "SRAMGAME", "sram512k", "sram", 65536},
        SaveKindCase{"flash_64k", "FLASHGAME", "flash64k:BF", "flash", 65536},
        SaveKindCase{"flash_128k", "FLASHGAME", "flash128k:1F", "flash", 131072},
        // A maker outside the known ones: the write test's answer stands, 1.
        SaveKindCase{"flash_64k_unknown_maker", "FLASHGAME", "flash64k:AB", "sram", 65536},
        // A title whose save chip is never probed: 512 Kbit, either kind.
        SaveKindCase{"untested_512k", "CHUCHUROCKET", "sram512k", "sram_or_flash", 65536}),
    [](const auto& info) { return std::string(info.param.name); });

struct VerifyJsonCase {
  const char* name;
  size_t differences;  // bytes of the cart changed, 16 apart
  int exitCode;
};

class VerifyJson : public testing::TestWithParam<VerifyJsonCase> {};

// Equal, a few differences, and more than the sixteen listed.
TEST_P(VerifyJson, CountsAndListsTheDifferences) {
  const std::string rom = qtest::rom_bytes(CART_SIZE, 21);
  std::string cart = rom;
  for (size_t i = 0; i < GetParam().differences; i++) {
    cart[0x100 + i * 16] = static_cast<char>(~cart[0x100 + i * 16]);
  }
  Bench bench(cart);
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  qtest::write_file(bench.dir.file("game.gb"), rom);
  const auto run = qtest::run_program(QUORVEL_VERIFY_EXE, {"--json", bench.dir.file("game.gb")},
                                      bench.env(), std::string("\n"), 90);
  bench.emulator->stop();
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;
  expect_fields(bench.dir, run, {"verify", bench.dir.file("game.gb"), bench.cart()});
}

INSTANTIATE_TEST_SUITE_P(Carts, VerifyJson,
                         testing::Values(VerifyJsonCase{"equal", 0, 0},
                                         VerifyJsonCase{"three", 3, 1},
                                         VerifyJsonCase{"forty", 40, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
