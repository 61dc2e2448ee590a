// One Ctrl+C anywhere: a stop signal at each point of a run ends it the same way. The emulator
// sends the signal itself as it understands the point's command and answers only once the
// program has taken it, so every case lands where it says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "rom_images.h"
#include "test_support.h"

namespace {

constexpr int COM = 3;
const std::string kBanner =
    "Quorvel RW Ostrel Flasher v1.1 by Vantorix\n" + std::string(50, '#') + "\n";
const char* const kInterrupted = "\nInterrupted.\n";
const char* const kReadCut = "\nInterrupted: the read was not completed.\n";
const char* const kEraseCut = "\nInterrupted: the chip erase may be incomplete.\n";
// The save's first byte, which the write test changes and must put back.
constexpr char kSaveByte = 0x42;

// The runs, each with its cart: the writer and the eraser on the Ostrel cart, info on a Game
// Boy cart and on a GBA cart with a 512 Kbit SRAM, the dump of a Game Boy MBC5 cart.
enum class Run { Writer, Eraser, GbInfo, GbaInfo, Dump };

struct StopPoint {
  const char* name;
  Run run;
  const char* at;  // --signal-at
  int signal;
  const char* before;   // a command that comes before the point (its phase), or nullptr
  const char* message;  // the text the run ends with; nullptr: not even connected
  // The commands after the signal, joined by '|'. With a message the power-down ends them.
  const char* tail;
};

const StopPoint stopPoints[] = {
    {"BeforeThePortIsOpen", Run::Writer, "1:C", SIGINT, nullptr, nullptr, ""},
    {"StartUpPcbCode", Run::Writer, "1:h", SIGINT, nullptr, kInterrupted, "."},
    {"StartUpBaudSwitch", Run::Writer, "1:>", SIGINT, nullptr, kInterrupted, "."},
    {"StartUpFirmware", Run::Writer, "1:V", SIGINT, nullptr, kInterrupted, "."},
    {"FlashSetUpFirst5555", Run::Writer, "1:Ex 5555", SIGINT, nullptr, kInterrupted, "."},
    {"FlashSetUpAa", Run::Writer, "1:Ex aa", SIGINT, nullptr, kInterrupted, "."},
    {"FlashSetUp2aaa", Run::Writer, "1:Ex 2aaa", SIGINT, nullptr, kInterrupted, "."},
    {"FlashSetUp55", Run::Writer, "1:Ex 55", SIGINT, nullptr, kInterrupted, "."},
    {"FlashSetUpSecond5555", Run::Writer, "2:Ex 5555", SIGINT, nullptr, kInterrupted, "."},
    {"FlashSetUpA0", Run::Writer, "1:Ex a0", SIGINT, nullptr, kInterrupted, "."},
    {"FlashIdCheckSigterm", Run::Writer, "1:R", SIGTERM, "Ex a0", kInterrupted, "0|."},
    {"BlankCheckBlock", Run::Writer, "100:1", SIGINT, "F 0 f0", kReadCut, "0|."},
    {"ErasePoll", Run::Eraser, "14:R", SIGINT, "F 5555 10", kEraseCut, "0|."},
    {"InfoHeaderRead", Run::GbInfo, "1:R", SIGINT, "/", kInterrupted, "0|."},
    // The user's byte goes back before the stop: the write test's read-back, then the restore.
    {"InfoSramTestWindow", Run::GbaInfo, "1:o", SIGINT, nullptr, kInterrupted,
     "A 0|m|0|A 0|o 0 42|."},
    {"DumpBankSwitch", Run::Dump, "3:B", SIGINT, "B 2000 2", kReadCut, "A 4000|R|0|."},
};

std::vector<std::string> split_commands(const std::string& joined) {
  std::vector<std::string> commands;
  for (size_t start = 0; start < joined.size();) {
    const size_t end = std::min(joined.find('|', start), joined.size());
    commands.push_back(joined.substr(start, end - start));
    start = end + 1;
  }
  return commands;
}

// The emulator's cartridge and options for a run.
std::vector<std::string> cart_options(const qtest::TempDir& dir, Run run) {
  switch (run) {
    case Run::Writer:
      return {"--cart", dir.file("cart.bin")};
    case Run::Eraser:
      return {"--cart", dir.file("cart.bin"), "--erase-polls", "1000"};
    case Run::GbInfo:
    case Run::Dump:
      qtest::write_file(dir.file("source.gb"),
                        qtest::gb_full_rom("STOPPOINT", 0x19, 0x04, 512 * 1024, 5));
      return {"--gb-rom", dir.file("source.gb")};
    case Run::GbaInfo: {
      std::string save = qtest::rom_bytes(64 * 1024, 6);
      save[0] = kSaveByte;
      qtest::write_file(dir.file("save.bin"), save);
      qtest::write_file(dir.file("source.gba"),
                        qtest::gba_rom(std::string(0x100000, '\0'), "STOP"));
      return {"--gba-rom", dir.file("source.gba"), "--gba-beyond",      "zero", "--save",
              "sram512k",  "--save-file",          dir.file("save.bin")};
    }
  }
  return {};
}

// The program and its arguments for a run.
std::vector<std::string> program_line(Run run) {
  switch (run) {
    case Run::Writer:
      return {QUORVEL_WRITER_EXE, "rom.gb"};
    case Run::Eraser:
      return {QUORVEL_ERASER_EXE};
    case Run::GbInfo:
    case Run::GbaInfo:
      return {QUORVEL_CART_INFO_EXE};
    case Run::Dump:
      return {QUORVEL_CART_DUMP_EXE, "dump.bin"};
  }
  return {};
}

// The device's commands after the emulator's signal note, and whether before came before it.
std::vector<std::string> commands_after_signal(const std::vector<qtest::TraceLine>& trace,
                                               const char* before, bool& beforeSeen) {
  auto signal = trace.begin();
  while (signal != trace.end() && signal->token != "signal") ++signal;
  beforeSeen = before == nullptr;
  for (const std::string& command : qtest::texts(qtest::device_commands({trace.begin(), signal})))
    beforeSeen = beforeSeen || command == before;
  if (signal == trace.end()) return {"(no signal)"};
  return qtest::texts(qtest::device_commands({signal + 1, trace.end()}));
}

class StopAt : public ::testing::TestWithParam<StopPoint> {
 protected:
  qtest::TempDir dir;
};

TEST_P(StopAt, EndsTheRunAsEveryStopDoes) {
  const StopPoint& c = GetParam();
  qtest::remember_port(dir, COM);
  qtest::write_file(dir.file("rom.gb"), qtest::rom_bytes(32768, 4));
  std::vector<std::string> args = cart_options(dir, c.run);
  args.insert(args.end(), {"--signal-at", c.at, "--signal-number", std::to_string(c.signal),
                           "--signal-pid-file", dir.file("pid")});
  const std::string save = c.run == Run::GbaInfo ? qtest::read_file(dir.file("save.bin")) : "";
  qtest::Emulator emulator(dir.portDir(), {COM}, args);
  ASSERT_TRUE(emulator.ok()) << emulator.error();

  std::vector<std::string> shellArgs = {"-c", "echo $$ > \"$0\"; exec \"$@\"", dir.file("pid")};
  for (const std::string& word : program_line(c.run)) shellArgs.push_back(word);
  const std::string input = c.run == Run::Eraser ? "y\n" : "";
  const qtest::ProgramResult run =
      qtest::run_program("/bin/sh", shellArgs, qtest::program_env(dir), input, 120, dir.path());
  emulator.stop();

  ASSERT_FALSE(run.timedOut) << run.out;
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitCode, 128 + c.signal) << run.out << run.err;
  bool beforeSeen = false;
  const std::vector<std::string> tail =
      commands_after_signal(emulator.trace(), c.before, beforeSeen);
  EXPECT_TRUE(beforeSeen) << "the signal came before " << c.before;
  EXPECT_EQ(tail, split_commands(c.tail));
  if (c.message != nullptr) {
    EXPECT_TRUE(qtest::ends_with(run.out, c.message)) << run.out;
    EXPECT_EQ(qtest::occurrences(run.out, "Interrupted"), 1U) << run.out;
  } else {
    // Not even "Connected on": the exit code alone.
    EXPECT_EQ(run.out, kBanner);
  }
  // Nothing of the user's is left changed: the save as it was, no dump file.
  EXPECT_EQ(c.run == Run::GbaInfo ? qtest::read_file(dir.file("save.bin")) : "", save);
  EXPECT_FALSE(qtest::file_exists(dir.file("dump.bin")));
}

INSTANTIATE_TEST_SUITE_P(Points, StopAt, ::testing::ValuesIn(stopPoints),
                         [](const ::testing::TestParamInfo<StopPoint>& info) {
                           return std::string(info.param.name);
                         });

// A stop signal at a pause or a prompt, which wait for the console: the writer's usage pause
// (before any port is open) and the eraser's question (the cart powered).
struct ConsoleStop {
  const char* name;
  const char* exe;
  const char* shown;    // what the program shows before it waits
  const char* message;  // nullptr: before the port is open, nothing more
};

const ConsoleStop consoleStops[] = {
    {"WriterUsagePause", QUORVEL_WRITER_EXE, "<ROM file>\n", nullptr},
    {"EraserQuestion", QUORVEL_ERASER_EXE, "Chip erase? [y/n]: ", kInterrupted},
};

class StopAtConsole : public ::testing::TestWithParam<ConsoleStop> {
 protected:
  qtest::TempDir dir;
};

TEST_P(StopAtConsole, EndsTheWaitForTheUser) {
  const ConsoleStop& c = GetParam();
  qtest::remember_port(dir, COM);
  qtest::Emulator emulator(dir.portDir(), {COM}, {"--cart", dir.file("cart.bin")});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  // Standard input that never brings a line: this end stays open and writes nothing.
  const std::string input = dir.file("input");
  ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
  const int held = open(input.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  const std::string out = dir.file("out.txt");
  const std::string pidFile = dir.file("pid");
  auto running = std::async(std::launch::async, [&] {
    return qtest::run_program(
        "/bin/sh",
        {"-c", "echo $$ > \"$0\"; exec \"$2\" < \"$1\" > \"$3\"", pidFile, input, c.exe, out},
        qtest::program_env(dir), std::nullopt, 120, dir.path());
  });
  // Shown and flushed just before the wait; a signal that comes earlier is held until it.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!qtest::ends_with(qtest::read_file(out), c.shown) &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const pid_t pid = static_cast<pid_t>(std::atoi(qtest::read_file(pidFile).c_str()));
  ASSERT_GT(pid, 0);
  kill(pid, SIGINT);
  const qtest::ProgramResult run = running.get();
  close(held);
  emulator.stop();
  const std::string shown = qtest::read_file(out);

  ASSERT_FALSE(run.timedOut) << shown;
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitCode, 128 + SIGINT) << shown << run.err;
  const std::vector<std::string> sent = qtest::texts(qtest::device_commands(emulator.trace()));
  if (c.message != nullptr) {
    EXPECT_TRUE(qtest::ends_with(shown, std::string(c.shown) + c.message)) << shown;
    // What a run answered "n" sends, then the power-down and nothing after it.
    qtest::Emulator answered(dir.portDir(), {COM}, {"--cart", dir.file("cart.bin")},
                             dir.file("answered-trace.txt"));
    ASSERT_TRUE(answered.ok()) << answered.error();
    qtest::run_program(c.exe, {}, qtest::program_env(dir), std::string("n\n"));
    answered.stop();
    std::vector<std::string> expected = qtest::texts(qtest::device_commands(answered.trace()));
    expected.push_back(".");
    EXPECT_EQ(sent, expected);
  } else {
    EXPECT_TRUE(qtest::ends_with(shown, c.shown)) << shown;
    EXPECT_EQ(shown.find("Interrupted"), std::string::npos);
    EXPECT_TRUE(sent.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Waits, StopAtConsole, ::testing::ValuesIn(consoleStops),
                         [](const ::testing::TestParamInfo<ConsoleStop>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
