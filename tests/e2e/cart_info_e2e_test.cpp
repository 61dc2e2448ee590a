// quorvel_rw_cart_info end to end: the real program against the emulator process, holding a
// Game Boy or a Game Boy Advance cartridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rom_images.h"
#include "test_support.h"

namespace {

const std::string kStart =
    "Quorvel RW Ostrel Flasher v1.1 by Vantorix\n" + std::string(50, '#') +
    "\nConnected on COM port: 3 at 1.7M Baud\nPCB version: v1.4, Firmware version: 31\n";

class CartInfo : public ::testing::Test {
 protected:
  void SetUp() override { qtest::remember_port(dir, 3); }

  qtest::ProgramResult run(const std::vector<std::string>& emulatorArgs) {
    emulator = std::make_unique<qtest::Emulator>(dir.portDir(), std::vector<int>{3}, emulatorArgs);
    EXPECT_TRUE(emulator->ok()) << emulator->error();
    // The working directory is where a cart RAM info file is looked for.
    qtest::ProgramResult result = qtest::run_program(
        QUORVEL_CART_INFO_EXE, {}, qtest::program_env(dir), std::nullopt, 120, dir.path());
    emulator->stop();
    return result;
  }

  // The commands of the run in order, without the server's own events.
  std::vector<std::string> commands() const { return qtest::texts(emulator->trace()); }

  qtest::TempDir dir;
  std::unique_ptr<qtest::Emulator> emulator;
};

// '5' and the power-up come before the first cartridge read, the power-down is the last command.
void expectPoweredAroundReads(const std::vector<std::string>& sent) {
  const auto five = std::find(sent.begin(), sent.end(), "5");
  const auto powerOn = std::find(sent.begin(), sent.end(), "/");
  const auto firstRead = std::find(sent.begin(), sent.end(), "A 0");
  ASSERT_NE(five, sent.end());
  ASSERT_NE(powerOn, sent.end());
  EXPECT_LT(five, powerOn);
  EXPECT_LT(powerOn, firstRead);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), ".");
}

TEST_F(CartInfo, GameBoyCartridge) {
  qtest::write_file(dir.file("game.gb"), qtest::gb_rom("POCKET-MONSTERS", 0x03, 0x05, 0x03));

  const qtest::ProgramResult result = run({"--gb-rom", dir.file("game.gb")});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            kStart +
                "Game title: POCKET\nMBC type: MBC1+RAM+BATTERY\nROM size: 1MByte (63 banks)\n"
                "RAM size: 32 KBytes (4 banks of 8Kbytes)\nLogo check: OK\n");
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> sent = commands();
  expectPoweredAroundReads(sent);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "R"), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "r"), 0);
}

TEST_F(CartInfo, GameBoyAdvanceCartridgeWithFlash) {
  ASSERT_TRUE(qtest::write_sparse_gba_rom(dir.file("game.gba"), 8 * 1024 * 1024, "ADVANCEQUEST"));
  const qtest::ProgramResult result =
      run({"--gba-rom", dir.file("game.gba"), "--save", "flash128k:1F"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            kStart +
                "Game title: ADVANCEQUEST\nLogo check: OK\nCalculating ROM size..........\n"
                "Checking for EEPROM\nCalculating SRAM/Flash size........\n"
                "Testing for SRAM or Flash presence... Flash found\n"
                "Testing for 512Kbit or 1Mbit Flash... 1Mbit\n\n"
                "ROM size: 8MByte\nFlash size: 1Mbit\nEEPROM: None\n");
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> sent = commands();
  expectPoweredAroundReads(sent);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "R"), 0);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "text M1"), 1);  // the chip left ID mode
}

TEST_F(CartInfo, GameBoyAdvanceInfoFileInTheWorkingDirectoryWins) {
  ASSERT_TRUE(qtest::write_sparse_gba_rom(dir.file("game.gba"), 4 * 1024 * 1024, "MIRROR SRAM"));
  qtest::write_file(dir.file("MIRROR SRAM.si"), "2,0,1,");
  const qtest::ProgramResult result =
      run({"--gba-rom", dir.file("game.gba"), "--save", "sram256k"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, kStart +
                            "Game title: MIRROR SRAM\nLogo check: OK\nCalculating ROM size.......\n"
                            "Checking for EEPROM\nCalculating SRAM/Flash size........\n"
                            "ROM size: 4MByte\nSRAM size: 512Kbit\nEEPROM: None\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(qtest::read_file(dir.file("MIRROR SRAM.si")), "2,0,1,");
}

}  // namespace
