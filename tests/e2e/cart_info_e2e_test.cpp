// quorvel_rw_cart_info end to end: the real program against the emulator process, holding a
// Game Boy or a Game Boy Advance cartridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rom_images.h"
#include "device_run.h"
#include "test_support.h"

namespace {

// Runs the cart info program as a separate process against an emulated device and checks its exit
// code, its printed report and the commands the device received. A test writes a ROM image into
// its own temporary directory, and run() then fills the fixture's emulator, whose trace commands()
// reads afterwards. The exact-output tests compare the whole report, beginning with this banner.
// The save tests chain several runs over one directory, so a journal left by an interrupted run is
// there for the next one.
const std::string kStart =
    "Quorvel RW Ostrel Flasher v1.1 by Vantorix\n" + std::string(50, '#') +
    "\nConnected on COM port: 3 at 1.7M Baud\nPCB version: v1.4, Firmware version: 31\n";

class CartInfo : public ::testing::Test {
 protected:
  // The remembered port must match the 3 passed in run() and the "COM port: 3" printed in kStart,
  // so change all three together.
  void SetUp() override { qtest::remember_port(dir, 3); }

  // Each call puts a new emulator in the fixture, so read whatever you need from the previous
  // run's trace before calling it again.
  qtest::ProgramResult run(const std::vector<std::string>& emulatorArgs) {
    return qtest::run_with_device(dir, 3, emulator, emulatorArgs, QUORVEL_CART_INFO_EXE, {},
                                  std::nullopt, 120);
  }

  // The commands of the run in order, without the server's own events.
  std::vector<std::string> commands() const { return qtest::texts(emulator->trace()); }

  qtest::TempDir dir;
  // Null until run() has been called; commands() dereferences it unchecked.
  std::unique_ptr<qtest::Emulator> emulator;
};

// '5' and the power-up come before the first cartridge read, the power-down is the last command.
void expectPoweredAroundReads(const std::vector<std::string>& sent) {
  const auto five = std::find(sent.begin(), sent.end(), "5");
  const auto powerOn = std::find(sent.begin(), sent.end(), "/");
  const auto firstRead = std::find(sent.begin(), sent.end(), "A 0");
  // ASSERT in a helper returns from the helper only, so the calling test still goes on to its own
  // checks.
  ASSERT_NE(five, sent.end());
  ASSERT_NE(powerOn, sent.end());
  EXPECT_LT(five, powerOn);
  EXPECT_LT(powerOn, firstRead);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), ".");
}

TEST_F(CartInfo, GameBoyCartridge) {
  // The three header bytes drive the report: type 0x03 is MBC1+RAM+BATTERY, ROM code 0x05 is 32
  // KByte << 5 = 1 MByte, and RAM code 0x03 is 4 banks of 8 KBytes = 32 KBytes. The title is
  // expected only up to its hyphen.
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
  // A Game Boy run sends "R" exactly once, while the Game Boy Advance test below expects none.
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "R"), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "r"), 0);
}

TEST_F(CartInfo, GameBoyAdvanceCartridgeWithFlash) {
  ASSERT_TRUE(qtest::write_sparse_gba_rom(dir.file("game.gba"), 8 * 1024 * 1024, "ADVANCEQUEST"));
  const qtest::ProgramResult result =
      run({"--gba-rom", dir.file("game.gba"), "--gba-beyond", "zero", "--save", "flash128k:1F"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The comparison is exact, so the number of progress dots and the blank line before the summary
  // count too. 128 KBytes of flash is reported as 1Mbit.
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
  // The file is named after the game title, space included. The emulated save is sram256k, yet the
  // report must say 512Kbit, which shows that the file overrides detection.
  qtest::write_file(dir.file("MIRROR SRAM.si"), "2,0,1,");
  const qtest::ProgramResult result =
      run({"--gba-rom", dir.file("game.gba"), "--gba-beyond", "zero", "--save", "sram256k"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, kStart +
                            "Game title: MIRROR SRAM\nLogo check: OK\nCalculating ROM size.......\n"
                            "Checking for EEPROM\nCalculating SRAM/Flash size........\n"
                            "ROM size: 4MByte\nSRAM size: 512Kbit\nEEPROM: None\n");
  EXPECT_EQ(result.err, "");
  // The program reads the info file but must leave its contents unchanged.
  EXPECT_EQ(qtest::read_file(dir.file("MIRROR SRAM.si")), "2,0,1,");
}

// ---- The save byte the SRAM/Flash test writes ----

struct OpenWriteCase {
  // Becomes the suffix of the generated test's name, so it must be unique and hold only letters,
  // digits or underscores.
  const char* name;
  const char* fault;  // strikes right after the test write, before its restore
  // Points at a string that must outlive the tests; it is dereferenced only in the test body,
  // after static initialisation.
  const std::string* message;
};

// CartInfo already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SaveByte : public CartInfo, public ::testing::WithParamInterface<OpenWriteCase> {};

// The device goes away between the test write and the restore: the run says what the byte held,
// and the next run with the cart puts it back from the journal.
TEST_P(SaveByte, LeftChangedIsNamedAndPutBackByTheNextRun) {
  ASSERT_TRUE(qtest::write_sparse_gba_rom(dir.file("game.gba"), 1024 * 1024, "SAVEKEEPER"));
  const std::string save = dir.file("save.bin");
  const std::string journal = dir.homeDir() + "/quorvel-save-journal.txt";
  const std::vector<std::string> cart = {"--gba-rom", dir.file("game.gba"), "--save", "sram512k"};
  // Takes the extra arguments by value, so putting the cart's arguments in front leaves the
  // caller's list alone.
  auto with = [&cart](std::vector<std::string> more) {
    more.insert(more.begin(), cart.begin(), cart.end());
    return more;
  };

  // A healthy run on a copy: where the test write is, and the save as it was.
  const qtest::ProgramResult healthy = run(with({"--save-file", dir.file("copy.bin")}));
  ASSERT_EQ(healthy.exitCode, 0) << healthy.out << healthy.err;
  const std::string original = qtest::read_file(dir.file("copy.bin"));
  ASSERT_EQ(original.size(), 0x10000u);
  const std::vector<qtest::TraceLine> commands = qtest::device_commands(emulator->trace());
  const auto write = std::find_if(commands.begin(), commands.end(),
                                  [](const qtest::TraceLine& line) { return line.token == "o"; });
  ASSERT_NE(write, commands.end());
  // Turns an index into a count: if the write is at index 41, the fault strikes after 42 commands,
  // the write being the last. This relies on both runs sending the same commands up to there.
  const size_t afterWrite = static_cast<size_t>(write - commands.begin()) + 1;
  qtest::write_file(save, original);

  const qtest::ProgramResult cut =
      run(with({"--save-file", save, GetParam().fault, std::to_string(afterWrite)}));
  char oldValue[8];
  // The cast stops a byte of 0x80 or more from sign-extending: 0xF0 in a signed char would
  // otherwise print as 0xFFFFFFF0.
  snprintf(oldValue, sizeof oldValue, "0x%02X", static_cast<uint8_t>(original[0]));
  EXPECT_EQ(cut.exitCode, 1) << cut.out << cut.err;
  EXPECT_NE(cut.out.find("*** The save's byte at 0x0000 was changed by the SRAM/Flash test and "
                         "not put back: it held " +
                         std::string(oldValue) +
                         ". The next cart info run with this cart puts it back. ***\n"),
            std::string::npos)
      << cut.out;
  EXPECT_NE(cut.out.find(*GetParam().message), std::string::npos) << cut.out;
  const std::string changed = qtest::read_file(save);
  ASSERT_EQ(changed.size(), original.size());
  // The first byte must differ and the other 0xFFFF must match, so the save needs to start with
  // something other than the test value 0x91.
  EXPECT_NE(changed[0], original[0]);
  EXPECT_EQ(changed.substr(1), original.substr(1));
  EXPECT_TRUE(qtest::file_exists(journal));

  // Same save and home directory but no fault option, so this run finds both the changed byte and
  // the journal.
  const qtest::ProgramResult next = run(with({"--save-file", save}));
  EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
  EXPECT_NE(next.out.find("Game title: SAVEKEEPER\nThe save's byte at 0x0000 still held the test "
                          "value 0x91 of an interrupted run: its old value " +
                          std::string(oldValue) + " is back.\n"),
            std::string::npos)
      << next.out;
  EXPECT_EQ(qtest::read_file(save), original);
  // The journal goes once the byte is back, otherwise a later run could restore the old value over
  // newer data.
  EXPECT_FALSE(qtest::file_exists(journal));
  // And the report is the healthy one's after that line.
  EXPECT_TRUE(qtest::ends_with(next.out, healthy.out.substr(healthy.out.find("Logo check"))));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SaveByte,
    ::testing::Values(OpenWriteCase{"unplugged", "--unplug-after-commands", &qtest::kDisconnected},
                      OpenWriteCase{"silent", "--mute-after-commands", &qtest::kStoppedAnswering}),
    [](const auto& info) { return std::string(info.param.name); });

// A journal of another cart's title waits for that cart: nothing is written to this one.
TEST_F(CartInfo, ASaveJournalOfAnotherCartIsLeftAlone) {
  ASSERT_TRUE(qtest::write_sparse_gba_rom(dir.file("game.gba"), 1024 * 1024, "SAVEKEEPER"));
  const std::string journal = dir.homeDir() + "/quorvel-save-journal.txt";
  // Same address as the test write, so only the title tells this entry apart from one belonging to
  // SAVEKEEPER.
  qtest::write_file(journal, "address=0x0000 old=0x71 title=OTHER GAME\n");
  const qtest::ProgramResult result =
      run({"--gba-rom", dir.file("game.gba"), "--save", "sram512k"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.out.find("is back"), std::string::npos) << result.out;
  // The run completes its own save test, yet must neither overwrite nor delete the other cart's
  // entry.
  EXPECT_EQ(qtest::read_file(journal), "address=0x0000 old=0x71 title=OTHER GAME\n");
}

}  // namespace
