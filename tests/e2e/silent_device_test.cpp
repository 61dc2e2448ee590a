// A device that goes silent while a program reads from it: the program says so and ends with
// exit code 1, and shows nothing it would have built from the blocks that never came.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "setup.h"
#include "test_support.h"

namespace {

constexpr int COM = 3;
// A fault guard only: a silent device must cost a program seconds, not minutes.
constexpr double RUN_LIMIT = 60;

const std::string& stoppedAnswering = qtest::kStoppedAnswering;

enum class Program { CartInfo, Writer, Eraser, ReadRom, Verify };
enum class Cart { GameBoy, GameBoyAdvance, Ostrel };

struct MutePoint {
  const char* name;
  Program program;
  Cart cart;
  // The device answers every command before the nth `token` after the first `anchor`, and
  // nothing from there on.
  const char* anchor;
  const char* token;
  int nth;
  const char* shown;                // printed before the device went silent; nullptr: nothing
  std::vector<const char*> absent;  // the report built on the blocks that never came
};

const std::vector<const char*> gbReport = {
    "Game title: ", "MBC type: ", "ROM size: ", "RAM size: ", "Logo check: "};
const std::vector<const char*> gbaSummary = {"\nROM size: ", "size: None", "size: 1Mbit",
                                             "EEPROM: "};
const char* const gbaTitle = "Game title: QUORVELADV\nLogo check: OK\n";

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
};

// The commands the device understood, without the server's events and the faults' notes.
std::vector<std::string> device_commands(const std::vector<qtest::TraceLine>& trace) {
  static const std::vector<std::string> notes = {"open",  "close", "badrate",
                                                 "noise", "mute",  "unplug"};
  std::vector<std::string> tokens;
  for (const auto& line : trace)
    if (std::find(notes.begin(), notes.end(), line.token) == notes.end())
      tokens.push_back(line.token);
  return tokens;
}

// How many commands come before the mute point in a healthy run's commands, or -1.
int commands_before(const std::vector<std::string>& tokens, const MutePoint& point) {
  const auto anchor = std::find(tokens.begin(), tokens.end(), point.anchor);
  int seen = 0;
  for (auto it = anchor; it != tokens.end(); ++it) {
    if (*it == point.token && ++seen == point.nth) return static_cast<int>(it - tokens.begin());
  }
  return -1;
}

void write_gb_rom(const std::string& path) {
  std::string rom(0x8000, '\0');
  memcpy(&rom[0x104], nintendoLogo, sizeof nintendoLogo);
  memcpy(&rom[0x134], "QUORVEL DEMO", 12);
  rom[0x147] = 0x1B;
  rom[0x148] = 0x04;
  rom[0x149] = 0x03;
  qtest::write_file(path, rom);
}

// 8 MB, sparse: the header and a byte at the end of every 128 KB block.
void write_gba_rom(const std::string& path) {
  std::string header(0xC0, '\0');
  memcpy(&header[0x04], nintendoLogoGBA, sizeof nintendoLogoGBA);
  memcpy(&header[0xA0], "QUORVELADV", 10);
  const uint32_t size = 8 * 1024 * 1024;
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  ASSERT_EQ(pwrite(fd, header.data(), header.size(), 0), static_cast<ssize_t>(header.size()));
  for (uint32_t end = 0x20000; end <= size; end += 0x20000)
    ASSERT_EQ(pwrite(fd, "\x77", 1, end - 1), 1);
  close(fd);
}

class MutedDevice : public ::testing::TestWithParam<MutePoint> {
 protected:
  void SetUp() override {
    qtest::write_file(dir.homeDir() + "/quorvel-config.ini", "3\n1000000\n");
    const MutePoint& point = GetParam();
    switch (point.cart) {
      case Cart::GameBoy:
        write_gb_rom(dir.file("game.gb"));
        cartArgs = {"--gb-rom", dir.file("game.gb")};
        break;
      case Cart::GameBoyAdvance:
        write_gba_rom(dir.file("game.gba"));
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
      input = "n\n";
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
    commands = device_commands(emulator.trace());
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
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_GE(run.out.size(), stoppedAnswering.size());
  EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), stoppedAnswering.size())),
            stoppedAnswering)
      << run.out;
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
