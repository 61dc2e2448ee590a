// Fault options: the device fails the way real ones do.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "device.h"
#include "device_rig.h"
#include "line_client.h"
#include "server.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;
using qtest::DeviceRig;

// Switches on one fault of the emulated device at a time and checks what a client on the line then
// sees. Most tests build a rig from options changed by a small lambda, send command strings and
// compare the reply bytes, then look at the device's flags, counters or trace. Counted faults run
// from the start of the rig, so the commands and blocks sent beforehand decide where a fault
// strikes. The last test takes the unplug fault through a server and a real line.
const std::string kSetupType4 = "E5555\0aa\0002aaa\00055\0005555\0a0\0"s;
// Numbers in these strings are hex text ended by a NUL. Before an octal digit the NUL is written
// \000, because \055 would be read as a single character, and the s suffix keeps the string from
// ending at its first NUL.
const std::string kChipErase =
    "F5555\0aa\0F2aaa\00055\0F5555\00080\0F5555\0aa\0F2aaa\00055\0F5555\00010\0"s;

// Takes a plain function pointer, so the lambdas can't capture anything and the fault's number has
// to be written inside them.
emu::DeviceOptions with(void (*set)(emu::DeviceOptions&)) {
    emu::DeviceOptions options = qtest::rigOptions();
    set(options);
    return options;
}

TEST(Faults, UnplugAfterCommandsAnswersThoseThenDrops) {
    DeviceRig rig(with([](emu::DeviceOptions& o) { o.unplugAfterCommands = 2; }));
    // '0' and 'C' use up the two commands, and only 'C' has a reply. 'h' meets the unplugged
    // device and gets no trace entry of its own.
    EXPECT_EQ(rig.send("0Ch"), "\x01");
    EXPECT_TRUE(rig.device().unplugged());
    EXPECT_EQ(rig.send("C"), "");
    EXPECT_EQ(rig.traceTexts(), (std::vector<std::string>{"0", "C", "unplug"}));
}

TEST(Faults, UnplugAtBlockDropsBeforeThatBlockIsWritten) {
    DeviceRig rig(with([](emu::DeviceOptions& o) { o.unplugAtBlock = 2; }));
    // Six of the '1's answer the setup and the seventh answers block 1; 'A' has no reply.
    EXPECT_EQ(rig.send(kSetupType4 + "A0\0T"s + std::string(64, '\0')), "1111111");
    EXPECT_EQ(rig.send("T" + std::string(64, '\0')), "");
    EXPECT_TRUE(rig.device().unplugged());
    // Block 2 counts as received although it was not written, so this count is one block ahead of
    // the address.
    EXPECT_EQ(rig.device().blocksReceived(), 2U);
    EXPECT_EQ(rig.traceTexts().back(), "unplug");
    EXPECT_EQ(rig.device().address(), 64U);  // block 2 never reached the chip
}

TEST(Faults, UnplugDuringEraseDropsAtTheFirstPoll) {
    emu::OstrelOptions cart;
    // More than one poll, so that the erase is still running when the first read comes.
    cart.erasePolls = 3;
    std::string error;
    DeviceRig rig(with([](emu::DeviceOptions& o) { o.unplugDuringErase = true; }),
                  emu::makeOstrelCart(cart, error));
    EXPECT_EQ(rig.send("A0\0R"s).size(), 64U);  // no erase yet: answered
    // The leading '0' closes the read stream. All six writes are still acknowledged, as the fault
    // waits for a read during the erase, not for the erase command.
    EXPECT_EQ(rig.send("0A0\0"s + kChipErase), "111111");
    EXPECT_FALSE(rig.device().unplugged());
    EXPECT_EQ(rig.send("A0\0R"s), "");
    EXPECT_TRUE(rig.device().unplugged());
}

TEST(Faults, StrayBytesComeBeforeEveryAcknowledgementOnly) {
    DeviceRig rig(with([](emu::DeviceOptions& o) { o.strayBytes = 5; }));
    const std::string stray = rig.send("F0\0f0\0"s);
    ASSERT_EQ(stray.size(), 6U);
    EXPECT_EQ(stray.back(), '1');
    // With no '1' among the stray bytes, the real acknowledgement can still be told apart.
    EXPECT_EQ(stray.substr(0, 5).find('1'), std::string::npos);
    // The stray bytes are the same each time, so the first reply serves as the expected one for
    // the other commands.
    EXPECT_EQ(rig.send("n0\0n0\0"s), stray);
    EXPECT_EQ(rig.send("o\x01"s), stray);
    EXPECT_EQ(rig.send("E1\0"s), stray);
    EXPECT_EQ(rig.send("GT"s + std::string(64, '\0')), stray);
    EXPECT_EQ(rig.send("C"), "\x01");  // one-byte answers stay as they are
}

TEST(Faults, MuteAfterCommandsAnswersNothingMore) {
    DeviceRig rig(with([](emu::DeviceOptions& o) { o.muteAfterCommands = 2; }));
    EXPECT_EQ(rig.send("0C"), "\x01");
    EXPECT_EQ(rig.send("C"), "");
    EXPECT_EQ(rig.send("F0\0f0\0"s), "");
    EXPECT_TRUE(rig.device().muted());
    EXPECT_FALSE(rig.device().unplugged());
}

TEST(Faults, CorruptBlockTakesStrayBytesAsItsHeadAndLosesItsTail) {
    DeviceRig rig(with([](emu::DeviceOptions& o) { o.corruptBlock = 2; }));
    std::string data[3];
    for (int b = 0; b < 3; ++b) {
        // The blocks hold the values 0 to 191, none twice, so shifted or swapped data can't pass
        // unnoticed.
        for (int i = 0; i < 64; ++i) data[b].push_back(static_cast<char>(b * 64 + i));
    }
    // Six '1's for the setup and three for the blocks: the corrupt block is acknowledged like the
    // others, and only reading back shows the damage.
    EXPECT_EQ(rig.send(kSetupType4 + "A0\0T"s + data[0] + "T" + data[1] + "T" + data[2]),
              "111111111");
    EXPECT_EQ(rig.send("A0\0R"s), data[0]);
    // Four bytes at the head push the data along, so 64 - 4 = 60 of its bytes fit and the values
    // 124 to 127 are lost.
    EXPECT_EQ(rig.send("1"), "AT\r\n" + data[1].substr(0, 60));
    EXPECT_EQ(rig.send("1"), data[2]);
    const auto trace = rig.traceTexts();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "corrupt"), 1);
}

TEST(Faults, FlakyBlockReadsWrongOnceThenRight) {
    // Block 3 of all streams since the start: the second block of the second stream.
    DeviceRig rig(with([](emu::DeviceOptions& o) { o.flakyBlock = 3; }));
    // This stream is block 1 and '0' closes it. The next stream reads blocks 2 and 3, and the
    // repeat reads 4 and 5, past the fault.
    EXPECT_EQ(rig.send("A0\0R0"s).size(), 64U);
    const std::string first = rig.send("A0\0R1"s);
    const std::string again = rig.send("0A0\0R1"s);
    ASSERT_EQ(first.size(), 128U);
    EXPECT_EQ(first.substr(0, 64), again.substr(0, 64));
    EXPECT_NE(first.substr(64), again.substr(64));
    for (size_t i = 64; i < 128; ++i) {
        EXPECT_EQ(static_cast<uint8_t>(first[i] ^ again[i]), 0x10) << i;  // one data line
    }
    const auto trace = rig.traceTexts();
    // 40 is hex for 64, the address of the block that was read wrong.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "flaky 40"), 1);
}

TEST(Faults, FlakyBlockStrikesEveryKindOfReadStream) {
    // The Game Boy bus (flash cart, ROM banks), the GBA ROM, SRAM and Flash saves, EEPROM.
    for (const char letter : {'R', 'r', 'm', 'e'}) {
        SCOPED_TRACE(letter);
        DeviceRig rig(with([](emu::DeviceOptions& o) { o.flakyBlock = 2; }),
                      std::make_unique<qtest::FakeCart>());
        const std::string stream = "A0\0"s + letter;
        const std::string first = rig.send(stream + "1");
        const std::string again = rig.send("0" + stream + "1");
        // An 'e' stream comes in blocks of 8 bytes, and the fault counts blocks, not bytes, so it
        // strikes the second one here too.
        const size_t block = letter == 'e' ? 8 : 64;
        ASSERT_EQ(first.size(), 2 * block);
        ASSERT_EQ(again.size(), 2 * block);
        EXPECT_EQ(first.substr(0, block), again.substr(0, block));
        for (size_t i = block; i < 2 * block; ++i) {
            EXPECT_EQ(static_cast<uint8_t>(first[i] ^ again[i]), 0x10) << i;
        }
    }
}

TEST(Faults, GarbledRepliesAreNeverAValidAnswer) {
    DeviceRig rig(with([](emu::DeviceOptions& o) { o.garbleReplies = true; }));
    const std::string mode = rig.send("C");
    // The reply keeps its length and only its value is wrong, so counting bytes would not reveal
    // this fault.
    ASSERT_EQ(mode.size(), 1U);
    EXPECT_NE(mode, "\x01");
    EXPECT_NE(mode, "\x02");
    const std::string ack = rig.send("F0\0f0\0"s);
    ASSERT_EQ(ack.size(), 1U);
    EXPECT_NE(ack, "1");
}

TEST(Faults, UnplugHangsUpTheProgramsLineAndRemovesThePort) {
    qtest::TempDir dir;
    emu::ServerOptions options;
    options.portDir = dir.portDir();
    options.coms = {5};
    options.device = qtest::rigOptions();
    options.device.unplugAfterCommands = 2;
    emu::Server server(options);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    qtest::LineClient line;
    ASSERT_TRUE(line.open(server.linkPath(5), emu::kBaudLow));
    ASSERT_TRUE(line.send("0C"));
    // The answer to 'C' shows that both permitted commands are done before 'h' goes out.
    EXPECT_EQ(line.receive(1, 30), "\x01");
    ASSERT_TRUE(line.send("h"));  // the third command meets the unplugged device
    EXPECT_TRUE(line.waitForHangup(30));
    EXPECT_FALSE(line.send("h"));  // writes fail on a hung-up line
    EXPECT_TRUE(server.unplugged(5));
    EXPECT_FALSE(qtest::file_exists(dir.portDir() + "/COM5"));
    qtest::LineClient again;
    EXPECT_FALSE(again.open(dir.portDir() + "/COM5", emu::kBaudLow));
}

}  // namespace
