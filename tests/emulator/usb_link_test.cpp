// The USB adapter model: which packets leave, and when.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usb_link.h"

namespace {

// Feeds timed bytes into the USB adapter model and checks the size and time of each packet it
// sends. A packet leaves when it is full or when the latency time since its first byte has passed,
// whichever is first. Arrivals may return finished packets at once; whatever is still held
// afterwards is collected at the link's deadline. Each table case uses a new link, so nothing
// carries over.
struct Arrival {
    uint64_t atUs;  // the last byte's time
    size_t bytes;
    uint64_t lineUs = 0;  // how long the bytes took on the line before it, evenly
};

// "<bytes>@<time>" for each packet, in order.
std::string describe(const std::vector<emu::UsbPacket>& packets) {
    // A packet of 62 bytes at 62 us and one of 2 bytes at 16063 us give "62@62 2@16063", so one
    // string checks count, sizes and times.
    std::string text;
    for (const auto& packet : packets) {
        if (!text.empty()) text += " ";
        text += std::to_string(packet.bytes.size()) + "@" + std::to_string(packet.atUs);
    }
    return text;
}

TEST(UsbLink, PacketsLeaveFullOrAtTheirTimeWhicheverFirst) {
    const struct {
        const char* name;
        uint64_t latencyUs;
        size_t packet;
        std::vector<Arrival> arrivals;
        std::string expected;  // every packet, the held one last at its time
    } cases[] = {
        {"one byte waits for the timer", 16000, 62, {{100, 1}}, "1@16100"},
        {"a block fills one packet, its tail waits", 16000, 62, {{100, 64}}, "62@100 2@16100"},
        {"a block that fits exactly goes at once", 16000, 64, {{100, 64}}, "64@100"},
        {"a large packet holds the whole block", 1000, 512, {{100, 64}}, "64@1100"},
        {"bytes join the packet the first byte opened",
         16000,
         62,
         {{100, 1}, {5000, 1}, {9000, 60}},
         "62@9000"},
        {"the timer counts from the first byte", 16000, 62, {{100, 1}, {5000, 1}}, "2@16100"},
        {"a packet whose time came goes before later bytes",
         1000,
         62,
         {{100, 1}, {5000, 1}},
         "1@1100 1@6000"},
        {"two blocks at once", 1000, 62, {{0, 128}}, "62@0 62@0 4@1000"},
        {"no timer: short packets go at once", 0, 62, {{10, 3}, {20, 70}}, "3@10 62@20 8@20"},
        {"a packet leaves as its last byte comes off the line",
         16000,
         62,
         {{64, 64, 64}},
         "62@62 2@16063"},
        {"a block's tail goes with the next block's start",
         16000,
         62,
         {{64, 64, 64}, {128, 64, 64}},
         "62@62 62@124 4@16125"},
        {"a timer that runs out mid-line leaves the later bytes",
         10,
         62,
         {{20, 20, 20}},
         "10@11 10@21"},
        {"no timer: the rest goes with the last byte", 0, 62, {{64, 64, 64}}, "62@62 2@64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emu::UsbLink link(c.latencyUs, c.packet);
        std::vector<emu::UsbPacket> packets;
        // Numbers the bytes on across arrivals. No case sends more than 128, so the values never
        // wrap and a lost, repeated or swapped byte shows.
        uint8_t next = 0;
        std::vector<uint8_t> sent;
        for (const auto& arrival : c.arrivals) {
            std::vector<uint8_t> bytes(arrival.bytes);
            for (auto& byte : bytes) byte = next++;
            sent.insert(sent.end(), bytes.begin(), bytes.end());
            // The link takes nanoseconds and the table microseconds. lineUs may not exceed atUs,
            // as the subtraction is unsigned.
            const uint64_t startNs = (arrival.atUs - arrival.lineUs) * 1000;
            // For 20 bytes over 20 us with a 10 us timer, the first byte comes at 1 and its packet
            // is due at 11. The byte arriving at 11 opens the next packet, due at 21, hence "10@11
            // 10@21".
            for (auto& packet : link.arriveOver(startNs, arrival.atUs * 1000, bytes)) {
                packets.push_back(packet);
            }
        }
        if (const auto due = link.deadline()) {
            // One microsecond early nothing may come out, and asking must not disturb the held
            // packet.
            EXPECT_FALSE(link.takeDue(*due - 1).has_value());
            packets.push_back(*link.takeDue(*due));
        }
        // At most one packet is ever held, so after taking it no timer may be left.
        EXPECT_FALSE(link.deadline().has_value());
        EXPECT_EQ(describe(packets), c.expected);
        std::vector<uint8_t> received;
        for (const auto& packet : packets) {
            received.insert(received.end(), packet.bytes.begin(), packet.bytes.end());
        }
        EXPECT_EQ(received, sent);  // every byte once, in order
    }
}

TEST(UsbLink, ClearForgetsTheHeldPacket) {
    emu::UsbLink link(16000, 62);
    EXPECT_TRUE(link.arriveOver(0, 0, {1, 2, 3}).empty());
    link.clear();
    EXPECT_FALSE(link.deadline().has_value());
    EXPECT_EQ(describe(link.arriveOver(100000, 100000, {4})), "");
    // The new byte came at 100000 ns, which is 100 us, so it is due at 100 + 16000. A timer left
    // over from the cleared bytes would give 16000.
    EXPECT_EQ(*link.deadline(), 16100U);
}

}  // namespace
