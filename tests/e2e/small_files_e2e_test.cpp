// The small text files end to end: a FIFO in place of the settings file or the cart RAM info
// file, a settings file rewritten by the scan on a full disk, and their messages in a log that
// holds both streams.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "rom_images.h"
#include "test_support.h"

namespace {

constexpr int COM = 3;
const std::string kRom(32768, '\x3C');

bool is_fifo(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// No writer ever opens the FIFO: a program that waits for one would be killed at the limit.
TEST(SmallFilesEndToEnd, AFifoAsSettingsFileCountsAsNoFile) {
  qtest::TempDir dir;
  const std::string settings = dir.homeDir() + "/quorvel-config.ini";
  ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
  qtest::write_file(dir.file("game.gb"), kRom);
  qtest::Emulator emulator(dir.portDir(), {COM}, {"--cart", dir.file("cart.bin")});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  const auto run = qtest::run_program(QUORVEL_WRITER_EXE, {dir.file("game.gb")},
                                      qtest::program_env(dir), std::nullopt, 60);
  emulator.stop();
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(qtest::without_read_progress(run.err), "Config file not found\n");
  EXPECT_EQ(qtest::read_file(dir.file("cart.bin")), kRom);
  // The scan found the device and put a settings file in the FIFO's place.
  EXPECT_FALSE(is_fifo(settings));
  EXPECT_EQ(qtest::read_file(settings), "3\n1000000\n");
}

TEST(SmallFilesEndToEnd, AFifoAsCartRamInfoFileCountsAsNoFile) {
  qtest::TempDir dir;
  qtest::remember_port(dir, COM);
  qtest::write_file(dir.file("game.gba"),
                    qtest::gba_rom(std::string(size_t{256} * 1024, '\x5A'), "FIFOTITLE"));
  qtest::Emulator emulator(dir.portDir(), {COM},
                           {"--gba-rom", dir.file("game.gba"), "--save", "sram256k"});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  const auto env = qtest::program_env(dir);
  qtest::TempDir plainDir;
  const auto plain =
      qtest::run_program(QUORVEL_CART_INFO_EXE, {}, env, std::nullopt, 120, plainDir.path());
  ASSERT_EQ(plain.exitCode, 0) << plain.out << plain.err;
  ASSERT_EQ(mkfifo(dir.file("FIFOTITLE.si").c_str(), 0600), 0);
  const auto run =
      qtest::run_program(QUORVEL_CART_INFO_EXE, {}, env, std::nullopt, 120, dir.path());
  emulator.stop();
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out, plain.out);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(is_fifo(dir.file("FIFOTITLE.si")));
}

struct DiskCase {
  const char* name;
  const char* limit;  // the shell's ulimit -f, in blocks of 512 bytes
  const char* settingsAfter;
};

class FullDisk : public testing::TestWithParam<DiskCase> {};

// Port 31 does not exist, so the scan finds the device and rewrites the settings file.
TEST_P(FullDisk, AFailedWriteLeavesTheOldSettingsFile) {
  const DiskCase& disk = GetParam();
  qtest::TempDir dir;
  const std::string settings = dir.homeDir() + "/quorvel-config.ini";
  qtest::remember_port(dir, 31);
  qtest::write_file(dir.file("game.gb"), kRom);
  qtest::Emulator emulator(dir.portDir(), {COM}, {"--cart", dir.file("cart.bin")});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  // A write past the limit fails with EFBIG: the program ignores SIGXFSZ and lives on.
  const std::string script = std::string("ulimit -f ") + disk.limit + " && exec \"$0\" \"$@\"";
  const auto run =
      qtest::run_program("/bin/sh", {"-c", script, QUORVEL_WRITER_EXE, dir.file("game.gb")},
                         qtest::program_env(dir), std::nullopt);
  emulator.stop();
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(qtest::read_file(dir.file("cart.bin")), kRom);
  EXPECT_EQ(qtest::read_file(settings), disk.settingsAfter);
  // No temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.homeDir())) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"quorvel-config.ini"});
}

INSTANTIATE_TEST_SUITE_P(Limits, FullDisk,
                         testing::Values(DiskCase{"full", "0", "31\n1000000\n"},
                                         DiskCase{"room", "unlimited", "3\n1000000\n"}),
                         [](const testing::TestParamInfo<DiskCase>& info) {
                           return std::string(info.param.name);
                         });

// Both streams into one pipe: the message about the settings file comes after the banner.
TEST(SmallFilesEndToEnd, OneLogOfBothStreamsKeepsTheirOrder) {
  qtest::TempDir dir;
  const auto run = qtest::run_program("/bin/sh", {"-c", "exec \"$0\" 2>&1", QUORVEL_ERASER_EXE},
                                      qtest::program_env(dir), std::nullopt, 60);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  const std::string start = "Quorvel RW Ostrel Flasher v1.1 by Vantorix\n" + std::string(50, '#') +
                            "\nConfig file not found\n";
  EXPECT_EQ(run.out.substr(0, start.size()), start);
}

}  // namespace
