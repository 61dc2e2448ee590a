// The command interpreter through its pure API: framings, replies, read streams, rates,
// power and the LED board.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "carts.h"
#include "device.h"
#include "device_rig.h"

namespace {

using namespace std::string_literals;
using emu::BaudSearch;
using emu::kBaudHigh;
using emu::kBaudLow;
using qtest::DeviceRig;
using qtest::FakeCart;

// ---- Framings: bytes in, the commands the device understood ----

struct FramingCase {
    // Becomes the last part of the generated test name, so GoogleTest needs it unique in the table
    // and made of letters, digits and underscores only.
    const char* name;
    // Must be built from an s literal when it holds a zero byte: a plain C string would end at the
    // first one, and numbers on this protocol end with zero.
    std::string bytes;
    // One string per trace entry, token and arguments joined by spaces as traceTexts() builds
    // them. The whole vector is compared, so order and count matter too.
    std::vector<std::string> trace;
};

// The trailing zero is part of the value and ends the number after '#'. Only the command right
// after it is taken as an LED command. Keep this above the tables: objects in one source file are
// initialised in order, and the tables copy it.
const std::string kGuard = "#51564c42\0"s;
// Parentheses, not braces: braces would make a two-character string. 0x5a is also 'Z', which alone
// is noise, so the block case shows that the 64 data bytes are not read as commands.
const std::string kBlock(64, '\x5a');

// Zeros before a digit are written \000, because an octal escape takes up to three digits:
// "\0002aaa" is a zero byte and then "2aaa", while "\02aaa" would start with the single byte 2.
// Before 'a' to 'f' a short \0 is enough. Noise entries list the rejected bytes in hex, so "noise
// 413132" is 'A', '1', '2'.
const FramingCase kFramings[] = {
    {"letters",
     "01Ch V5!]/.=?GRi>"s,  // 'R' opens a stream that 'i' ends
     {"0", "1", "C", "h", "noise 20", "V", "5", "!", "]", "/", ".", "=", "?", "G", "R", "i", ">"}},
    {"stream_letters", "r0m0e0"s, {"r", "0", "m", "0", "e", "0"}},
    {"number_zero", "A0\0"s, {"A 0"}},
    {"number_largest", "Affffffff\0"s, {"A ffffffff"}},
    {"number_commands", "S2\0k1\0s7\0"s, {"S 2", "k 1", "s 7"}},
    {"pin", "PA"s, {"P A"}},
    {"program_setup_type4",
     "E5555\0aa\0002aaa\00055\0005555\0a0\0"s,
     {"E", "Ex 5555", "Ex aa", "Ex 2aaa", "Ex 55", "Ex 5555", "Ex a0"}},
    {"program_setup_ends_early", "EA0\0"s, {"E", "A 0"}},
    {"program_setup_after_six_values",
     "E1\0002\0003\0004\0005\0006\0007"s,
     {"E", "Ex 1", "Ex 2", "Ex 3", "Ex 4", "Ex 5", "Ex 6", "noise 37"}},
    {"gb_write", "F5555\0aa\0"s, {"F 5555 aa"}},
    {"gb_write_reset", "F0\0f0\0"s, {"F 0 f0"}},
    {"gba_write", "n555\0naa\0"s, {"n 555 aa"}},
    {"gba_write_second_step_needs_n",
     "n555\0aa\0"s,
     {"noise 6e35353500", "noise 61", "noise 61", "noise 00"}},
    {"bank", "B2000\0B3\0"s, {"B 2000 3"}},
    {"lastSaveBankdecimal", "B2100\0B255\0"s, {"B 2100 255"}},
    {"block", "T"s + kBlock, {"T 0 " + qtest::repeat("5a", 64)}},
    {"save_write", "A10\0o\x7f"s, {"A 10", "o 10 7f"}},
    {"led_mask", "0"s + kGuard + "L3fff\0"s, {"0", "# 51564c42", "L 3fff"}},
    {"led_blink", kGuard + "B\x0f"s, {"# 51564c42", "LB 15"}},
    {"led_blink_28", kGuard + "B\x1c"s, {"# 51564c42", "LB 28"}},
    {"led_blink_without_position", kGuard + "B0"s, {"# 51564c42", "LB", "0"}},
    {"led_idle_on_off_erase",
     kGuard + "I" + kGuard + "O" + kGuard + "E"s,
     {"# 51564c42", "LI", "# 51564c42", "LO", "# 51564c42", "LE"}},
    {"led_context_lasts_one_command",
     kGuard + "L1\0L2\0"s,
     {"# 51564c42", "L 1", "noise 4c", "noise 32", "noise 00"}},
    {"wrong_guard_is_no_led_context", "#1234\0B2000\0B1\0"s, {"# 1234", "B 2000 1"}},
    {"led_e_is_not_program_setup",
     kGuard + "E5555\0"s,
     {"# 51564c42", "LE", "5", "5", "5", "5", "noise 00"}},
    {"text_commands",
     "GM0OC0xFF\0HC0xF0\0LD0x90\0HD0x90\0M1"s,
     {"G", "text M0", "text OC0xFF", "text HC0xF0", "text LD0x90", "text HD0x90", "text M1"}},
    {"text_commands_code_2",
     "LD0x40\0LE0x04\0HD0x40\0HE0x04\0"s,
     {"text LD0x40", "text LE0x04", "text HD0x40", "text HE0x04"}},
    {"read_stream", "A0\0R1110"s, {"A 0", "R", "1", "1", "1", "0"}},
    {"unknown_letter", "Z"s, {"noise 5a"}},
    {"abandoned_number", "A12Z"s, {"noise 413132", "noise 5a"}},
    {"upper_case_hex_is_not_a_number", "AFF\0"s, {"noise 41", "noise 46", "noise 46", "noise 00"}},
};

class Framing : public ::testing::TestWithParam<FramingCase> {};

// The whole input goes in with one receive call on a fresh rig, so no state carries over from
// another row.
TEST_P(Framing, TracesWhatTheDeviceUnderstood) {
    DeviceRig rig;
    rig.send(GetParam().bytes);
    EXPECT_EQ(rig.traceTexts(), GetParam().trace);
}

// Each byte is its own receive call, 1 ms after the last, so a half-received command has to
// survive between calls. The block row takes 65 calls. The expected trace is the same, so noise
// must also be grouped alike however the bytes are split.
TEST_P(Framing, SameTraceWhenBytesArriveOneByOne) {
    DeviceRig rig;
    for (const char c : GetParam().bytes) rig.send(std::string(1, c));
    EXPECT_EQ(rig.traceTexts(), GetParam().trace);
}

// Runs both Framing tests for every row. Without the name function the tests would be numbered,
// and a failure would not say which row it came from.
INSTANTIATE_TEST_SUITE_P(Device, Framing, ::testing::ValuesIn(kFramings),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Replies ----

struct ReplyCase {
    const char* name;
    std::string bytes;
    // All replies of the one call joined together. An empty string means silence, which differs
    // from "\x00"s, a reply of one zero byte.
    std::string reply;
};

// Identity answers are raw bytes such as \x01, while acknowledgements are the character '1'.
// Program setup sends one for each value, so six values give "111111", and two values cut short by
// 'G' give "11". The two-step writes send a single '1' after the second number.
const ReplyCase kReplies[] = {
    {"mode_of_ostrel_cart", "0C"s, "\x01"s},
    {"pcb", "h"s, "\x02"s},
    {"firmware", "V"s, "\x1f"s},
    {"power_answer", "]"s, "\x00"s},
    {"program_setup_acks_each_value", "E5555\0aa\0002aaa\00055\0005555\0a0\0"s, "111111"s},
    {"program_setup_acks_partial", "E7aaa\0a9\0G"s, "11"s},
    {"gb_write_acks", "F5555\0aa\0"s, "1"s},
    {"gba_write_acks", "n0\0n1\0"s, "1"s},
    {"block_acks", "T"s + std::string(64, '\xff'), "1"s},
    {"save_write_acks", "o\x01"s, "1"s},
    {"lastSaveBankhas_no_reply", "B2000\0B1\0"s, ""s},
    {"silent_letters", "05/.=?G!PA>"s, ""s},
    {"number_commands_are_silent", "A0\0S2\0k0\0s1\0"s, ""s},
    {"led_board_is_silent", kGuard + "L0\0"s + kGuard + "B\x01"s, ""s},
    {"noise_is_silent", "xyz\0"s, ""s},
};

class Replies : public ::testing::TestWithParam<ReplyCase> {};

// One call carries the whole input, so the rows with an empty reply also prove that no byte on the
// way was answered.
TEST_P(Replies, AnswerWhatCallersRelyOn) {
    DeviceRig rig;
    EXPECT_EQ(rig.send(GetParam().bytes), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(Device, Replies, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// Each option is set to a value that its reply must show. Plain literals do here because none of
// the expected bytes is zero; a zero would need the s suffix.
TEST(DeviceReplies, OptionsSetTheIdentity) {
    emu::DeviceOptions options;
    options.pcbCode = 90;
    options.firmware = 8;
    options.mode = 2;
    options.powerAnswer = 7;
    DeviceRig rig(options);
    EXPECT_EQ(rig.send("C"), "\x02");
    EXPECT_EQ(rig.send("h"), "Z");  // 90
    EXPECT_EQ(rig.send("V"), "\x08");
    EXPECT_EQ(rig.send("]"), "\x07");
}

// The six numbers are taken in pairs of address and data, giving three writes. A new 'E' replaces
// the stored sequence instead of adding to it.
TEST(DeviceReplies, ProgramSetupSetsTheSequenceAppliedToEachByte) {
    DeviceRig rig;
    rig.send("E5555\0aa\0002aaa\00055\0005555\0a0\0"s);
    const std::vector<std::pair<uint16_t, uint8_t>> expected = {
        {0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA0}};
    EXPECT_EQ(rig.device().programSequence(), expected);
    rig.send("E"s + "G");  // flash type above 5: no values, no sequence
    EXPECT_TRUE(rig.device().programSequence().empty());
}

// ---- Read streams and the device address, through a cartridge that records its calls ----

TEST(DeviceStreams, GameBoyBlocksFollowEachOtherUntilZero) {
    auto fake = std::make_unique<FakeCart>();
    // Taken before the move. The rig's device then owns the cartridge, but the object stays where
    // it is on the heap, so the reference holds as long as the rig lives.
    FakeCart& cart = *fake;
    DeviceRig rig(qtest::rigOptions(), std::move(fake));
    // 'R' sends the first block at once, without waiting for a '1'. It covers 0x100 to 0x13F,
    // hence the low bytes 0x00 and 0x3F at its ends.
    std::string first = rig.send("A100\0R"s);
    ASSERT_EQ(first.size(), 64U);
    EXPECT_EQ(static_cast<uint8_t>(first[0]), 0x00);  // fake reads give the address's low byte
    EXPECT_EQ(static_cast<uint8_t>(first[63]), 0x3F);
    const std::string second = rig.send("1");
    ASSERT_EQ(second.size(), 64U);
    EXPECT_EQ(static_cast<uint8_t>(second[0]), 0x40);
    EXPECT_EQ(rig.send("0"), "");
    EXPECT_EQ(rig.send("1"), "");  // no stream open any more: '1' is a plain letter
    // Two blocks of 64 were sent: 0x100 + 2 * 0x40 = 0x180. Neither the '0' nor the '1' after it
    // moves the address.
    EXPECT_EQ(rig.device().address(), 0x180U);
    EXPECT_EQ(cart.gbReads.front(), 0x100);
}

// Requests sent ahead come while the block before is still on the line (640 us at 1,000,000
// baud): a buffered UART keeps them all, a receive queue of K keeps K, a device that reads only
// when idle none; a queue whose limit holds only from a later block keeps them until then.
TEST(DeviceStreams, RequestsAheadWaitInTheReceiveQueueOrAreDropped) {
    const struct {
        uint32_t rxQueue;
        // First block for which the rxQueue limit holds. With a queue of 0, a value of 0 drops
        // both requests, 2 drops one and 3 drops none.
        uint32_t fromBlock;
        size_t blocks;  // of "R11"
        // 'R' and the two requests make three possible blocks, so blocks and dropped add up to 3
        // in each row.
        size_t dropped;
    } cases[] = {{emu::kRxQueueAll, 0, 3, 0},
                 {2, 0, 3, 0},
                 {1, 0, 2, 1},
                 {0, 0, 1, 2},
                 {0, 3, 3, 0},
                 {0, 2, 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rxQueue << " from " << c.fromBlock);
        emu::DeviceOptions options = qtest::rigOptions();
        options.rxQueue = c.rxQueue;
        options.rxQueueFromBlock = c.fromBlock;
        DeviceRig rig(options, std::make_unique<FakeCart>());
        // One reply a block: the first goes on the line, and reaches the program, on its own.
        rig.advance(1000);
        // Calls receive directly because send() joins all replies into one string, and the number
        // of replies is what is tested. The clock was moved by hand above for the same reason:
        // only send() does it by itself.
        const auto replies = rig.device().receive(qtest::bytes("A0\0R11"s), kBaudLow, rig.now());
        EXPECT_EQ(replies.size(), c.blocks);
        for (const auto& reply : replies) EXPECT_EQ(reply.bytes.size(), 64U);
        rig.advance(10000);  // the line idle again: a request is read at once
        // The stream is still open even if earlier requests were dropped, so a '1' on an idle line
        // gets its block with a queue of 0 as well.
        EXPECT_EQ(rig.send("1").size(), 64U);
        const auto trace = rig.traceTexts();
        // 0x31 is the character '1'. Three requests were sent in all, two behind 'R' and one
        // later, so those not dropped are traced as "1": with two dropped, one is left.
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "dropped 31"), c.dropped);
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "1"), 3 - c.dropped);
    }
}

TEST(DeviceStreams, GbaRomCountsWordsLowByteFirst) {
    auto fake = std::make_unique<FakeCart>();
    DeviceRig rig(qtest::rigOptions(), std::move(fake));
    // The address counts 16-bit words here. Word 0x20 reads as 0x8020 and goes out as 0x20, then
    // 0x80.
    const std::string block = rig.send("A20\0r"s);
    ASSERT_EQ(block.size(), 64U);
    // fake word at w is 0x8000 | w
    EXPECT_EQ(static_cast<uint8_t>(block[0]), 0x20);
    EXPECT_EQ(static_cast<uint8_t>(block[1]), 0x80);
    // Byte 62 is the low byte of the block's last word: 0x20 + 31 = 0x3F.
    EXPECT_EQ(static_cast<uint8_t>(block[62]), 0x3F);
    const std::string next = rig.send("1");
    EXPECT_EQ(static_cast<uint8_t>(next[0]), 0x40);  // 32 words on
    rig.send("0");
    // Two blocks of 32 words: 0x20 + 0x40 = 0x60. Counting bytes would have given 0xA0.
    EXPECT_EQ(rig.device().address(), 0x60U);
}

TEST(DeviceStreams, SaveAndEepromAndFlashId) {
    auto fake = std::make_unique<FakeCart>();
    FakeCart& cart = *fake;
    DeviceRig rig(qtest::rigOptions(), std::move(fake));
    const std::string save = rig.send("A7\0m"s);
    ASSERT_EQ(save.size(), 64U);
    EXPECT_EQ(static_cast<uint8_t>(save[0]), 0x07 ^ 0x5A);
    rig.send("0");
    // The address now counts EEPROM blocks of 8 bytes, one per reply. The fake puts the block
    // number in the first byte, so the '1' below must bring block 4.
    const std::string eeprom = rig.send("S2\0A3\0e"s);
    ASSERT_EQ(eeprom.size(), 8U);
    EXPECT_EQ(static_cast<uint8_t>(eeprom[0]), 3);  // block number
    const std::string next = rig.send("1");
    ASSERT_EQ(next.size(), 8U);
    EXPECT_EQ(static_cast<uint8_t>(next[0]), 4);
    rig.send("0");
    EXPECT_EQ(cart.eepromKind, 2U);
    EXPECT_EQ(rig.send("i"), "\xbf\xd4"s);
    // 'k' selects the save bank, 'A' the address, and 'o' takes one raw byte, not a hex number.
    rig.send("k1\0A5\0o\x42"s);
    EXPECT_EQ(cart.lastSaveBank, 1U);
    ASSERT_EQ(cart.saveWrites.size(), 1U);
    EXPECT_EQ(cart.saveWrites[0], std::make_pair(5U, uint8_t{0x42}));
}

TEST(DeviceStreams, WritesReachTheCartridgeBuses) {
    auto fake = std::make_unique<FakeCart>();
    FakeCart& cart = *fake;
    DeviceRig rig(qtest::rigOptions(), std::move(fake));
    // The literal is split after the first zero because "\055" would be read as the single
    // character '-'.
    rig.send("F2aaa\0"s + "55\0n5555\0n90\0B4000\0B12\0GM0OC0xFF\0"s);
    ASSERT_EQ(cart.gbWrites.size(), 1U);
    EXPECT_EQ(cart.gbWrites[0], std::make_pair(uint16_t{0x2AAA}, uint8_t{0x55}));
    ASSERT_EQ(cart.gbaWrites.size(), 1U);
    EXPECT_EQ(cart.gbaWrites[0], std::make_pair(0x5555U, uint16_t{0x90}));
    ASSERT_EQ(cart.banks.size(), 1U);
    // The bank number is decimal, so "12" arrives as 12 and not 0x12, while the address before it
    // is hex.
    EXPECT_EQ(cart.banks[0], std::make_pair(uint16_t{0x4000}, uint8_t{12}));
    // 'G' reaches the cartridge as text too, although the trace shows it as a plain letter.
    EXPECT_EQ(cart.texts, (std::vector<std::string>{"G", "M0", "OC0xFF"}));
}

TEST(DeviceStreams, BlockProgramsEachByteThroughTheSequenceAndMovesOn) {
    auto fake = std::make_unique<FakeCart>();
    FakeCart& cart = *fake;
    DeviceRig rig(qtest::rigOptions(), std::move(fake));
    rig.send("E5555\0aa\0002aaa\00055\0005555\0a0\0A40\0"s);
    std::string block(64, '\0');
    // Every byte differs, so a swapped or repeated byte would show in the recorded writes.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i);
    EXPECT_EQ(rig.send("T" + block), "1");
    // Each byte costs three sequence writes and one data write, 256 in all. The last one, index
    // 255, is byte 63 at 0x40 + 63 = 0x7F.
    ASSERT_EQ(cart.gbWrites.size(), 64U * 4);
    EXPECT_EQ(cart.gbWrites[0], std::make_pair(uint16_t{0x5555}, uint8_t{0xAA}));
    EXPECT_EQ(cart.gbWrites[1], std::make_pair(uint16_t{0x2AAA}, uint8_t{0x55}));
    EXPECT_EQ(cart.gbWrites[2], std::make_pair(uint16_t{0x5555}, uint8_t{0xA0}));
    EXPECT_EQ(cart.gbWrites[3], std::make_pair(uint16_t{0x40}, uint8_t{0}));
    EXPECT_EQ(cart.gbWrites[255], std::make_pair(uint16_t{0x7F}, uint8_t{63}));
    EXPECT_EQ(rig.device().address(), 0x80U);
}

TEST(DeviceStreams, ProgramTimeDelaysTheAcknowledgement) {
    emu::DeviceOptions options;
    options.programUsPerByte = 20;
    DeviceRig rig(options);
    // Uses receive directly, since send() throws away notBeforeUs. The time is passed in, so the
    // test does no real waiting.
    const auto replies =
        rig.device().receive(qtest::bytes("T" + std::string(64, '\0')), kBaudLow, 1000);
    ASSERT_EQ(replies.size(), 1U);
    // 64 bytes at 20 us each make 1280 us, so the block is acknowledged at 2280. The 'C' arriving
    // at 1500 falls inside that time and gets the same earliest moment.
    EXPECT_EQ(replies[0].notBeforeUs, 1000U + 64 * 20);
    // The device is busy meanwhile: a command that arrives earlier is answered after it.
    const auto later = rig.device().receive(qtest::bytes("C"), kBaudLow, 1500);
    ASSERT_EQ(later.size(), 1U);
    EXPECT_EQ(later[0].notBeforeUs, 1000U + 64 * 20);
}

// ---- Line rates ----

struct RateStep {
    uint32_t baud;
    // True if 'C' brings its one-byte reply at this rate, false if it brings nothing.
    bool answered;
};

struct RateCase {
    const char* name;
    BaudSearch search;
    // When set, the rate of incoming bytes is not checked, neither before nor after '>'.
    bool anyBaud;
    std::vector<RateStep> before;  // 'C' at each rate before '>'
    std::vector<RateStep> after;   // 'C' at each rate after '>' (sent at 1,000,000 or 1,700,000)
};

const RateCase kRates[] = {
    {"both",
     BaudSearch::Both,
     false,
     {{kBaudLow, true}, {kBaudHigh, true}, {38400, false}},
     {{kBaudLow, false}, {kBaudHigh, true}}},
    {"low",
     BaudSearch::Low,
     false,
     {{kBaudLow, true}, {kBaudHigh, false}, {115200, false}},
     {{kBaudLow, false}, {kBaudHigh, true}}},
    {"high",
     BaudSearch::High,
     false,
     {{kBaudLow, false}, {kBaudHigh, true}},
     {{kBaudLow, false}, {kBaudHigh, true}}},
    {"any",
     BaudSearch::Both,
     true,
     {{38400, true}, {kBaudLow, true}},
     {{38400, true}, {kBaudLow, true}}},
};

class Rates : public ::testing::TestWithParam<RateCase> {};

TEST_P(Rates, BytesAtAnotherRateAreNoise) {
    emu::DeviceOptions options;
    options.baudSearch = GetParam().search;
    options.anyBaud = GetParam().anyBaud;
    DeviceRig rig(options);
    for (const auto& step : GetParam().before) {
        EXPECT_EQ(rig.send("C", step.baud).size(), step.answered ? 1U : 0U) << step.baud;
    }
    // '>' has to arrive at a rate the device hears, or it would be noise and the switch would not
    // happen. A High search is deaf to the low rate.
    const uint32_t switchRate = GetParam().search == BaudSearch::High ? kBaudHigh : kBaudLow;
    rig.send(">", GetParam().anyBaud ? 38400 : switchRate);
    // Holds in every row, even where '>' came in at 38400.
    EXPECT_EQ(rig.device().baud(), kBaudHigh);
    for (const auto& step : GetParam().after) {
        EXPECT_EQ(rig.send("C", step.baud).size(), step.answered ? 1U : 0U) << step.baud;
    }
}

INSTANTIATE_TEST_SUITE_P(Device, Rates, ::testing::ValuesIn(kRates),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes at a wrong rate drop the pending "A12", so the "3" and zero that follow are noise. Were
// the number resumed, the address would become 0x123 instead of staying 0.
TEST(DeviceRates, GarbageAbandonsAHalfReceivedCommand) {
    DeviceRig rig;
    rig.send("A12", kBaudLow);
    rig.send("zz", 9600);
    rig.send("3\0"s, kBaudLow);
    EXPECT_EQ(rig.traceTexts(), (std::vector<std::string>{"noise 413132", "badrate 9600 7a7a",
                                                          "noise 33", "noise 00"}));
    EXPECT_EQ(rig.device().address(), 0U);
}

// ---- Power and LEDs ----

TEST(DevicePower, UnpoweredCartReadsZeroAndTakesNoWrites) {
    emu::DeviceOptions options;
    options.pcbCode = 5;
    options.powerAnswer = 0;
    auto fake = std::make_unique<FakeCart>();
    FakeCart& cart = *fake;
    DeviceRig rig(options, std::move(fake));
    EXPECT_FALSE(rig.device().powered());
    // The fake would answer 0x00 to 0x3F here, so 64 zeros show that the block did not come from
    // the cartridge.
    EXPECT_EQ(rig.send("A0\0R"s), std::string(64, '\0'));
    rig.send("0");
    EXPECT_EQ(rig.send("F5555\0aa\0"s), "1");  // the device still acknowledges
    EXPECT_TRUE(cart.gbWrites.empty());
    rig.send("/");
    EXPECT_TRUE(rig.device().powered());
    // Exactly one entry: the cartridge is told of the switch, and was not told of the unpowered
    // start.
    EXPECT_EQ(cart.powerChanges, (std::vector<bool>{true}));
    EXPECT_EQ(static_cast<uint8_t>(rig.send("A41\0R"s)[0]), 0x41);
    // The '0' closes the read stream first, then '.' cuts the power.
    rig.send("0.");
    EXPECT_FALSE(rig.device().powered());
    EXPECT_EQ(cart.powerChanges, (std::vector<bool>{true, false}));
}

struct PowerCase {
    uint8_t pcb;
    // Goes into powerAnswer. For code 5 it also decides the starting state: 0 starts unpowered, 1
    // powered.
    uint8_t answer;
    bool poweredAtStart;
    // Whether '.' takes effect. If not, the power stays as it was at the start.
    bool switches;
};

class PowerByPcb : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PowerByPcb, OnlyCodes5To89SwitchPower) {
    emu::DeviceOptions options;
    options.pcbCode = GetParam().pcb;
    options.powerAnswer = GetParam().answer;
    DeviceRig rig(options);
    EXPECT_EQ(rig.device().powered(), GetParam().poweredAtStart);
    rig.send(".");
    EXPECT_EQ(rig.device().powered(), GetParam().switches ? false : GetParam().poweredAtStart);
    rig.send("/");
    // True in every row: the device was either switched on by '/' or could not be switched off.
    EXPECT_TRUE(rig.device().powered());
}

// Codes 4 and 5, and 89 and 90, pin both ends of the switching range.
INSTANTIATE_TEST_SUITE_P(
    Device, PowerByPcb,
    ::testing::Values(PowerCase{4, 0, true, false}, PowerCase{5, 0, false, true},
                      PowerCase{5, 1, true, true}, PowerCase{89, 0, false, true},
                      PowerCase{90, 0, true, false}, PowerCase{101, 0, true, false}));

TEST(DeviceLeds, StatusLedsAndBoardState) {
    DeviceRig rig;
    rig.send("=?!");
    EXPECT_TRUE(rig.device().doneLed());
    EXPECT_TRUE(rig.device().errorLed());
    EXPECT_TRUE(rig.device().boardAwake());
    // Each LED command needs its own guard, as the context lasts for one command. The mask is hex
    // text ended by a zero, the blink position one raw byte. Keep "B\x0f" apart from the "0" after
    // it, or the hex escape would take in that digit.
    rig.send("0" + kGuard + "L4001\0"s + "0" + kGuard + "B\x0f"s + "0" + kGuard + "I");
    EXPECT_EQ(rig.device().ledMask(), 0x4001U);
    EXPECT_EQ(rig.device().blinkPosition(), 15);
    EXPECT_TRUE(rig.device().ledIdle());
    rig.send("0" + kGuard + "O" + "0" + kGuard + "E");
    EXPECT_FALSE(rig.device().ledIdle());
    EXPECT_EQ(rig.device().eraseAnimations(), 1U);
}

TEST(DeviceTrace, LinesRoundTrip) {
    const emu::TraceEntry entry{1234, "F", {"5555", "aa"}};
    EXPECT_EQ(emu::formatTraceLine(entry, 3), "1234 COM3 F 5555 aa");
    // Port 0 stands for no port and leaves the COM field out.
    EXPECT_EQ(emu::formatTraceLine(entry, 0), "1234 F 5555 aa");
    emu::TraceEntry parsed;
    int port = 0;
    ASSERT_TRUE(emu::parseTraceLine("1234 COM3 F 5555 aa", parsed, port));
    EXPECT_EQ(port, 3);
    EXPECT_EQ(parsed.timeUs, 1234U);
    EXPECT_EQ(parsed.token, "F");
    EXPECT_EQ(parsed.args, entry.args);
    EXPECT_FALSE(emu::parseTraceLine("COM3 F", parsed, port));
    // Twenty nines exceed the largest 64-bit value, about 1.8e19, so the line is refused rather
    // than the time wrapped.
    EXPECT_FALSE(emu::parseTraceLine("99999999999999999999 C", parsed, port));
    ASSERT_TRUE(emu::parseTraceLine("5 COMx C", parsed, port));  // not a port: the token
    EXPECT_EQ(port, 0);
    EXPECT_EQ(parsed.token, "COMx");
}

}  // namespace
