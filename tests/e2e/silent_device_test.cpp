// A device that goes silent while a program reads from it or waits for its acknowledgement or
// answer: the program says so within seconds and ends with exit code 1, and shows nothing it
// would have built from what never came.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "rom_images.h"
#include "test_support.h"

namespace {

constexpr int COM = 3;
// A fault guard only: a silent device must cost a program seconds, not minutes.
constexpr double RUN_LIMIT = 60;
// The programs' silence limit (5 s) and the power-down after it, doubled.
constexpr double SILENCE_ALLOWANCE = 12;

enum class Program { CartInfo, Writer, Eraser, ReadRom, Verify };
enum class Cart { GameBoy, GameBoyAdvance, Ostrel };

struct MutePoint {
  const char* name;
  Program program;
  Cart cart;
  // The device answers every command before the nth `token` after the anchorNth `anchor`, and
  // nothing from there on.
  const char* anchor;
  const char* token;
  int nth;
  const char* shown;                // printed before the device went silent; nullptr: nothing
  std::vector<const char*> absent;  // the report built on the blocks that never came
  int anchorNth = 1;
  std::vector<std::string> deviceArgs = {};  // for the healthy run and the silent one
};

const std::vector<const char*> gbReport = {
    "Game title: ", "MBC type: ", "ROM size: ", "RAM size: ", "Logo check: "};
const std::vector<const char*> gbaSummary = {"\nROM size: ", "size: None", "size: 1Mbit",
                                             "EEPROM: "};
const char* const gbaTitle = "Game title: QUORVELADV\nLogo check: OK\n";
const std::vector<const char*> identified = {"PCB version: ", "Firmware"};
const std::vector<const char*> flashId = {"Flash ID: ", "***"};
const std::vector<const char*> verdict = {"Verified OK", "Verify failed", "not erased"};
const std::vector<std::string> slowErase = {"--erase-polls", "4"};

const MutePoint mutePoints[] = {
    {"GameBoyHeaderFirstBlock", Program::CartInfo, Cart::GameBoy, "R", "R", 1, nullptr, gbReport},
    {"GameBoyHeaderMidStream", Program::CartInfo, Cart::GameBoy, "R", "1", 3, nullptr, gbReport},
    {"GbaHeader",
     Program::CartInfo,
     Cart::GameBoyAdvance,
     "r",
     "r",
     1,
     nullptr,
     {"Game title: ", "Logo check: "}},
    {"GbaRomSizeProbe", Program::CartInfo, Cart::GameBoyAdvance, "r", "r", 40, gbaTitle,
     gbaSummary},
    {"GbaEepromStart", Program::CartInfo, Cart::GameBoyAdvance, "S", "e", 1, gbaTitle, gbaSummary},
    {"GbaEepromMidRun", Program::CartInfo, Cart::GameBoyAdvance, "e", "1", 20, gbaTitle,
     gbaSummary},
    {"GbaSaveScan", Program::CartInfo, Cart::GameBoyAdvance, "m", "m", 5, gbaTitle, gbaSummary},
    {"GbaSaveWriteTest",
     Program::CartInfo,
     Cart::GameBoyAdvance,
     "m",
     "o",
     1,
     gbaTitle,
     {"\nROM size: ", "SRAM found", "Flash found", "EEPROM: "}},
    {"GbaFlashMaker", Program::CartInfo, Cart::GameBoyAdvance, "o", "i", 1, gbaTitle, gbaSummary},
    {"GbaFlashBankTest",
     Program::CartInfo,
     Cart::GameBoyAdvance,
     "i",
     "k",
     3,
     gbaTitle,
     {"\nROM size: ", "512Kbit\n", "1Mbit\n", "EEPROM: "}},
    {"WriterStabilityRead",
     Program::Writer,
     Cart::Ostrel,
     "P",
     "R",
     3,
     nullptr,
     {"Flash ID: ", "***", "Writing to ROM"}},
    {"WriterIdRead",
     Program::Writer,
     Cart::Ostrel,
     "P",
     "R",
     11,
     nullptr,
     {"Flash ID: ", "***", "Writing to ROM"}},
    {"EraserIdRead",
     Program::Eraser,
     Cart::Ostrel,
     "P",
     "R",
     11,
     nullptr,
     {"Flash ID: ", "***", "Chip erase?"}},
    {"ReadRomIdRead",
     Program::ReadRom,
     Cart::Ostrel,
     "P",
     "R",
     11,
     nullptr,
     {"Flash ID: ", "***", "Reading ROM"}},
    {"VerifyStabilityRead",
     Program::Verify,
     Cart::Ostrel,
     "P",
     "R",
     5,
     nullptr,
     {"Flash ID: ", "***", "Verifying ROM"}},
    // The acknowledgement waits: the six 'E' values, the flash ID check's 'F' writes, the 'T'
    // blocks and the chip erase command.
    {"EValue1Writer", Program::Writer, Cart::Ostrel, "E", "Ex", 1, nullptr, flashId},
    {"EValue2Eraser", Program::Eraser, Cart::Ostrel, "E", "Ex", 2, nullptr, flashId},
    {"EValue3ReadRom", Program::ReadRom, Cart::Ostrel, "E", "Ex", 3, nullptr, flashId},
    {"EValue4Verify", Program::Verify, Cart::Ostrel, "E", "Ex", 4, nullptr, flashId},
    {"EValue5Writer", Program::Writer, Cart::Ostrel, "E", "Ex", 5, nullptr, flashId},
    {"EValue6ReadRom", Program::ReadRom, Cart::Ostrel, "E", "Ex", 6, nullptr, flashId},
    {"IdEntryWriteWriter", Program::Writer, Cart::Ostrel, "P", "F", 1, nullptr, flashId},
    {"IdEntryWriteVerify", Program::Verify, Cart::Ostrel, "P", "F", 3, nullptr, flashId},
    {"IdResetWriteEraser",
     Program::Eraser,
     Cart::Ostrel,
     "P",
     "F",
     4,
     "Flash ID: ",
     {"***", "Chip erase?"}},
    {"FirstBlockWriter", Program::Writer, Cart::Ostrel, "P", "T", 1, "Writing to ROM", verdict},
    {"MiddleBlockWriter", Program::Writer, Cart::Ostrel, "P", "T", 300, "Writing to ROM", verdict},
    {"LastBlockWriter", Program::Writer, Cart::Ostrel, "P", "T", 512, "Writing to ROM", verdict},
    {"EraseCommandFirstEraser",
     Program::Eraser,
     Cart::Ostrel,
     "P",
     "F",
     5,
     "\nErasing",
     {"\nErasing."}},
    {"EraseCommandLastEraser",
     Program::Eraser,
     Cart::Ostrel,
     "P",
     "F",
     10,
     "\nErasing",
     {"\nErasing."}},
    // The chip-erase wait's polls.
    {"ErasePollFirstEraser",
     Program::Eraser,
     Cart::Ostrel,
     "F",
     "R",
     1,
     "\nErasing",
     {"\nErasing."},
     10,
     slowErase},
    {"ErasePollThirdEraser",
     Program::Eraser,
     Cart::Ostrel,
     "F",
     "R",
     3,
     "\nErasing..",
     {"\nErasing..."},
     10,
     slowErase},
    // The start-up's answers, after the device answered the search.
    {"AnswerHWriter", Program::Writer, Cart::Ostrel, "h", "h", 1, "1M Baud\n", identified},
    {"AnswerHCartInfo", Program::CartInfo, Cart::GameBoy, "h", "h", 1, "1M Baud\n", identified},
    {"AnswerVEraser", Program::Eraser, Cart::Ostrel, "V", "V", 1, "1.7M Baud\n", identified},
    {"AnswerVReadRom", Program::ReadRom, Cart::Ostrel, "V", "V", 1, "1.7M Baud\n", identified},
    {"AnswerVVerify", Program::Verify, Cart::Ostrel, "V", "V", 1, "1.7M Baud\n", identified},
    {"AnswerVCartInfo", Program::CartInfo, Cart::GameBoyAdvance, "V", "V", 1, "1.7M Baud\n",
     identified},
};

// How many commands come before the mute point in a healthy run's commands, or -1.
int commands_before(const std::vector<std::string>& tokens, const MutePoint& point) {
  auto anchor = tokens.begin();
  for (int n = 0; n < point.anchorNth && anchor != tokens.end(); n++) {
    anchor = std::find(n == 0 ? anchor : anchor + 1, tokens.end(), point.anchor);
  }
  int seen = 0;
  for (auto it = anchor; it != tokens.end(); ++it) {
    if (*it == point.token && ++seen == point.nth) return static_cast<int>(it - tokens.begin());
  }
  return -1;
}

class MutedDevice : public ::testing::TestWithParam<MutePoint> {
 protected:
  void SetUp() override {
    qtest::remember_port(dir, COM);
    const MutePoint& point = GetParam();
    switch (point.cart) {
      case Cart::GameBoy:
        qtest::write_file(dir.file("game.gb"), qtest::gb_rom("QUORVEL DEMO", 0x1B, 0x04, 0x03));
        cartArgs = {"--gb-rom", dir.file("game.gb")};
        break;
      case Cart::GameBoyAdvance:
        // 8 MB, sparse.
        ASSERT_TRUE(
            qtest::write_sparse_gba_rom(dir.file("game.gba"), 8 * 1024 * 1024, "QUORVELADV"));
        cartArgs = {"--gba-rom", dir.file("game.gba"), "--save", "flash128k:1F"};
        break;
      case Cart::Ostrel:
        // Erased, like the emulator's fresh cart, so that verify too has a healthy run.
        qtest::write_file(dir.file("rom.gb"), std::string(0x8000, '\xFF'));
        break;
    }
  }

  // One run against a fresh device; the device's commands land in commands.
  qtest::ProgramResult run(const std::vector<std::string>& faultArgs,
                           std::vector<std::string>& commands) {
    const MutePoint& point = GetParam();
    std::vector<std::string> args = cartArgs;
    args.insert(args.end(), point.deviceArgs.begin(), point.deviceArgs.end());
    args.insert(args.end(), faultArgs.begin(), faultArgs.end());
    qtest::Emulator emulator(dir.portDir(), {COM}, args,
                             dir.file("trace-" + std::to_string(runs++) + ".txt"));
    EXPECT_TRUE(emulator.ok()) << emulator.error();
    std::string exe = QUORVEL_CART_INFO_EXE;
    std::vector<std::string> programArgs;
    std::optional<std::string> input;
    if (point.program == Program::Writer) {
      exe = QUORVEL_WRITER_EXE;
      programArgs = {dir.file("rom.gb")};
    } else if (point.program == Program::Eraser) {
      exe = QUORVEL_ERASER_EXE;
      input = "y\n";
    } else if (point.program == Program::ReadRom) {
      exe = QUORVEL_READ_ROM_EXE;
      programArgs = {dir.file("backup.gb")};
    } else if (point.program == Program::Verify) {
      exe = QUORVEL_VERIFY_EXE;
      programArgs = {dir.file("rom.gb")};
    }
    qtest::ProgramResult result =
        qtest::run_program(exe, programArgs, qtest::program_env(dir), input, RUN_LIMIT, dir.path());
    emulator.stop();
    commands = qtest::tokens(qtest::device_commands(emulator.trace()));
    return result;
  }

  qtest::TempDir dir;
  std::vector<std::string> cartArgs;
  int runs = 0;
};

TEST_P(MutedDevice, StopsWithoutAReport) {
  const MutePoint& point = GetParam();
  std::vector<std::string> healthy;
  const qtest::ProgramResult good = run({}, healthy);
  ASSERT_EQ(good.exitCode, 0) << good.out;
  const int mutePoint = commands_before(healthy, point);
  ASSERT_GT(mutePoint, 0) << "no " << point.token << " in the healthy run";

  std::vector<std::string> answered;
  const qtest::ProgramResult run =
      this->run({"--mute-after-commands", std::to_string(mutePoint)}, answered);
  ASSERT_FALSE(run.timedOut) << run.out;
  // verify's trouble is 2, as cmp's.
  EXPECT_EQ(run.exitCode, point.program == Program::Verify ? 2 : 1) << run.out;
  EXPECT_TRUE(qtest::ends_with(run.out, qtest::kStoppedAnswering)) << run.out;
  // At most the few seconds of silence an acknowledgement wait allows past the healthy run,
  // with room for a slow machine.
  EXPECT_LT(run.seconds, good.seconds + SILENCE_ALLOWANCE) << run.seconds;
  // The device was silenced where the case says, after the same commands as the healthy run.
  ASSERT_GE(answered.size(), static_cast<size_t>(mutePoint));
  EXPECT_TRUE(std::equal(answered.begin(), answered.begin() + mutePoint, healthy.begin()));
  if (point.shown != nullptr) {
    EXPECT_NE(run.out.find(point.shown), std::string::npos) << run.out;
  }
  for (const char* text : point.absent) {
    EXPECT_EQ(run.out.find(text), std::string::npos) << text << " in\n" << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(MutePoints, MutedDevice, ::testing::ValuesIn(mutePoints),
                         [](const ::testing::TestParamInfo<MutePoint>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// A device that answers every poll, but the chip never reads erased: the eraser gives up after
// its erase limit (a minute, far above any chip's erase time) with its own text, lights the
// error LED and powers the cart down.
TEST(NeverErased, TheEraserStopsAtItsLimit) {
  constexpr double ERASE_LIMIT = 60;
  qtest::TempDir dir;
  qtest::remember_port(dir, COM);
  qtest::Emulator emulator(dir.portDir(), {COM}, {"--erase-polls", "1000000"});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  const qtest::ProgramResult run = qtest::run_program(
      QUORVEL_ERASER_EXE, {}, qtest::program_env(dir), std::string("y\n"), ERASE_LIMIT + RUN_LIMIT);
  emulator.stop();
  ASSERT_FALSE(run.timedOut) << run.out;
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_TRUE(qtest::ends_with(
      run.out,
      "\nThe flash chip did not finish erasing: it still did not read as erased after 60 "
      "seconds.\nPlease re-seat the cart, power cycle Quorvel and run the program again.\n"))
      << run.out;
  EXPECT_GE(run.seconds, ERASE_LIMIT);
  EXPECT_LT(run.seconds, ERASE_LIMIT + SILENCE_ALLOWANCE);
  const std::vector<std::string> last = qtest::tokens(qtest::after_startup(emulator.trace()));
  ASSERT_GE(last.size(), 2U);
  EXPECT_EQ(std::vector<std::string>(last.end() - 2, last.end()),
            (std::vector<std::string>{"?", "."}));
}

}  // namespace
