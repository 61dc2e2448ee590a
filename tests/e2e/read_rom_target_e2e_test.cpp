// read_rom's OUTFILE end to end: what it refuses before the device is searched, what it
// replaces (a link's target, a read-only file with --force), "-" for the standard output, and
// a stop signal or a full disk between the read and the rename.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cart_bench.h"

namespace {

using namespace cartbench;

constexpr const char* SETPRIV = "/usr/bin/setpriv";
constexpr uid_t NOBODY = 65534;

std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename());
  return names;
}

// The folder a case makes its OUTFILE in: open to nobody, who runs the unprivileged cases.
std::string out_folder(const qtest::TempDir& dir) {
  const std::string folder = dir.file("out");
  std::filesystem::create_directories(folder);
  chmod(dir.path().c_str(), 0755);
  chmod(folder.c_str(), 0777);
  return folder;
}

bool make_socket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

std::string made(const std::string& path, bool ok) {
  return ok ? path : "";
}

struct RefusedCase {
  const char* name;
  std::string (*make)(const std::string& folder);  // the OUTFILE to give; "" when it failed
  const char* reason;
  bool asNobody;  // file permissions bind only an unprivileged user
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadRomRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ReadRomRefuses, BeforeTheDeviceIsSearchedAndLeavesEverythingAsItWas) {
  const RefusedCase& refused = GetParam();
  Bench bench(rom_bytes(CART_SIZE, 21));
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string folder = out_folder(bench.dir);
  const std::string out = refused.make(folder);
  ASSERT_FALSE(out.empty());
  const auto before = entries(folder);
  const auto env = bench.env();
  const auto run =
      refused.asNobody
          ? qtest::run_program(SETPRIV,
                               {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                QUORVEL_READ_ROM_EXE, out},
                               env, std::string("\n"), 60)
          : qtest::run_program(QUORVEL_READ_ROM_EXE, {out}, env, std::string("\n"), 60);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_EQ(run.out, "Quorvel RW Ostrel Flasher v1.1 by Vantorix\n" + std::string(50, '#') +
                         "\n\n" + out + " \nThe ROM cannot be saved there: " + refused.reason +
                         "\n");
  EXPECT_EQ(entries(folder), before);
  // Not a byte reached the device.
  EXPECT_TRUE(qtest::device_commands(bench.stop_and_trace()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ReadRomRefuses,
    ::testing::Values(
        RefusedCase{"character_device",
                    [](const std::string& f) {
                      return made(f + "/nulldev", mknod((f + "/nulldev").c_str(), S_IFCHR | 0666,
                                                        makedev(1, 3)) == 0);
                    },
                    "it is a device, not a file", false},
        RefusedCase{"fifo",
                    [](const std::string& f) {
                      return made(f + "/out.gb", mkfifo((f + "/out.gb").c_str(), 0666) == 0);
                    },
                    "it is a FIFO, not a file", false},
        RefusedCase{
            "socket",
            [](const std::string& f) { return made(f + "/out.gb", make_socket(f + "/out.gb")); },
            "it is a socket, not a file", false},
        RefusedCase{"folder",
                    [](const std::string& f) {
                      return made(f + "/out.gb", mkdir((f + "/out.gb").c_str(), 0777) == 0);
                    },
                    "it is a folder", false},
        RefusedCase{"dangling_link",
                    [](const std::string& f) {
                      return made(f + "/out.gb", symlink("gone.gb", (f + "/out.gb").c_str()) == 0);
                    },
                    "it is a symbolic link to a file that does not exist", false},
        // The program's own standard output, a pipe here.
        RefusedCase{"link_to_standard_output",
                    [](const std::string& f) {
                      return made(f + "/out.gb",
                                  symlink("/proc/self/fd/1", (f + "/out.gb").c_str()) == 0);
                    },
                    "it is a FIFO, not a file", false},
        RefusedCase{"missing_folder", [](const std::string& f) { return f + "/none/out.gb"; },
                    "its folder does not exist", false},
        RefusedCase{"folder_is_a_file",
                    [](const std::string& f) {
                      qtest::write_file(f + "/notes.txt", "x");
                      return f + "/notes.txt/out.gb";
                    },
                    "its folder does not exist", false},
        RefusedCase{"read_only_folder",
                    [](const std::string& f) {
                      return made(f + "/locked/out.gb", mkdir((f + "/locked").c_str(), 0555) == 0);
                    },
                    "files cannot be created in its folder", true},
        // As cp and the shell's > refuse it.
        RefusedCase{"read_only_file",
                    [](const std::string& f) {
                      qtest::write_file(f + "/out.gb", "an older backup");
                      return made(f + "/out.gb",
                                  chown((f + "/out.gb").c_str(), NOBODY, NOBODY) == 0 &&
                                      chmod((f + "/out.gb").c_str(), 0444) == 0);
                    },
                    "it is read-only (--force replaces it)", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A link's target is replaced in its own folder, and the link stays; a hard link keeps the old
// data, for the replacement is a new file.
TEST(ReadRomReplaces, ALinksTargetAndNotTheLinkAndNotAHardLinksData) {
  const std::string cart = rom_bytes(CART_SIZE, 22);
  Bench bench(cart);
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string folder = out_folder(bench.dir);
  std::filesystem::create_directories(folder + "/real");
  qtest::write_file(folder + "/real/backup.gb", "an older backup");
  ASSERT_EQ(link((folder + "/real/backup.gb").c_str(), (folder + "/keep.gb").c_str()), 0);
  ASSERT_EQ(symlink("real/backup.gb", (folder + "/out.gb").c_str()), 0);
  const auto run = bench.run(QUORVEL_READ_ROM_EXE, folder + "/out.gb");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_TRUE(std::filesystem::is_symlink(folder + "/out.gb"));
  EXPECT_EQ(qtest::read_file(folder + "/real/backup.gb"), cart);
  EXPECT_EQ(qtest::read_file(folder + "/keep.gb"), "an older backup");
  EXPECT_EQ(entries(folder), (std::set<std::string>{"keep.gb", "out.gb", "real"}));
  EXPECT_EQ(entries(folder + "/real"), std::set<std::string>{"backup.gb"});
}

TEST(ReadRomReplaces, AReadOnlyFileWithForce) {
  const std::string cart = rom_bytes(CART_SIZE, 23);
  Bench bench(cart);
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string folder = out_folder(bench.dir);
  const std::string out = folder + "/out.gb";
  qtest::write_file(out, "an older backup");
  ASSERT_EQ(chown(out.c_str(), NOBODY, NOBODY), 0);
  ASSERT_EQ(chmod(out.c_str(), 0444), 0);
  // nobody reaches the device and the settings file too.
  chmod(bench.dir.portDir().c_str(), 0755);
  chmod(bench.dir.homeDir().c_str(), 0755);
  ASSERT_EQ(chmod(std::filesystem::canonical(bench.emulator->link(COM)).c_str(), 0666), 0);
  const auto run = qtest::run_program(SETPRIV,
                                      {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                       QUORVEL_READ_ROM_EXE, "--force", out},
                                      bench.env(), std::string("\n"), 90);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(qtest::read_file(out), cart);
  EXPECT_EQ(entries(folder), std::set<std::string>{"out.gb"});
}

// "-": the image is all that reaches the standard output; the texts go to the standard error.
TEST(ReadRomStandardOutput, CarriesTheImageAlone) {
  const std::string cart = rom_bytes(CART_SIZE, 24);
  Bench bench(cart);
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const auto run = bench.run(QUORVEL_READ_ROM_EXE, "-");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, cart);
  EXPECT_EQ(run.err.substr(0, 43), "Quorvel RW Ostrel Flasher v1.1 by Vantorix\n");
  EXPECT_TRUE(ends_with(run.err, "]\nRe-read blocks: 0\nSaved 32768 bytes to -\n")) << run.err;
  EXPECT_EQ(after_id_check(bench.stop_and_trace()).back(), ".");
}

// A write that fails (here past ulimit -f: 16 blocks of 512 bytes) leaves the old file and no
// temporary one; without SIGXFSZ ignored the program would be killed with its file half written.
TEST(ReadRomUnwritable, AWriteThatFailsLeavesTheOldFileAndNoOther) {
  Bench bench(rom_bytes(CART_SIZE, 25));
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string folder = out_folder(bench.dir);
  const std::string out = folder + "/out.gb";
  qtest::write_file(out, "an older backup");
  const auto run = qtest::run_program(
      "/bin/sh", {"-c", "ulimit -f 16 && exec \"$0\" \"$@\"", QUORVEL_READ_ROM_EXE, out},
      bench.env(), std::string("\n"), 90);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_TRUE(ends_with(run.out, "]\nRe-read blocks: 0\n" + out +
                                     " \nFile could not be written: check that its folder exists "
                                     "and that files can be written there\n"))
      << run.out;
  EXPECT_EQ(qtest::read_file(out), "an older backup");
  EXPECT_EQ(entries(folder), std::set<std::string>{"out.gb"});
  EXPECT_EQ(after_id_check(bench.stop_and_trace()).back(), ".");
}

// The window from the end of the read to the rename, widened: each fsync returns 3 s late
// (strace's injection). A stop signal there ends the run as an interrupted read.
TEST(ReadRomInterrupted, BetweenTheReadAndTheRenameLeavesTheOldFileAndNoOther) {
  Bench bench(rom_bytes(CART_SIZE, 26));
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  const std::string folder = out_folder(bench.dir);
  const std::string out = folder + "/out.gb";
  qtest::write_file(out, "an older backup");
  const std::string pidFile = bench.dir.homeDir() + "/pid";
  auto running = std::async(std::launch::async, [&] {
    return qtest::run_with_slow_fsync(pidFile, QUORVEL_READ_ROM_EXE, {out}, 3000000, "",
                                      bench.env(), std::nullopt, 90);
  });
  // The second stream's last '0' after its 511 continuations: the read is done.
  const bool readDone = bench.emulator->wait_for_trace(
      [](const std::vector<qtest::TraceLine>& trace) {
        return qtest::count(trace, "1") >= 2 * 511 && trace.back().token == "0";
      },
      60);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const std::vector<pid_t> program = qtest::slowed_programs(pidFile);
  if (readDone && program.size() == 1) kill(program[0], SIGTERM);
  const auto run = running.get();
  ASSERT_TRUE(readDone);
  ASSERT_EQ(program.size(), 1u);
  EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.out << run.err;
  EXPECT_TRUE(
      ends_with(run.out, "]\nRe-read blocks: 0\nInterrupted: the read was not completed.\n"))
      << run.out;
  EXPECT_EQ(qtest::read_file(out), "an older backup");
  EXPECT_EQ(entries(folder), std::set<std::string>{"out.gb"});
  // Powered down, and nothing after.
  EXPECT_EQ(after_id_check(bench.stop_and_trace()).back(), ".");
}

}  // namespace
