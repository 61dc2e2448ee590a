// The cart RAM info file (working directory) and the flash config file (profile folder).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "probe_env.h"
#include "setup.h"

namespace {

using probing_test::Capture;
using qtest::TempHome;

class InfoFiles : public ::testing::Test {
 protected:
  void SetUp() override { probing_test::resetDescription(); }

  static void setTitle(const char* title) {
    // Clearing everything first matters for titles of 16 characters: strncpy then adds no
    // terminator, and the zero after them comes from here.
    memset(gameTitle, 0, sizeof gameTitle);
    strncpy(gameTitle, title, 16);
  }

  TempHome home;
};

struct FlashConfigCase {
  int32_t selection;
  const char* stored;  // nullptr: the file keeps what it held
};

TEST_F(InfoFiles, FlashConfigStoresTheListEntryOrLeavesTheFile) {
  // Inside the list the stored number is the entry and not the selection: 2 stores 29 and 10
  // stores 0. 100 and 250 are stored as they are, while 31 and 99 lie outside. INT32_MIN would
  // overflow if 1 were subtracted before the range check.
  const FlashConfigCase cases[] = {{1, "1,"},     {2, "29,"},    {10, "0,"},          {30, "26,"},
                                   {100, "100,"}, {250, "250,"}, {31, nullptr},       {99, nullptr},
                                   {0, nullptr},  {-1, nullptr}, {INT32_MIN, nullptr}};
  const std::string path = home.file("quorvel-config-flash.ini");
  // Longer than the short results, so a write that did not truncate the file would leave some of
  // it behind.
  const std::string before = "7,old";
  for (const FlashConfigCase& c : cases) {
    SCOPED_TRACE(c.selection);
    qtest::write_file(path, before);
    write_flash_config(c.selection);
    EXPECT_EQ(qtest::read_file(path), c.stored != nullptr ? std::string(c.stored) : before);
  }
}

TEST_F(InfoFiles, OutOfListSelectionCreatesNoFile) {
  write_flash_config(31);
  // Starts as true, so the check passes only if read_file reports the file as missing.
  bool exists = true;
  qtest::read_file(home.file("quorvel-config-flash.ini"), &exists);
  EXPECT_FALSE(exists);
}

TEST_F(InfoFiles, FlashConfigPrefersUserProfileOverHome) {
  TempHome profile;  // a second folder; now the working directory and HOME
  setenv("USERPROFILE", home.path().c_str(), 1);
  write_flash_config(2);
  // Removed before the checks, so that later tests fall back to HOME again.
  unsetenv("USERPROFILE");
  EXPECT_EQ(qtest::read_file(home.file("quorvel-config-flash.ini")), "29,");
  bool exists = true;
  qtest::read_file(profile.file("quorvel-config-flash.ini"), &exists);
  EXPECT_FALSE(exists);
}

struct FlashConfigReadCase {
  const char* content;  // nullptr: no file
  // A value of 5 means that the old setting was kept.
  int32_t loaded;
  const char* message;
};

TEST_F(InfoFiles, FlashConfigReadLoadsTheNumberOrReports) {
  const FlashConfigReadCase cases[] = {
      {"29,", 29, ""},
      {" -3,junk", -3, ""},
      {"x", 5, "Flash Config file is corrupt\n"},
      {"", 5, "Flash Config file is corrupt\n"},
      {"2147483647,", 2147483647, ""},
      // Too large for the field: refused instead of wrapping into some other value.
      {"99999999999,", 5, "Flash Config file is corrupt\n"},
      {nullptr, 5, "Flash Config file not found\n"},
  };
  const std::string path = home.file("quorvel-config-flash.ini");
  for (const FlashConfigReadCase& c : cases) {
    SCOPED_TRACE(c.content != nullptr ? c.content : "(no file)");
    // Without this the row with no file would find the one from the row before.
    remove(path.c_str());
    if (c.content != nullptr) {
      qtest::write_file(path, c.content);
    }
    flashCartType = 5;
    Capture err(2);
    read_config_flash();
    EXPECT_EQ(err.stop(), c.message);
    EXPECT_EQ(flashCartType, c.loaded);
  }
}

TEST_F(InfoFiles, FlashConfigRoundTrip) {
  write_flash_config(14);
  read_config_flash();
  // 33 is the list entry behind selection 14. Reading returns the stored entry and does not turn
  // it back into a selection.
  EXPECT_EQ(flashCartType, 33);
}

TEST_F(InfoFiles, CartRamInfoIsWrittenUnderTheTitle) {
  setTitle("POKEMON EMER");
  ramSize = 2;
  eepromSize = 0;
  hasFlashSave = 1;
  write_cart_ram_info();
  EXPECT_EQ(qtest::read_file(home.file("POKEMON EMER.si")), "2,0,1,");
}

TEST_F(InfoFiles, CartRamInfoNameKeepsSpacesAndMayBeEmpty) {
  // The trailing spaces belong to the file name and are not trimmed.
  setTitle("AB C  ");
  ramSize = -4;
  eepromSize = 2;
  hasFlashSave = 3;
  write_cart_ram_info();
  EXPECT_EQ(qtest::read_file(home.file("AB C  .si")), "-4,2,3,");

  setTitle("");
  write_cart_ram_info();
  EXPECT_EQ(qtest::read_file(home.file(".si")), "-4,2,3,");
}

TEST_F(InfoFiles, ExistingCartRamInfoIsLeftByteForByte) {
  setTitle("ABC");
  // Differs from the values set below, so any rewriting of the file would show.
  const std::string before = "1,1,1,\n# kept\n";
  qtest::write_file(home.file("ABC.si"), before);
  ramSize = 3;
  eepromSize = 2;
  hasFlashSave = 2;
  write_cart_ram_info();
  EXPECT_EQ(qtest::read_file(home.file("ABC.si")), before);
}

struct CartInfoLoadCase {
  const char* content;  // nullptr: no file
  int32_t ramSize;
  int32_t eepromSize;
  int32_t hasFlashSave;
  bool corrupt;
};

TEST_F(InfoFiles, CartRamInfoReplacesWhatParses) {
  // Values are taken over one by one until the first that fails. In "1;2,3," the semicolon ends
  // parsing after the 1, and an oversized number also blocks the 3 behind it. The last comma is
  // optional, and a missing file is no error.
  const CartInfoLoadCase cases[] = {
      {"3,0,2,", 3, 0, 2, false}, {"3,0,2", 3, 0, 2, false}, {"1,2,", 1, 2, 9, true},
      {"1;2,3,", 1, 8, 9, true},  {"", 7, 8, 9, true},       {"1,99999999999,3,", 1, 8, 9, true},
      {nullptr, 7, 8, 9, false},
  };
  setTitle("ZELDA");
  const std::string path = home.file("ZELDA.si");
  for (const CartInfoLoadCase& c : cases) {
    SCOPED_TRACE(c.content != nullptr ? c.content : "(no file)");
    remove(path.c_str());
    if (c.content != nullptr) {
      qtest::write_file(path, c.content);
    }
    // 7, 8 and 9 mark fields that were not loaded, as no file contains them.
    ramSize = 7;
    eepromSize = 8;
    hasFlashSave = 9;
    Capture err(2);
    load_cart_ram_info();
    EXPECT_EQ(err.stop(), c.corrupt ? "Cart RAM info ZELDA.si is corrupt\n" : "");
    EXPECT_EQ(ramSize, c.ramSize);
    EXPECT_EQ(eepromSize, c.eepromSize);
    EXPECT_EQ(hasFlashSave, c.hasFlashSave);
  }
}

}  // namespace
