// The fault matrix: the real programs against an emulated device that fails the way real ones
// do, and against ROM paths, settings files and environments that are not what they should be.
// Each case prints one "matrix |" line: fault, what the user saw, exit code, seconds, cart data.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cart_bench.h"
#include "rom_images.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

using cartbench::Bench;
using cartbench::CART_SIZE;
using cartbench::COM;
using cartbench::commands_until;
using cartbench::kErased;

constexpr size_t BLOCK = 64;
// Generous: the programs must end within two seconds of the loss; a loaded machine gets slack.
constexpr double LOSS_END_LIMIT = 10;

using qtest::ends_with;
using qtest::rom_bytes;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The last line the program printed that has any text, for the matrix lines.
std::string last_words(const std::string& out) {
  size_t end = out.find_last_not_of("\n ");
  if (end == std::string::npos) return "(nothing)";
  size_t start = out.rfind('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  std::string line = out.substr(start, end - start + 1);
  if (line.size() > 90) {
    line.resize(87);
    line += "...";
  }
  return line;
}

// How much of the cart holds the ROM: whole blocks from the start, the rest erased or not.
std::string cart_summary(const std::string& cart, const std::string& rom) {
  if (cart.size() != CART_SIZE) return "cart file of " + std::to_string(cart.size()) + " bytes";
  if (cart == rom) return "the whole ROM, byte for byte";
  size_t same = 0;
  while (same < CART_SIZE && cart[same] == rom[same]) same++;
  const size_t blocks = same / BLOCK;
  bool restErased = true;
  for (size_t i = blocks * BLOCK; i < CART_SIZE; i++)
    restErased = restErased && static_cast<uint8_t>(cart[i]) == 0xFF;
  if (blocks == 0 && restErased) return "erased (0xFF), nothing written";
  return std::to_string(blocks) + " blocks of the ROM" +
         (restErased ? ", the rest erased" : ", the rest not erased");
}

void matrix_line(const std::string& fault, const qtest::ProgramResult& run,
                 const std::string& seconds, const std::string& cart) {
  printf("matrix | %s | %s | exit %d | %s | %s\n", fault.c_str(), last_words(run.out).c_str(),
         run.exitCode, seconds.c_str(), cart.c_str());
  fflush(stdout);
}

std::string seconds_text(double seconds) {
  char text[32];
  snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

struct LossRun {
  qtest::ProgramResult run;
  bool lost = false;             // the emulator unplugged the device
  double secondsAfterLoss = -1;  // from the moment the test saw the unplug to the program's end
};

// Runs the program while watching the trace for the unplug.
LossRun run_watching_loss(Bench& bench, const std::string& exe,
                          const std::vector<std::string>& args, const std::string& input) {
  LossRun loss;
  std::atomic<bool> ended{false};
  Clock::time_point endTime;
  std::thread runner([&] {
    loss.run = qtest::run_program(exe, args, bench.env(), input, 60);
    endTime = Clock::now();
    ended = true;
  });
  const bool seen = bench.emulator->wait_for_trace(
      [&](const std::vector<qtest::TraceLine>& trace) {
        return qtest::count(trace, "unplug") > 0 || ended;
      },
      90);
  const Clock::time_point seenTime = Clock::now();
  runner.join();
  loss.lost = seen && qtest::count(bench.emulator->trace(), "unplug") > 0;
  if (loss.lost) {
    const double seconds = std::chrono::duration<double>(endTime - seenTime).count();
    loss.secondsAfterLoss = seconds > 0 ? seconds : 0;
  }
  return loss;
}

// ---- A lost device ----

TEST(LostDevice, DuringTheSearchTheScanSeesASilentPortAsBefore) {
  // '0' is the first command; the line drops as 'C' arrives.
  Bench bench(kErased, {"--unplug-after-commands", "1"});
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string rom = rom_bytes(CART_SIZE, 2);
  qtest::write_file(bench.dir.file("game.gb"), rom);
  const LossRun loss =
      run_watching_loss(bench, QUORVEL_WRITER_EXE, {bench.dir.file("game.gb")}, "\n");
  ASSERT_TRUE(loss.lost);
  EXPECT_EQ(loss.run.exitCode, 1) << loss.run.out;
  EXPECT_TRUE(ends_with(loss.run.out, qtest::kNoDevice)) << loss.run.out;
  EXPECT_FALSE(contains(loss.run.out, qtest::kDisconnected));
  EXPECT_LT(loss.secondsAfterLoss, LOSS_END_LIMIT);
  const std::string cart = bench.cart_after_stop();
  EXPECT_EQ(cart, std::string(CART_SIZE, '\xFF'));
  matrix_line("unplugged during the search", loss.run, seconds_text(loss.secondsAfterLoss),
              cart_summary(cart, rom));
}

// Cases in which the writer loses the device after the search.
struct WriterLoss {
  const char* name;
  const char* fault;
  std::vector<std::string> emulatorArgs;
  size_t blocksWritten;  // blocks of the ROM in the cart afterwards
};

void PrintTo(const WriterLoss& loss, std::ostream* out) {
  *out << loss.fault;
}

class WriterLosesDevice : public testing::TestWithParam<WriterLoss> {};

TEST_P(WriterLosesDevice, SaysSoPausesAndEndsWithExitCode1) {
  const WriterLoss& loss = GetParam();
  Bench bench(kErased, loss.emulatorArgs);
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string rom = rom_bytes(CART_SIZE, 3);
  qtest::write_file(bench.dir.file("game.gb"), rom);
  const LossRun run =
      run_watching_loss(bench, QUORVEL_WRITER_EXE, {bench.dir.file("game.gb")}, "\n");
  ASSERT_TRUE(run.lost);
  EXPECT_FALSE(run.run.timedOut);
  EXPECT_EQ(run.run.exitCode, 1) << run.run.out;
  EXPECT_TRUE(ends_with(run.run.out, qtest::kDisconnected)) << run.run.out;
  EXPECT_LT(run.secondsAfterLoss, LOSS_END_LIMIT);
  const std::string cart = bench.cart_after_stop();
  std::string expected = rom.substr(0, loss.blocksWritten * BLOCK);
  expected += std::string(CART_SIZE - expected.size(), '\xFF');
  EXPECT_EQ(cart, expected) << cart_summary(cart, rom);
  matrix_line(loss.fault, run.run, seconds_text(run.secondsAfterLoss), cart_summary(cart, rom));
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, WriterLosesDevice,
    testing::Values(
        WriterLoss{"block1", "unplugged at block 1 of the write", {"--unplug-at-block", "1"}, 0},
        WriterLoss{
            "block256", "unplugged at block 256 of the write", {"--unplug-at-block", "256"}, 255},
        WriterLoss{
            "block512", "unplugged at block 512 of the write", {"--unplug-at-block", "512"}, 511}),
    [](const testing::TestParamInfo<WriterLoss>& info) { return std::string(info.param.name); });

TEST(LostDevice, DuringTheFlashIdCheck) {
  const std::string rom = rom_bytes(CART_SIZE, 4);
  // The line drops at the third block read of the ID check's stability reads.
  size_t values = 0;
  size_t reads = 0;
  const size_t commands = commands_until(rom, [&](const qtest::TraceLine& line) {
    if (line.token == "Ex") values++;
    if (values == 6 && line.token == "R") reads++;
    return reads == 3;
  });
  ASSERT_GT(commands, 0u);
  Bench bench(kErased, {"--unplug-after-commands", std::to_string(commands)});
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  qtest::write_file(bench.dir.file("game.gb"), rom);
  const LossRun run =
      run_watching_loss(bench, QUORVEL_WRITER_EXE, {bench.dir.file("game.gb")}, "\n");
  ASSERT_TRUE(run.lost);
  EXPECT_EQ(run.run.exitCode, 1) << run.run.out;
  EXPECT_TRUE(ends_with(run.run.out, qtest::kDisconnected)) << run.run.out;
  EXPECT_FALSE(contains(run.run.out, "Flash ID:")) << run.run.out;
  EXPECT_LT(run.secondsAfterLoss, LOSS_END_LIMIT);
  const std::string cart = bench.cart_after_stop();
  EXPECT_EQ(cart, std::string(CART_SIZE, '\xFF'));
  matrix_line("unplugged during the flash ID check", run.run, seconds_text(run.secondsAfterLoss),
              cart_summary(cart, rom));
}

TEST(LostDevice, DuringTheEraseWait) {
  // A chip that still holds a ROM, so that the cart file tells how far the erase got.
  const std::string rom = rom_bytes(CART_SIZE, 12);
  Bench bench(rom, {"--unplug-during-erase", "--erase-us", "3000000"});
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const LossRun run = run_watching_loss(bench, QUORVEL_ERASER_EXE, {}, "y\n\n");
  ASSERT_TRUE(run.lost);
  EXPECT_EQ(run.run.exitCode, 1) << run.run.out;
  EXPECT_TRUE(contains(run.run.out, "\nChip erase? [y/n]: \nErasing")) << run.run.out;
  EXPECT_TRUE(ends_with(run.run.out, qtest::kDisconnected)) << run.run.out;
  EXPECT_LT(run.secondsAfterLoss, LOSS_END_LIMIT);
  const std::string cart = bench.cart_after_stop();
  matrix_line("unplugged during the erase wait", run.run, seconds_text(run.secondsAfterLoss),
              cart == std::string(CART_SIZE, '\xFF')
                  ? "erased (0xFF)"
                  : (cart == rom ? "the old ROM, not erased" : cart_summary(cart, rom)));
}

TEST(SilentDevice, AHealthyButSilentPortEndsTheWriteAfterSecondsOfSilence) {
  // The device stops answering after block 10 while its port stays open: the writer waits for
  // the acknowledgement a few seconds, then says the device stopped answering (not that it was
  // disconnected).
  const std::string rom = rom_bytes(CART_SIZE, 5);
  size_t blocks = 0;
  const size_t commands = commands_until(
      rom, [&](const qtest::TraceLine& line) { return line.token == "T" && ++blocks == 10; });
  ASSERT_GT(commands, 0u);
  Bench bench(kErased, {"--mute-after-commands", std::to_string(commands)});
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  qtest::write_file(bench.dir.file("game.gb"), rom);
  std::atomic<bool> ended{false};
  qtest::ProgramResult run;
  std::thread runner([&] {
    run =
        qtest::run_program(QUORVEL_WRITER_EXE, {bench.dir.file("game.gb")}, bench.env(), "\n", 60);
    ended = true;
  });
  const bool muted = bench.emulator->wait_for_trace(
      [&](const std::vector<qtest::TraceLine>& trace) {
        return qtest::count(trace, "mute") > 0 || ended;
      },
      30);
  const auto mutedAt = Clock::now();
  runner.join();
  const double waited = std::chrono::duration<double>(Clock::now() - mutedAt).count();
  EXPECT_TRUE(muted && qtest::count(bench.emulator->trace(), "mute") == 1);
  EXPECT_FALSE(run.timedOut) << run.out;
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_TRUE(ends_with(run.out, qtest::kStoppedAnswering)) << run.out;
  // The silence limit of the acknowledgement wait, with room for a slow machine.
  EXPECT_GT(waited, 4.0);
  EXPECT_LT(waited, 20.0);
  const std::string cart = bench.cart_after_stop();
  EXPECT_EQ(cart.substr(0, 10 * BLOCK), rom.substr(0, 10 * BLOCK));
  matrix_line("device silent after block 10, port open", run,
              "stopped answering " + seconds_text(waited) + " after it went silent",
              cart_summary(cart, rom));
}

// ---- A working device with faults of its own ----

TEST(StrayBytes, BeforeEveryAcknowledgementTheWriteStillLandsByteForByte) {
  Bench bench(kErased, {"--stray-bytes", "3"});
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string rom = rom_bytes(CART_SIZE, 6);
  qtest::write_file(bench.dir.file("game.gb"), rom);
  const auto run =
      qtest::run_program(QUORVEL_WRITER_EXE, {bench.dir.file("game.gb")}, bench.env(), "\n");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(ends_with(run.out, std::string(64, '#') + "]\nVerified OK\n\n")) << run.out;
  const std::string cart = bench.cart_after_stop();
  EXPECT_EQ(cart, rom);
  matrix_line("3 stray bytes before every acknowledgement", run,
              seconds_text(run.seconds) + " in all", cart_summary(cart, rom));
}

TEST(TwoWriters, TheSecondFindsNoFreePortAndTheFirstCompletes) {
  // PCB v1.3 keeps the line at 1,000,000 baud: no close and reopen during the start-up.
  Bench bench(kErased, {"--pcb", "4"});
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string rom = rom_bytes(CART_SIZE, 7);
  qtest::write_file(bench.dir.file("game.gb"), rom);
  qtest::ProgramResult runs[2];
  std::thread second([&] {
    runs[1] =
        qtest::run_program(QUORVEL_WRITER_EXE, {bench.dir.file("game.gb")}, bench.env(), "\n");
  });
  runs[0] = qtest::run_program(QUORVEL_WRITER_EXE, {bench.dir.file("game.gb")}, bench.env(), "\n");
  second.join();
  const int winner = runs[0].exitCode == 0 ? 0 : 1;
  const int loser = 1 - winner;
  EXPECT_EQ(runs[winner].exitCode, 0) << runs[winner].out;
  EXPECT_EQ(runs[loser].exitCode, 1) << runs[loser].out;
  EXPECT_TRUE(ends_with(runs[loser].out, qtest::kNoDevice)) << runs[loser].out;
  const std::string cart = bench.cart_after_stop();
  EXPECT_EQ(cart, rom);
  matrix_line("two writers at once: the one that got the port", runs[winner],
              seconds_text(runs[winner].seconds), cart_summary(cart, rom));
  matrix_line("two writers at once: the other", runs[loser], seconds_text(runs[loser].seconds),
              "-");
}

// ---- ROM paths that are no ROM file ----

struct BadRom {
  const char* name;
  const char* fault;
};

void PrintTo(const BadRom& bad, std::ostream* out) {
  *out << bad.fault;
}

class WriterBadRomPath : public testing::TestWithParam<BadRom> {};

// Something even root cannot open for reading: a write-only sysfs attribute.
std::optional<std::string> unreadable_for_anyone() {
  for (const char* candidate :
       {"/sys/bus/pci/rescan", "/sys/bus/pci/drivers_probe", "/sys/bus/cpu/uevent"}) {
    struct stat info {};
    if (stat(candidate, &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const int fd = open(candidate, O_RDONLY);
    if (fd >= 0) {
      close(fd);
      continue;
    }
    return std::string(candidate);
  }
  return std::nullopt;
}

TEST_P(WriterBadRomPath, SaysFileNotFoundAndSendsNothingToTheCart) {
  const BadRom& bad = GetParam();
  Bench bench;
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  std::string path;
  const std::string kind = bad.name;
  if (kind == "directory") {
    path = bench.dir.file("roms");
    mkdir(path.c_str(), 0755);
  } else if (kind == "fifo") {
    path = bench.dir.file("rom.fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  } else if (kind == "char_device") {
    path = "/dev/null";
  } else if (kind == "unreadable") {
    path = bench.dir.file("secret.gb");
    qtest::write_file(path, rom_bytes(CART_SIZE, 8));
    chmod(path.c_str(), 0);
    if (access(path.c_str(), R_OK) == 0) {
      // Root reads a file of mode 000; take something root cannot read either.
      const auto other = unreadable_for_anyone();
      if (!other) GTEST_SKIP() << "running as root and no file here refuses root a read";
      path = *other;
    }
  } else {
    // 4,096 characters: one more than a path may have with its terminator.
    path = bench.dir.file("");
    while (path.size() < 4096) path += path.size() % 2 == 0 ? "/" : ".";
    path.resize(4096, '.');
  }
  const auto run = qtest::run_program(QUORVEL_WRITER_EXE, {path}, bench.env(), "\n");
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_TRUE(ends_with(run.out, "\n" + path + " \nFile not found\n"))
      << run.out.substr(run.out.size() > 300 ? run.out.size() - 300 : 0);
  bench.emulator->stop();
  const auto trace = bench.emulator->trace();
  EXPECT_EQ(qtest::count(trace, "T"), 0u);
  EXPECT_EQ(qtest::count(trace, "G"), 0u);
  EXPECT_EQ(qtest::read_file(bench.cart()), std::string(CART_SIZE, '\xFF'));
  matrix_line(
      std::string("ROM path: ") + bad.fault + (kind == "unreadable" ? " (" + path + ")" : ""), run,
      seconds_text(run.seconds) + " in all", "untouched, nothing sent");
}

INSTANTIATE_TEST_SUITE_P(Paths, WriterBadRomPath,
                         testing::Values(BadRom{"directory", "a directory"},
                                         BadRom{"fifo", "a FIFO"},
                                         BadRom{"char_device", "a character device (/dev/null)"},
                                         BadRom{"unreadable", "unreadable"},
                                         BadRom{"long_path", "4,096 characters long"}),
                         [](const testing::TestParamInfo<BadRom>& info) {
                           return std::string(info.param.name);
                         });

// ---- Settings files and environments ----

struct SettingsCase {
  const char* name;
  const char* fault;
  std::string content;
  std::string after;  // the settings file afterwards
};

void PrintTo(const SettingsCase& settings, std::ostream* out) {
  *out << settings.fault;
}

class WriterSettingsFile : public testing::TestWithParam<SettingsCase> {};

// The device sits on COM3. A reader that let 4294967299 wrap would take it for 3 and find the
// device at once; the number is refused instead, and the scan finds it and rewrites the file.
// A baud rate out of range leaves the port number read: COM3 answers as the remembered port.
TEST_P(WriterSettingsFile, IsReportedCorruptAndTheDeviceIsFoundAllTheSame) {
  const SettingsCase& settings = GetParam();
  Bench bench;
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string settingsFile = bench.dir.homeDir() + "/quorvel-config.ini";
  qtest::write_file(settingsFile, settings.content);
  const std::string rom = rom_bytes(CART_SIZE, 9);
  qtest::write_file(bench.dir.file("game.gb"), rom);
  const auto run =
      qtest::run_program(QUORVEL_WRITER_EXE, {bench.dir.file("game.gb")}, bench.env(), "\n");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(qtest::without_read_progress(run.err), "Config file is corrupt\n");
  EXPECT_TRUE(contains(run.out, "Connected on COM port: 3 at ")) << run.out;
  EXPECT_EQ(qtest::read_file(settingsFile), settings.after);
  const std::string cart = bench.cart_after_stop();
  EXPECT_EQ(cart, rom);
  matrix_line(std::string("settings file: ") + settings.fault, run,
              "stderr \"Config file is corrupt\", " + seconds_text(run.seconds) + " in all",
              cart_summary(cart, rom));
}

INSTANTIATE_TEST_SUITE_P(
    Contents, WriterSettingsFile,
    testing::Values(SettingsCase{"wraps_to_3", "port 4294967299 (wraps to 3)",
                                 "4294967299\n1000000\n", "3\n1000000\n"},
                    SettingsCase{"beyond_int", "port 2147483648", "2147483648\n1000000\n",
                                 "3\n1000000\n"},
                    SettingsCase{"baud_beyond_int", "port 3, baud rate 99999999999",
                                 "3\n99999999999\n", "3\n99999999999\n"},
                    SettingsCase{"garbage", "binary garbage",
                                 std::string("\x00\xff\x80\x01garbage", 11), "3\n1000000\n"},
                    SettingsCase{"empty", "an empty file", "", "3\n1000000\n"}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

TEST(Environment, WithoutUserprofileAndHomeTheWriterStillWrites) {
  Bench bench;
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string rom = rom_bytes(CART_SIZE, 10);
  qtest::write_file(bench.dir.file("game.gb"), rom);
  qtest::EnvOverrides env = bench.env();
  env["HOME"] = std::nullopt;
  env["USERPROFILE"] = std::nullopt;
  const auto run = qtest::run_program(QUORVEL_WRITER_EXE, {bench.dir.file("game.gb")}, env, "\n",
                                      120, bench.dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(qtest::without_read_progress(run.err), "Config file not found\n");
  // The scan found the device but had nowhere to keep it: no settings file, also not in the
  // working directory.
  EXPECT_FALSE(qtest::file_exists(bench.dir.file("quorvel-config.ini")));
  EXPECT_FALSE(qtest::file_exists(bench.dir.homeDir() + "/quorvel-config.ini"));
  const std::string cart = bench.cart_after_stop();
  EXPECT_EQ(cart, rom);
  matrix_line("USERPROFILE and HOME both unset", run,
              "stderr \"Config file not found\", " + seconds_text(run.seconds) + " in all",
              cart_summary(cart, rom));
}

// The cart RAM info file of a Game Boy Advance cartridge titled FAULTS, read by the cart info
// program from its working directory after its own detection. A file whose first number cannot
// be read changes nothing: the report is that of a run without the file.
struct InfoCase {
  const char* name;
  const char* fault;
  std::string content;
};

void PrintTo(const InfoCase& info, std::ostream* out) {
  *out << info.fault;
}

class CartInfoRamFile : public testing::TestWithParam<InfoCase> {};

TEST_P(CartInfoRamFile, IsReportedCorruptAndTheDetectionStands) {
  const InfoCase& info = GetParam();
  qtest::TempDir dir;
  qtest::write_file(dir.file("game.gba"),
                    qtest::gba_rom(rom_bytes(size_t{256} * 1024, 11), "FAULTS"));
  qtest::Emulator emulator(dir.portDir(), {COM},
                           {"--gba-rom", dir.file("game.gba"), "--save", "sram256k"});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  const auto env = qtest::program_env(dir);
  const auto baseline = qtest::run_program(QUORVEL_CART_INFO_EXE, {}, env, "\n", 120, dir.path());
  ASSERT_EQ(baseline.exitCode, 0) << baseline.out << baseline.err;
  qtest::write_file(dir.file("FAULTS.si"), info.content);
  const auto run = qtest::run_program(QUORVEL_CART_INFO_EXE, {}, env, "\n", 120, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "Cart RAM info FAULTS.si is corrupt\n");
  const size_t report = baseline.out.find("\nROM size: ");
  ASSERT_NE(report, std::string::npos) << baseline.out;
  EXPECT_TRUE(ends_with(run.out, baseline.out.substr(report))) << run.out;
  matrix_line(
      std::string("cart RAM info file: ") + info.fault, run,
      "stderr \"Cart RAM info FAULTS.si is corrupt\", " + seconds_text(run.seconds) + " in all",
      "read only; report as without the file");
}

INSTANTIATE_TEST_SUITE_P(
    Contents, CartInfoRamFile,
    testing::Values(InfoCase{"beyond_int", "2147483648,0,0,", "2147483648,0,0,"},
                    InfoCase{"below_int", "-2147483649,0,0,", "-2147483649,0,0,"},
                    InfoCase{"garbage", "binary garbage", std::string("\xff\x00\x80,,1,", 7)},
                    InfoCase{"empty", "an empty file", ""}),
    [](const testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.name); });

}  // namespace
