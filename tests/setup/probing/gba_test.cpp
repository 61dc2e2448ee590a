// Game Boy Advance probing through the emulated device: ROM size, EEPROM, SRAM and Flash
// detection, the write test, and the header report with the cart RAM info file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "carts.h"
#include "probe_env.h"
#include "probe_slot.h"
#include "setup.h"

namespace {

using probing_test::Capture;
using probing_test::Slot;
using qtest::TempHome;

constexpr uint32_t KB = 1024;
constexpr uint32_t MB = 1024 * 1024;

// The faults hit the two ends of the 156-byte logo, offsets 0x04 and 0x9F, so a comparison over
// too short a range would miss one of them.
enum class LogoFault { None, FirstByte, LastByte };

// The first 192 bytes of a cartridge: the logo and the title (12 bytes from 0xA0).
std::string gbaHeader(const std::string& title, LogoFault fault = LogoFault::None) {
  std::string header(0xC0, '\0');
  header[0] = '\x2E';
  header[3] = '\xEA';
  memcpy(&header[0x04], nintendoLogoGBA, sizeof nintendoLogoGBA);
  if (fault == LogoFault::FirstByte) {
    header[0x04] = static_cast<char>(nintendoLogoGBA[0] ^ 0x10);
  } else if (fault == LogoFault::LastByte) {
    header[0x9F] = static_cast<char>(nintendoLogoGBA[155] ^ 0x01);
  }
  // Up to 16 bytes are copied although the title has 12, so a test can place a byte at 0xAC, right
  // behind the title, and show that it is not taken over.
  memcpy(&header[0xA0], title.data(), std::min<size_t>(title.size(), 16));
  return header;
}

// A ROM image of the given size (at least the header), zero except for the header and one
// byte at the end of every 128 KB block, so every size probe inside the image finds data.
// Sparse on disk.
void writeGbaRom(const std::string& path, uint32_t size, const std::string& header) {
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // A size of 0 still leaves a file of 192 bytes that holds the header. The part that is never
  // written reads as zeros.
  ASSERT_EQ(ftruncate(fd, std::max<off_t>(size, static_cast<off_t>(header.size()))), 0);
  ASSERT_EQ(pwrite(fd, header.data(), header.size(), 0), static_cast<ssize_t>(header.size()));
  const char marker = '\x5A';
  // Each marker is the last byte of its block, inside the final 64 bytes that a size probe reads.
  // 256 KB gets markers at 0x1FFFF and 0x3FFFF; a size under 128 KB gets none.
  for (uint32_t end = 128 * KB; end <= size; end += 128 * KB) {
    ASSERT_EQ(pwrite(fd, &marker, 1, end - 1), 1);
  }
  close(fd);
}

class Gba : public ::testing::Test {
 protected:
  void SetUp() override {
    probing_test::resetDescription();
    // A known start value: the detection test relies on it to tell whether the blank check has
    // moved endAddr.
    endAddr = 0x7FFF;
    currAddr = 0;
  }

  // The parameter romSize is the image size in bytes and hides the global of the same name, which
  // the report fills with megabytes. saveOption picks the save chip, and for Flash also the maker
  // after the colon. pcbCode selects the board, which decides the form of the exit sequence.
  Slot& insert(uint32_t romSize, const std::string& saveOption,
               const std::string& header = gbaHeader("TEST"), uint8_t pcbCode = 4) {
    const std::string path = home.file("rom.gba");
    writeGbaRom(path, romSize, header);
    // As the old Slot lives until the new one is assigned, loops reset slot before they call
    // insert again. The captures are copies, so the factory does not refer to this function's
    // parameters.
    slot = std::make_unique<Slot>(
        home,
        [path, saveOption](std::string& error) {
          // 0x00 past the ROM, as the size measurement's windows expect.
          return emu::makeGbaCart(path, saveOption, error, emu::GbaBeyond::Zero);
        },
        pcbCode);
    EXPECT_TRUE(slot->ok()) << slot->error();
    return *slot;
  }

  // Must stay ahead of slot, so that the device is destroyed before the directory object it was
  // given.
  TempHome home;
  std::unique_ptr<Slot> slot;
};

size_t countLines(const std::vector<std::string>& lines, const std::string& line) {
  // Compares whole lines, so counting "1" does not pick up an address line such as "A 1ffffe0".
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// result is in megabytes. The dots fit one for every tenth probe, starting with probe 0: 32 probes
// give 4, 64 give 7 and 512 give 52.
struct RomSizeCase {
  uint32_t size;
  int result;
  size_t dots;
};

TEST_F(Gba, RomSizeCountsFilledWindows) {
  // A window is 32 probes of 128 KB, or 4 MB, and counts as filled from three probes with data.
  // The reading goes on until a window fails: 16 MB fills four windows and the fifth ends it at
  // probe 159, while 384 KB already counts as 4 MB.
  const RomSizeCase cases[] = {
      {0, 0, 4},                             // reads 0x00 from the start
      {256 * KB, 0, 4},                      // 2 of the first 32 probes filled
      {384 * KB, 4, 7},                      // 3 filled: the window counts
      {4 * MB, 4, 7},    {16 * MB, 16, 16},  // stops at probe 159
      {28 * MB, 28, 26}, {32 * MB, 32, 52},  // every window filled: read on through probe 511
  };
  for (const RomSizeCase& c : cases) {
    SCOPED_TRACE(c.size);
    Slot& s = insert(c.size, "none");
    ASSERT_TRUE(s.ok());
    s.mark();
    Capture out(1);
    const int result = gba_check_rom_size();
    EXPECT_EQ(out.stop(), std::string(c.dots, '.'));
    EXPECT_EQ(result, c.result);
    const std::vector<std::string> sent = s.traceSinceMark();
    // Guards front() below, which is undefined on an empty vector.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "A ffe0");  // the last 64 bytes of the first 128 KB, in words
    if (c.size == 32 * MB) {
      // Each probe opens its own read, so the number of r lines is the number of probes.
      EXPECT_EQ(countLines(sent, "r"), 512u);
      // A probe leaves three lines, address, r and 0, so the third from the end is the last
      // address. It counts in words: 0x1FFFFE0 * 2 = 0x3FFFFC0, the last 64 bytes below 64 MB,
      // where probe 511 lies.
      EXPECT_EQ(sent[sent.size() - 3], "A 1ffffe0");
    }
    slot.reset();
  }
}

// result is 0 for no EEPROM, 1 for 4 Kbit and 2 for 64 Kbit. runs counts the read passes needed to
// decide.
struct EepromCase {
  const char* save;
  uint8_t result;
  size_t runs;
};

TEST_F(Gba, EepromSizeFromBlanksAndRepeats) {
  const EepromCase cases[] = {
      {"none", 0, 1},
      {"sram512k", 0, 1},
      {"eeprom4k", 1, 1},  // 64 Kbit addressing shows its first block again and again
      {"eeprom64k", 2, 2},
  };
  for (const EepromCase& c : cases) {
    SCOPED_TRACE(c.save);
    Slot& s = insert(0, c.save);
    ASSERT_TRUE(s.ok());
    s.mark();
    EXPECT_EQ(gba_check_eeprom(), c.result);
    const std::vector<std::string> sent = s.traceSinceMark();
    ASSERT_GE(sent.size(), 3u);
    // The S 2 line must come before the first read, and the count below shows that a second pass
    // does not send it again.
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 3),
              (std::vector<std::string>{"S 2", "A 0", "e"}));
    EXPECT_EQ(countLines(sent, "S 2"), 1u);
    EXPECT_EQ(countLines(sent, "e"), c.runs);
    // The first pass reads 64 blocks of 8 bytes, one after e and 63 asked for with 1. The second
    // reads 128 blocks, the full 1 KB, and is needed when the first shows neither blanks nor
    // enough repeats.
    EXPECT_EQ(countLines(sent, "1"), c.runs == 1 ? 63u : 63u + 127u);
    EXPECT_EQ(countLines(sent, "0"), c.runs);
    slot.reset();
  }
}

// An EEPROM that shows the given bytes through 64 Kbit addressing, coming round after their end.
class ScriptedEeprom final : public emu::Cartridge {
 public:
  explicit ScriptedEeprom(std::vector<uint8_t> content) : content_(std::move(content)) {}
  [[nodiscard]] uint8_t mode() const override { return 2; }
  std::array<uint8_t, 8> eepromRead(uint32_t block, uint64_t /*nowUs*/) override {
    std::array<uint8_t, 8> out{};
    for (size_t i = 0; i < out.size(); i++) {
      // The offset wraps at the end of the content: with 1024 bytes, block 128 shows byte 0 again.
      // The content must not be empty, since the remainder by a size of 0 is undefined.
      out[i] = content_[(block * out.size() + i) % content_.size()];
    }
    return out;
  }

 private:
  std::vector<uint8_t> content_;
};

// 1 KB whose first block is never blank and is repeated at exactly `repeats` of the 504 later
// positions of the first 512 bytes; the second 512 bytes equal the first when wraps.
std::vector<uint8_t> eepromWithRepeats(size_t repeats, bool wraps) {
  std::vector<uint8_t> content(1024);
  for (size_t i = 0; i < 512; i++) {
    // Gives 0x11 to 0x88 over the eight bytes of a block, so neither these values nor the ones
    // derived below are 0x00 or 0xFF, and the blank rule cannot decide the case.
    const auto reference = static_cast<uint8_t>(0x11 * (i % 8 + 1));
    // The first block is tested before i - 8, which would wrap round to a huge unsigned number
    // there. With repeats = 300 the bytes 8 to 307 match the first block, and from 308 on each is
    // one higher.
    content[i] = i < 8 || i - 8 < repeats ? reference : static_cast<uint8_t>(reference + 1);
    // Without wraps every byte of the second half differs from its partner in one bit, so the two
    // halves cannot be taken for the same 512 bytes.
    content[i + 512] = wraps ? content[i] : static_cast<uint8_t>(content[i] ^ 0x20);
  }
  return content;
}

enum class BlankPattern { Alternating, Scattered, OneByteShort };

// Fills 1 KB with 0x00 and 0xFF so that the blank rule can be tested apart from the repeat rule.
// Alternating makes all blocks equal, which would also satisfy the repeat rule; the expected
// result 0 shows that blank content is decided first.
std::vector<uint8_t> eepromOfBlanks(BlankPattern pattern) {
  std::vector<uint8_t> content(1024);
  for (size_t i = 0; i < content.size(); i++) {
    bool high = (i % 2) != 0;
    if (pattern == BlankPattern::Scattered) {
      high = (((i * 37) >> 3) & 1) != 0;
    } else if (pattern == BlankPattern::OneByteShort && (i / 8) % 2 != 0) {
      high = !high;  // every other block is the complement of the first
    }
    content[i] = high ? 0xFF : 0x00;
  }
  if (pattern == BlankPattern::OneByteShort) {
    // One such byte is enough to end the blank verdict. With every other block complemented, 247
    // of the 504 later positions match the first block, below the 300 needed, so a second pass
    // follows. There byte 100 differs from byte 612, and the result is 64 Kbit.
    content[100] = 0x42;  // the second 512 bytes keep their blank byte here
  }
  return content;
}

struct ScriptedEepromCase {
  const char* what;
  std::vector<uint8_t> content;
  uint8_t result;
  size_t runs;
};

TEST_F(Gba, EepromThresholds) {
  // The rows sit on both sides of the limit: 300 repeats settle for 4 Kbit in one pass, 299 need
  // the second pass, which then returns 4 Kbit if the content comes round after 512 bytes and 64
  // Kbit if not.
  const ScriptedEepromCase cases[] = {
      {"only 0x00 and 0xFF, the first block repeated", eepromOfBlanks(BlankPattern::Alternating), 0,
       1},
      {"only 0x00 and 0xFF, scattered", eepromOfBlanks(BlankPattern::Scattered), 0, 1},
      {"one byte that is not blank", eepromOfBlanks(BlankPattern::OneByteShort), 2, 2},
      {"300 repeats of the first block", eepromWithRepeats(300, false), 1, 1},
      {"299 repeats", eepromWithRepeats(299, false), 2, 2},
      {"299 repeats, content round again after 512 bytes", eepromWithRepeats(299, true), 1, 2},
  };
  for (const ScriptedEepromCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> content = c.content;
    // Builds the Slot directly instead of through insert, because this cartridge comes from memory
    // and needs no ROM file.
    slot = std::make_unique<Slot>(home, [content](std::string& /*error*/) {
      return std::make_unique<ScriptedEeprom>(content);
    });
    ASSERT_TRUE(slot->ok()) << slot->error();
    slot->mark();
    EXPECT_EQ(gba_check_eeprom(), c.result);
    const std::vector<std::string> sent = slot->traceSinceMark();
    EXPECT_EQ(countLines(sent, "e"), c.runs);
    EXPECT_EQ(countLines(sent, "1"), c.runs == 1 ? 63u : 63u + 127u);
    slot.reset();
  }
}

// The full run of progress dots when the save area answers; with no save chip the check stops
// after four.
const char* const kDots = "........";
// The leading newline ends the row of dots. It belongs to gba_check_sram_flash: the write test
// called by itself prints the same text without it.
const char* const kPresence = "\nTesting for SRAM or Flash presence... ";
const char* const kBankTest = "Testing for 512Kbit or 1Mbit Flash... ";

// result is 0 for none, 1 for 256 Kbit, 2 for 512 Kbit and 3 for 1 Mbit. hasFlashSave becomes 1
// for SRAM of 512 Kbit, 2 for Flash and 3 for Flash of maker 1F, and stays 0 for none and for 256
// Kbit.
struct SaveCase {
  const char* save;
  uint8_t result;
  int32_t hasFlashSave;
  std::string output;
  bool exitSequence;  // the chip was seen in ID mode and sent back to read mode
};

// The order counts, as the whole list is compared with the trace. This form belongs to the default
// board code 4; the list after it belongs to code 2, which sends four LD, LE, HD and HE lines
// where this one sends two.
const std::vector<std::string> kExitOther = {
    "G", "text M0", "text OC0xFF", "text HC0xF0", "text LD0x90", "text HD0x90", "text M1"};
const std::vector<std::string> kExitSplitBus = {"G",           "text M0",     "text OC0xFF",
                                                "text HC0xF0", "text LD0x40", "text LE0x04",
                                                "text HD0x40", "text HE0x04", "text M1"};

// The exit sequence lines of a trace, in order.
std::vector<std::string> exitLines(const std::vector<std::string>& sent) {
  std::vector<std::string> lines;
  for (const std::string& line : sent) {
    // rfind with position 0 can match only at the start of the line, so this is a test for the
    // prefix.
    if (line == "G" || line.rfind("text ", 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

TEST_F(Gba, SramAndFlashDetection) {
  // The rows go one stage further each time: no chip ends at the blank check, 256 Kbit after the
  // eight dots, 512 Kbit SRAM after the presence test, and Flash of a known maker goes on to the
  // test for a second bank.
  const SaveCase cases[] = {
      {"none", 0, 0, "....", false},
      {"sram256k", 1, 0, kDots, false},
      {"sram512k", 2, 1, std::string(kDots) + kPresence + "SRAM found\n", false},
      {"flash64k:1F", 2, 3,
       std::string(kDots) + kPresence + "Flash found\n" + kBankTest + "512Kbit\n", true},
      {"flash128k:1F", 3, 3,
       std::string(kDots) + kPresence + "Flash found\n" + kBankTest + "1Mbit\n", true},
      {"flash64k:BF", 2, 2,
       std::string(kDots) + kPresence + "Flash found\n" + kBankTest + "512Kbit\n", true},
      {"flash128k:C2", 3, 2,
       std::string(kDots) + kPresence + "Flash found\n" + kBankTest + "1Mbit\n", true},
      // An unknown maker counts as SRAM of 512 Kbit; its chip is not taken out of ID mode.
      {"flash128k:55", 2, 1, std::string(kDots) + kPresence + "Flash found\n", false},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.save);
    Slot& s = insert(0, c.save);
    ASSERT_TRUE(s.ok());
    // A value no row expects, so even the rows with 0 prove that the function sets hasFlashSave.
    hasFlashSave = 9;
    endAddr = 0x7FFF;
    s.mark();
    Capture out(1);
    const uint8_t result = gba_check_sram_flash();
    EXPECT_EQ(out.stop(), c.output);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(hasFlashSave, c.hasFlashSave);
    EXPECT_EQ(endAddr, c.result == 0 ? 0x8000u : 0x7FFFu);  // only the blank check sets it
    const std::vector<std::string> sent = s.traceSinceMark();
    EXPECT_EQ(exitLines(sent), c.exitSequence ? kExitOther : std::vector<std::string>{});
    if (c.exitSequence) {
      // Back in read mode: the bus shows the stored bytes again, not the ID.
      std::string error;
      // A second cartridge from the same file and option has received no commands, so it serves as
      // the reference for what the chip shows in read mode.
      const auto fresh = emu::makeGbaCart(home.file("rom.gba"), c.save, error);
      ASSERT_NE(fresh, nullptr) << error;
      s.withCart([&fresh](emu::Cartridge& cart) {
        for (uint32_t address : {0u, 1u, 0x1234u}) {
          EXPECT_EQ(cart.saveRead(address, 0), fresh->saveRead(address, 0)) << address;
        }
      });
    }
    slot.reset();
  }
}

TEST_F(Gba, IdModeExitOnTheSplitBusBoard) {
  // Board code 2 instead of the default 4; the chip and the result are of the ordinary Flash kind,
  // so the difference lies in the exit lines.
  Slot& s = insert(0, "flash128k:BF", gbaHeader("TEST"), 2);
  ASSERT_TRUE(s.ok());
  s.mark();
  Capture out(1);
  EXPECT_EQ(gba_test_sram_flash_write(), 2);
  out.stop();
  EXPECT_EQ(exitLines(s.traceSinceMark()), kExitSplitBus);
}

TEST_F(Gba, TitleExceptionSendsNothing) {
  for (const char* title : {"CHUCHUROCKET", "CHUCHU ROCKE"}) {
    SCOPED_TRACE(title);
    Slot& s = insert(0, "sram512k");
    ASSERT_TRUE(s.ok());
    // The title is set by hand because no header is read here; the function decides by gameTitle
    // alone. strncpy fills the rest of the 16 bytes with zeros, so nothing of an earlier title
    // remains.
    strncpy(gameTitle, title, 16);
    // A leftover Flash value that the shortcut must clear, although it skips the detection.
    hasFlashSave = 3;
    s.mark();
    Capture out(1);
    EXPECT_EQ(gba_check_sram_flash(), 2);
    EXPECT_EQ(out.stop(), "");
    EXPECT_EQ(hasFlashSave, 0);
    EXPECT_EQ(s.traceSinceMark(), std::vector<std::string>{});
    slot.reset();
  }
}

std::string hexByte(uint8_t value) {
  char text[8];
  // Lower case without a leading zero, as in the o lines of the trace: 5 becomes "5" and 0xA6
  // becomes "a6".
  snprintf(text, sizeof text, "%x", value);
  return text;
}

TEST_F(Gba, SramWriteTestRestoresItsByte) {
  // The test normally writes 0x91 and reads it back. If 0x91 is already stored, that would prove
  // nothing, so 0xA6 is written instead; the second round forces this case.
  for (const bool startAt91 : {false, true}) {
    SCOPED_TRACE(startAt91 ? "byte 0x91 at address 0" : "stored byte at address 0");
    Slot& s = insert(0, "sram256k");
    ASSERT_TRUE(s.ok());
    uint8_t before = 0;
    s.withCart([&](emu::Cartridge& cart) {
      if (startAt91) {
        cart.saveWrite(0, 0x91, 0);
      }
      before = cart.saveRead(0, 0);
    });
    // The first round needs a stored byte other than 0x91, or it would follow the same path as the
    // second.
    ASSERT_TRUE(startAt91 || before != 0x91);
    s.mark();
    Capture out(1);
    EXPECT_EQ(gba_test_sram_flash_write(), 1);
    EXPECT_EQ(out.stop(), "Testing for SRAM or Flash presence... SRAM found\n");
    const std::string testByte = startAt91 ? "a6" : "91";
    std::vector<std::string> writes;
    for (const std::string& line : s.traceSinceMark()) {
      if (line.rfind("o ", 0) == 0) {
        writes.push_back(line);
      }
    }
    // Exactly two writes are allowed, the test byte and then the old value, so the save data is
    // unchanged afterwards.
    EXPECT_EQ(writes, (std::vector<std::string>{"o 0 " + testByte, "o 0 " + hexByte(before)}));
    s.withCart([&](emu::Cartridge& cart) { EXPECT_EQ(cart.saveRead(0, 0), before); });
    slot.reset();
  }
}

TEST_F(Gba, FlashWriteTestWritesOnce) {
  Slot& s = insert(0, "flash64k:BF");
  ASSERT_TRUE(s.ok());
  s.mark();
  Capture out(1);
  EXPECT_EQ(gba_test_sram_flash_write(), 2);
  EXPECT_EQ(out.stop(), "Testing for SRAM or Flash presence... Flash found\n");
  const std::vector<std::string> sent = s.traceSinceMark();
  // On Flash there is no second write to put a byte back, unlike on SRAM.
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                          [](const std::string& l) { return l.rfind("o ", 0) == 0; }),
            1);
  EXPECT_EQ(countLines(sent, "i"), 1u);
}

struct TitleCase {
  std::string bytes;
  const char* title;
};

TEST_F(Gba, GameTitleRules) {
  // A zero, a hyphen or a byte from 0x80 up ends the title, even in first place, while a dot,
  // underscore, space and the signs from colon to @ are kept.
  const TitleCase cases[] = {
      {"QUORVELTEST1Z", "QUORVELTEST1"},  // twelve characters; 0xAC is not looked at
      {std::string("\0ABC", 4), ""},
      {"AB-CD", "AB"},
      {"A@B?C:D", "A@B?C:D"},
      {"a.b_c d", "a.b_c d"},
      {"ABCDE\x80GH", "ABCDE"},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.title);
    Slot& s = insert(0, "none", gbaHeader(c.bytes));
    ASSERT_TRUE(s.ok());
    // With old letters in all 16 bytes, the comparison holds only if the function ends the title
    // itself, also after twelve characters.
    memset(gameTitle, 'Z', 16);
    s.mark();
    Capture out(1);
    gba_read_gametitle();
    EXPECT_EQ(out.stop(), "");
    EXPECT_STREQ(gameTitle, c.title);
    // Three blocks of 64 bytes bring currAddr to 192, one past the header, while endAddr names its
    // last byte, 0xBF.
    EXPECT_EQ(currAddr, 192u);
    EXPECT_EQ(endAddr, 0xBFu);
    EXPECT_EQ(s.traceSinceMark(), (std::vector<std::string>{"A 0", "r", "1", "1", "0"}));
    slot.reset();
  }
}

TEST_F(Gba, ReportWithEeprom) {
  Slot& s = insert(4 * MB, "eeprom64k", gbaHeader("QUORVELTEST1"));
  ASSERT_TRUE(s.ok());
  // A marker value, so the check below can tell an untouched bank count from one set to 0.
  ramBanks = 7;
  Capture out(1);
  read_gba_header();
  EXPECT_EQ(
      out.stop(),
      "Game title: QUORVELTEST1\nLogo check: OK\nCalculating ROM size.......\nChecking for EEPROM\n"
      "ROM size: 4MByte\nSRAM/Flash size: None\nEEPROM: 64Kbit\n");
  EXPECT_EQ(romSize, 4);
  // The end addresses follow from the sizes: 4 MB is 0x400000, and 64 Kbit is 8 KB or 0x2000.
  EXPECT_EQ(romEndAddr, 0x400000u);
  EXPECT_EQ(eepromSize, 2);
  EXPECT_EQ(eepromEndAddress, 0x2000);
  EXPECT_EQ(ramSize, 0);
  EXPECT_EQ(ramEndAddress, 0u);
  EXPECT_EQ(ramBanks, 7);                     // no save RAM leaves the bank count alone
  EXPECT_EQ(countLines(s.trace(), "m"), 0u);  // the SRAM/Flash probing is skipped
}

TEST_F(Gba, ReportWithBankedFlash) {
  // The damaged logo changes one line of the report and does not stop the probing behind it.
  Slot& s = insert(8 * MB, "flash128k:1F", gbaHeader("FLASHGAME", LogoFault::LastByte));
  ASSERT_TRUE(s.ok());
  Capture out(1);
  read_gba_header();
  EXPECT_EQ(
      out.stop(),
      std::string("Game title: FLASHGAME\nLogo check: Failed\nCalculating ROM size..........\n"
                  "Checking for EEPROM\nCalculating SRAM/Flash size") +
          kDots + kPresence + "Flash found\n" + kBankTest +
          "1Mbit\n\nROM size: 8MByte\nFlash size: 1Mbit\nEEPROM: None\n");
  EXPECT_EQ(romSize, 8);
  EXPECT_EQ(ramSize, 3);
  EXPECT_EQ(hasFlashSave, 3);
  // 1 Mbit is split into two banks of 64 KB, so ramEndAddress stays at 0x10000, the end of one
  // bank, and ramBanks carries the rest.
  EXPECT_EQ(ramBanks, 2);
  EXPECT_EQ(ramEndAddress, 0x10000u);
  EXPECT_EQ(eepromEndAddress, 0);
}

TEST_F(Gba, LogoCheckFailsOnTheFirstByte) {
  Slot& s = insert(0, "none", gbaHeader("X", LogoFault::FirstByte));
  ASSERT_TRUE(s.ok());
  Capture out(1);
  read_gba_header();
  EXPECT_EQ(
      out.stop(),
      "Game title: X\nLogo check: Failed\nCalculating ROM size....\nChecking for EEPROM\n"
      "Calculating SRAM/Flash size....\nROM size: 0MByte\nSRAM/Flash size: None\nEEPROM: None\n");
}

TEST_F(Gba, InfoFileOverridesDetection) {
  // The file is found by the game title. Its numbers are ramSize, eepromSize and hasFlashSave in
  // that order, and they replace the 1, 0 and 0 that probing this chip gives. The dots in the
  // output show that the probing still runs first.
  qtest::write_file(home.file("MIRRORED.si"), "3,0,2,");
  Slot& s = insert(0, "sram256k", gbaHeader("MIRRORED"));
  ASSERT_TRUE(s.ok());
  Capture out(1);
  Capture err(2);
  read_gba_header();
  EXPECT_EQ(err.stop(), "");
  EXPECT_EQ(out.stop(),
            std::string("Game title: MIRRORED\nLogo check: OK\nCalculating ROM size....\n"
                        "Checking for EEPROM\nCalculating SRAM/Flash size") +
                kDots + "\nROM size: 0MByte\nFlash size: 1Mbit\nEEPROM: None\n");
  EXPECT_EQ(ramSize, 3);
  EXPECT_EQ(hasFlashSave, 2);
  EXPECT_EQ(ramBanks, 2);
  EXPECT_EQ(ramEndAddress, 0x10000u);
  EXPECT_EQ(eepromSize, 0);
  EXPECT_EQ(eepromEndAddress, 0);
}

TEST_F(Gba, CorruptInfoFileIsReportedAndOutOfTableValuesPrintNothing) {
  // The third number is missing, so the file is reported as corrupt, yet the 9 and the 7 read
  // before that point stay in force.
  qtest::write_file(home.file("ODD.si"), "9,7,");
  Slot& s = insert(0, "eeprom4k", gbaHeader("ODD"));
  ASSERT_TRUE(s.ok());
  // Sizes outside the tables must leave both end addresses alone, and these values make any change
  // visible.
  ramEndAddress = 0x1111;
  eepromEndAddress = 0x2222;
  Capture out(1);
  Capture err(2);
  read_gba_header();
  EXPECT_EQ(err.stop(), "Cart RAM info ODD.si is corrupt\n");
  EXPECT_EQ(out.stop(),
            "Game title: ODD\nLogo check: OK\nCalculating ROM size....\nChecking for EEPROM\n"
            "ROM size: 0MByte\nSRAM/Flash size: EEPROM: ");
  EXPECT_EQ(ramSize, 9);
  EXPECT_EQ(eepromSize, 7);
  EXPECT_EQ(ramEndAddress, 0x1111u);
  EXPECT_EQ(eepromEndAddress, 0x2222);
}

struct MergedOutputCase {
  const char* save;
  std::string probing;  // what the SRAM/Flash probing prints
  const char* label;
};

TEST_F(Gba, CorruptInfoFileMessageFollowsTheProbingOutput) {
  const MergedOutputCase cases[] = {
      {"sram256k", kDots, "SRAM/Flash size: "},
      {"sram512k", std::string(kDots) + kPresence + "SRAM found\n", "SRAM size: "},
      {"flash64k:BF", std::string(kDots) + kPresence + "Flash found\n" + kBankTest + "512Kbit\n",
       "Flash size: "},
  };
  for (const MergedOutputCase& c : cases) {
    SCOPED_TRACE(c.save);
    // Reading stops at the x: ramSize becomes 1, so each row reports 256Kbit whatever chip was
    // found, while hasFlashSave keeps its detected value and still picks the label.
    qtest::write_file(home.file("HALF.si"), "1,x");
    Slot& s = insert(0, c.save, gbaHeader("HALF"));
    ASSERT_TRUE(s.ok());
    // Both streams into one file, in the order the bytes reach it, as on a console.
    Capture both(1);
    const int savedErr = dup(2);
    ASSERT_GE(savedErr, 0);
    // Must follow the Capture, so that descriptor 2 joins the capture's target and not the real
    // output. Text still waiting in a stdout buffer when the error is written would then appear
    // behind it and fail the comparison.
    dup2(1, 2);
    read_gba_header();
    // Standard error gets its own target back before the check, and the saved copy is closed so
    // that the loop does not use up descriptors.
    dup2(savedErr, 2);
    close(savedErr);
    EXPECT_EQ(both.stop(),
              "Game title: HALF\nLogo check: OK\nCalculating ROM size....\nChecking for EEPROM\n"
              "Calculating SRAM/Flash size" +
                  c.probing + "Cart RAM info HALF.si is corrupt\n\nROM size: 0MByte\n" + c.label +
                  "256Kbit\nEEPROM: None\n");
    slot.reset();
  }
}

}  // namespace
