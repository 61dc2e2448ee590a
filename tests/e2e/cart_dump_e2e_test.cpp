// quorvel_rw_cart_dump end to end: the real program against the emulator's Game Boy and Game Boy
// Advance cartridges. The dump must be the emulated ROM byte for byte, its figures Python's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rom_images.h"
#include "device_run.h"
#include "test_support.h"

namespace {

// Runs the built dump program against an emulated device and judges it by what it leaves behind:
// exit code, console text, files in a temporary folder and the commands the device received. A
// typical test builds a synthetic ROM, writes it with holding(), passes the resulting options and
// the program's own arguments to run(), then compares the dumped file with the ROM still in
// memory. The emulator stays in the fixture after run(), so its trace can be read next. The two
// tests that must act in the middle of a dump start the emulator themselves and run the program on
// a second thread.
constexpr int COM = 3;
constexpr size_t KB = 1024;
constexpr size_t MB = 1024 * KB;

class Dump : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so folder and emulator are not shared between
  // tests. Cases looped inside one test do share them, which is why those loops rewrite or remove
  // files between runs.
  void SetUp() override { qtest::remember_port(dir, COM); }

  // The dump with args in the test's folder against a device holding what emulatorArgs give.
  qtest::ProgramResult run(const std::vector<std::string>& emulatorArgs,
                           const std::vector<std::string>& args) {
    // The emulator is handed over to be filled in and outlives the call, so a test reads
    // emulator->trace() after run(), not before it. File names in args are relative to the test's
    // folder: "dump.bin" is later found as dir.file("dump.bin").
    return qtest::run_with_device(dir, COM, emulator, emulatorArgs, QUORVEL_CART_DUMP_EXE, args);
  }

  // A ROM file for the emulator, named after its kind. A GBA cart reads 0x00 past its ROM, as
  // the size measurement these dumps expect needs.
  std::vector<std::string> holding(const std::string& rom, bool gba) {
    // The "source." prefix matters: files() leaves such names out, so the emulator's own input
    // never counts as something the dump wrote.
    const std::string path = dir.file(gba ? "source.gba" : "source.gb");
    qtest::write_file(path, rom);
    // DumpRealSize appends a second --gba-beyond to this list and expects that one to count, so
    // these options have to stay in front of whatever a test adds.
    if (gba) return {"--gba-rom", path, "--gba-beyond", "zero"};
    return {"--gb-rom", path};
  }

  // Everything in the folder but the emulator's and the profile's own.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      // The implicit conversion from path to std::string compiles where the native path string is
      // a std::string, as on POSIX.
      const std::string name = entry.path().filename();
      // rfind with position 0 can match only at the start, so it is a prefix test: "source.sav" is
      // skipped, "game.sav.tmp" would be listed. A temporary file the dump forgot therefore makes
      // the set comparisons in the tests fail.
      if (name != "ports" && name != "home" && name.rfind("source.", 0) != 0) names.insert(name);
    }
    return names;
  }

  // The commands the device understood after the start-up.
  std::vector<std::string> commands_after_startup() const {
    return qtest::texts(qtest::after_startup(emulator->trace()));
  }

  qtest::TempDir dir;
  // Declared after dir on purpose to keep: members are destroyed in reverse order, so the emulator
  // goes first, while the folder holding its ports and ROM file still exists.
  std::unique_ptr<qtest::Emulator> emulator;
};

// "<crc32> <sha1>" of a file as Python's zlib and hashlib give them.
std::string python_figures(const std::string& path) {
  // The CRC is padded to 8 hex digits and followed by one space, so callers split the text by
  // position: substr(0, 8) is the CRC32 and substr(9) the SHA-1. end='' keeps a newline out of the
  // second part.
  const qtest::ProgramResult python = qtest::run_program(
      "/usr/bin/python3",
      {"-c",
       "import hashlib, sys, zlib\n"
       "data = open(sys.argv[1], 'rb').read()\n"
       "print('%08x %s' % (zlib.crc32(data), hashlib.sha1(data).hexdigest()), end='')",
       path},
      {}, std::nullopt, 60);
  // EXPECT and not ASSERT, because ASSERT macros return without a value and so cannot be used in a
  // function that returns a string.
  EXPECT_EQ(python.exitCode, 0) << python.err;
  return python.out;
}

// One cartridge for DumpCart. For a GBA cart type and romCode are not used and stand as 0; size
// alone decides the ROM that is built.
struct CartCase {
  // Becomes part of the test's name through the lambda at the instantiation, so it must be unique
  // in its list and hold only letters, digits and underscores.
  const char* name;
  bool gba;
  uint8_t type;     // Game Boy cartridge type code
  uint8_t romCode;  // Game Boy ROM size code
  size_t size;
  const char* reading;  // the line before the progress
};

class DumpCart : public Dump, public ::testing::WithParamInterface<CartCase> {};

TEST_P(DumpCart, IsTheRomByteForByteWithPythonsFigures) {
  const CartCase& cart = GetParam();
  const std::string rom = cart.gba
                              ? qtest::gba_full_rom("ADVANCEQUEST", cart.size, 7)
                              : qtest::gb_full_rom("BANKS", cart.type, cart.romCode, cart.size, 7);
  const qtest::ProgramResult result = run(holding(rom, cart.gba), {"dump.bin"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  const std::string dumped = qtest::read_file(dir.file("dump.bin"));
  // The length is settled first and ends the test if it is wrong. The comparison after it uses
  // EXPECT_TRUE on == so that a difference does not print megabytes of binary data.
  ASSERT_EQ(dumped.size(), rom.size());
  EXPECT_TRUE(dumped == rom) << "the dump differs from the ROM";
  EXPECT_EQ(files(), std::set<std::string>{"dump.bin"});

  const std::string figures = python_figures(dir.file(cart.gba ? "source.gba" : "source.gb"));
  const std::string checks =
      cart.gba ? "Header complement: OK\n" : "Header checksum: OK\nGlobal checksum: OK\n";
  // This is the tail of the output; the cartridge report before it is not compared here. The scale
  // between the brackets is 64 characters wide, 16 for each quarter, so a finished bar is exactly
  // 64 '#' signs. Any change to the wording or order of the summary has to be made here too.
  const std::string expected =
      std::string("\nReading ROM (") + cart.reading + ") to dump.bin\n" +
      "[             25%             50%             75%            "
      "100%]\n[" +
      std::string(64, '#') + "]\n\n" + checks + "Size: " + std::to_string(rom.size()) +
      " bytes\nCRC32: " + figures.substr(0, 8) + "\nSHA-1: " + figures.substr(9) +
      "\nRe-read blocks: 0\nSaved " + std::to_string(rom.size()) + " bytes to dump.bin\n";
  EXPECT_TRUE(qtest::ends_with(result.out, expected)) << result.out;
}

// For the Game Boy carts size has to agree with romCode, which means 32 KB shifted left by the
// code: 0x05 gives 32 KB << 5 = 1024 KB, 0x08 gives 8192 KB. The larger ROMs exercise the bank
// switching: 8 MB is 512 banks of 16 KB, more than an 8-bit bank number can select, so MBC5's
// ninth bit is needed.
INSTANTIATE_TEST_SUITE_P(
    Carts, DumpCart,
    ::testing::Values(CartCase{"rom_only_32k", false, 0x00, 0x00, 32 * KB, "ROM only, 32 KB"},
                      CartCase{"mbc1_1m", false, 0x01, 0x05, 1 * MB, "MBC1, 1024 KB"},
                      CartCase{"mbc1_2m", false, 0x03, 0x06, 2 * MB, "MBC1, 2048 KB"},
                      CartCase{"mbc2_256k", false, 0x06, 0x03, 256 * KB, "MBC2, 256 KB"},
                      CartCase{"mbc3_2m", false, 0x13, 0x06, 2 * MB, "MBC3, 2048 KB"},
                      CartCase{"mbc5_4m", false, 0x19, 0x07, 4 * MB, "MBC5, 4096 KB"},
                      CartCase{"mbc5_8m", false, 0x1B, 0x08, 8 * MB, "MBC5, 8192 KB"},
                      CartCase{"gba_4m", true, 0, 0, 4 * MB, "4 MB"},
                      CartCase{"gba_8m", true, 0, 0, 8 * MB, "8 MB"}),
    [](const ::testing::TestParamInfo<CartCase>& info) { return std::string(info.param.name); });

struct RealSizeCase {
  const char* name;
  size_t size;
  // Added after the "zero" setting that holding() gives, and meant to override it.
  std::vector<std::string> beyond;  // what the emulated cart answers past its ROM
  const char* found;                // how the dump says it found the size
};

class DumpRealSize : public Dump, public ::testing::WithParamInterface<RealSizeCase> {};

// The ROM's own size whatever the cart shows past it: the file is the ROM, its SHA-1 the ROM's.
TEST_P(DumpRealSize, IsTheRomFilesSizeAndSha1) {
  const RealSizeCase& c = GetParam();
  const std::string rom = qtest::gba_full_rom("REALSIZE", c.size, 11);
  std::vector<std::string> args = holding(rom, true);
  args.insert(args.end(), c.beyond.begin(), c.beyond.end());
  // One read will do: the size is the point here.
  const qtest::ProgramResult result = run(args, {"-q", "--once", "--json", "dump.gba"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  const std::string dumped = qtest::read_file(dir.file("dump.gba"));
  EXPECT_EQ(dumped.size(), rom.size());
  const std::string figures = python_figures(dir.file("source.gba"));
  EXPECT_NE(result.out.find("\"sha1\": \"" + figures.substr(9) + "\""), std::string::npos)
      << result.out;
  // The division is exact because each case is a whole number of megabytes; a 2 MB open-bus case
  // expects "ROM size as dumped: 2 MB (open bus past it)".
  const std::string line =
      "ROM size as dumped: " + std::to_string(c.size / MB) + " MB (" + c.found + ")\n";
  EXPECT_NE(result.err.find(line), std::string::npos) << result.err;
}

const std::vector<std::string> kOpenBus = {"--gba-beyond", "open-bus"};  // as real carts
const std::vector<std::string> kMirror = {"--gba-beyond", "mirror"};
constexpr const char* kOpenBusFound = "open bus past it";
constexpr const char* kMirrorFound = "a mirror of it past it";

// A GBA cartridge's address window is 32 MB, so a ROM of that size leaves nothing past it to look
// at. Both 32 MB cases therefore expect the same text, whatever the emulator is told to answer
// beyond the ROM.
INSTANTIATE_TEST_SUITE_P(
    Ends, DumpRealSize,
    ::testing::Values(RealSizeCase{"open_bus_1m", 1 * MB, kOpenBus, kOpenBusFound},
                      RealSizeCase{"mirror_1m", 1 * MB, kMirror, kMirrorFound},
                      RealSizeCase{"open_bus_2m", 2 * MB, kOpenBus, kOpenBusFound},
                      RealSizeCase{"mirror_2m", 2 * MB, kMirror, kMirrorFound},
                      RealSizeCase{"open_bus_4m", 4 * MB, kOpenBus, kOpenBusFound},
                      RealSizeCase{"mirror_4m", 4 * MB, kMirror, kMirrorFound},
                      RealSizeCase{"open_bus_32m", 32 * MB, kOpenBus, "no end below 32 MB"},
                      RealSizeCase{"mirror_32m", 32 * MB, kMirror, "no end below 32 MB"},
                      RealSizeCase{
                          "zeros_1m", 1 * MB, {"--gba-beyond", "zero"}, "all 0x00 past it"},
                      RealSizeCase{"ones_2m", 2 * MB, {"--gba-beyond", "ff"}, "all 0xFF past it"}),
    [](const ::testing::TestParamInfo<RealSizeCase>& info) {
      return std::string(info.param.name);
    });

struct SaveCase {
  const char* name;
  const char* save;  // the emulator's --save
  size_t size;
  const char* reading;  // the line before the save's progress
};

class DumpSave : public Dump, public ::testing::WithParamInterface<SaveCase> {};

// The save the report found, read into its own file byte for byte, beside the ROM.
TEST_P(DumpSave, IsTheEmulatedSaveByteForByte) {
  const SaveCase& save = GetParam();
  const std::string rom = qtest::gba_full_rom("SAVEDGAME", 4 * MB, 8);
  // A different seed from the ROM's, so ROM data wrongly stored as the save would not compare
  // equal.
  const std::string contents = qtest::rom_bytes(save.size, 21);
  qtest::write_file(dir.file("source.sav"), contents);
  std::vector<std::string> args = holding(rom, true);
  args.insert(args.end(), {"--save", save.save, "--save-file", dir.file("source.sav")});
  const qtest::ProgramResult result = run(args, {"-q", "-s", "game.sav", "game.gba"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_TRUE(qtest::read_file(dir.file("game.sav")) == contents) << "the save differs";
  EXPECT_TRUE(qtest::read_file(dir.file("game.gba")) == rom);
  // Guards the emulated save itself: reading it must not write to it, and the emulator's file is
  // compared with what was put there before the run.
  EXPECT_EQ(qtest::read_file(dir.file("source.sav")), contents) << "the dump changed the save";
  EXPECT_EQ(files(), (std::set<std::string>{"game.gba", "game.sav"}));
  EXPECT_NE(result.out.find(std::string("\nReading save (") + save.reading + ") to game.sav\n"),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(
      qtest::ends_with(result.out, "Saved " + std::to_string(save.size) + " bytes to game.sav\n"))
      << result.out;
}

// The emulator names count bits while size counts bytes: sram256k is 256 Kbit / 8 = 32 KB,
// eeprom4k is 4096 / 8 = 512 bytes and eeprom64k is 8 KB.
INSTANTIATE_TEST_SUITE_P(
    Saves, DumpSave,
    ::testing::Values(SaveCase{"sram_32k", "sram256k", 32 * KB, "SRAM 32 KB"},
                      SaveCase{"flash_64k", "flash64k:BF", 64 * KB, "Flash 64 KB"},
                      SaveCase{"flash_128k", "flash128k:1F", 128 * KB, "Flash 128 KB"},
                      SaveCase{"eeprom_4k", "eeprom4k", 512, "EEPROM 4 Kbit"},
                      SaveCase{"eeprom_64k", "eeprom64k", 8 * KB, "EEPROM 64 Kbit"}),
    [](const ::testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

// A save that stops coming half way takes nothing from the ROM read before it: the ROM is kept,
// checked, and the save's failure said, exit 1.
TEST_F(Dump, ASaveThatFailsKeepsTheCheckedRom) {
  const std::string rom = qtest::gba_full_rom("KEEPROM", 1 * MB, 8);
  std::vector<std::string> args = holding(rom, true);
  args.insert(args.end(), {"--save", "sram256k"});
  // A healthy run first, to learn where in the command sequence the save is read. The faulty run
  // below uses the same options apart from the fault and the file names, so the position found
  // here holds there too.
  ASSERT_EQ(run(args, {"-q", "-s", "first.sav", "first.gba"}).exitCode, 0);
  const std::vector<qtest::TraceLine> healthy = qtest::device_commands(emulator->trace());
  size_t lastSaveRead = 0;
  for (size_t i = 0; i < healthy.size(); i++)
    if (healthy[i].token == "m") lastSaveRead = i;
  // lastSaveRead starts at 0, so 0 here means that no "m" was sent and the position would be
  // meaningless; the test stops instead of muting the device at a random place.
  ASSERT_GT(lastSaveRead, 0u);

  // The silence has to begin after the ROM is complete and before the save is. Counting 100
  // commands on from the last "m" puts it inside the save's transfer; a much smaller save or
  // larger blocks would need a smaller number.
  args.insert(args.end(), {"--mute-after-commands", std::to_string(lastSaveRead + 100)});
  const qtest::ProgramResult result = run(args, {"-q", "-s", "game.sav", "game.gba"});
  EXPECT_EQ(result.exitCode, 1) << result.out;
  EXPECT_TRUE(qtest::read_file(dir.file("game.gba")) == rom);
  EXPECT_FALSE(std::filesystem::exists(dir.file("game.sav")));
  EXPECT_NE(result.out.find("Header complement: OK\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Saved " + std::to_string(rom.size()) + " bytes to game.gba\n"),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(qtest::ends_with(
      result.out,
      "\nThe save was not read: nothing was written to game.sav\n" + qtest::kStoppedAnswering))
      << result.out;
}

// "-": the ROM alone on the standard output, every text on the standard error, as read_rom's.
TEST_F(Dump, ADashSendsTheRomToTheStandardOutput) {
  const std::string rom = qtest::gb_full_rom("PIPED", 0x01, 0x02, 128 * KB, 4);
  const qtest::ProgramResult result = run(holding(rom, false), {"-"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The comparison is with the whole standard output, so a single stray message printed there
  // would fail the test just as a wrong ROM byte would.
  EXPECT_TRUE(result.out == rom) << "standard output: " << result.out.size() << " bytes";
  EXPECT_NE(result.err.find("Global checksum: OK\nSize: 131072 bytes\n"), std::string::npos)
      << result.err;
  EXPECT_TRUE(qtest::ends_with(result.err, "Saved 131072 bytes to -\n")) << result.err;
  // Also shows that "-" was not taken as a file name.
  EXPECT_TRUE(files().empty());
}

// A folder is no file to replace, whether or not --force is given.
TEST_F(Dump, AFolderAsOutfileIsAFolderWithOrWithoutForce) {
  std::filesystem::create_directory(dir.file("backups"));
  const std::string rom = qtest::gb_full_rom("GAME", 0x00, 0x00, 32 * KB, 1);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"backups"}, std::vector<std::string>{"-f", "backups"}}) {
    SCOPED_TRACE(args.front());
    const qtest::ProgramResult result = run(holding(rom, false), args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(
        qtest::ends_with(result.out, "\nbackups \nThe ROM cannot be saved there: it is a folder\n"))
        << result.out;
    // The refusal comes before the device is spoken to at all: not even the start-up commands are
    // in the trace.
    EXPECT_TRUE(qtest::device_commands(emulator->trace()).empty());
  }
}

// No save memory: the message, no file at all, exit 1.
TEST_F(Dump, ASaveThatIsNotThereWritesNothing) {
  const std::string rom = qtest::gba_full_rom("NOSAVE", 4 * MB, 8);
  std::vector<std::string> args = holding(rom, true);
  args.insert(args.end(), {"--save", "none"});
  const qtest::ProgramResult result = run(args, {"-s", "game.sav", "game.gba"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(qtest::ends_with(result.out,
                               "\nNo save memory found on this cartridge: nothing was written.\n"))
      << result.out;
  // The ROM was asked for as well, yet it is not written either: a missing save refuses the whole
  // run.
  EXPECT_TRUE(files().empty());
}

// A block that reads wrong once: --once takes it as it came and the checksum says so; the
// default reads it again and the dump is the ROM.
TEST_F(Dump, AFlakyBlockIsCaughtByTheChecksumAndMendedByReadingTwice) {
  const std::string rom = qtest::gb_full_rom("FLAKY", 0x19, 0x03, 256 * KB, 12);
  std::vector<std::string> args = holding(rom, false);
  // The fault is expected in both runs below. The second one reports one re-read block, which it
  // could not do if the first run had used the fault up.
  args.insert(args.end(), {"--flaky-block", "1000"});

  // The exit code is 1, but the file is still written at full length. The test needs both facts:
  // the size matches while the contents differ.
  qtest::ProgramResult result = run(args, {"-q", "--once", "once.gb"});
  EXPECT_EQ(result.exitCode, 1) << result.out;
  EXPECT_NE(result.out.find("Global checksum: mismatch: computed 0x"), std::string::npos)
      << result.out;
  const std::string once = qtest::read_file(dir.file("once.gb"));
  ASSERT_EQ(once.size(), rom.size());
  EXPECT_FALSE(once == rom);

  result = run(args, {"-q", "twice.gb"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_TRUE(qtest::read_file(dir.file("twice.gb")) == rom);
  EXPECT_NE(result.out.find("Global checksum: OK\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\nRe-read blocks: 1\n"), std::string::npos) << result.out;
}

struct NameCase {
  const char* name;
  bool gba;
  std::string title;
  uint8_t cgbFlag;  // Game Boy header byte 0x143
  const char* file;
};

// These runs give the program no arguments, so the file name has to be made from the cartridge
// header: a space, ':' or '.' in the title turns into '_', an empty title becomes "cart", and the
// extension follows the kind of cartridge. "ONLY:COLOUR" with flag 0xC0 ends up as
// ONLY_COLOUR.gbc.
class DumpName : public Dump, public ::testing::WithParamInterface<NameCase> {};

TEST_P(DumpName, ComesFromTheTitleWhenNoneIsGiven) {
  const NameCase& name = GetParam();
  std::string rom;
  if (name.gba) {
    rom = qtest::gba_full_rom(name.title, 4 * MB, 3);
  } else {
    rom = qtest::gb_full_rom(name.title, 0x00, 0x00, 32 * KB, 3);
    // Byte 0x143 lies in the range the header checksum covers (0x134 to 0x14C) and is part of the
    // global sum as well. Both have to be computed again after the change, or the dump would
    // report a mismatch and the exit code would not be 0.
    rom[0x143] = static_cast<char>(name.cgbFlag);
    qtest::gb_fix_checksums(rom);
  }
  const qtest::ProgramResult result = run(holding(rom, name.gba), {});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(files(), std::set<std::string>{name.file});
  EXPECT_TRUE(qtest::read_file(dir.file(name.file)) == rom);
  EXPECT_NE(result.out.find(std::string(" to ") + name.file + "\n"), std::string::npos)
      << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Titles, DumpName,
    ::testing::Values(NameCase{"spaces", false, "POCKET RED", 0x00, "POCKET_RED.gb"},
                      NameCase{"colour", false, "COLOUR 2", 0x80, "COLOUR_2.gbc"},
                      NameCase{"colour_only", false, "ONLY:COLOUR", 0xC0, "ONLY_COLOUR.gbc"},
                      NameCase{"empty", false, "", 0x00, "cart.gb"},
                      NameCase{"advance", true, "ADVANCE.QST", 0, "ADVANCE_QST.gba"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// The dump is written as read, and the exit code and the advice say it is not to be trusted.
TEST_F(Dump, ACheckThatFailsIsShownWithTheFileWritten) {
  struct MismatchCase {
    bool gba;
    // 0x14F is the low byte of the Game Boy global checksum, 0x14D the header checksum and 0xBD
    // the GBA header complement. The global checksum leaves out its own two bytes but includes
    // 0x14D, so spoiling 0x14D upsets both sums; that case therefore looks for the header line
    // alone.
    size_t flipped;  // the byte of the stored check that is wrong
    const char* line;
  };
  for (const MismatchCase& c :
       {MismatchCase{false, 0x14F, "Header checksum: OK\nGlobal checksum: mismatch: computed 0x"},
        MismatchCase{false, 0x14D, "Header checksum: mismatch: computed 0x"},
        MismatchCase{true, 0xBD, "Header complement: mismatch: computed 0x"}}) {
    SCOPED_TRACE(c.line);
    std::string rom = c.gba ? qtest::gba_full_rom("ADVANCEQUEST", 4 * MB, 5)
                            : qtest::gb_full_rom("BROKEN", 0x01, 0x02, 128 * KB, 5);
    rom[c.flipped] = static_cast<char>(rom[c.flipped] ^ 0x01);
    // Without --force an existing file is refused, so the previous case's dump has to go first. On
    // the first pass there is nothing to remove, which std::filesystem::remove reports by its
    // result and not as an error.
    std::filesystem::remove(dir.file("dump.bin"));
    const qtest::ProgramResult result = run(holding(rom, c.gba), {"dump.bin"});
    EXPECT_EQ(result.exitCode, 1) << result.out;
    EXPECT_NE(result.out.find(c.line), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("A mismatch usually means a dirty contact: clean the cartridge's "
                              "contacts and dump again.\n"),
              std::string::npos);
    EXPECT_TRUE(qtest::read_file(dir.file("dump.bin")) == rom);
    // The error LED, then the power-down.
    const std::vector<std::string> sent = commands_after_startup();
    // Keeps size() - 2 from wrapping round when fewer than two commands were sent.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], "?");
    EXPECT_EQ(sent.back(), ".");
  }
}

// What cannot be written is refused before the device is looked for.
TEST_F(Dump, AFileThatCannotBeWrittenIsRefusedBeforeAnyTraffic) {
  struct RefusalCase {
    const char* what;
    std::vector<std::string> args;
    std::string path;  // the file the message names
    const char* message;
  };
  // Serves two purposes: it is the file that already exists in the first case, and its unchanged
  // text after each case shows that no refusal touched it.
  qtest::write_file(dir.file("old.gb"), "an older dump");
  // A Game Boy ROM will do even for the cases with -s, because these refusals come before the
  // cartridge is looked at. Had the run got as far as the cartridge, a Game Boy save would have
  // been refused with a different message.
  const std::string rom = qtest::gb_full_rom("GAME", 0x00, 0x00, 32 * KB, 1);
  for (const RefusalCase& c :
       {RefusalCase{"existing",
                    {"old.gb"},
                    "old.gb",
                    "The ROM cannot be saved there: it exists (--force replaces it)\n"},
        RefusalCase{"no folder",
                    {"no/such/folder/x.gb"},
                    "no/such/folder/x.gb",
                    "The ROM cannot be saved there: its folder does not exist\n"},
        RefusalCase{"save in no folder",
                    {"-s", "no/such/x.sav", "x.gba"},
                    "no/such/x.sav",
                    "The save cannot be saved there: its folder does not exist\n"},
        RefusalCase{"one file for both",
                    {"-s", "x.gba", "x.gba"},
                    "x.gba",
                    "The ROM and the save need a file each: give the save another name\n"}}) {
    SCOPED_TRACE(c.what);
    const qtest::ProgramResult result = run(holding(rom, false), c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(qtest::ends_with(result.out, "\n" + c.path + " \n" + c.message)) << result.out;
    EXPECT_TRUE(qtest::device_commands(emulator->trace()).empty());
    EXPECT_EQ(qtest::read_file(dir.file("old.gb")), "an older dump");
    EXPECT_EQ(files(), std::set<std::string>{"old.gb"});
  }
}

// A cartridge whose banks the dump cannot switch is refused after the report, before its ROM is
// read.
TEST_F(Dump, AnUnsupportedCartridgeTypeIsRefusedBeforeItsRomIsRead) {
  struct TypeCase {
    uint8_t type;
    uint8_t romCode;
    const char* message;
  };
  for (const TypeCase& c :
       {TypeCase{0xFC, 0x00,
                 "\nCartridge type 0xFC cannot be dumped: its banks are switched in a way this "
                 "program does not know.\nSupported: ROM only, MBC1, MBC2, MBC3 and MBC5.\n"},
        TypeCase{0x0B, 0x01, "\nCartridge type 0x0B cannot be dumped"},
        TypeCase{0x05, 0x05,
                 "\nROM size code 0x05 cannot be dumped: it is not a size a MBC2 cartridge "
                 "has.\n"}}) {
    SCOPED_TRACE(c.message);
    // The image is 32 KB whatever romCode claims (0x05 would mean 1 MB). The mismatch does no harm
    // because the run must stop after reading the header.
    const std::string rom = qtest::gb_full_rom("ODD", c.type, c.romCode, 32 * KB, 2);
    const qtest::ProgramResult result = run(holding(rom, false), {"dump.bin"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
    EXPECT_TRUE(files().empty());
    const std::vector<std::string> sent = commands_after_startup();
    // One "R" is the header's read; a second would mean that the ROM was started. The count of "B
    // " commands after it must be 0 for the same reason: no bank may be selected on a cartridge
    // whose type is not supported.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "R"), 1) << "the header read only";
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& s) { return s.rfind("B ", 0) == 0; }),
              0);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), ".");
  }
}

// A device that goes away or silent in the middle of the ROM, or a stop signal: no new file, the
// old one as it was, nothing left behind.
TEST_F(Dump, ARunThatEndsMidDumpLeavesTheOldFile) {
  struct EndCase {
    const char* what;
    std::vector<std::string> fault;  // emulator options
    int signal;                      // sent once the ROM is being read, or 0
    // A run ended by a signal exits with 128 plus the signal's number, as shells report it: 128 +
    // 15 = 143 for SIGTERM.
    int exitCode;
    std::string tail;
  };
  const std::string rom = qtest::gb_full_rom("LOST", 0x19, 0x04, 512 * KB, 9);
  qtest::write_file(dir.file("dump.bin"), "an older dump");
  // Kept in the home folder, so that it does not appear in files().
  const std::string pidFile = dir.homeDir() + "/pid";
  for (const EndCase& c :
       {EndCase{"unplugged", {"--unplug-after-commands", "2000"}, 0, 1, qtest::kDisconnected},
        EndCase{"muted", {"--mute-after-commands", "2000"}, 0, 1, qtest::kStoppedAnswering},
        EndCase{"SIGTERM",
                {},
                SIGTERM,
                128 + SIGTERM,
                "\nInterrupted: the read was not completed.\n"}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = holding(rom, false);
    args.insert(args.end(), c.fault.begin(), c.fault.end());
    // Started here and not through run(), which returns only once the program has ended: the
    // signal case has to watch the trace while the dump is still going on.
    emulator = std::make_unique<qtest::Emulator>(dir.portDir(), std::vector<int>{COM}, args);
    ASSERT_TRUE(emulator->ok()) << emulator->error();
    auto running = std::async(std::launch::async, [&] {
      // sh takes the first argument after the script as $0, here the pid file, and the next as $1,
      // the program. The shell writes its own pid and then replaces itself by exec, which keeps
      // the pid, so the number in the file is the dump's and the signal reaches it directly.
      return qtest::run_program(
          "/bin/sh",
          {"-c", "echo $$ > \"$0\"; exec \"$1\" --force dump.bin", pidFile, QUORVEL_CART_DUMP_EXE},
          qtest::program_env(dir), std::string("\n"), 240, dir.path());
    });
    if (c.signal != 0) {
      // Eight "B" commands show that the header is done and the banks are being read. The ROM has
      // 32 banks of 16 KB, so plenty is left to interrupt. The pid file is read after this wait,
      // when the program is certain to have written it.
      const bool reached = emulator->wait_for_trace(
          [](const std::vector<qtest::TraceLine>& trace) { return qtest::count(trace, "B") >= 8; },
          120);
      const pid_t pid = static_cast<pid_t>(std::atoi(qtest::read_file(pidFile).c_str()));
      // Not an ASSERT: the test has to go on to running.get() and collect the program's output
      // even when the wait failed.
      EXPECT_TRUE(reached);
      // atoi gives 0 for an empty or unreadable pid file, and kill with pid 0 would signal the
      // test's whole process group, so the check for a positive pid must stay.
      if (reached && pid > 0) kill(pid, c.signal);
    }
    const qtest::ProgramResult result = running.get();
    emulator->stop();
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out;
    EXPECT_NE(result.out.find("\nReading ROM (MBC5, 512 KB) to dump.bin\n"), std::string::npos);
    EXPECT_TRUE(qtest::ends_with(result.out, c.tail)) << result.out;
    EXPECT_EQ(qtest::read_file(dir.file("dump.bin")), "an older dump");
    EXPECT_EQ(files(), std::set<std::string>{"dump.bin"});
    // Checked for the signal alone: an unplugged or muted device can take no closing commands.
    if (c.signal != 0) {
      // The stream closed between blocks, then the power-down.
      const std::vector<std::string> sent = commands_after_startup();
      ASSERT_GE(sent.size(), 2u);
      EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()),
                (std::vector<std::string>{"0", "."}));
    }
  }
}

// The renames are the commit point: the save's goes first. A stop signal while the save is
// flushed (each fsync made 3 s long by strace) leaves both old files and ends as an interrupted
// read; one while the ROM is flushed, after the save's rename, waits: both files are new, the run
// says so and exits 0.
TEST_F(Dump, TheRomAndTheSaveAreCommittedTogether) {
  struct CommitCase {
    const char* what;
    // Counts fsync calls: the first belongs to the save, the second to the ROM. Changing the order
    // in which the program flushes its files changes which case is which.
    const char* slowFsync;  // strace's when= for the delayed fsync
    int exitCode;
    bool renamed;
  };
  const std::string rom = qtest::gba_full_rom("PAIR", 1 * MB, 31);
  const std::string contents = qtest::rom_bytes(32 * KB, 32);
  qtest::write_file(dir.file("source.sav"), contents);
  const std::string pidFile = dir.homeDir() + "/pid";
  for (const CommitCase& c : {CommitCase{"before the first rename", "1", 128 + SIGTERM, false},
                              CommitCase{"between the renames", "2", 0, true}}) {
    SCOPED_TRACE(c.what);
    qtest::write_file(dir.file("game.gba"), "an older dump");
    qtest::write_file(dir.file("game.sav"), "an older save");
    std::vector<std::string> args = holding(rom, true);
    args.insert(args.end(), {"--save", "sram256k", "--save-file", dir.file("source.sav")});
    emulator = std::make_unique<qtest::Emulator>(dir.portDir(), std::vector<int>{COM}, args);
    ASSERT_TRUE(emulator->ok()) << emulator->error();
    auto running = std::async(std::launch::async, [&] {
      // The delay is in microseconds: 3000000 is 3 s, long enough for the signal sent below to
      // land inside the chosen fsync.
      return qtest::run_with_slow_fsync(
          pidFile, QUORVEL_CART_DUMP_EXE, {"-q", "-f", "-s", "game.sav", "game.gba"}, 3000000,
          c.slowFsync, qtest::program_env(dir), std::string("\n"), 240, dir.path());
    });
    // The commit is under way once the save's new file is flushed whole, or already renamed.
    const bool readDone = [this, &contents] {
      for (int tries = 0; tries < 12000; tries++) {
        if (qtest::read_file(dir.file("game.sav")) == contents) return true;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
          const std::string name = entry.path().filename();
          if (name.rfind("game.sav.", 0) == 0 && entry.file_size() == 32 * KB) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return false;
    }();
    // One second takes the test from the sign seen above well into the 3 s fsync. In the first
    // case that is the save's own flush; in the second the save passes undelayed and the ROM's
    // flush is the one being held.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // The program runs under strace, so the signal has to go to the traced dump and not to strace
    // itself.
    const std::vector<pid_t> children = qtest::slowed_programs(pidFile);
    const pid_t program = children.empty() ? 0 : children[0];
    if (readDone && program > 0) kill(program, SIGTERM);
    const qtest::ProgramResult result = running.get();
    emulator->stop();
    // The ASSERTs wait until the program has ended and the emulator is stopped, so leaving the
    // test early here leaves nothing running.
    ASSERT_TRUE(readDone) << result.out << result.err;
    ASSERT_GT(program, 0);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
    if (c.renamed) {
      EXPECT_TRUE(qtest::read_file(dir.file("game.gba")) == rom);
      EXPECT_TRUE(qtest::read_file(dir.file("game.sav")) == contents);
      // The ROM's line comes first in the text although the save is renamed first; the order of
      // the messages is not the order of the commit.
      EXPECT_TRUE(qtest::ends_with(result.out, "Saved " + std::to_string(rom.size()) +
                                                   " bytes to game.gba\nSaved 32768 bytes to "
                                                   "game.sav\n"))
          << result.out;
    } else {
      EXPECT_EQ(qtest::read_file(dir.file("game.gba")), "an older dump");
      EXPECT_EQ(qtest::read_file(dir.file("game.sav")), "an older save");
      EXPECT_TRUE(qtest::ends_with(result.out, "\nInterrupted: the read was not completed.\n"))
          << result.out;
    }
    // Holds for both outcomes: the new files written beside the old ones are either renamed or
    // removed.
    EXPECT_EQ(files(), (std::set<std::string>{"game.gba", "game.sav"}));
  }
}

// The options the dump alone has, and the subcommand.
TEST_F(Dump, ForceReplacesAndSaveOnAGameBoyCartIsRefusedBeforeAnyRead) {
  const std::string rom = qtest::gb_full_rom("GAME", 0x00, 0x00, 32 * KB, 4);
  qtest::write_file(dir.file("dump.bin"), "an older dump");

  // -f is given so that the existing dump.bin is not the reason for the refusal.
  qtest::ProgramResult result = run(holding(rom, false), {"-s", "game.sav", "-f", "dump.bin"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(qtest::ends_with(
      result.out,
      "\nGame Boy saves cannot be read yet: the cartridge RAM needs an enable write that the "
      "device's commands do not have. Dump the ROM without --save.\n"))
      << result.out;
  // Unlike the refusals of unusable file names, this one comes after the device was found, so
  // there is start-up traffic; nothing may follow it.
  EXPECT_TRUE(commands_after_startup().empty());
  EXPECT_EQ(files(), std::set<std::string>{"dump.bin"});

  // Calls the helper directly because run() is tied to the dump's own executable, while here
  // "dump" is a subcommand of another program. --force is needed, as the older dump.bin is still
  // in place after the refusal.
  result = qtest::run_with_device(dir, COM, emulator, holding(rom, false), QUORVEL_COMMAND_EXE,
                                  {"dump", "-q", "--force", "dump.bin"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_TRUE(qtest::read_file(dir.file("dump.bin")) == rom);
  // A newline followed by "[" is how the progress scale and bar begin, as the full text expected
  // in DumpCart shows.
  EXPECT_EQ(result.out.find("\n["), std::string::npos) << "-q shows no progress";
}

// --json: the standard output is one object that Python's json reads, with the figures Python
// computes; the console text goes to the standard error.
TEST_F(Dump, TheJsonSummaryReadsBackWithPythonsFigures) {
  const std::string rom = qtest::gb_full_rom("JSON \"Q\"", 0x00, 0x00, 32 * KB, 6);
  const qtest::ProgramResult result = run(holding(rom, false), {"--json", "--twice", "dump.bin"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  // Python gets the dump's standard output as its input, so any text around the JSON object makes
  // json.loads fail. A wrong figure trips an assert; both show up as an exit code other than 0.
  const qtest::ProgramResult python = qtest::run_program(
      "/usr/bin/python3",
      {"-c",
       "import hashlib, json, sys, zlib\n"
       "summary = json.loads(sys.stdin.read())\n"
       "rom = open(sys.argv[1], 'rb').read()\n"
       "assert summary['crc32'] == '%08x' % zlib.crc32(rom), summary['crc32']\n"
       "assert summary['sha1'] == hashlib.sha1(rom).hexdigest(), summary['sha1']\n"
       "print(summary['kind'], summary['title'], summary['mapper'], summary['file'],\n"
       "      summary['size'], [(c['name'], c['ok']) for c in summary['checks']],\n"
       "      summary['twice'], summary['reread_blocks'], 'save' in summary, end='')",
       dir.file("source.gb")},
      {}, result.out, 60);
  EXPECT_EQ(python.exitCode, 0) << python.err << result.out;
  // The title is expected to end before the quote, as "JSON " with its space; print adds its own
  // separator, hence the two spaces before "ROM only". The final False says that a run without -s
  // has no "save" entry.
  EXPECT_EQ(python.out,
            "gb JSON  ROM only dump.bin 32768 [('Header checksum', True), ('Global checksum', "
            "True)] True 0 False");
}

}  // namespace
