// Start-up end to end: settings file, device search, identification, baud switch and gates,
// as both programs show them when run against the emulated device.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Compared as an exact prefix of standard output, so it has to match to the byte: the title line,
// 50 '#' characters and a newline. The tests use the same text for the writer and the eraser.
const std::string kBanner =
    "Quorvel RW Ostrel Flasher v1.1 by Vantorix\n" + std::string(50, '#') + "\n";
const std::string kConfigName = "quorvel-config.ini";

enum class Program { Writer, Eraser };

// One line for each port that could not be opened, so the count tells how far the search went.
// With COM9 remembered and the device on COM3, COM9, COM1 and COM2 fail first, which makes
// unable(3).
std::string unable(int times) {
  std::string s;
  for (int i = 0; i < times; i++) {
    s += "unable to open comport\n";
  }
  return s;
}

// The connection line and the identification line as one string. fast picks the baud text and
// stands for a board that gets the baud switch, not for the rate at which the search found the
// device.
std::string identified(int com, bool fast, const std::string& label, int firmware) {
  return "Connected on COM port: " + std::to_string(com) + " at " +
         (fast ? "1.7M Baud\n" : "1M Baud\n") + "PCB version: " + label +
         ", Firmware version: " + std::to_string(firmware) + "\n";
}

// Output up to the end of the identification line; what each program does after the gate
// comes later and is not part of the start-up.
std::string startup_part(const std::string& out) {
  // Without an identification line, or with one that has no newline yet, the whole output is
  // returned, so a failed comparison shows everything the program printed.
  const size_t at = out.find("PCB version: ");
  if (at == std::string::npos) {
    return out;
  }
  const size_t end = out.find('\n', at);
  // end + 1 keeps the newline, which identified() also ends with.
  return end == std::string::npos ? out : out.substr(0, end + 1);
}

// Each test gets a fresh folder, its own emulated devices and an environment made from that
// folder. Tests call config() or remember_port() and serve() before run(), because the program
// looks for the settings file and the ports as it starts.
class Startup : public ::testing::Test {
 protected:
  // Has to stay the first member: env is initialised from it, and members are destroyed in reverse
  // order, so the emulators are gone before the folder object is.
  qtest::TempDir dir;
  std::vector<std::unique_ptr<qtest::Emulator>> emulators;
  qtest::EnvOverrides env = qtest::program_env(dir);

  std::string configPath() const { return dir.homeDir() + "/" + kConfigName; }
  void config(const std::string& text) const { qtest::write_file(configPath(), text); }

  // Starts a device on one port. The trace file is named after the port, so two devices in one
  // test keep separate traces. The reference stays valid when serve() is called again, because the
  // vector holds pointers and only those move when it grows.
  qtest::Emulator& serve(int com, const std::vector<std::string>& args = {}) {
    const std::string trace = dir.file("trace-COM" + std::to_string(com) + ".txt");
    emulators.push_back(
        std::make_unique<qtest::Emulator>(dir.portDir(), std::vector<int>{com}, args, trace));
    // EXPECT and not ASSERT, since ASSERT returns without a value and this method has to return a
    // reference. A test goes on after a failure here.
    EXPECT_TRUE(emulators.back()->ok()) << emulators.back()->error();
    return *emulators.back();
  }

  // Runs a program past its start-up: the writer gets a small ROM file, the eraser declines.
  qtest::ProgramResult run(Program program, const std::string& input = "n\n") {
    if (program == Program::Writer) {
      const std::string rom = dir.file("game.gb");
      qtest::write_file(rom, std::string(1000, '\x42'));
      return qtest::run_program(QUORVEL_WRITER_EXE, {rom}, env, input);
    }
    return qtest::run_program(QUORVEL_ERASER_EXE, {}, env, input);
  }
};

class BothPrograms : public Startup, public ::testing::WithParamInterface<Program> {};

INSTANTIATE_TEST_SUITE_P(Programs, BothPrograms,
                         ::testing::Values(Program::Writer, Program::Eraser), [](const auto& info) {
                           return info.param == Program::Writer ? "Writer" : "Eraser";
                         });

// The file holds 9600 as its baud rate, yet the device is found and the file is the same
// afterwards: a hit on the remembered port does not rewrite it. The expected v1.4 and 31 are what
// the emulator reports without further arguments.
TEST_P(BothPrograms, RememberedPortIsUsedAndTheSettingsFileLeftAlone) {
  config("3\n9600\n");
  serve(3);
  const auto result = run(GetParam());
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(startup_part(result.out), kBanner + identified(3, true, "v1.4", 31));
  EXPECT_EQ(qtest::without_read_progress(result.err), "");
  EXPECT_EQ(qtest::read_file(configPath()), "3\n9600\n");
}

// COM8 is tried twice, first as the default and again within the scan, hence 31 lines for 30
// ports. A failed search must not create a settings file.
TEST_P(BothPrograms, NoDeviceAnywhere) {
  const auto result = run(GetParam(), "x\n");
  EXPECT_EQ(result.exitCode, 1);
  // COM8 from the missing settings file, then COM1 to COM30.
  EXPECT_EQ(result.out, kBanner + unable(31) + qtest::kNoDevice);
  EXPECT_EQ(result.err, "Config file not found\n");
  EXPECT_FALSE(qtest::file_exists(configPath()));
}

TEST_P(BothPrograms, StopsAtEndOfInputInThePause) {
  // Nothing to read: the pause returns at once instead of hanging.
  const auto result =
      GetParam() == Program::Writer
          ? qtest::run_program(QUORVEL_WRITER_EXE, {dir.file("x.gb")}, env, std::nullopt)
          : qtest::run_program(QUORVEL_ERASER_EXE, {}, env, std::nullopt);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 1);
}

TEST_F(Startup, WriterWithoutArgumentShowsUsageAndTouchesNothing) {
  // COM8 is the port tried when there is no settings file, so a program that began its search here
  // would leave an "open" in the trace.
  qtest::Emulator& emulator = serve(8);
  const auto result = qtest::run_program(QUORVEL_WRITER_EXE, {}, env, std::string("\n"));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out,
            kBanner +
                "Please drag and drop your ROM file to this program in Windows explorer or with a "
                "command line: quorvel_rw_morvash_flasher_vxxx <ROM file>\n\n");
  EXPECT_EQ(result.err, "");  // the settings file is not even looked for
  emulator.stop();
  EXPECT_EQ(qtest::count(emulator.trace(), "open"), 0u);
}

// The device answers only at the high rate, so the remembered port is tried at 1,000,000 and then
// again at the higher rate. The connection line still reads 1M Baud, as board code 2 gets no
// switch, and the settings file stays as it was.
TEST_F(Startup, HighRateOnlyDeviceOnTheRememberedPort) {
  qtest::remember_port(dir, 3);
  qtest::Emulator& emulator = serve(3, {"--baud-search", "high", "--pcb", "2"});
  const auto result = run(Program::Eraser);
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  // Code 2 has no baud switch: the line stays at the rate the search found.
  EXPECT_EQ(startup_part(result.out), kBanner + identified(3, false, "v1.1/v1.2", 31));
  EXPECT_EQ(qtest::read_file(configPath()), "3\n1000000\n");
  emulator.stop();
  const auto trace = emulator.trace();
  EXPECT_GE(qtest::count(trace, "badrate"), 1u);  // the try at 1,000,000 went unheard
  EXPECT_EQ(qtest::count(trace, ">"), 0u);
  // The start-up ends with 'V'; the eraser's flash ID check sends its own '0's after it.
  std::vector<std::string> heard = qtest::texts(qtest::select(trace, {"0", "C", "h", "V"}));
  const auto v = std::find(heard.begin(), heard.end(), "V");
  // Without a 'V', v is the end iterator and v + 1 would be undefined. The list is then left whole
  // and the comparison below fails with its full contents.
  if (v != heard.end()) heard.erase(v + 1, heard.end());
  EXPECT_EQ(heard, (std::vector<std::string>{"0", "C", "0", "C", "h", "V"}));
}

// One search: the settings file and device it starts with, and the output, errors and file it must
// end with. An empty before means that no port failed ahead of the hit.
struct ScanCase {
  const char* name;
  std::optional<std::string> settings;  // nullopt: no file
  int deviceCom;
  std::vector<std::string> emulatorArgs;
  std::string before;     // what the search prints before the connection line
  std::string errors;     // standard error
  std::string fileAfter;  // the settings file afterwards
};

class Search : public Startup, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(Search, FindsTheDeviceAndRemembersItOnlyFromTheScan) {
  const ScanCase& c = GetParam();
  if (c.settings) {
    config(*c.settings);
  }
  serve(c.deviceCom, c.emulatorArgs);
  const auto result = run(Program::Eraser);
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(startup_part(result.out),
            kBanner + c.before + identified(c.deviceCom, true, "v1.4", 31));
  // Compared unfiltered, unlike in the test that also runs the writer and strips its read progress
  // first.
  EXPECT_EQ(result.err, c.errors);
  EXPECT_EQ(qtest::read_file(configPath()), c.fileAfter);
}

const std::string kCorrupt = "Config file is corrupt\n";
const std::string kNotFound = "Config file not found\n";

// In ScanHitAtLowRate COM2 fails as the remembered port, then COM1 to COM3 fail, which makes four
// lines before COM4. An illegal port number is not opened at all: PortAboveRange goes straight to
// a hit on COM1. OnlyThePortNumber is reported as corrupt, but its 5 is still used: no port fails
// first and the file is not rewritten. Garbage yields no number, so COM8 is tried and the scan
// follows.
INSTANTIATE_TEST_SUITE_P(
    Settings, Search,
    ::testing::Values(
        // COM8 by default, then COM1..COM4 are missing; COM5 answers only at 1,700,000.
        ScanCase{"HighRateOnlyInTheScan",
                 std::nullopt,
                 5,
                 {"--baud-search", "high"},
                 unable(5),
                 kNotFound,
                 "5\n1000000\n"},
        ScanCase{"ScanHitAtLowRate",
                 "2\n1700000\n",
                 4,
                 {"--baud-search", "low"},
                 unable(4),
                 "",
                 "4\n1000000\n"},
        ScanCase{"PortAboveRange",
                 "31\n1000000\n",
                 1,
                 {},
                 "illegal comport number\n",
                 "",
                 "1\n1000000\n"},
        ScanCase{"PortZero",
                 "0\n1000000\n",
                 2,
                 {},
                 "illegal comport number\n" + unable(1),
                 "",
                 "2\n1000000\n"},
        ScanCase{"OtherBaudHasNoEffect", "8 9600", 8, {"--baud-search", "low"}, "", "", "8 9600"},
        ScanCase{"OnlyThePortNumber", "5\n", 5, {"--baud-search", "low"}, "", kCorrupt, "5\n"},
        ScanCase{"Garbage", "port five\n", 5, {}, unable(5), kCorrupt, "5\n1000000\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// mode is what the device on COM2 reports; taken tells whether the search must accept it.
struct ModeCase {
  int mode;
  bool taken;
};

class CartridgeMode : public Startup, public ::testing::WithParamInterface<ModeCase> {};

// COM2 is remembered and answers in the mode under test, while COM6 runs in the default mode. If
// COM2 is rejected, the scan has to pass over it again and reach COM6, and the file then changes
// to 6. If it is accepted, the file keeps 2.
TEST_P(CartridgeMode, OnlyModesOneAndTwoCountAsTheDevice) {
  qtest::remember_port(dir, 2);
  serve(2, {"--mode", std::to_string(GetParam().mode)});
  serve(6);
  const auto result = run(Program::Eraser);
  // Past the search, the eraser refuses what answers for a Game Boy Advance cart.
  EXPECT_EQ(result.exitCode, GetParam().mode == 2 ? 1 : 0) << result.out << result.err;
  const int com = GetParam().taken ? 2 : 6;
  EXPECT_NE(startup_part(result.out).find("Connected on COM port: " + std::to_string(com) + " at "),
            std::string::npos)
      << result.out;
  EXPECT_EQ(qtest::read_file(configPath()), GetParam().taken ? "2\n1000000\n" : "6\n1000000\n");
}

INSTANTIATE_TEST_SUITE_P(Modes, CartridgeMode,
                         ::testing::Values(ModeCase{0, false}, ModeCase{3, false},
                                           ModeCase{1, true}, ModeCase{2, true}),
                         [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

struct PcbCase {
  int code;
  const char* label;
  bool fast;
};

class PcbRevision : public Startup, public ::testing::WithParamInterface<PcbCase> {};

// The trace shows the order of the commands as well as the text: '>' for the baud switch comes
// after 'h' and before 'V'. Code 101 gives 0 C 0 C h > V, code 90 gives 0 C 0 C h ! V, and code 2
// goes from h to V directly.
TEST_P(PcbRevision, LabelAndBaudSwitch) {
  const PcbCase& c = GetParam();
  qtest::remember_port(dir, 1);
  qtest::Emulator& emulator = serve(1, {"--pcb", std::to_string(c.code), "--baud-search", "low"});
  const auto result = run(Program::Eraser);
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  // Firmware 31 read after the switch proves the reopened line runs at the device's new rate.
  EXPECT_EQ(startup_part(result.out), kBanner + identified(1, c.fast, c.label, 31));
  emulator.stop();
  const auto trace = emulator.trace();
  const auto start = qtest::texts(qtest::select(trace, {"0", "C", "h", ">", "!", "V"}));
  std::vector<std::string> expected{"0", "C", "0", "C", "h"};
  if (c.code == 90) {
    expected.push_back("!");
  }
  if (c.fast) {
    expected.push_back(">");
  }
  expected.push_back("V");
  // The eraser sends more '0's after the start-up, so only the beginning is compared. This check
  // has to stop the test first, as the range below would otherwise run past the end of start.
  ASSERT_GE(start.size(), expected.size());
  EXPECT_EQ(
      std::vector<std::string>(start.begin(), start.begin() + static_cast<long>(expected.size())),
      expected);
  // No command arrived at a rate the device was not using, so program and device changed rates in
  // step.
  EXPECT_EQ(qtest::count(trace, "badrate"), 0u);
}

// Of these codes 5, 89 and 101 switch the rate. 3 and 91 lie next to known codes and 0 and 255 are
// the ends of a byte; they must be shown as unknown with their number and stay at the low rate.
INSTANTIATE_TEST_SUITE_P(Table, PcbRevision,
                         ::testing::Values(PcbCase{2, "v1.1/v1.2", false},
                                           PcbCase{4, "v1.3", false}, PcbCase{5, "v1.4", true},
                                           PcbCase{89, "v1.4", true}, PcbCase{90, "LUMO", false},
                                           PcbCase{100, "Kest", false},
                                           PcbCase{101, "Kest v1.1", true},
                                           PcbCase{0, "unknown (code 0)", false},
                                           PcbCase{3, "unknown (code 3)", false},
                                           PcbCase{91, "unknown (code 91)", false},
                                           PcbCase{255, "unknown (code 255)", false}),
                         [](const auto& info) { return "Code" + std::to_string(info.param.code); });

struct GateCase {
  Program program;
  int pcb;
  int firmware;
  const char* label;
  bool fast;
  std::string stop;  // empty: passes the gate
};

class Gate : public Startup, public ::testing::WithParamInterface<GateCase> {};

// The identification is printed before the gate decides, so it is expected in either case. After a
// refusal the whole output is compared, which proves that nothing follows the refusal text.
TEST_P(Gate, OldBoardsAndFirmwareAreRefused) {
  const GateCase& c = GetParam();
  qtest::remember_port(dir, 1);
  serve(1, {"--pcb", std::to_string(c.pcb), "--firmware", std::to_string(c.firmware)});
  const auto result = run(c.program, "x\n");
  const std::string shown = kBanner + identified(1, c.fast, c.label, c.firmware);
  if (c.stop.empty()) {
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(startup_part(result.out), shown);
    EXPECT_EQ(result.out.find("Firmware R9"), std::string::npos);
  } else {
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, shown + c.stop);
  }
}

// The board text starts with a newline and has none at its end, while the firmware text is the
// other way round. Both are matched exactly.
const std::string kOldPcb = "\nPCB v1.0 is not supported for this function.";
const std::string kOldFirmware = "Firmware R9 or higher is required for this functionality.\n";

// Board 1 with firmware 5 fails on both counts but shows only the board text, so the board is
// checked first; firmware 31 does not help it. Firmware 8 and 9 on board 5 are the two sides of
// the limit.
INSTANTIATE_TEST_SUITE_P(
    Revisions, Gate,
    ::testing::Values(GateCase{Program::Eraser, 1, 5, "v1.0", false, kOldPcb},
                      GateCase{Program::Writer, 1, 5, "v1.0", false, kOldPcb},
                      GateCase{Program::Eraser, 1, 31, "v1.0", false, kOldPcb},
                      GateCase{Program::Eraser, 5, 8, "v1.4", true, kOldFirmware},
                      GateCase{Program::Writer, 5, 8, "v1.4", true, kOldFirmware},
                      GateCase{Program::Eraser, 2, 0, "v1.1/v1.2", false, kOldFirmware},
                      GateCase{Program::Eraser, 5, 9, "v1.4", true, ""},
                      GateCase{Program::Eraser, 5, 255, "v1.4", true, ""}),
    [](const auto& info) {
      // The program is part of the name because both run with board 1 and firmware 5, and
      // googletest requires unique names within a suite.
      return std::string(info.param.program == Program::Writer ? "Writer" : "Eraser") + "Pcb" +
             std::to_string(info.param.pcb) + "Firmware" + std::to_string(info.param.firmware);
    });

TEST_F(Startup, LongUserProfileIsNeverCut) {
  // A folder whose path is exactly 200 characters, and USERPROFILE one level below it.
  std::string folder = dir.path() + "/";
  // Pads to 200 characters: a folder string of 31 gets 169 more. The temporary path has to be
  // shorter than 200, or the unsigned subtraction wraps and the string constructor throws.
  folder += std::string(200 - folder.size(), 'u');
  ASSERT_EQ(folder.size(), 200u);
  const std::string profile = folder + "/more";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(profile.c_str(), 0700), 0);
  // Replaces the profile folder the fixture had set, so configPath() no longer names the file the
  // program uses.
  env["USERPROFILE"] = profile;
  const std::string settings = profile + "/" + kConfigName;
  qtest::write_file(settings, "9\n1000000\n");
  serve(3);

  // COM9 is missing: the scan finds COM3 and rewrites the file where it was.
  auto result = run(Program::Eraser);
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(startup_part(result.out), kBanner + unable(3) + identified(3, true, "v1.4", 31));
  EXPECT_EQ(qtest::read_file(settings), "3\n1000000\n");
  // This is where the file would land if the profile path were cut at 200 characters: that cut
  // removes exactly "/more".
  EXPECT_FALSE(qtest::file_exists(folder + "/" + kConfigName));
  EXPECT_FALSE(qtest::file_exists(configPath()));

  // The next run finds the device on the remembered port at once.
  result = run(Program::Eraser);
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  // No failed port is shown this time, which proves that the rewritten file was read back from the
  // long path.
  EXPECT_EQ(startup_part(result.out), kBanner + identified(3, true, "v1.4", 31));
  EXPECT_EQ(result.err, "");
}

}  // namespace
