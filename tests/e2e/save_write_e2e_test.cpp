// quorvel_rw_cart_save_write end to end: the real program against the emulator's Game Boy
// Advance cartridges. Only the bytes that differ go out, the cart's save ends as the file, the
// backup is the old save, and carts the device cannot write are refused before any 'o'.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rom_images.h"
#include "device_run.h"
#include "test_support.h"

namespace {

constexpr int COM = 3;
constexpr size_t KB = 1024;
constexpr size_t MB = 1024 * KB;

class SaveWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    qtest::remember_port(dir, COM);
    qtest::write_file(dir.file("source.gba"), qtest::gba_full_rom("SAVEDGAME", 4 * MB, 8));
  }

  // The emulator's options for a GBA cart with this save (its contents in source.sav).
  std::vector<std::string> gba_cart(const std::string& save) const {
    return {"--gba-rom", dir.file("source.gba"), "--save",
            save,        "--save-file",          dir.file("source.sav")};
  }

  // save-write with args in the test's folder against a device with emulatorArgs.
  qtest::ProgramResult run(const std::vector<std::string>& emulatorArgs,
                           const std::vector<std::string>& args, const std::string& input = "\n") {
    return qtest::run_with_device(dir, COM, emulator, emulatorArgs, QUORVEL_CART_SAVE_WRITE_EXE,
                                  args, input);
  }

  // The folder's files but the emulator's, the profile's and the cart's own.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename();
      if (name != "ports" && name != "home" && name.rfind("source.", 0) != 0) names.insert(name);
    }
    return names;
  }

  // The 'o' commands after the report: from the backup's first read stream (an 'm' that a '1'
  // follows) on. The report's own save test writes one byte and puts it back before.
  size_t writes_after_report() const {
    const auto trace = qtest::device_commands(emulator->trace());
    const auto start = std::adjacent_find(trace.begin(), trace.end(),
                                          [](const qtest::TraceLine& a, const qtest::TraceLine& b) {
                                            return a.token == "m" && b.token == "1";
                                          });
    return static_cast<size_t>(std::count_if(
        start, trace.end(), [](const qtest::TraceLine& line) { return line.token == "o"; }));
  }

  qtest::TempDir dir;
  std::unique_ptr<qtest::Emulator> emulator;
};

// The old save with every step-th byte changed: the file to write.
std::string changed_every(const std::string& old, size_t step) {
  std::string changed = old;
  for (size_t at = 1; at < changed.size(); at += step) {
    changed[at] = static_cast<char>(changed[at] ^ 0x5A);
  }
  return changed;
}

struct SramCase {
  const char* name;
  const char* save;
  size_t size;
  size_t step;  // every step-th byte differs
};

class SaveWriteSram : public SaveWrite, public ::testing::WithParamInterface<SramCase> {};

TEST_P(SaveWriteSram, LeavesTheFileOnTheCartAndTheOldSaveInTheBackup) {
  const SramCase& sram = GetParam();
  const std::string old = qtest::rom_bytes(sram.size, 31);
  const std::string file = changed_every(old, sram.step);
  qtest::write_file(dir.file("source.sav"), old);
  qtest::write_file(dir.file("game.sav"), file);
  const qtest::ProgramResult result = run(gba_cart(sram.save), {"-y", "-n", "game.sav"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_TRUE(qtest::ends_with(result.out, "\nSave written and verified\n")) << result.out;
  EXPECT_TRUE(qtest::read_file(dir.file("source.sav")) == file)
      << "the cart's save is not the file";
  EXPECT_TRUE(qtest::read_file(dir.file("game.sav.before.sav")) == old)
      << "the backup is not the old save";
  EXPECT_EQ(files(), (std::set<std::string>{"game.sav", "game.sav.before.sav"}));
  const size_t differing = (sram.size - 1 + sram.step - 1) / sram.step;
  EXPECT_EQ(writes_after_report(), differing);
}

INSTANTIATE_TEST_SUITE_P(Srams, SaveWriteSram,
                         ::testing::Values(SramCase{"sram_32k", "sram256k", 32 * KB, 3},
                                           SramCase{"sram_64k", "sram512k", 64 * KB, 97}),
                         [](const ::testing::TestParamInfo<SramCase>& info) {
                           return std::string(info.param.name);
                         });

// A backup already there is kept: the new one gets a number, as does one named by --backup.
TEST_F(SaveWrite, AnExistingBackupIsNeverReplaced) {
  const std::string old = qtest::rom_bytes(32 * KB, 32);
  qtest::write_file(dir.file("source.sav"), old);
  qtest::write_file(dir.file("game.sav"), changed_every(old, 1000));
  qtest::write_file(dir.file("game.sav.before.sav"), "older");
  qtest::write_file(dir.file("kept.sav"), "kept");
  EXPECT_EQ(run(gba_cart("sram256k"), {"-y", "-n", "game.sav"}).exitCode, 0);
  EXPECT_EQ(qtest::read_file(dir.file("game.sav.before.sav")), "older");
  EXPECT_TRUE(qtest::read_file(dir.file("game.sav.before.1.sav")) == old);
  const qtest::ProgramResult named =
      run(gba_cart("sram256k"), {"-y", "-n", "--backup", "kept.sav", "game.sav"});
  EXPECT_EQ(named.exitCode, 0) << named.out;
  EXPECT_EQ(qtest::read_file(dir.file("kept.sav")), "kept");
  EXPECT_TRUE(qtest::read_file(dir.file("kept.1.sav")) == changed_every(old, 1000));
}

// The question declined: nothing read for a backup, nothing written. With --json and -y the
// run's summary is one object on the standard output.
TEST_F(SaveWrite, AsksFirstAndSumsUpInJson) {
  const std::string old = qtest::rom_bytes(32 * KB, 35);
  qtest::write_file(dir.file("source.sav"), old);
  qtest::write_file(dir.file("game.sav"), changed_every(old, 512));
  const qtest::ProgramResult declined = run(gba_cart("sram256k"), {"-n", "game.sav"}, "n\n");
  EXPECT_EQ(declined.exitCode, 1) << declined.out;
  EXPECT_TRUE(qtest::ends_with(declined.out,
                               "\nOverwrite the save on the cart 'SAVEDGAME'? [y/n]: \nNothing "
                               "was written to the cart.\n"))
      << declined.out;
  EXPECT_EQ(writes_after_report(), 0u);
  EXPECT_EQ(files(), std::set<std::string>{"game.sav"});
  EXPECT_TRUE(qtest::read_file(dir.file("source.sav")) == old);

  const qtest::ProgramResult summed =
      run(gba_cart("sram256k"), {"--json", "-n", "game.sav"}, "y\n");
  EXPECT_EQ(summed.exitCode, 0) << summed.out << summed.err;
  const qtest::ProgramResult python = qtest::json_fields(
      summed.out, "title save file backup written_bytes verified mismatches first_mismatches");
  EXPECT_EQ(python.out,
            "SAVEDGAME {'kind': 'sram', 'size': 32768} game.sav game.sav.before.sav 64 True 0 []")
      << python.err << summed.out;
  EXPECT_TRUE(qtest::ends_with(summed.err, "\nSave written and verified\n")) << summed.err;
}

struct RefusalCase {
  const char* name;
  const char* save;  // the emulator's --save, nullptr for a Game Boy cart
  size_t saveSize;   // of the cart's save file, 0 for none
  size_t fileSize;
  const char* message;
};

// Carts whose save the device cannot write, and a file of another size: refused after the
// report, before the backup and before any 'o' of the write, the cart's save as it was.
TEST_F(SaveWrite, RefusesWhatTheDeviceCannotWriteBeforeAnyWrite) {
  qtest::write_file(dir.file("source.gb"), qtest::gb_full_rom("GBGAME", 0x03, 0x00, 32 * KB, 3));
  const RefusalCase cases[] = {
      {"flash 64k", "flash64k:BF", 64 * KB, 64 * KB,
       "\nFlash saves cannot be written with this device's commands.\n"},
      {"flash 128k", "flash128k:1F", 128 * KB, 128 * KB,
       "\nFlash saves cannot be written with this device's commands.\n"},
      {"eeprom 64k", "eeprom64k", 8 * KB, 8 * KB,
       "\nEEPROM saves cannot be written with this device's commands.\n"},
      {"no save", "none", 0, 32 * KB,
       "\nNo save memory found on this cartridge: there is nothing to write.\n"},
      {"game boy", nullptr, 0, 8 * KB,
       "\nGame Boy saves cannot be written with this device's commands.\n"},
      {"wrong size", "sram256k", 32 * KB, 64 * KB,
       "\ngame.sav \nThe file is 65536 bytes, but the cart's SRAM save is 32768 bytes (32 KB): "
       "nothing was written.\n"},
  };
  for (const RefusalCase& refusal : cases) {
    SCOPED_TRACE(refusal.name);
    std::vector<std::string> cart = {"--gb-rom", dir.file("source.gb")};
    const std::string before = qtest::rom_bytes(refusal.saveSize, 33);
    if (refusal.save != nullptr) {
      cart = {"--gba-rom", dir.file("source.gba"), "--save", refusal.save};
    }
    if (refusal.saveSize != 0) {
      qtest::write_file(dir.file("source.sav"), before);
      cart.insert(cart.end(), {"--save-file", dir.file("source.sav")});
    }
    qtest::write_file(dir.file("game.sav"), std::string(refusal.fileSize, '\x42'));
    const qtest::ProgramResult result = run(cart, {"-y", "-n", "game.sav"});
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_TRUE(qtest::ends_with(result.out, refusal.message)) << result.out;
    EXPECT_EQ(files(), std::set<std::string>{"game.sav"});
    if (refusal.saveSize != 0) {
      EXPECT_TRUE(qtest::read_file(dir.file("source.sav")) == before) << "the save changed";
    }
    // Only the report's save test writes: save byte 0, put back where it took.
    for (const auto& line : qtest::select(emulator->trace(), {"o"})) {
      EXPECT_EQ(line.args.at(0), "0") << line.text();
    }
    EXPECT_EQ(writes_after_report(), 0u);
  }
}

// An info file that calls a Flash save SRAM is the report's finding: the write goes out, the
// chip keeps what it holds, and the read back says where it differs and where the old save is.
TEST_F(SaveWrite, ASaveThatDidNotTakeIsListedWithTheBackup) {
  const std::string flash = qtest::rom_bytes(64 * KB, 36);
  const std::string old = flash.substr(0, 32 * KB);
  qtest::write_file(dir.file("source.sav"), flash);
  qtest::write_file(dir.file("SAVEDGAME.si"), "1,0,1,");
  qtest::write_file(dir.file("game.sav"), changed_every(old, 16));
  const qtest::ProgramResult result = run(gba_cart("flash64k:BF"), {"-y", "-n", "game.sav"});
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_TRUE(qtest::ends_with(
      result.out,
      "\nThe save on the cart differs from game.sav at 2048 addresses: 0x0001 0x0011 0x0021 "
      "0x0031 0x0041 0x0051 0x0061 0x0071 0x0081 0x0091 ...\nThe old save is in "
      "game.sav.before.sav\n"))
      << result.out;
  EXPECT_EQ(writes_after_report(), 2048u);
  EXPECT_TRUE(qtest::read_file(dir.file("game.sav.before.sav")) == old);
  EXPECT_TRUE(qtest::read_file(dir.file("source.sav")) == flash) << "the Flash chip changed";
}

struct CutCase {
  const char* name;
  const char* fault;  // the emulator's option that takes the device away after N commands
  const char* message;
};

class SaveWriteCut : public SaveWrite, public ::testing::WithParamInterface<CutCase> {};

// The device lost in the middle of the write: the message names the backup, and a save-write of
// the backup puts the old save back.
TEST_P(SaveWriteCut, NamesTheBackupThatPutsTheOldSaveBack) {
  const CutCase& cut = GetParam();
  const std::string old = qtest::rom_bytes(32 * KB, 34);
  const std::string file = changed_every(old, 16);
  qtest::write_file(dir.file("game.sav"), file);

  // A whole run first, to count the commands up to the write's 1000th byte.
  qtest::write_file(dir.file("source.sav"), old);
  ASSERT_EQ(run(gba_cart("sram256k"), {"-y", "-n", "--backup", "first.sav", "game.sav"}).exitCode,
            0);
  const auto commands = qtest::device_commands(emulator->trace());
  size_t writes = 0;
  size_t upTo = 0;
  while (upTo < commands.size() && writes < 1000) {
    writes += commands[upTo++].token == "o" ? 1 : 0;
  }
  ASSERT_EQ(writes, 1000u);
  std::filesystem::remove(dir.file("first.sav"));

  qtest::write_file(dir.file("source.sav"), old);
  std::vector<std::string> args = gba_cart("sram256k");
  args.insert(args.end(), {cut.fault, std::to_string(upTo)});
  const qtest::ProgramResult result = run(args, {"-y", "-n", "game.sav"});
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_TRUE(
      qtest::ends_with(result.out, std::string(cut.message) +
                                       "The save on the cart is partly written; the old save is in "
                                       "game.sav.before.sav\n"))
      << result.out;
  const std::string partly = qtest::read_file(dir.file("source.sav"));
  EXPECT_NE(partly, old);
  EXPECT_NE(partly, file);
  EXPECT_TRUE(qtest::read_file(dir.file("game.sav.before.sav")) == old);

  const qtest::ProgramResult restore =
      run(gba_cart("sram256k"), {"-y", "-n", "game.sav.before.sav"});
  EXPECT_EQ(restore.exitCode, 0) << restore.out << restore.err;
  EXPECT_TRUE(qtest::read_file(dir.file("source.sav")) == old) << "the old save is not back";
}

INSTANTIATE_TEST_SUITE_P(Faults, SaveWriteCut,
                         ::testing::Values(CutCase{"muted", "--mute-after-commands",
                                                   "\nThe Quorvel RW device stopped answering.\n"
                                                   "Please reconnect it and run the program "
                                                   "again.\n"},
                                           CutCase{"unplugged", "--unplug-after-commands",
                                                   "\nThe Quorvel RW device was disconnected. "
                                                   "Please reconnect it and run the program "
                                                   "again.\n"}),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                           return std::string(info.param.name);
                         });

// A stop signal in the middle of the write: the cart powered down, the phase's words and the
// backup's name, 128 + the signal; the backup puts the old save back.
TEST_F(SaveWrite, AStopSignalMidWriteNamesTheBackup) {
  const std::string old = qtest::rom_bytes(32 * KB, 37);
  qtest::write_file(dir.file("source.sav"), old);
  qtest::write_file(dir.file("game.sav"), changed_every(old, 4));
  emulator =
      std::make_unique<qtest::Emulator>(dir.portDir(), std::vector<int>{COM}, gba_cart("sram256k"));
  ASSERT_TRUE(emulator->ok()) << emulator->error();
  const std::string pidFile = dir.file("pid");
  auto running = std::async(std::launch::async, [&] {
    return qtest::run_program("/bin/sh",
                              {"-c", "echo $$ > \"$0\"; exec \"$@\"", pidFile,
                               QUORVEL_CART_SAVE_WRITE_EXE, "-y", "-n", "game.sav"},
                              qtest::program_env(dir), std::nullopt, 240, dir.path());
  });
  const bool reached = emulator->wait_for_trace(
      [](const std::vector<qtest::TraceLine>& trace) { return qtest::count(trace, "o") >= 500; },
      120);
  EXPECT_TRUE(reached);
  kill(static_cast<pid_t>(std::stol(qtest::read_file(pidFile))), SIGTERM);
  const qtest::ProgramResult result = running.get();
  emulator->stop();
  EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.out << result.err;
  EXPECT_TRUE(qtest::ends_with(result.out,
                               "\nInterrupted: the save write was not completed.\nThe save on the "
                               "cart is partly written; the old save is in game.sav.before.sav\n"))
      << result.out;
  EXPECT_EQ(qtest::select(emulator->trace(), {"."}).size(), 1u) << "no power-down";
  EXPECT_TRUE(qtest::read_file(dir.file("game.sav.before.sav")) == old);
  EXPECT_EQ(run(gba_cart("sram256k"), {"-y", "-n", "game.sav.before.sav"}).exitCode, 0);
  EXPECT_TRUE(qtest::read_file(dir.file("source.sav")) == old) << "the old save is not back";
}

}  // namespace
