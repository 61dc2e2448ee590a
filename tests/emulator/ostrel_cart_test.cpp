// The Ostrel flash cart's JEDEC chip, driven through the device as the programs drive it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "carts.h"
#include "device.h"
#include "device_rig.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;
using emu::OstrelOptions;
using qtest::DeviceRig;

// Programs, erases and identifies an emulated flash chip by sending it the command text a program
// would send, then reads blocks back to see what the chip holds. Small helpers build the text for
// a bus write, an address and a data block, and the unlock sequences are put together from them. A
// setup string has to come before the first data block, and it stays in force for later blocks,
// even after an erase. Chip variants come from options handed to the cart factory, whose cart then
// goes into the rig.
const std::string kSetupType4 = "E5555\0aa\0002aaa\00055\0005555\0a0\0"s;
// The same three steps as the setup above but with the short addresses 555 and 2aa, which this
// chip does not accept as an unlock.
const std::string kSetupType0 = "E555\0aa\0002aa\00055\000555\0a0\0"s;

// The two %c print NULs that end the hex numbers. The length therefore comes from snprintf's
// count: write(0x5555, 0xAA) gives "F5555", NUL, "aa", NUL, which is 9 characters, where a plain C
// string would stop after 5.
std::string write(uint16_t address, uint8_t data) {
    char text[32];
    const int n = std::snprintf(text, sizeof text, "F%x%c%x%c", address, 0, data, 0);
    return std::string(text, static_cast<size_t>(n));
}

// Same NUL-ended form as write: at(0x7F80) is "A7f80" and a NUL. The buffer has room for all eight
// hex digits of a 32-bit address.
std::string at(uint32_t address) {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "A%x%c", address, 0);
    return std::string(text, static_cast<size_t>(n));
}

// Carries no address: the data goes where the last 'A' or the block before it left off.
std::string block(char value) {
    return "T" + std::string(64, value);
}

// These constants are built by calling write when the program starts. Within one source file that
// happens in order of definition, so a constant made from others has to stand below them.
const std::string kIdEntry = write(0x5555, 0xAA) + write(0x2AAA, 0x55) + write(0x5555, 0x90);
const std::string kChipErase = write(0x5555, 0xAA) + write(0x2AAA, 0x55) + write(0x5555, 0x80) +
                               write(0x5555, 0xAA) + write(0x2AAA, 0x55) + write(0x5555, 0x10);

// The caller owns the cart and normally moves it straight into a rig. If the factory refuses the
// options, its own error text appears in the test failure.
std::unique_ptr<emu::Cartridge> ostrel(const OstrelOptions& options) {
    std::string error;
    auto cart = emu::makeOstrelCart(options, error);
    EXPECT_NE(cart, nullptr) << error;
    return cart;
}

// One block read at an address, stream closed.
std::string read(DeviceRig& rig, uint32_t address) {
    std::string data = rig.send(at(address) + "R");
    // Without this the stream would stay open and the next command would arrive in the middle of
    // it.
    rig.send("0");
    return data;
}

TEST(OstrelCart, StartsErasedAndProgrammingOnlyClearsBits) {
    DeviceRig rig;
    EXPECT_EQ(read(rig, 0), std::string(64, '\xff'));
    EXPECT_EQ(rig.send(kSetupType4 + at(0) + block('\x0f')), "1111111");
    // No new setup is needed for a second block. Programming can only turn ones into zeros, so the
    // result is 0x0F & 0xF3 = 0x03.
    EXPECT_EQ(rig.send(at(0) + block('\xf3')), "1");
    EXPECT_EQ(read(rig, 0), std::string(64, '\x03'));
    EXPECT_EQ(read(rig, 64), std::string(64, '\xff'));
}

TEST(OstrelCart, BlocksFollowEachOtherFromOneAddress) {
    DeviceRig rig;
    // 0x7F80 + 64 = 0x7FC0, the last block of the 32 KB chip, so the second block ends exactly at
    // its end.
    rig.send(kSetupType4 + at(0x7F80) + block('\x11') + block('\x22'));
    EXPECT_EQ(read(rig, 0x7F80), std::string(64, '\x11'));
    EXPECT_EQ(read(rig, 0x7FC0), std::string(64, '\x22'));
}

TEST(OstrelCart, NothingIsProgrammedWithoutTheRightUnlockSequence) {
    // No setup at all, one with the wrong addresses, and a bare 'E' with no sequence of its own. A
    // failure prints the setup's length, 0, 22 or 1, which tells them apart.
    for (const std::string& setup : {std::string(), kSetupType0, "E"s}) {
        DeviceRig rig;
        rig.send(setup + at(0) + block('\x00'));
        EXPECT_EQ(read(rig, 0), std::string(64, '\xff')) << setup.size();
    }
}

// The name becomes the end of the test's name, so it has to be unique and made of letters and
// digits.
struct IdCase {
    const char* name;
    OstrelOptions options;
    std::string expected;  // the first four bytes in ID mode
};

OstrelOptions withId(uint8_t manufacturer, uint8_t device) {
    OstrelOptions options;
    options.manufacturerId = manufacturer;
    options.deviceId = device;
    return options;
}

OstrelOptions ignoringId() {
    OstrelOptions options;
    options.ignoreIdEntry = true;
    return options;
}

class IdMode : public ::testing::TestWithParam<IdCase> {};

TEST_P(IdMode, ShowsTheIdUntilF0) {
    DeviceRig rig(qtest::rigOptions(), ostrel(GetParam().options));
    // Known data goes in first, so that ID bytes, programmed data and erased 0xFF can't be
    // confused.
    rig.send(kSetupType4 + at(0) + block('\x5a'));
    EXPECT_EQ(rig.send(kIdEntry), "111");
    // Manufacturer and device ID alternate by address, so four bytes show the pair twice. A chip
    // that ignores the entry shows its data, 0x5A.
    EXPECT_EQ(read(rig, 0).substr(0, 4), GetParam().expected);
    // A single write of F0 is enough to leave ID mode; it needs no unlock writes before it.
    EXPECT_EQ(rig.send(write(0, 0xF0)), "1");
    EXPECT_EQ(read(rig, 0), std::string(64, '\x5a'));
}

INSTANTIATE_TEST_SUITE_P(OstrelCart, IdMode,
                         ::testing::Values(IdCase{"default", OstrelOptions{}, "\xbf\xb5\xbf\xb5"s},
                                           IdCase{"configured", withId(0x01, 0x0A),
                                                  "\x01\x0a\x01\x0a"s},
                                           IdCase{"ignored", ignoringId(), "\x5a\x5a\x5a\x5a"s}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OstrelCart, PowerCycleLeavesIdMode) {
    emu::DeviceOptions options;
    options.pcbCode = 5;
    DeviceRig rig(options);
    rig.send("/" + kIdEntry);
    EXPECT_EQ(read(rig, 0).substr(0, 2), "\xbf\xb5"s);
    // No F0 is sent here, so it must be these two commands that end ID mode. The chip then shows
    // its erased data.
    rig.send("./");
    EXPECT_EQ(read(rig, 0).substr(0, 2), "\xff\xff"s);
}

class ErasePolls : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ErasePolls, EraseEndsOnTheGivenPoll) {
    OstrelOptions options;
    options.erasePolls = GetParam();
    DeviceRig rig(qtest::rigOptions(), ostrel(options));
    // Zeros far from the polled address show later that the whole chip was erased, not just the
    // block being read.
    rig.send(kSetupType4 + at(0x4000) + block('\x00'));
    EXPECT_EQ(rig.send(at(0) + kChipErase), "111111");
    // 0 and 1 both mean that the first read already finds the erase done, and the loop is skipped.
    // With 5, four reads find the chip busy and the fifth sees 0xFF.
    const uint32_t polls = std::max<uint32_t>(GetParam(), 1);
    for (uint32_t poll = 1; poll < polls; ++poll) {
        // One block read counts as one poll, however many bytes it returns.
        const std::string data = read(rig, 0);
        EXPECT_NE(static_cast<uint8_t>(data[0]), 0xFF) << "poll " << poll;
        // A busy chip must not show 0xFF anywhere in the block, or a program could take the erase
        // as finished too early.
        EXPECT_EQ(data.find('\xff'), std::string::npos) << "poll " << poll;
    }
    EXPECT_EQ(read(rig, 0), std::string(64, '\xff'));
    EXPECT_EQ(read(rig, 0x4000), std::string(64, '\xff'));
}

INSTANTIATE_TEST_SUITE_P(OstrelCart, ErasePolls, ::testing::Values(0U, 1U, 2U, 5U));

TEST(OstrelCart, EraseTakesItsTimeAndIgnoresCommandsMeanwhile) {
    OstrelOptions options;
    options.chipEraseUs = 100000;
    DeviceRig rig(qtest::rigOptions(), ostrel(options));
    rig.send(kSetupType4 + at(0) + block('\x00') + kChipErase);
    // Half of the 100000 us. The rig's clock is moved by hand, so the test does not really wait.
    rig.advance(50000);
    EXPECT_NE(static_cast<uint8_t>(read(rig, 0)[0]), 0xFF);
    rig.send(kIdEntry);  // busy: not taken
    rig.advance(50000);
    // Had the ID entry been taken while busy, the block would start with BF B5 instead of FF.
    EXPECT_EQ(read(rig, 0), std::string(64, '\xff'));
}

TEST(OstrelCart, SectorEraseClearsOnlyItsFourKilobytes) {
    DeviceRig rig;
    // Two blocks across each edge of the sector 0x1000 to 0x1FFF: 0x0FC0 and 0x1000 here, 0x1FC0
    // and 0x2000 next. Only the inner two may be erased by "s1".
    rig.send(kSetupType4 + at(0x0FC0) + block('\x00') + block('\x00'));
    rig.send(at(0x1FC0) + block('\x00') + block('\x00'));
    rig.send("s1\0"s);
    EXPECT_EQ(read(rig, 0x0FC0), std::string(64, '\x00'));
    EXPECT_EQ(read(rig, 0x1000), std::string(64, '\xff'));
    EXPECT_EQ(read(rig, 0x1FC0), std::string(64, '\xff'));
    EXPECT_EQ(read(rig, 0x2000), std::string(64, '\x00'));
    // The chip's own sector-erase command does the same.
    rig.send(write(0x5555, 0xAA) + write(0x2AAA, 0x55) + write(0x5555, 0x80) + write(0x5555, 0xAA) +
             write(0x2AAA, 0x55) + write(0x2010, 0x30));
    // The command wrote to 0x2010, yet the block at 0x2000 is erased: an address inside the sector
    // selects all of it.
    EXPECT_EQ(read(rig, 0x2000), std::string(64, '\xff'));
    EXPECT_EQ(read(rig, 0x0FC0), std::string(64, '\x00'));
}

TEST(OstrelCart, UnstableDataChangesFromReadToRead) {
    for (const auto kind : {OstrelOptions::Unstable::All, OstrelOptions::Unstable::Tail}) {
        OstrelOptions options;
        options.unstable = kind;
        DeviceRig rig(qtest::rigOptions(), ostrel(options));
        const std::string first = read(rig, 0);
        const std::string second = read(rig, 0);
        const bool headChanged = first.substr(0, 8) != second.substr(0, 8);
        // Tail leaves the first 8 bytes steady and changes the rest, so comparing only the head
        // would miss it.
        EXPECT_EQ(headChanged, kind == OstrelOptions::Unstable::All);
        EXPECT_NE(first.substr(8), second.substr(8));
        EXPECT_EQ(read(rig, 64), std::string(64, '\xff'));  // beyond the first block: stable
    }
}

TEST(OstrelCart, StuckBitsStayOneWhenProgrammedAndEraseStillWorks) {
    OstrelOptions options;
    // Each pair is an address and a mask of bits that can't be programmed to 0. 0x41 is byte 1 of
    // the block at 0x40, and 0x7FFF is the chip's last byte.
    options.stuckBits = {{0x41, 0x81}, {0x7FFF, 0xFF}};
    DeviceRig rig(qtest::rigOptions(), ostrel(options));
    rig.send(kSetupType4 + at(0) + block('\x00') + block('\x00') + at(0x7FC0) + block('\x00'));
    std::string expected(64, '\0');
    expected[1] = '\x81';
    EXPECT_EQ(read(rig, 0), std::string(64, '\0'));
    EXPECT_EQ(read(rig, 0x40), expected);
    EXPECT_EQ(read(rig, 0x7FC0), std::string(63, '\0') + "\xff");
    rig.send(kChipErase);
    EXPECT_EQ(read(rig, 0x40), std::string(64, '\xff'));
    rig.send(at(0x40) + block('\x0f'));
    expected = std::string(64, '\x0f');
    // Bits 0x81 stay set: 0x0F | 0x81 = 0x8F.
    expected[1] = '\x8f';
    EXPECT_EQ(read(rig, 0x40), expected);
}

TEST(OstrelCart, StuckBytesDoNotErase) {
    OstrelOptions options;
    options.stuckBytes = {{0x0041, 0x00}, {0x1FFF, 0x5A}};
    DeviceRig rig(qtest::rigOptions(), ostrel(options));
    std::string expected(64, '\xff');
    expected[1] = '\x00';
    EXPECT_EQ(read(rig, 0x40), expected);  // a chip that never erased there
    rig.send(kSetupType4 + at(0x1FC0) + block('\x0f'));
    // The stuck byte can still lose bits: 0x5A & 0x0F = 0x0A.
    EXPECT_EQ(read(rig, 0x1FC0), std::string(63, '\x0f') + "\x0a");  // programming clears bits
    rig.send(kChipErase);
    EXPECT_EQ(read(rig, 0x40), expected);
    // The erase brings back 0x5A, so the byte returns to its stuck value instead of keeping the
    // programmed 0x0A.
    EXPECT_EQ(read(rig, 0x1FC0), std::string(63, '\xff') + "\x5a");
    rig.send(at(0x1FC0) + block('\x0f') + "s1\0"s);  // a sector erase leaves it as well
    EXPECT_EQ(read(rig, 0x1FC0), std::string(63, '\xff') + "\x5a");
    EXPECT_EQ(read(rig, 0x2000), std::string(64, '\xff'));
}

TEST(OstrelCart, CartFileIsCreatedErasedAndFollowsEveryChange) {
    qtest::TempDir dir;
    OstrelOptions options;
    options.cartFile = dir.file("cart.bin");
    {
        DeviceRig rig(qtest::rigOptions(), ostrel(options));
        // The file is there, full size and erased, before any command is sent.
        EXPECT_EQ(qtest::read_file(options.cartFile), std::string(32768, '\xff'));
        rig.send(kSetupType4 + at(64) + block('\x42'));
        std::string error;
        // Persisting explicitly lets the file be checked while the cart is still in use.
        ASSERT_TRUE(rig.device().persist(error)) << error;
        const std::string saved = qtest::read_file(options.cartFile);
        ASSERT_EQ(saved.size(), 32768U);
        EXPECT_EQ(saved.substr(64, 64), std::string(64, '\x42'));
        EXPECT_EQ(saved.substr(0, 64), std::string(64, '\xff'));
    }
    // The first rig is gone by now, so the data can only come from the file.
    DeviceRig reloaded(qtest::rigOptions(), ostrel(options));
    EXPECT_EQ(read(reloaded, 64), std::string(64, '\x42'));
}

TEST(OstrelCart, CartFileLargerThanTheChipIsRefused) {
    qtest::TempDir dir;
    OstrelOptions options;
    options.cartFile = dir.file("cart.bin");
    // One byte more than the chip's 32768.
    qtest::write_file(options.cartFile, std::string(32769, '\0'));
    std::string error;
    EXPECT_EQ(emu::makeOstrelCart(options, error), nullptr);
    EXPECT_NE(error.find("larger"), std::string::npos) << error;
}

}  // namespace
