// info ROMFILE end to end: the report of a ROM file's header, with no device, for the sample ROMs
// of every cart kind the tests make, broken checks and files of neither kind. The --json object
// is checked against the file by a reading of its own (json_fields.py).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rom_images.h"
#include "test_support.h"

namespace {

constexpr size_t KB = 1024;
constexpr size_t MB = 1024 * KB;

using MakeRom = std::function<void(const qtest::TempDir& dir, const std::string& path)>;

// One row of the table below and one test. The maker runs inside the test body, so a row only
// holds the recipe for its file and not the bytes.
struct RomFileCase {
  // Becomes the test's name suffix, so it must be unique in the table and hold only letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  MakeRom make;  // writes the file; nullptr leaves it missing
  // 0 also sends the test on to the --json run; with another code it ends after the plain report.
  int exitCode;
  std::vector<std::string> lines;  // the report's lines (or their starts), in this order
};

// Puts off building the image until the test calls the maker, so listing the 4 and 8 MB cases does
// not build them. The generator is captured by copy because it is called long after this function
// has returned.
MakeRom bytes(std::function<std::string()> rom) {
  return [rom](const qtest::TempDir&, const std::string& path) { qtest::write_file(path, rom()); };
}

// The caller keeps romCode and size in step: the header's code stands for 32 KB shifted left by
// it, so 0x05 goes with 1 MB and 0x07 with 4 MB.
MakeRom gb(uint8_t type, uint8_t romCode, size_t size) {
  return bytes([=] { return qtest::gb_full_rom("BANKS", type, romCode, size, 7); });
}

// A Game Boy ROM changed after its checksums were made.
MakeRom gb_changed(size_t at, uint8_t mask) {
  return bytes([=] {
    std::string rom = qtest::gb_full_rom("BROKEN", 0x19, 0x05, 1 * MB, 9);
    // The offset decides which check breaks. 0x8123 lies past the header, so only the global sum
    // goes wrong; 0x14D is the header checksum byte itself; 0x104 is in the logo, outside the
    // bytes 0x134 to 0x14C that the header checksum covers, so that check stays OK. A mask that is
    // not zero makes sure the byte really changes.
    rom[at] = static_cast<char>(rom[at] ^ mask);
    return rom;
  });
}

// What scripts/make_sample_rom.py makes with these arguments.
MakeRom sample(std::vector<std::string> args) {
  return [args](const qtest::TempDir&, const std::string& path) {
    std::vector<std::string> all = {QUORVEL_SAMPLE_ROM};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(path);
    const auto made = qtest::run_program("/usr/bin/python3", all, {}, std::nullopt, 60);
    // ASSERT_EQ needs a function returning void, which this lambda is. A failure leaves only the
    // lambda: it is recorded, and the test body still goes on to run the program on the path.
    ASSERT_EQ(made.exitCode, 0) << made.err;
  };
}

// Where each line of lines starts, in order, in text; "" when all do, else the one not found.
std::string missing_line(const std::string& text, const std::vector<std::string>& lines) {
  size_t from = 0;
  for (const std::string& line : lines) {
    // The newline in front ties the match to the start of a line, and none is asked for at the
    // end, so a start such as "Global checksum: mismatch: computed 0x" is enough. The very first
    // line of text has no newline before it and is never matched.
    const size_t at = text.find("\n" + line, from);
    if (at == std::string::npos) return line;
    // Steps past this match's newline, so the next line must come later and a line listed twice
    // must appear twice. In "\nA\nB", A is found at 0, the search goes on from 1, and B is found
    // at 2.
    from = at + 1;
  }
  return "";
}

class RomFileInfo : public testing::TestWithParam<RomFileCase> {};

TEST_P(RomFileInfo, ReportsTheHeaderWithNoDevice) {
  const RomFileCase& c = GetParam();
  qtest::TempDir dir;
  const std::string path = dir.file("rom.bin");
  // An empty maker leaves the path without a file, which is what the "missing" case needs.
  if (c.make) c.make(dir, path);
  // A run that looked for the device would end on this port that is not there.
  qtest::EnvOverrides env = qtest::program_env(dir);
  env["QUORVEL_PORT"] = dir.file("no-such-port");
  const auto run = qtest::run_program(QUORVEL_COMMAND_EXE, {"info", "-n", path}, env, std::nullopt,
                                      60, dir.path());
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  // Comparing the returned line with "" makes a failure name the line that was not found.
  EXPECT_EQ(missing_line(run.out, c.lines), "") << run.out;
  EXPECT_EQ(run.out.find("Connected on COM port"), std::string::npos) << run.out;
  if (c.exitCode != 0) return;

  // The same object as for a cart, with what the whole file shows.
  const auto json = qtest::run_program(QUORVEL_CART_INFO_EXE, {"--json", path}, env, std::nullopt,
                                       60, dir.path());
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(missing_line(json.err, c.lines), "") << "the report goes to stderr: " << json.err;
  // Only standard output is saved, as the script has to parse it as one object; the report's text
  // went to stderr.
  qtest::write_file(dir.file("out.json"), json.out);
  const auto check = qtest::run_program("/usr/bin/python3",
                                        {QUORVEL_JSON_FIELDS, dir.file("out.json"), "file", path},
                                        {}, std::nullopt, 60);
  EXPECT_EQ(check.exitCode, 0) << check.err << json.out;
}

const std::vector<std::string> allGood = {"Header checksum: OK", "Global checksum: OK"};

// Takes lines by value, so with(allGood, ...) extends a copy and allGood stays as it is for the
// other cases. Order matters to missing_line: the checksum lines go after the mapper's and before
// the file size.
std::vector<std::string> with(std::vector<std::string> lines,
                              const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// Bank counts follow the mapper and not just the size. 2 MB is 128 banks of 16 KB, but MBC1 cannot
// reach banks 0x20, 0x40 and 0x60 through its switchable window, hence 125 against MBC3's 128; at
// 1 MB only 0x20 is lost, hence 63 of 64.
INSTANTIATE_TEST_SUITE_P(
    Files, RomFileInfo,
    testing::Values(
        RomFileCase{"rom_only_32k", gb(0x00, 0x00, 32 * KB), 0,
                    with({"Game title: BANKS", "MBC type: ROM ONLY",
                          "ROM size: 32KByte (no ROM banking)", "RAM size: None", "Logo check: OK",
                          "Mapper: ROM only", "CGB flag: 0x00 (none)", "SGB flag: 0x00 (none)"},
                         with(allGood, {"File size: 32768 bytes"}))},
        RomFileCase{
            "mbc1_1m", gb(0x01, 0x05, 1 * MB), 0,
            with({"MBC type: MBC1", "ROM size: 1MByte (63 banks)", "Mapper: MBC1"}, allGood)},
        RomFileCase{
            "mbc1_2m", gb(0x03, 0x06, 2 * MB), 0,
            with({"MBC type: MBC1+RAM+BATTERY", "ROM size: 2MByte (125 banks)", "Mapper: MBC1"},
                 allGood)},
        RomFileCase{
            "mbc2_256k", gb(0x06, 0x03, 256 * KB), 0,
            with({"MBC type: MBC2+BATTERY", "RAM size: 512 bytes (nibbles)", "Mapper: MBC2"},
                 allGood)},
        RomFileCase{
            "mbc3_2m", gb(0x13, 0x06, 2 * MB), 0,
            with({"MBC type: MBC3+RAM+BATTERY", "ROM size: 2MByte (128 banks)", "Mapper: MBC3"},
                 allGood)},
        RomFileCase{
            "mbc5_4m", gb(0x19, 0x07, 4 * MB), 0,
            with({"MBC type: MBC5", "ROM size: 4MByte (256 banks)", "Mapper: MBC5"}, allGood)},
        RomFileCase{"mbc5_8m", gb(0x1B, 0x08, 8 * MB), 0,
                    with({"ROM size: Not found", "Mapper: MBC5"},
                         with(allGood, {"File size: 8388608 bytes"}))},
        RomFileCase{"colour_and_super",
                    bytes([] {
                      std::string rom = qtest::gb_full_rom("COLOUR", 0x00, 0x00, 32 * KB, 4);
                      rom[0x143] = '\x80';
                      rom[0x146] = '\x03';
                      // Both flags lie in the range the header checksum covers, so the checksums
                      // are made again after setting them.
                      qtest::gb_fix_checksums(rom);
                      return rom;
                    }),
                    0,
                    {"CGB flag: 0x80 (Game Boy Color functions, runs on both)",
                     "SGB flag: 0x03 (Super Game Boy functions)"}},
        RomFileCase{"gba_4m",
                    bytes([] {
                      std::string rom = qtest::gba_full_rom("ADVANCEQUEST", 4 * MB, 7);
                      // Six bytes replace six, so the size stays the same: four of game code, then
                      // two of maker code. The second maker byte, 0x01, is not printable and is
                      // expected as a dot in "7.".
                      rom.replace(0xAC, 6, "BQST7\x01");
                      qtest::gba_fix_complement(rom);
                      return rom;
                    }),
                    0,
                    {"Game title: ADVANCEQUEST", "Logo check: OK", "Game code: BQST",
                     "Maker code: 7.", "Header complement: OK", "File size: 4194304 bytes"}},
        RomFileCase{
            "sample_gb", sample({}), 0,
            with({"Game title: OSTREL DEMO", "MBC type: ROM ONLY", "Logo check: OK"}, allGood)},
        RomFileCase{"sample_mbc5", sample({"--mbc5", "--size", "512K"}), 0,
                    with({"MBC type: MBC5+RAM+BATTERY", "RAM size: 32 KBytes (4 banks of 8Kbytes)",
                          "Mapper: MBC5"},
                         allGood)},
        RomFileCase{"sample_gba",
                    sample({"--gba", "--size", "8M"}),
                    0,
                    {"Game title: QUORVELDEMO1", "Logo check: OK", "Game code: AQVE",
                     "Maker code: 01", "Header complement: OK", "File size: 8388608 bytes"}},
        RomFileCase{
            "bad_global_checksum",
            gb_changed(0x8123, 0x40),
            0,
            {"Logo check: OK", "Header checksum: OK", "Global checksum: mismatch: computed 0x"}},
        RomFileCase{"bad_header_checksum",
                    gb_changed(0x14D, 0x01),
                    0,
                    {"Logo check: OK", "Header checksum: mismatch: computed 0x"}},
        // The header checksum and the size still say Game Boy.
        RomFileCase{"damaged_gb_logo",
                    gb_changed(0x104, 0x01),
                    0,
                    {"MBC type: MBC5", "Logo check: Failed", "Header checksum: OK"}},
        // The fixed value and the complement still say Game Boy Advance.
        RomFileCase{"damaged_gba_logo",
                    [](const qtest::TempDir&, const std::string& path) {
                      std::string rom = qtest::gba_full_rom("ADVANCEQUEST", 1 * MB, 8);
                      rom[0xB2] = '\x96';
                      // Must follow the write to 0xB2, which the complement covers. The logo byte
                      // flipped next lies outside its range, so the complement still holds.
                      qtest::gba_fix_complement(rom);
                      rom[0x10] = static_cast<char>(rom[0x10] ^ 0x01);
                      qtest::write_file(path, rom);
                    },
                    0,
                    {"Game title: ADVANCEQUEST", "Logo check: Failed", "Header complement: OK"}},
        RomFileCase{"neither",
                    bytes([] { return qtest::rom_bytes(64 * KB, 3); }),
                    1,
                    {"Not a Game Boy or Game Boy Advance ROM: no logo or header check of either"}},
        RomFileCase{"empty",
                    bytes([] { return std::string(); }),
                    1,
                    {"Not a Game Boy or Game Boy Advance ROM"}},
        RomFileCase{"missing", nullptr, 1, {"File not found"}}),
    [](const testing::TestParamInfo<RomFileCase>& info) { return std::string(info.param.name); });

}  // namespace
