// The port end to end: a device lost between the search and the firmware answer, a line that
// no other program may open while ours holds it (through the baud switch too), the ports that
// could not be opened named after a search that found nothing, and the one port a run is given
// by name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

constexpr int COM = 3;

using qtest::ends_with;
using qtest::occurrences;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The command line that runs exe as nobody, whom file permissions bind (the tests run as root).
std::vector<std::string> as_nobody(const std::string& exe,
                                   const std::vector<std::string>& args = {}) {
  std::vector<std::string> line{"--reuid=65534", "--regid=65534", "--clear-groups", "--", exe};
  line.insert(line.end(), args.begin(), args.end());
  return line;
}

constexpr const char* SETPRIV = "/usr/bin/setpriv";

// A second opener that asks for no lock: a shell opening the line for reading and writing.
qtest::ProgramResult open_as_nobody(const std::string& device, const qtest::EnvOverrides& env) {
  return qtest::run_program(SETPRIV, as_nobody("/bin/sh", {"-c", "exec 3<>\"$1\"", "sh", device}),
                            env, std::nullopt, 30);
}

// A pseudo-terminal held by the test, its slave linked as COM<com> in the port folder.
class Pty {
 public:
  Pty(const std::string& portDir, int com) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
    slave_ = ptsname(master_);
    std::filesystem::create_directories(portDir);
    std::filesystem::create_symlink(slave_, portDir + "/COM" + std::to_string(com));
  }
  ~Pty() {
    if (holder_ >= 0) close(holder_);
    close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  [[nodiscard]] const std::string& slave() const { return slave_; }
  // Everything the programs wrote to the line so far.
  [[nodiscard]] std::string received() const {
    std::string bytes;
    pollfd pfd{master_, POLLIN, 0};
    char buf[256];
    while (poll(&pfd, 1, 200) > 0 && (pfd.revents & POLLIN) != 0) {
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
    return bytes;
  }
  // Held by this process the way another of our programs holds a port: opened and locked.
  void hold() {
    holder_ = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (holder_ < 0 || flock(holder_, LOCK_EX | LOCK_NB) != 0) std::abort();
  }

 private:
  int master_ = -1;
  int holder_ = -1;
  std::string slave_;
};

// Folders of a test that nobody must reach.
void open_to_all(const qtest::TempDir& dir) {
  for (const std::string& path : {dir.path(), dir.portDir(), dir.homeDir()})
    chmod(path.c_str(), 0755);
}

// ---- Lost after the search ----

struct LossCase {
  const char* name;
  int afterCommands;  // the unplug comes with the next bytes after this many commands
};

class LostAfterTheSearch : public testing::TestWithParam<LossCase> {};

// The search ('0', 'C') has found the device; the line drops at start-up's '0', 'C', 'h', during
// the baud switch ('>': the reopen fails) or at 'V'. Each ends with the lost-device text, not
// with a PCB of code 0 and a firmware refusal.
TEST_P(LostAfterTheSearch, EndsWithTheLostDeviceText) {
  qtest::TempDir dir;
  qtest::write_file(dir.file("cart.bin"), std::string(32768, '\xFF'));
  qtest::Emulator emulator(dir.portDir(), {COM},
                           {"--cart", dir.file("cart.bin"), "--unplug-after-commands",
                            std::to_string(GetParam().afterCommands)});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  qtest::remember_port(dir, COM);
  qtest::write_file(dir.file("game.gb"), std::string(32768, 'x'));
  const auto run = qtest::run_program(QUORVEL_WRITER_EXE, {dir.file("game.gb")},
                                      qtest::program_env(dir), "\n", 60);
  emulator.stop();
  EXPECT_EQ(qtest::count(emulator.trace(), "unplug"), 1u);
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_TRUE(ends_with(run.out, qtest::kDisconnected)) << run.out;
  EXPECT_EQ(occurrences(run.out, qtest::kDisconnected), 1u) << run.out;
  EXPECT_TRUE(contains(run.out, "Connected on COM port: 3 at ")) << run.out;
  EXPECT_FALSE(contains(run.out, "PCB version:")) << run.out;
  EXPECT_FALSE(contains(run.out, "Firmware R9")) << run.out;
  EXPECT_EQ(qtest::read_file(dir.file("cart.bin")), std::string(32768, '\xFF'));
}

INSTANTIATE_TEST_SUITE_P(Commands, LostAfterTheSearch,
                         testing::Values(LossCase{"at_start_up_0", 2}, LossCase{"at_C", 3},
                                         LossCase{"at_h", 4}, LossCase{"in_the_baud_switch", 5},
                                         LossCase{"at_V", 6}),
                         [](const testing::TestParamInfo<LossCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- A line only we use ----

// While the writer holds the line, a second opener that asks for no lock is refused (busy, not a
// permission matter: the line is open to all); once the writer, and then the eraser (which leaves
// the port to the process exit), have ended, the same opener gets in.
TEST(ExclusiveLine, NoOtherOpenerWhileAProgramHoldsIt) {
  qtest::TempDir dir;
  open_to_all(dir);
  qtest::write_file(dir.file("cart.bin"), std::string(32768, '\xFF'));
  // --realistic: the write lasts seconds, time enough to try.
  qtest::Emulator emulator(dir.portDir(), {COM}, {"--cart", dir.file("cart.bin"), "--realistic"});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  const std::string device = std::filesystem::canonical(emulator.link(COM)).string();
  ASSERT_EQ(chmod(device.c_str(), 0666), 0);
  const auto env = qtest::program_env(dir);
  qtest::remember_port(dir, COM);
  const std::string rom(32768, 'w');
  qtest::write_file(dir.file("game.gb"), rom);

  qtest::ProgramResult writer;
  std::atomic<bool> done{false};
  std::thread runner([&] {
    writer = qtest::run_program(QUORVEL_WRITER_EXE, {dir.file("game.gb")}, env, "\n", 120);
    done = true;
  });
  ASSERT_TRUE(emulator.wait_for_trace(
      [&](const auto& trace) { return qtest::count(trace, "T") >= 8 || done; }));
  const auto during = open_as_nobody(device, env);
  const size_t blocksBy = qtest::count(emulator.trace(), "T");
  runner.join();
  EXPECT_EQ(writer.exitCode, 0) << writer.out;
  ASSERT_LT(blocksBy, 512u) << "the write ended before the second opener tried";
  EXPECT_NE(during.exitCode, 0);
  EXPECT_TRUE(contains(during.err, "busy")) << during.err;
  const auto afterWriter = open_as_nobody(device, env);
  EXPECT_EQ(afterWriter.exitCode, 0) << afterWriter.err;

  const auto eraser = qtest::run_program(QUORVEL_ERASER_EXE, {}, env, "n\n", 60);
  EXPECT_EQ(eraser.exitCode, 0) << eraser.out;
  const auto afterEraser = open_as_nobody(device, env);
  EXPECT_EQ(afterEraser.exitCode, 0) << afterEraser.err;
  emulator.stop();
  EXPECT_EQ(qtest::read_file(dir.file("cart.bin")), rom);
}

// ---- Two programs on one port ----

// A writer run in the background, stopped (SIGSTOP) once the device has seen a command: while it
// is stopped it holds the port as it held it at that point, for as long as the test needs.
class HeldWriter {
 public:
  HeldWriter(const qtest::TempDir& dir, const std::string& rom) : pidFile_(dir.file("writer.pid")) {
    qtest::write_file(dir.file("game.gb"), rom);
    runner_ = std::thread([this, &dir] {
      result_ = qtest::run_program("/bin/sh",
                                   {"-c", "echo $$ > \"$0\"; exec \"$@\"", pidFile_,
                                    QUORVEL_WRITER_EXE, dir.file("game.gb")},
                                   qtest::program_env(dir), "\n", 120);
      done_ = true;
    });
  }
  ~HeldWriter() { finish(); }
  HeldWriter(const HeldWriter&) = delete;
  HeldWriter& operator=(const HeldWriter&) = delete;

  // Stops the writer once the trace holds count of token; false when it ended first.
  bool stop_at(const qtest::Emulator& emulator, const std::string& token, size_t count) {
    if (!emulator.wait_for_trace(
            [&](const auto& trace) { return qtest::count(trace, token) >= count || done_; }) ||
        done_) {
      return false;
    }
    std::ifstream in(pidFile_);
    in >> pid_;
    if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0) return false;
    // Stopped means state T in /proc/PID/stat, after the name in parentheses.
    while (!done_) {
      std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
      const std::string text((std::istreambuf_iterator<char>(stat)), {});
      const size_t close = text.rfind(')');
      if (close != std::string::npos && text.compare(close, 3, ") T") == 0) return true;
      std::this_thread::yield();
    }
    return false;
  }
  const qtest::ProgramResult& finish() {
    if (pid_ > 0) kill(pid_, SIGCONT);
    if (runner_.joinable()) runner_.join();
    return result_;
  }

 private:
  std::string pidFile_;
  std::thread runner_;
  std::atomic<bool> done_{false};
  pid_t pid_ = -1;
  qtest::ProgramResult result_;
};

struct SecondProgramCase {
  const char* name;
  const char* token;  // the first writer is stopped once the device has seen count of it
  size_t count;
  bool named;  // the second names the port with -p; else it remembers it and searches
};

class SecondProgram : public testing::TestWithParam<SecondProgramCase> {};

// A writer holds COM3 from its search on: after the search, in the baud switch (closed for the
// reopen at 1.7M) and in the write. A second writer, with its own settings file naming COM3 or
// with -p, finds the port in use by another program and sends it nothing; the first, let go,
// writes its cart as if alone.
TEST_P(SecondProgram, FindsThePortInUse) {
  const SecondProgramCase& c = GetParam();
  qtest::TempDir dir;
  qtest::TempDir other;
  qtest::write_file(dir.file("cart.bin"), std::string(32768, '\xFF'));
  // --realistic: the write lasts seconds, so that the stop comes inside it.
  qtest::Emulator emulator(dir.portDir(), {COM}, {"--cart", dir.file("cart.bin"), "--realistic"});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  qtest::remember_port(dir, COM);
  qtest::remember_port(other, COM);
  const std::string rom = std::string(32768, 'w');
  HeldWriter first(dir, rom);
  ASSERT_TRUE(first.stop_at(emulator, c.token, c.count));

  qtest::write_file(other.file("game.gb"), std::string(32768, 's'));
  qtest::EnvOverrides env = qtest::program_env(other);
  env["QUORVEL_PORT_DIR"] = dir.portDir();
  std::vector<std::string> args{other.file("game.gb")};
  if (c.named) args.insert(args.begin(), {"-p", emulator.link(COM)});
  const auto second = qtest::run_program(QUORVEL_WRITER_EXE, args, env, "\n", 60);
  const auto& winner = first.finish();
  emulator.stop();

  EXPECT_EQ(second.exitCode, 1) << second.out << second.err;
  EXPECT_EQ(second.err, emulator.link(COM) + ": in use by another program\n");
  EXPECT_TRUE(ends_with(second.out, c.named ? "##\nunable to open comport\n" : qtest::kNoDevice))
      << second.out;
  EXPECT_EQ(winner.exitCode, 0) << winner.out << winner.err;
  EXPECT_TRUE(contains(winner.out, "Connected on COM port: 3 at 1.7M Baud\n")) << winner.out;
  EXPECT_FALSE(contains(winner.out, "disconnected")) << winner.out;
  // One search, one start-up: nothing of the second writer reached the device.
  const auto trace = emulator.trace();
  EXPECT_EQ(qtest::count(trace, ">"), 1u);
  EXPECT_EQ(qtest::count(trace, "V"), 1u);
  EXPECT_EQ(qtest::count(trace, "badrate"), 0u);
  EXPECT_EQ(qtest::read_file(dir.file("cart.bin")), rom);
}

INSTANTIATE_TEST_SUITE_P(Points, SecondProgram,
                         testing::Values(SecondProgramCase{"after_search_remembered", "C", 1,
                                                           false},
                                         SecondProgramCase{"after_search_named", "C", 1, true},
                                         SecondProgramCase{"baud_switch_remembered", ">", 1, false},
                                         SecondProgramCase{"baud_switch_named", ">", 1, true},
                                         SecondProgramCase{"write_remembered", "T", 8, false},
                                         SecondProgramCase{"write_named", "T", 8, true}),
                         [](const testing::TestParamInfo<SecondProgramCase>& info) {
                           return std::string(info.param.name);
                         });

// Two devices, COM3 held by a writer stopped in its baud switch: a second writer whose settings
// file names COM3 goes on searching and writes its cart on COM5; each cart gets its own ROM.
TEST(SecondProgram, SearchesOnPastThePortInUse) {
  qtest::TempDir dir;
  qtest::TempDir other;
  qtest::Emulator held(dir.portDir(), {COM}, {"--cart", dir.file("cart3.bin")},
                       dir.file("trace3.txt"));
  ASSERT_TRUE(held.ok()) << held.error();
  qtest::Emulator spare(dir.portDir(), {5}, {"--cart", dir.file("cart5.bin")},
                        dir.file("trace5.txt"));
  ASSERT_TRUE(spare.ok()) << spare.error();
  qtest::remember_port(dir, COM);
  qtest::remember_port(other, COM);
  const std::string rom = std::string(32768, 'a');
  HeldWriter first(dir, rom);
  ASSERT_TRUE(first.stop_at(held, ">", 1));

  const std::string secondRom = std::string(32768, 'b');
  qtest::write_file(other.file("game.gb"), secondRom);
  qtest::EnvOverrides env = qtest::program_env(other);
  env["QUORVEL_PORT_DIR"] = dir.portDir();
  const auto second =
      qtest::run_program(QUORVEL_WRITER_EXE, {other.file("game.gb")}, env, "\n", 60);
  const auto& winner = first.finish();
  held.stop();
  spare.stop();

  EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_TRUE(contains(second.out, "Connected on COM port: 5 at 1.7M Baud\n")) << second.out;
  EXPECT_EQ(winner.exitCode, 0) << winner.out << winner.err;
  EXPECT_TRUE(contains(winner.out, "Connected on COM port: 3 at 1.7M Baud\n")) << winner.out;
  EXPECT_EQ(qtest::count(held.trace(), "V"), 1u);
  EXPECT_EQ(qtest::read_file(dir.file("cart3.bin")), rom);
  EXPECT_EQ(qtest::read_file(dir.file("cart5.bin")), secondRom);
  EXPECT_EQ(qtest::read_file(other.homeDir() + "/quorvel-config.ini"), "5\n1000000\n");
}

// ---- Ports that could not be opened ----

struct RefusalCase {
  const char* name;
  bool unprivileged;
  std::vector<std::string> lines;  // after the no-device text, on stderr; %s is the port folder
};

class RefusedPorts : public testing::TestWithParam<RefusalCase> {};

// COM1 is a line only root may open, COM2 one that another process holds, COM3 a link to
// nothing, and the other indexes do not exist. Root opens COM1 (a silent line), so only COM2 is
// named then.
TEST_P(RefusedPorts, AreNamedWithTheReasonAfterTheNoDeviceText) {
  qtest::TempDir dir;
  open_to_all(dir);
  Pty unreadable(dir.portDir(), 1);
  ASSERT_EQ(chmod(unreadable.slave().c_str(), 0600), 0);
  Pty held(dir.portDir(), 2);
  ASSERT_EQ(chmod(held.slave().c_str(), 0666), 0);
  held.hold();
  std::filesystem::create_symlink(dir.file("nothing"), dir.portDir() + "/COM3");

  const auto env = qtest::program_env(dir);
  const auto run = GetParam().unprivileged
                       ? qtest::run_program(SETPRIV, as_nobody(QUORVEL_ERASER_EXE), env, "\n", 60)
                       : qtest::run_program(QUORVEL_ERASER_EXE, {}, env, "\n", 60);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_TRUE(ends_with(run.out, qtest::kNoDevice)) << run.out;
  std::string expected;
  for (const std::string& line : GetParam().lines) {
    const size_t at = line.find("%s");
    expected += line.substr(0, at) + dir.portDir() + line.substr(at + 2) + "\n";
  }
  EXPECT_TRUE(ends_with(run.err, expected)) << run.err;
  EXPECT_EQ(occurrences(run.err, dir.portDir()), GetParam().lines.size()) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Users, RefusedPorts,
    testing::Values(
        RefusalCase{"unprivileged",
                    true,
                    {"%s/COM1: Permission denied (add yourself to the dialout group, see README)",
                     "%s/COM2: in use by another program"}},
        RefusalCase{"root", false, {"%s/COM2: in use by another program"}}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// ---- The port by name ----

// How the test names the port: QUORVEL_PORT, or the option, which wins over a QUORVEL_PORT
// naming a port that does not exist.
enum class Naming { Environment, Option };

struct NamedRun {
  std::vector<std::string> args;
  qtest::EnvOverrides env;
};

NamedRun name_port(const qtest::TempDir& dir, Naming naming, const std::string& port) {
  NamedRun run{{}, qtest::program_env(dir)};
  if (naming == Naming::Environment) {
    run.env["QUORVEL_PORT"] = port;
  } else {
    run.env["QUORVEL_PORT"] = dir.file("not-this-one");
    run.args = {"-p", port};
  }
  return run;
}

std::string naming_name(Naming naming) {
  return naming == Naming::Environment ? "environment" : "option";
}

std::string with_port(const std::string& text, const std::string& port) {
  const size_t at = text.find("%s");
  return at == std::string::npos ? text : text.substr(0, at) + port + text.substr(at + 2);
}

struct NamedDevice {
  const char* name;
  bool ptyName;       // the emulator's own pty name; else the port is given as written
  const char* port;   // %s is the port folder
  const char* shown;  // after "Connected on "; %s is the port
};

const NamedDevice kNamedDevices[] = {
    {"pty_name", true, "", "port: %s at 1.7M Baud\n"},
    {"table_name", false, "COM3", "COM port: 3 at 1.7M Baud\n"},
    {"table_path", false, "%s/COM3", "COM port: 3 at 1.7M Baud\n"},
};

class NamedPort : public testing::TestWithParam<std::tuple<NamedDevice, Naming>> {};

// The device behind its own pty name outside the port folder, a table port's name or its path:
// found there, shown by its path (a table port by its number), and the device on the remembered
// port sees no byte; the settings file stays as it was.
TEST_P(NamedPort, IsTheOnlyPortTried) {
  const auto& [device, naming] = GetParam();
  qtest::TempDir dir;
  qtest::Emulator emulator(dir.portDir(), {3, 5});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  qtest::remember_port(dir, 5);
  const std::string port = device.ptyName ? std::filesystem::canonical(emulator.link(3)).string()
                                          : with_port(device.port, dir.portDir());
  const NamedRun named = name_port(dir, naming, port);
  const auto run = qtest::run_program(QUORVEL_ERASER_EXE, named.args, named.env, "n\n", 60);
  emulator.stop();
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(contains(run.out, "##\nConnected on " + with_port(device.shown, port))) << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_GT(qtest::count(emulator.trace(), "V"), 0u);
  EXPECT_TRUE(qtest::select(emulator.trace(), {}, 5).empty());
  EXPECT_EQ(qtest::read_file(dir.homeDir() + "/quorvel-config.ini"), "5\n1000000\n");
}

struct NamedFailure {
  const char* name;
  bool unprivileged;
  const char* out;  // the end of stdout; %s is the port
  const char* err;  // all of stderr
};

class NamedPortFails : public testing::TestWithParam<std::tuple<NamedFailure, Naming>> {};

// A port that cannot be opened gets its reason, one that opens but has no device behind it
// the no-answer line; exit 1 either way, and the device in the port folder sees no byte.
TEST_P(NamedPortFails, WithItsReason) {
  const auto& [failure, naming] = GetParam();
  qtest::TempDir dir;
  open_to_all(dir);
  qtest::Emulator emulator(dir.portDir(), {3});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  Pty pty(dir.file("elsewhere"), 1);
  std::string port = dir.file("missing");
  if (std::string(failure.name) == "unreadable") {
    ASSERT_EQ(chmod(pty.slave().c_str(), 0600), 0);
    port = pty.slave();
  } else if (std::string(failure.name) == "regular_file") {
    port = dir.file("plain-file");
    qtest::write_file(port, "plain");
  } else if (std::string(failure.name) == "silent") {
    port = pty.slave();
  }
  const NamedRun named = name_port(dir, naming, port);
  const auto run = failure.unprivileged
                       ? qtest::run_program(SETPRIV, as_nobody(QUORVEL_ERASER_EXE, named.args),
                                            named.env, "\n", 60)
                       : qtest::run_program(QUORVEL_ERASER_EXE, named.args, named.env, "\n", 60);
  emulator.stop();
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_TRUE(ends_with(run.out, with_port(failure.out, port))) << run.out;
  EXPECT_EQ(run.err, with_port(failure.err, port));
  EXPECT_FALSE(contains(run.out, "Device not connected")) << run.out;
  EXPECT_TRUE(emulator.trace().empty());
  // What the search sends, at both rates, and nothing more.
  EXPECT_EQ(pty.received(), std::string(failure.name) == "silent" ? "0C0C" : "");
  if (std::string(failure.name) == "regular_file") {
    EXPECT_EQ(qtest::read_file(port), "plain");
  }
}

const NamedFailure kNamedFailures[] = {
    {"missing", false, "##\nunable to open comport\n", "%s: no such port\n"},
    {"unreadable", true, "##\nunable to open comport\n",
     "%s: Permission denied (add yourself to the dialout group, see README)\n"},
    {"regular_file", false, "##\nunable to set comport dcb settings\n", "%s: not a serial port\n"},
    {"silent", false, "##\nNo Quorvel RW device answers on %s.\n", ""},
};

// ---- The list of ports ----

// Python's json reads the list back into the plain list's lines.
constexpr const char* kJsonToLines = R"(
import json, sys
for port in json.load(sys.stdin):
    assert set(port) >= {"port", "found", "text"}, port
    if port["found"] == "device":
        assert port["text"] == "Quorvel RW, PCB %s, firmware %d, %d baud" % (
            port["pcb"], port["firmware"], port["baud"]), port
    print("%s: %s" % (port["port"], port["text"]))
)";

// A port folder with a device (COM3), a line nobody may open (COM1), a silent line (COM4) and a
// link to nothing (COM2, not listed: no such port of the table), and a named port that does not
// exist: four lines, the same in JSON. The device hears only '0', 'C', 'h' and 'V', the silent
// line only the search's 0C0C at both rates; nothing is written to the settings file.
TEST(PortList, SaysWhatIsOnEachPort) {
  qtest::TempDir dir;
  open_to_all(dir);
  qtest::Emulator emulator(dir.portDir(), {3});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  ASSERT_EQ(chmod(std::filesystem::canonical(emulator.link(3)).c_str(), 0666), 0);
  Pty unreadable(dir.portDir(), 1);
  ASSERT_EQ(chmod(unreadable.slave().c_str(), 0600), 0);
  Pty silent(dir.portDir(), 4);
  ASSERT_EQ(chmod(silent.slave().c_str(), 0666), 0);
  std::filesystem::create_symlink(dir.file("nothing"), dir.portDir() + "/COM2");
  const std::string missing = dir.file("missing");
  const auto env = qtest::program_env(dir);

  const auto plain = qtest::run_program(
      SETPRIV, as_nobody(QUORVEL_COMMAND_EXE, {"list", "-p", missing}), env, std::nullopt, 60);
  const auto json =
      qtest::run_program(SETPRIV, as_nobody(QUORVEL_COMMAND_EXE, {"list", "--json", "-p", missing}),
                         env, std::nullopt, 60);
  emulator.stop();

  const std::string folder = dir.portDir();
  const std::string expected =
      folder + "/COM1: Permission denied (add yourself to the dialout group, see README)\n" +
      folder + "/COM3: Quorvel RW, PCB v1.4, firmware 31, 1000000 baud\n" + folder +
      "/COM4: opens but no device answers\n" + missing + ": no such port\n";
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.out, expected);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(json.exitCode, 0) << json.err;
  const auto lines = qtest::run_program("/usr/bin/python3", {"-c", kJsonToLines}, {}, json.out, 60);
  EXPECT_EQ(lines.exitCode, 0) << lines.err << json.out;
  EXPECT_EQ(lines.out, expected) << json.out;

  // Two runs, each asking the device what the search asks and then 'h' and 'V'.
  const std::vector<std::string> asked = {"0", "C", "h", "V", "0", "C", "h", "V"};
  EXPECT_EQ(qtest::texts(emulator.trace()), asked);
  EXPECT_EQ(silent.received(), "0C0C0C0C");
  EXPECT_EQ(unreadable.received(), "");
  EXPECT_FALSE(qtest::file_exists(dir.homeDir() + "/quorvel-config.ini"));
}

// A device that answers the search's '0' and 'C' and then falls silent is said to have stopped
// answering, in the JSON too: no revision or firmware is made up for it.
TEST(PortList, ADeviceThatFallsSilentAfterTheSearchStoppedAnswering) {
  qtest::TempDir dir;
  // Each list run meets a device that has not answered anything yet.
  const auto list = [&dir](const std::vector<std::string>& args, std::string& port) {
    qtest::Emulator emulator(dir.portDir(), {3}, {"--mute-after-commands", "2"});
    EXPECT_TRUE(emulator.ok()) << emulator.error();
    port = emulator.link(3);
    std::vector<std::string> all = {"list", "-p", port};
    all.insert(all.end(), args.begin(), args.end());
    const auto result =
        qtest::run_program(QUORVEL_COMMAND_EXE, all, qtest::program_env(dir), std::nullopt, 60);
    emulator.stop();
    return result;
  };
  std::string port;
  const auto plain = list({}, port);
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.out, port + ": Quorvel RW, stopped answering\n");
  const auto json = list({"--json"}, port);
  EXPECT_EQ(json.exitCode, 0) << json.err;
  // One port in the list: no second item.
  const auto found = qtest::json_fields(json.out, "0.found 0.text 0.baud 0.firmware 0.pcb 1");
  EXPECT_EQ(found.exitCode, 0) << found.err << json.out;
  EXPECT_EQ(found.out,
            "stopped_answering Quorvel RW, stopped answering 1000000 absent absent absent")
      << json.out;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Ports, NamedPort,
                         testing::Combine(testing::ValuesIn(kNamedDevices),
                                          testing::Values(Naming::Environment, Naming::Option)),
                         [](const testing::TestParamInfo<std::tuple<NamedDevice, Naming>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  naming_name(std::get<1>(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(Ports, NamedPortFails,
                         testing::Combine(testing::ValuesIn(kNamedFailures),
                                          testing::Values(Naming::Environment, Naming::Option)),
                         [](const testing::TestParamInfo<std::tuple<NamedFailure, Naming>>& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  naming_name(std::get<1>(info.param));
                         });
