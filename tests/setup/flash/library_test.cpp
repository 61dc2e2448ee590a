// The flash command layer and the power/LED operations, checked frame by frame
// against the scripted port.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "fake_port.h"
#include "common/program_stop.h"
#include "setup.h"

using namespace std::string_literals;

namespace {

// The library's failures go to the programs' stop, which these tests hold to its words and exit
// codes.
const bool programStopInstalled = (program_stop_install(), true);

// Gives the pauses a file of "p\n" lines to read, so that they are counted, not waited on.
class LibraryTest : public ::testing::Test {
 protected:
  // A PCB code of 4 lies outside the range with power and LED commands, so a test that expects
  // those frames sets its own code. currAddr and the LED values are globals that would otherwise
  // carry over from the test before.
  void SetUp() override {
    fake_port::reset();
    quorvelPcbVersion = 4;
    currAddr = 0;
    lumo_reset_values();
    std::string dir = ::testing::TempDir();
    // The process ID in the name keeps test programs that run at the same time from overwriting
    // each other's file.
    stdinPath = dir + "/flash_lib_stdin_" + std::to_string(getpid());
    FILE* f = fopen(stdinPath.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 32; i++) fputs("p\n", f);
    fclose(f);
    // Reopening puts the position at 0, which pauses_taken relies on. The 32 lines must cover the
    // pauses of a single case.
    ASSERT_NE(freopen(stdinPath.c_str(), "r", stdin), nullptr);
  }
  void TearDown() override { unlink(stdinPath.c_str()); }

  // A pause eats one line of two bytes, so a position of 18 means nine pauses. ftell gives the
  // logical position, whatever stdio has buffered ahead.
  static long pauses_taken() { return ftell(stdin) / 2; }
  static std::vector<std::string> frames() { return fake_port::shown_frames(); }
  // Drops the recorded frames but leaves the scripted replies and counters in place, unlike
  // fake_port::reset().
  static void clear_frames() { fake_port::state().frames.clear(); }

  std::string stdinPath;
};

std::string block_of(unsigned char value) {
  return std::string(64, static_cast<char>(value));
}

// ---- Flash set-up framings ----

struct ProgramSetupCase {
  // Held as int so that a failure message prints a number; a uint8_t would be streamed as a
  // character. The cast happens at the call.
  int flashType;
  std::vector<std::string> values;
};

// Types 6 and 255 have no values of their own: the opening E still goes out, but nothing follows
// it and no acknowledgement is awaited.
TEST_F(LibraryTest, ProgramSetupSendsTheSixValuesOfEachFlashType) {
  const std::vector<ProgramSetupCase> cases = {
      {0, {"555", "aa", "2aa", "55", "555", "a0"}},
      {1, {"aaa", "aa", "555", "55", "aaa", "a0"}},
      {2, {"555", "a9", "2aa", "56", "555", "a0"}},
      {3, {"aaa", "a9", "555", "56", "aaa", "a0"}},
      {4, {"5555", "aa", "2aaa", "55", "5555", "a0"}},
      {5, {"7aaa", "a9", "7555", "56", "7aaa", "a0"}},
      {6, {}},
      {255, {}},
  };
  for (const auto& c : cases) {
    fake_port::reset();
    gb_flash_program_setup(static_cast<uint8_t>(c.flashType));
    std::vector<std::string> expected = {"E"};
    for (const auto& v : c.values) expected.push_back(v + "\\0");
    EXPECT_EQ(frames(), expected) << "flash type " << c.flashType;
    // Every value waits for its own acknowledgement.
    EXPECT_EQ(fake_port::state().onePollsAnswered, static_cast<int>(c.values.size()))
        << "flash type " << c.flashType;
  }
}

TEST_F(LibraryTest, ChipEraseSendsTheAddressThenTheSixCycles) {
  const std::vector<std::pair<int, std::vector<std::string>>> cases = {
      {4,
       {"F5555", "aa", "F2aaa", "55", "F5555", "80", "F5555", "aa", "F2aaa", "55", "F5555", "10"}},
      {1, {"Faaa", "aa", "F555", "55", "Faaa", "80", "Faaa", "aa", "F555", "55", "Faaa", "10"}},
      {6, {}},
  };
  for (const auto& [flashType, cycles] : cases) {
    fake_port::reset();
    // A nonzero address shows that the first frame takes its number from currAddr.
    currAddr = 0x1234;
    gb_flash_chip_erase(static_cast<uint8_t>(flashType));
    std::vector<std::string> expected = {"A1234\\0"};
    for (const auto& cycle : cycles) expected.push_back(cycle + "\\0");
    EXPECT_EQ(frames(), expected) << "flash type " << flashType;
    // One acknowledgement belongs to an address and data pair, not to a frame: twelve frames make
    // six, and type 6, which sends the address alone, makes none.
    EXPECT_EQ(fake_port::state().onePollsAnswered, static_cast<int>(cycles.size() / 2));
  }
}

TEST_F(LibraryTest, PinSetupSendsPThenThePinLetter) {
  gb_flash_pin_setup('A');
  EXPECT_EQ(frames(), (std::vector<std::string>{"P", "A"}));
}

// Numbers go out as lower-case hex without leading zeros, so 0x05 becomes "5" and address 0
// becomes "F0". Six frames bring three acknowledgements, one after each data value.
TEST_F(LibraryTest, GameBoyCommandWriteIsAddressThenBareDataThenAck) {
  gb_flash_write_address_byte(0x5555, 0xAA);
  gb_flash_write_address_byte(0, 0xF0);
  gb_flash_write_address_byte(0x2AAA, 0x05);
  EXPECT_EQ(frames(),
            (std::vector<std::string>{"F5555\\0", "aa\\0", "F0\\0", "f0\\0", "F2aaa\\0", "5\\0"}));
  EXPECT_EQ(fake_port::state().onePollsAnswered, 3);
}

TEST_F(LibraryTest, CommandWriteWaitsForTheAckPastOtherBytes) {
  fake_port::state().autoAck = false;
  // The s suffix keeps the NUL that is part of the frame; a plain C string would end before it and
  // the key would not match. The wait has to drop '0' and 'x' and stop at '1', which leaves rx
  // empty.
  fake_port::state().replies["aa\0"s] = "0x1";
  gb_flash_write_address_byte(0x5555, 0xAA);
  EXPECT_TRUE(fake_port::state().rx.empty());
}

// The byte address is halved and its lowest bit dropped: 0xAAA goes out as 555, and both 2 and 3
// as 1. The data may use all 16 bits.
TEST_F(LibraryTest, AdvanceCommandWriteSendsTheWordAddress) {
  gba_flash_write_address_byte(0xAAA, 0xAA);
  gba_flash_write_address_byte(0x2, 0x1234);
  gba_flash_write_address_byte(0x3, 0xFFFF);
  EXPECT_EQ(frames(), (std::vector<std::string>{"n555\\0", "naa\\0", "n1\\0", "n1234\\0", "n1\\0",
                                                "nffff\\0"}));
  EXPECT_EQ(fake_port::state().onePollsAnswered, 3);
}

TEST_F(LibraryTest, SectorEraseRequestIsOneNumberCommand) {
  flash_4k_sector_erase(0);
  flash_4k_sector_erase(255);
  EXPECT_EQ(frames(), (std::vector<std::string>{"s0\\0", "sff\\0"}));
  EXPECT_TRUE(fake_port::state().pollSizes.empty());
}

// ---- Flash ID check ----

const std::string dataBlock = "\xC3\x0A\x11\x22\x33\x44\x55\x66"s + std::string(56, '\x77');
// The fourth byte is 0x00, so the s suffix is needed to keep what follows it. The first eight
// bytes are the ID, and the filler brings the block to the 64 bytes of one read.
const std::string idBlock = "\xBF\xB7\x0A\x00\x01\x02\x03\x04"s + std::string(56, '\x77');

// One scripted chip and what the check must make of it. idLine shows the first four ID bytes,
// while expectedId holds all eight that end up in flashID.
struct IdCheckCase {
  const char* name;
  int flashType;
  std::function<std::string(int)> source;  // read 0-9 stability, 10 the ID read
  int changeWarnings;
  bool notResponding;
  const char* idLine;
  std::string expectedId;
};

// Each stability read is compared with the one before it, so ten reads give at most nine warnings.
// A single odd read counts twice, on the way in and on the way back: read 4 differs from read 3,
// and read 5 from read 4. The ID read is then compared with the data, and equal bytes mean the
// chip did not respond.
TEST_F(LibraryTest, FlashIdCheckWarnsOnlyWhenItShould) {
  const std::vector<IdCheckCase> cases = {
      {"healthy chip", 4, [](int i) { return i < 10 ? dataBlock : idBlock; }, 0, false,
       "Flash ID: 0xBF,0xB7,0xA,0x0\n", idBlock.substr(0, 8)},
      {"all 64 bytes change", 4,
       [](int i) { return i < 10 ? block_of(static_cast<unsigned char>(i)) : idBlock; }, 9, false,
       "Flash ID: 0xBF,0xB7,0xA,0x0\n", idBlock.substr(0, 8)},
      {"only bytes 8-63 change", 4,
       [](int i) {
         // The first eight bytes stay the same while the rest changes with each read. No warning
         // is expected, so the comparison ends at byte 7.
         return i < 10 ? dataBlock.substr(0, 8) + block_of(static_cast<unsigned char>(i)).substr(8)
                       : idBlock;
       },
       0, false, "Flash ID: 0xBF,0xB7,0xA,0x0\n", idBlock.substr(0, 8)},
      {"one read differs", 4,
       [](int i) { return i == 4   ? block_of(0x10)
                          : i < 10 ? dataBlock
                                   : idBlock; }, 2, false,
       "Flash ID: 0xBF,0xB7,0xA,0x0\n", idBlock.substr(0, 8)},
      {"chip ignores the ID entry", 4, [](int) { return dataBlock; }, 0, true,
       "Flash ID: 0xC3,0xA,0x11,0x22\n", dataBlock.substr(0, 8)},
      {"ID equal in bytes 0-3 only", 4,
       [](int i) {
         // Bytes 0 to 6 match the data and byte 7 is 0x01 instead of 0x66. The printed line looks
         // like plain data, yet no warning may come, so the comparison must cover all eight bytes.
         return i < 10 ? dataBlock : dataBlock.substr(0, 7) + "\x01" + idBlock.substr(8);
       },
       0, false, "Flash ID: 0xC3,0xA,0x11,0x22\n", dataBlock.substr(0, 7) + "\x01"},
      {"flash type 5 has no ID entry", 5, [](int) { return dataBlock; }, 0, true,
       "Flash ID: 0xC3,0xA,0x11,0x22\n", dataBlock.substr(0, 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_port::reset();
    // Resetting the port does not rewind stdin. Without this the pauses of earlier cases would be
    // counted again.
    ASSERT_NE(freopen(stdinPath.c_str(), "r", stdin), nullptr);
    fake_port::state().blockSource = c.source;
    ::testing::internal::CaptureStdout();
    gb_check_change_flash_id(static_cast<uint8_t>(c.flashType));
    std::string out = ::testing::internal::GetCapturedStdout();

    const std::string change =
        "\n*** The cartridge is changing it's data when being read back.\nPlease re-seat the "
        "cart and power cycle Quorvel. ***\n";
    const std::string silent =
        "\n*** Flash chip doesn't appear to be responding. Please re-seat the cart and power "
        "cycle Quorvel ***\n";
    std::string expectedOut;
    // The order matters: change warnings come during the stability reads, then the ID line, then
    // the warning about a silent chip.
    for (int i = 0; i < c.changeWarnings; i++) expectedOut += change;
    expectedOut += c.idLine;
    if (c.notResponding) expectedOut += silent;
    EXPECT_EQ(out, expectedOut);
    EXPECT_EQ(pauses_taken(), c.changeWarnings + (c.notResponding ? 1 : 0));
    // The length is given because an ID may contain a zero byte, where a C string would end.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(flashID), 8), c.expectedId);
    EXPECT_EQ(fake_port::state().blockReads, 11);
  }
}

TEST_F(LibraryTest, FlashIdCheckSendsItsSequenceInOrder) {
  fake_port::state().blockSource = [](int i) { return i < 10 ? dataBlock : idBlock; };
  ::testing::internal::CaptureStdout();
  gb_check_change_flash_id(4);
  ::testing::internal::GetCapturedStdout();
  std::vector<std::string> expected;
  // Ten stability reads, each a complete round of address, start and stop.
  for (int i = 0; i < 10; i++) expected.insert(expected.end(), {"A0\\0", "R", "0"});
  expected.insert(expected.end(), {"F5555\\0", "aa\\0", "F2aaa\\0", "55\\0", "F5555\\0", "90\\0"});
  expected.insert(expected.end(), {"A0\\0", "R", "0"});
  // 0xF0 is the flash reset command: it takes the chip out of ID mode, where reads would go on
  // returning the ID instead of ROM data. The address is set back to 0 after it.
  expected.insert(expected.end(), {"F0\\0", "f0\\0", "A0\\0"});
  EXPECT_EQ(frames(), expected);
}

// ---- Waits for erased data ----

struct EraseWaitCase {
  // Dots appear for a flag of 1 and not for 0 or 2. The poll that finds the chip erased prints one
  // too, so two unerased reads give three dots.
  int flag;
  int unerasedReads;
  const char* dots;
};

TEST_F(LibraryTest, ChipEraseWaitPollsUntilErasedWithADotPerPoll) {
  const std::vector<EraseWaitCase> cases = {{1, 2, "..."}, {1, 0, "."}, {0, 1, ""}, {2, 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE("flag " + std::to_string(c.flag) + ", " + std::to_string(c.unerasedReads));
    fake_port::reset();
    currAddr = 0;
    const int unerased = c.unerasedReads;
    fake_port::state().blockSource = [unerased](int i) {
      return i < unerased ? block_of(0x00) : block_of(0xFF);
    };
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(wait_for_flash_chip_erase_ff(static_cast<uint8_t>(c.flag)));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.dots);
    EXPECT_EQ(fake_port::state().blockReads, c.unerasedReads + 1);
    EXPECT_EQ(readBuffer[0], 0xFF);
  }
}

TEST_F(LibraryTest, ChipEraseWaitReadsCurrAddrAfreshOnEachPoll) {
  currAddr = 0x40;
  fake_port::state().blockSource = [](int i) {
    if (i == 0) {
      // The address changes while the first poll is being answered, so the second poll shows
      // whether the wait kept a copy or reads the global again.
      currAddr = 0x7FC0;
      return block_of(0x00);
    }
    return block_of(0xFF);
  };
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(wait_for_flash_chip_erase_ff(0));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(frames(), (std::vector<std::string>{"A40\\0", "R", "0", "A7fc0\\0", "R", "0"}));
}

TEST_F(LibraryTest, SectorWaitPollsItsAddressUntilErased) {
  fake_port::state().blockSource = [](int i) { return i < 3 ? block_of(0x00) : block_of(0xFF); };
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(wait_for_flash_sector_ff(0x1000));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  std::vector<std::string> expected;
  // Three unerased polls and the erased one; the address is sent again for each.
  for (int i = 0; i < 4; i++) expected.insert(expected.end(), {"A1000\\0", "R", "0"});
  EXPECT_EQ(frames(), expected);
}

// The device acknowledged the erase and then went quiet: no later byte is taken for the chip's
// data, the wait ends the run as stopped answering.
TEST_F(LibraryTest, ShortBlockInAWaitIsTheStoppedAnsweringStop) {
  fake_port::state().blockSource = [](int i) {
    return i == 0 ? std::string(10, '\0') : block_of(0xFF);
  };
  // If the wait went on after the short block, this 0xFF or the erased blocks behind it would look
  // like success. The child would then reach exit(0) and fail the test.
  fake_port::state().replies["0"] = "\xFF";
  EXPECT_EXIT(
      {
        if (freopen("/dev/null", "r", stdin) == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
          abort();
        static_cast<void>(wait_for_flash_chip_erase_ff(1));
        exit(0);
      },
      ::testing::ExitedWithCode(1), "stopped answering");
}

// ---- Cartridge power and status LEDs ----

struct PowerCase {
  // The codes sit on both sides of each limit: 4 and 5, 89 and 90. An answer of 0 to ']' leads to
  // '/', an answer of 1 does not, and silence counts as 0.
  int pcbCode;
  const char* bracketAnswer;  // nullptr: the device stays silent
  std::vector<std::string> powerUpFrames;
  bool hasLeds;
};

TEST_F(LibraryTest, PowerAndStatusLedsActOnlyOnCodes5To89) {
  const std::vector<PowerCase> cases = {
      {4, "\x00", {}, false},          {5, "\x00", {"]", "/"}, true}, {89, "\x01", {"]"}, true},
      {40, nullptr, {"]", "/"}, true}, {90, "\x00", {}, false},       {2, "\x00", {}, false},
      {101, "\x00", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("PCB code " + std::to_string(c.pcbCode));
    fake_port::reset();
    quorvelPcbVersion = static_cast<uint8_t>(c.pcbCode);
    auto& s = fake_port::state();
    s.autoAck = false;
    // The explicit length keeps an answer of 0x00 as one byte. Taken as a C string it would be
    // empty, the same as a silent device.
    if (c.bracketAnswer != nullptr) s.replies["]"] = std::string(c.bracketAnswer, 1);
    s.replies["/"] = "power-on chatter";
    qvl_cart_power_up();
    EXPECT_EQ(frames(), c.powerUpFrames);
    if (c.powerUpFrames.size() == 2) {
      // The chatter after '/' is taken by one poll of up to 64 bytes and dropped.
      EXPECT_TRUE(s.rx.empty());
      EXPECT_EQ(s.pollSizes.back(), 64);
    }
    // Leaves just the frames of the power-down and the two LED calls to compare.
    clear_frames();
    qvl_cart_power_down();
    qvl_set_done_led();
    qvl_set_error_led();
    const std::vector<std::string> ledFrames = {".", "=", "?"};
    EXPECT_EQ(frames(), c.hasLeds ? ledFrames : std::vector<std::string>());
  }
}

// ---- LED board ----

const std::string guardFrame = "#51564c42\\0";

// Splits frames into LED-board commands, checking that each opens with '0' and the guard.
std::vector<std::string> board_commands(const std::vector<std::string>& shown) {
  std::vector<std::string> commands;
  size_t i = 0;
  while (i < shown.size()) {
    if (shown[i] == "!") {
      commands.push_back("!");
      i++;
      continue;
    }
    // A command needs three frames, so this also keeps the indexing below in range. ADD_FAILURE is
    // used because gtest's fatal assertions cannot be used in a function that returns a value.
    if (i + 2 >= shown.size()) {
      ADD_FAILURE() << "LED-board sequence cut short at frame " << i;
      break;
    }
    EXPECT_EQ(shown[i], "0");
    EXPECT_EQ(shown[i + 1], guardFrame);
    std::string command = shown[i + 2];
    i += 3;
    // B may be followed by a position byte in a frame of its own. A "0" there opens the next
    // command instead, so B then stands alone.
    if (command == "B" && i < shown.size() && shown[i] != "0") command += " " + shown[i++];
    commands.push_back(command);
  }
  return commands;
}

// Idle on, the erase animation and setup check the code themselves and do nothing on code 2; setup
// does not even set the threshold. Idle off, setting LEDs and blinking send on any of these codes,
// so their callers must check first.
TEST_F(LibraryTest, BoardCommandsCheckTheCodeWhereTheyShould) {
  quorvelPcbVersion = 2;
  lumo_idle_on();
  lumo_chip_erase_animation();
  lumo_setup(5);
  EXPECT_TRUE(frames().empty());
  EXPECT_EQ(bytesReadPrevious, 0u);
  lumo_idle_off();
  lumo_set_leds(0x3FFF);
  lumo_blink_led(0);
  EXPECT_EQ(board_commands(frames()), (std::vector<std::string>{"O", "L3fff\\0", "B"}));

  clear_frames();
  quorvelPcbVersion = 90;
  lumo_idle_on();
  lumo_chip_erase_animation();
  EXPECT_EQ(board_commands(frames()), (std::vector<std::string>{"I", "E"}));
}

TEST_F(LibraryTest, LedBoardSetupWakesResetsAndBlinksPositionOne) {
  quorvelPcbVersion = 90;
  // Stale values, so that the zeros expected below can come only from the setup.
  ledStatus = 0xFFFF;
  ledProgress = 200;
  lumo_setup(100);
  EXPECT_EQ(board_commands(frames()), (std::vector<std::string>{"!", "O", "L0\\0", "B \\x01"}));
  EXPECT_EQ(ledStatus, 0u);
  EXPECT_EQ(ledProgress, 0);
  EXPECT_EQ(ledBlinking, 1);
  // The argument becomes the first threshold: progress starts to move once 100 bytes are reached.
  EXPECT_EQ(bytesReadPrevious, 100u);
}

TEST_F(LibraryTest, ProgressTakesAtMostOneStepPerCall) {
  quorvelPcbVersion = 90;
  lumo_setup(100);
  clear_frames();
  led_progress_percent(99, 100);
  EXPECT_TRUE(frames().empty());
  led_progress_percent(100, 100);
  EXPECT_EQ(board_commands(frames()), (std::vector<std::string>{"L1\\0", "B \\x0f"}));
  EXPECT_EQ(bytesReadPrevious, 200u);
  // The threshold stands at 200 here. At 350 bytes the first call moves it to 300 and the second
  // to 400; the third finds 350 below 400 and changes nothing.
  const uint32_t expectedThresholds[] = {300, 400, 400};
  for (uint32_t threshold : expectedThresholds) {
    led_progress_percent(350, 100);
    EXPECT_EQ(bytesReadPrevious, threshold);
  }
  EXPECT_EQ(ledProgress, 3);
  // Three steps have set bits 0, 14 and 1, in that order.
  EXPECT_EQ(ledStatus, 0x4003u);
}

TEST_F(LibraryTest, ProgressStepsFollowTheStepTable) {
  quorvelPcbVersion = 90;
  // With a step size of 1, call k reaches exactly one new threshold and gives exactly one step.
  lumo_setup(1);
  clear_frames();
  struct Step {
    uint32_t mask;
    int blink;  // 0: no blink
  };
  std::vector<Step> steps;
  for (uint32_t k = 1; k <= 28; k++) {
    clear_frames();
    led_progress_percent(k, 1);
    auto commands = board_commands(frames());
    ASSERT_GE(commands.size(), 1u);
    ASSERT_EQ(commands[0].rfind("L", 0), 0u);
    // Parsing starts after the letter and stops at the backslash of the shown NUL, so "L4001\0"
    // gives 0x4001.
    Step s{static_cast<uint32_t>(strtoul(commands[0].c_str() + 1, nullptr, 16)), 0};
    if (commands.size() == 2) {
      ASSERT_EQ(commands[1].rfind("B \\x", 0), 0u);
      s.blink = static_cast<int>(strtol(commands[1].c_str() + 4, nullptr, 16));
    }
    ASSERT_LE(commands.size(), 2u);
    steps.push_back(s);
  }
  // Odd steps fill bits 0 to 13 and even steps bits 14 to 27. Step 26 therefore lacks just bit 13,
  // which step 27 adds, and step 28 completes the mask.
  const std::vector<std::pair<int, Step>> table = {
      {1, {0x1, 15}},    {2, {0x4001, 2}},       {3, {0x4003, 16}},      {4, {0xC003, 3}},
      {5, {0xC007, 17}}, {26, {0x07FFDFFF, 14}}, {27, {0x07FFFFFF, 28}}, {28, {0x0FFFFFFF, 0}},
  };
  for (const auto& [step, expected] : table) {
    EXPECT_EQ(steps[step - 1].mask, expected.mask) << "step " << step;
    EXPECT_EQ(steps[step - 1].blink, expected.blink) << "step " << step;
  }
  std::vector<int> blinks;
  for (const auto& s : steps)
    if (s.blink != 0) blinks.push_back(s.blink);
  std::vector<int> expectedBlinks;
  // The blink marks the LED that the next step will light, with positions counted from 1. After
  // step 1 that is bit 14, position 15; after step 2 it is bit 1, position 2; after step 27 it is
  // bit 27, position 28.
  for (int k = 1; k <= 27; k++) expectedBlinks.push_back(k % 2 == 1 ? 15 + k / 2 : 1 + k / 2);
  EXPECT_EQ(blinks, expectedBlinks);
  EXPECT_EQ(ledStatus, 0x0FFFFFFFu);

  // Past 28 steps the bit numbers go on modulo 32 and no blink is sent.
  clear_frames();
  led_progress_percent(29, 1);
  led_progress_percent(30, 1);
  // Step 29 sets bit 14, which step 2 had already set, so the mask stays the same; step 30 adds
  // bit 28.
  EXPECT_EQ(board_commands(frames()), (std::vector<std::string>{"Lfffffff\\0", "L1fffffff\\0"}));
}

}  // namespace
