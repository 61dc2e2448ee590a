// Game Boy header decoding through the emulated device: title, type, ROM and RAM size, logo.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "carts.h"
#include "probe_env.h"
#include "probe_slot.h"
#include "setup.h"

namespace {

using probing_test::Capture;
using probing_test::Slot;
using qtest::TempHome;

// The faulty variants flip one bit in the first or the last logo byte, so a comparison that starts
// late or ends early would still print OK and fail its row.
enum class LogoFault { None, FirstByte, LastByte };

// A header-only image: the 0x180 bytes that the header read covers.
std::string gbHeader(const std::string& title, uint8_t type, uint8_t romCode, uint8_t ramCode,
                     LogoFault fault = LogoFault::None) {
  std::string image(0x180, '\0');
  // The bytes in front of the logo get a changing pattern instead of zeros, cut to the low byte:
  // index 0 holds 0xC3 and index 1 holds 0xC2.
  for (size_t i = 0; i < 0x104; i++) {
    image[i] = static_cast<char>(0xC3 ^ i);
  }
  // The full logo goes in first, because the fault branches below overwrite a single byte of it.
  memcpy(&image[0x104], nintendoLogo, sizeof nintendoLogo);
  if (fault == LogoFault::FirstByte) {
    image[0x104] = static_cast<char>(nintendoLogo[0] ^ 0x01);
  } else if (fault == LogoFault::LastByte) {
    // The logo is 48 bytes long, so its last byte lies at 0x104 + 47 = 0x133, directly before the
    // title.
    image[0x133] = static_cast<char>(nintendoLogo[47] ^ 0x80);
  }
  // The copy goes by the string's length, not by a terminator, so a title with a zero inside
  // arrives whole. It is cut at 16 bytes to stay clear of the fields behind it; a shorter title is
  // followed by the zeros the image was created with.
  memcpy(&image[0x134], title.data(), title.size() < 16 ? title.size() : 16);
  image[0x147] = static_cast<char>(type);
  image[0x148] = static_cast<char>(romCode);
  image[0x149] = static_cast<char>(ramCode);
  return image;
}

class GbHeader : public ::testing::Test {
 protected:
  void SetUp() override { probing_test::resetDescription(); }

  // Puts a cartridge with this ROM image into a fresh emulated slot.
  Slot& insert(const std::string& image) {
    const std::string path = home.file("rom.gb");
    qtest::write_file(path, image);
    // The new Slot is built before the assignment destroys the old one, and both would use the
    // same rom.gb. Loops therefore reset slot at the end of each round. The path is captured by
    // value, so the factory does not depend on this function's local variable.
    slot = std::make_unique<Slot>(
        home, [path](std::string& error) { return emu::makeGbRomCart(path, error); });
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed start is only
    // recorded here and the tests check ok() again before they go on.
    EXPECT_TRUE(slot->ok()) << slot->error();
    return *slot;
  }

  // Declared before slot and so destroyed after it: the directory object outlives the device that
  // was given it.
  TempHome home;
  std::unique_ptr<Slot> slot;
};

// One row of the table: the header fields to write, the RAM end to preset, then the printed texts
// and the globals expected after the read.
struct HeaderCase {
  const char* what;
  std::string title;  // the 16 bytes at 0x134 (shorter: zeros follow)
  uint8_t type;
  uint8_t romCode;
  uint8_t ramCode;
  LogoFault logo;
  // Put into ramEndAddress before the read. The row with 0x1234 shows that type 0x05 with RAM code
  // 0 leaves the old value standing, where other types without RAM set it to 0.
  uint32_t ramEndBefore;
  const char* gameTitle;
  const char* mbcText;
  const char* romText;
  const char* ramText;
  bool logoOk;
  // Checked apart from romText because the two can differ: for MBC1 with code 0x05 the text says
  // 63 banks while romBanks is 64, and with code 0x06 it is 125 against 128.
  uint16_t romBanks;
  uint16_t ramBanks;
  // The last address of the RAM window that starts at 0xA000: 512 bytes end at 0xA1FF, 2 KB at
  // 0xA7FF and a full 8 KB bank at 0xBFFF.
  uint32_t ramEndAddress;
};

TEST_F(GbHeader, ReportAndDescriptionFollowTheHeader) {
  // The title rows fix where a title ends: at a hyphen, a zero or a byte from 0x80 up, with
  // nothing behind that point taken. The row with a zero inside passes its length of 5, since a
  // plain literal would stop at the zero.
  const HeaderCase cases[] = {
      {"16 accepted characters", "ABCDEFGHIJKLMNOP", 0x00, 0x00, 0x00, LogoFault::None, 0,
       "ABCDEFGHIJKLMNOP", "ROM ONLY", "32KByte (no ROM banking)", "None", true, 2, 0, 0},
      {"0x80 at the last position", std::string("POKEMON RED 123") + "\x80", 0x13, 0x05, 0x03,
       LogoFault::None, 0, "POKEMON RED 123", "MBC3+RAM+BATTERY", "1MByte (64 banks)",
       "32 KBytes (4 banks of 8Kbytes)", true, 64, 4, 0xBFFF},
      {"0xC0 at the last position", std::string("abc.xyz_ 012345") + "\xC0", 0x1B, 0x07, 0x04,
       LogoFault::None, 0, "abc.xyz_ 012345", "MBC5+RAM+BATTERY", "4MByte (256 banks)",
       "128 KBytes (16 banks of 8Kbytes)", true, 256, 16, 0xBFFF},
      {"colon and the signs up to @ kept", "TIME:;<=>?@", 0x11, 0x01, 0x00, LogoFault::None, 0,
       "TIME:;<=>?@", "MBC3", "64KByte (4 banks)", "None", true, 4, 0, 0},
      {"hyphen ends the title", "ABC-DEFG", 0x19, 0x05, 0x00, LogoFault::None, 0, "ABC", "MBC5",
       "1MByte (64 banks)", "None", true, 64, 0, 0},
      {"later accepted bytes ignored", std::string("AB\0CD", 5), 0x08, 0x02, 0x02, LogoFault::None,
       0, "AB", "ROM+RAM", "128KByte (8 banks)", "8 KBytes", true, 8, 1, 0xBFFF},
      {"MBC2+BATTERY without RAM code", "MBC2 GAME", 0x06, 0x03, 0x00, LogoFault::None, 0,
       "MBC2 GAME", "MBC2+BATTERY", "256KByte (16 banks)", "512 bytes (nibbles)", true, 16, 1,
       0xA1FF},
      {"MBC2 keeps the RAM end", "MBC2", 0x05, 0x04, 0x00, LogoFault::None, 0x1234, "MBC2", "MBC2",
       "512KByte (32 banks)", "None", true, 32, 0, 0x1234},
      {"MBC1 1 MByte", "MBC1", 0x01, 0x05, 0x00, LogoFault::None, 0, "MBC1", "MBC1",
       "1MByte (63 banks)", "None", true, 64, 0, 0},
      {"MBC1 2 MByte", "MBC1", 0x03, 0x06, 0x03, LogoFault::None, 0, "MBC1", "MBC1+RAM+BATTERY",
       "2MByte (125 banks)", "32 KBytes (4 banks of 8Kbytes)", true, 128, 4, 0xBFFF},
      {"MBC5 2 MByte", "MBC5", 0x1E, 0x06, 0x00, LogoFault::None, 0, "MBC5",
       "MBC5+RUMBLE+RAM+BATTERY", "2MByte (128 banks)", "None", true, 128, 0, 0},
      {"ROM code 0x52", "X", 0x1A, 0x52, 0x00, LogoFault::None, 0, "X", "MBC5+RAM",
       "1.1MByte (72 banks)", "None", true, 72, 0, 0},
      {"ROM code 0x53", "X", 0x0F, 0x53, 0x00, LogoFault::None, 0, "X", "MBC3+TIMER+BATTERY",
       "1.2MByte (80 banks)", "None", true, 80, 0, 0},
      {"ROM code 0x54", "X", 0x10, 0x54, 0x00, LogoFault::None, 0, "X", "MBC3+TIMER+RAM+BATTERY",
       "1.5MByte (96 banks)", "None", true, 96, 0, 0},
      {"unlisted ROM code", "X", 0x00, 0x08, 0x00, LogoFault::None, 0, "X", "ROM ONLY", "Not found",
       "None", true, 0, 0, 0},
      {"RAM code 1", "X", 0x02, 0x00, 0x01, LogoFault::None, 0, "X", "MBC1+RAM",
       "32KByte (no ROM banking)", "2 KBytes", true, 2, 0, 0xA7FF},
      {"RAM code 1 on MBC2+BATTERY", "X", 0x06, 0x00, 0x01, LogoFault::None, 0, "X", "MBC2+BATTERY",
       "32KByte (no ROM banking)", "2 KBytes", true, 2, 1, 0xA7FF},
      {"RAM code 5", "X", 0x13, 0x00, 0x05, LogoFault::None, 0, "X", "MBC3+RAM+BATTERY",
       "32KByte (no ROM banking)", "Not found", true, 2, 8, 0xBFFF},
      {"RAM code 0x20", "X", 0x06, 0x00, 0x20, LogoFault::None, 0, "X", "MBC2+BATTERY",
       "32KByte (no ROM banking)", "Not found", true, 2, 1, 0xBFFF},
      {"type 0x09", "X", 0x09, 0x00, 0x00, LogoFault::None, 0, "X", "ROM ONLY",
       "32KByte (no ROM banking)", "None", true, 2, 0, 0},
      {"camera", "X", 0xFC, 0x00, 0x00, LogoFault::None, 0, "X", "Gameboy Camera",
       "32KByte (no ROM banking)", "None", true, 2, 0, 0},
      {"unlisted type", "X", 0x20, 0x00, 0x00, LogoFault::None, 0, "X", "Not found",
       "32KByte (no ROM banking)", "None", true, 2, 0, 0},
      {"logo wrong in its first byte", "X", 0x0D, 0x00, 0x00, LogoFault::FirstByte, 0, "X",
       "MMM01+RAM+BATTERY", "32KByte (no ROM banking)", "None", false, 2, 0, 0},
      {"logo wrong in its last byte", "X", 0x1C, 0x00, 0x00, LogoFault::LastByte, 0, "X",
       "MBC5+RUMBLE", "32KByte (no ROM banking)", "None", false, 2, 0, 0},
      {"empty title", "", 0x00, 0x00, 0x00, LogoFault::None, 0, "", "ROM ONLY",
       "32KByte (no ROM banking)", "None", true, 2, 0, 0},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    probing_test::resetDescription();
    // Stale letters make a missing terminator visible: a title of two characters must come back as
    // two, not with a tail of Z.
    memset(gameTitle, 'Z', sizeof gameTitle);  // bytes 16 and up must already be 0 at program start
    // The fill also covers index 16. A title of 16 accepted characters occupies 0 to 15, so the
    // string comparison below needs this zero behind it.
    gameTitle[16] = '\0';
    ramEndAddress = c.ramEndBefore;
    Slot& s = insert(gbHeader(c.title, c.type, c.romCode, c.ramCode, c.logo));
    ASSERT_TRUE(s.ok());

    Capture out(1);
    read_gb_header();
    const std::string expected = std::string("Game title: ") + c.gameTitle +
                                 "\nMBC type: " + c.mbcText + "\nROM size: " + c.romText +
                                 "\nRAM size: " + c.ramText +
                                 "\nLogo check: " + (c.logoOk ? "OK" : "Failed") + "\n";
    EXPECT_EQ(out.stop(), expected);

    EXPECT_STREQ(gameTitle, c.gameTitle);
    EXPECT_EQ(cartridgeType, c.type);
    EXPECT_EQ(romSize, c.romCode);
    EXPECT_EQ(ramSize, c.ramCode);
    EXPECT_EQ(romBanks, c.romBanks);
    EXPECT_EQ(ramBanks, c.ramBanks);
    EXPECT_EQ(ramEndAddress, c.ramEndAddress);
    // Removes this round's device before the next insert rewrites rom.gb and builds another one.
    slot.reset();
  }
}

// One table gives a type's text and its mapper: the mapper the dump switches banks with, or
// none for the types it cannot read.
TEST(GbCartridgeTypes, EachTypeCarriesItsMapper) {
  struct TypeCase {
    uint8_t type;
    const char* mapper;  // nullptr: none
  };
  // A type can have a report text and still no mapper: 0x0D is reported as MMM01+RAM+BATTERY and
  // 0xFC as Gameboy Camera, yet both have none here. Types 0x08 and 0x09 share the plain ROM entry
  // with 0x00.
  const TypeCase cases[] = {
      {0x00, "ROM only"}, {0x01, "MBC1"},     {0x03, "MBC1"},     {0x04, nullptr}, {0x05, "MBC2"},
      {0x06, "MBC2"},     {0x08, "ROM only"}, {0x09, "ROM only"}, {0x0B, nullptr}, {0x0D, nullptr},
      {0x0F, "MBC3"},     {0x13, "MBC3"},     {0x15, nullptr},    {0x17, nullptr}, {0x19, "MBC5"},
      {0x1E, "MBC5"},     {0x1F, nullptr},    {0xFC, nullptr},    {0xFF, nullptr},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const GbMapper* mapper = gb_rom_mapper(c.type);
    // The pointer lookup and the kind lookup must agree: a null pointer goes with None, and a
    // found mapper carries the same kind that the second lookup returns.
    if (c.mapper == nullptr) {
      EXPECT_EQ(mapper, nullptr);
      EXPECT_EQ(gb_cartridge_mapper(c.type), GbMapperKind::None);
    } else {
      // Stops the test on a null pointer, which the next lines would dereference.
      ASSERT_NE(mapper, nullptr);
      EXPECT_STREQ(mapper->name, c.mapper);
      EXPECT_EQ(gb_cartridge_mapper(c.type), mapper->kind);
    }
  }
}

// The real ROM of every size code, the 8 MB one the report does not list included.
TEST(GbRomSizes, EveryCodeHasItsRealBankCount) {
  struct SizeCase {
    uint8_t code;
    uint16_t banks;
  };
  // The codes just outside the two listed ranges, 0x09, 0x51 and 0x55, must give 0 banks instead
  // of a computed size.
  const SizeCase cases[] = {{0x00, 2},  {0x01, 4},   {0x02, 8},   {0x03, 16},  {0x04, 32},
                            {0x05, 64}, {0x06, 128}, {0x07, 256}, {0x08, 512}, {0x09, 0},
                            {0x51, 0},  {0x52, 72},  {0x53, 80},  {0x54, 96},  {0x55, 0}};
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(gb_rom_bank_count(c.code), c.banks);
    // A bank is 16 KB: code 0x52 gives 72 * 0x4000 = 0x120000 bytes, and an unknown code gives 0
    // bytes.
    EXPECT_EQ(gb_rom_size_bytes(c.code), c.banks * 0x4000u);
  }
}

TEST_F(GbHeader, HeaderReadIsOneStreamOfSixBlocks) {
  Slot& s = insert(gbHeader("TETRIS", 0x00, 0x00, 0x00));
  ASSERT_TRUE(s.ok());
  s.mark();
  // Leftover addresses from an earlier operation. The read must set both itself, or it would start
  // or end in the wrong place.
  currAddr = 5;
  endAddr = 7;
  Capture out(1);
  read_gb_header();
  out.stop();
  EXPECT_EQ(currAddr, 384u);
  EXPECT_EQ(endAddr, 384u);
  // The first 64-byte block follows R, each 1 asks for one more and 0 ends the stream: 1 + 5
  // blocks are 384 bytes, the whole 0x180 header.
  const std::vector<std::string> expected = {"A 0", "R", "1", "1", "1", "1", "1", "0"};
  EXPECT_EQ(s.traceSinceMark(), expected);
}

TEST_F(GbHeader, TitleAloneTouchesNothingElse) {
  Slot& s = insert(gbHeader("ZELDA-DX", 0x1B, 0x05, 0x03));
  ASSERT_TRUE(s.ok());
  // These values differ from the header's 0x1B, 0x05 and 0x03, so a title read that also decoded
  // those fields would be noticed.
  cartridgeType = 0x77;
  romSize = 0x66;
  ramSize = 55;
  Capture out(1);
  read_gb_title();
  EXPECT_EQ(out.stop(), "ZELDA\n");
  EXPECT_STREQ(gameTitle, "ZELDA");
  EXPECT_EQ(cartridgeType, 0x77);
  EXPECT_EQ(romSize, 0x66);
  EXPECT_EQ(ramSize, 55);
  EXPECT_EQ(currAddr, 384u);
  EXPECT_EQ(endAddr, 384u);
}

// A ROM whose bank n starts with the byte n, so a read at 0x4000 shows the selected bank.
std::string bankedRom(uint8_t type, int banks) {
  std::string image = gbHeader("BANKS", type, 0x04, 0x00);
  // Grows the 0x180-byte header image to whole banks, filling with zeros; banks must be at least
  // 1, or the header would be cut away.
  image.resize(static_cast<size_t>(banks) * 0x4000, '\0');
  // Bank 0 is left out because its start belongs to the header image. The marker is one byte, so
  // bank numbers are distinct up to 255.
  for (int bank = 1; bank < banks; bank++) {
    image[static_cast<size_t>(bank) * 0x4000] = static_cast<char>(bank);
  }
  return image;
}

uint8_t byteAt4000() {
  // Reads one 64-byte block at 0x4000 into readBuffer, with no file to write to, and stops the
  // stream so that the caller can send other commands afterwards.
  set_number(0x4000, 'A');
  set_mode('R');
  com_read_bytes(nullptr, 64);
  com_read_stop();
  return readBuffer[0];
}

TEST_F(GbHeader, SetBankSendsAddressInHexAndBankInDecimal) {
  Slot& s = insert(bankedRom(0x19, 32));
  ASSERT_TRUE(s.ok());
  s.mark();
  set_bank(0x2000, 10);
  set_bank(0x2100, 255);
  // The trace is compared before the reads below add lines of their own. Bank 10 must appear as 10
  // and not as a, while the address stays in hex without a prefix.
  EXPECT_EQ(s.traceSinceMark(), (std::vector<std::string>{"B 2000 10", "B 2100 255"}));
  // 255 is past the end of this 32-bank ROM: the MBC5 model reads it as open bus.
  set_bank(0x2000, 10);
  EXPECT_EQ(byteAt4000(), 10);
  // Bank 31 is the last one in the 32-bank image, so its marker byte shows that the top of the
  // range can be selected.
  set_bank(0x2000, 31);
  EXPECT_EQ(byteAt4000(), 31);
}

TEST_F(GbHeader, Mbc2FixReadsOneBlockAndClosesTheStream) {
  Slot& s = insert(bankedRom(0x05, 4));
  ASSERT_TRUE(s.ok());
  s.mark();
  mbc2_fix();
  // No 1 appears between R and 0, because a single block is taken before the stream ends.
  EXPECT_EQ(s.traceSinceMark(), (std::vector<std::string>{"A 0", "R", "0"}));
  // The stream is closed: the next read gets its own block.
  set_bank(0x2100, 3);
  EXPECT_EQ(byteAt4000(), 3);
}

}  // namespace
