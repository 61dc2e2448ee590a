/*
 * Checks how a ROM path is shortened to a name for display and how a name is printed with its
 * control bytes made visible. Tables of paths and expected texts drive most cases, and the length
 * limits get cases of their own. Printed output is caught in a memory stream, so it is compared
 * byte for byte.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/display_name.h"

namespace {

// The buffer has room for the longest name and its terminator, so any cut seen through this helper
// comes from the name limit and not from the buffer.
std::string display_name(const std::string& path) {
  char out[DISPLAY_NAME_MAX + 1];
  rom_display_name(path.c_str(), out, sizeof out);
  return out;
}

struct NameCase {
  std::string path;
  std::string expected;
};

TEST(DisplayName, TakesTheLastBackslashComponent) {
  const std::string longName(120, 'n');
  const std::vector<NameCase> cases = {
      {"C:\\roms\\game.gb", "game.gb"},
      {"game.gb", "game.gb"},
      {"roms\\\\\\game.gb", "game.gb"},
      {"\\game.gb\\", "game.gb"},
      {"C:\\roms\\game.gb\\\\", "game.gb"},
      {"roms/sub/game.gb", "roms/sub/game.gb"},
      {"C:\\" + longName, longName.substr(0, 99)},
      {"", ""},
      {"\\\\\\", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(display_name(c.path), c.expected) << c.path;
}

TEST(DisplayName, LooksOnlyAtTheFirst253Characters) {
  // The last separator lies past character 253, so the name comes from the cut copy.
  const std::string head = std::string(240, 'a') + "\\" + std::string(20, 'b');
  // The 253 characters looked at are 240 a's, the separator and 12 of the 20 b's. tail.gb lies
  // beyond them.
  EXPECT_EQ(display_name(head + "\\tail.gb"), std::string(12, 'b'));
  // A 253-character path is taken whole.
  const std::string exact = std::string(200, 'a') + "\\" + std::string(52, 'c');
  ASSERT_EQ(exact.size(), 253u);
  EXPECT_EQ(display_name(exact), std::string(52, 'c'));
}

TEST(DisplayName, CutsToTheBufferItIsGiven) {
  char out[5];
  rom_display_name("C:\\roms\\game.gb", out, sizeof out);
  EXPECT_STREQ(out, "game");
}

TEST(PrintName, ShowsControlBytesEscapedAndTheRestAsItIs) {
  const std::vector<NameCase> cases = {
      {"game.gb", "game.gb"},
      {"\x1b[31mred.gb", "\\x1b[31mred.gb"},
      {"a\nb\tc\x7f", "a\\x0ab\\x09c\\x7f"},
      {"C:\\roms\\caf\xc3\xa9 1.gb", "C:\\roms\\caf\xc3\xa9 1.gb"},
  };
  for (const auto& c : cases) {
    char* text = nullptr;
    size_t size = 0;
    // text and size are set for certain only after a flush or fclose, and the buffer is then the
    // caller's to free.
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    print_name(out, c.path.c_str());
    fclose(out);
    EXPECT_EQ(std::string(text, size), c.expected) << c.path;
    free(text);
  }
}

}  // namespace
