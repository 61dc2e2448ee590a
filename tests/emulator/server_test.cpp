// The pty server in process: links, the line rate read from the program's settings, close and
// reopen. (The emulator program itself is run in tests/e2e.)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>

#include "device.h"
#include "device_rig.h"
#include "line_client.h"
#include "server.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;
constexpr double kWait = 30;  // generous: a loaded machine may be slow to schedule the server

emu::ServerOptions serverOptions(const qtest::TempDir& dir, std::vector<int> coms) {
    emu::ServerOptions options;
    options.portDir = dir.portDir();
    options.coms = std::move(coms);
    options.device = qtest::rigOptions();
    return options;
}

bool traceHas(emu::Server& server, int com, const std::string& text) {
    for (const auto& entry : server.trace(com)) {
        std::string line = entry.token;
        for (const auto& arg : entry.args) line += " " + arg;
        if (line == text) return true;
    }
    return false;
}

// Waits on a condition of the server's trace, never on a fixed time.
bool waitForTrace(emu::Server& server, int com, const std::string& text) {
    const auto start = std::chrono::steady_clock::now();
    while (!traceHas(server, com, text)) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(Server, AnswersAtTheRateTheProgramSet) {
    qtest::TempDir dir;
    emu::Server server(serverOptions(dir, {3}));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    qtest::LineClient line;
    ASSERT_TRUE(line.open(dir.portDir() + "/COM3", emu::kBaudLow));
    ASSERT_TRUE(line.send("0C"));
    EXPECT_EQ(line.receive(1, kWait), "\x01");

    // The server reads the rate from the line: at 38,400 the bytes are garbage to the device.
    line.close();
    ASSERT_TRUE(line.open(dir.portDir() + "/COM3", 38400));
    ASSERT_TRUE(line.send("C"));
    EXPECT_TRUE(waitForTrace(server, 3, "badrate 38400 43"));
    EXPECT_EQ(line.receive(1, 0.2), "");
}

TEST(Server, KeepsTheDeviceStateAcrossCloseAndReopen) {
    qtest::TempDir dir;
    emu::Server server(serverOptions(dir, {1}));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    const std::string link = server.linkPath(1);
    {
        qtest::LineClient line;
        ASSERT_TRUE(line.open(link, emu::kBaudLow));
        ASSERT_TRUE(line.send("A40\0>"s));
    }
    ASSERT_TRUE(waitForTrace(server, 1, "close"));
    qtest::LineClient line;
    ASSERT_TRUE(line.open(link, emu::kBaudHigh));
    ASSERT_TRUE(line.send("R"));
    EXPECT_EQ(line.receive(64, kWait), std::string(64, '\xff'));
    ASSERT_TRUE(line.send("0"));
    ASSERT_TRUE(waitForTrace(server, 1, "0"));
    server.withDevice(1, [](emu::Device& device) {
        EXPECT_EQ(device.address(), 0x80U);  // 'A' from the first session, one block on
        EXPECT_EQ(device.baud(), emu::kBaudHigh);
    });
    const auto trace = server.trace(1);
    ASSERT_GE(trace.size(), 2U);
    EXPECT_EQ(trace.front().token, "open");
}

TEST(Server, ReplyToAProgramThatHasGoneIsNotHandedToTheNextOne) {
    qtest::TempDir dir;
    emu::Server server(serverOptions(dir, {1}));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    qtest::LineClient line;
    ASSERT_TRUE(line.open(server.linkPath(1), emu::kBaudLow));
    ASSERT_TRUE(line.send("0"));
    ASSERT_TRUE(waitForTrace(server, 1, "0"));
    // Holding the device keeps the server from answering until the program has closed.
    server.withDevice(1, [&line](emu::Device&) {
        ASSERT_TRUE(line.send("C"));
        line.close();
    });
    ASSERT_TRUE(waitForTrace(server, 1, "C"));
    ASSERT_TRUE(line.open(server.linkPath(1), emu::kBaudLow));
    ASSERT_TRUE(line.send("h"));
    EXPECT_EQ(line.receive(2, 1.0), "\x02");  // the answer to 'h', no stale answer to 'C'
}

TEST(Server, UsbLatencyDeliversInPacketsAndTracesWhen) {
    const struct {
        uint64_t latencyMs;
        size_t packet;
        std::string command;  // its replies: one 'C' answer or 64-byte blocks
        size_t replyBytes;
        std::vector<size_t> packets;  // the last one waits for the timer unless it is full
    } cases[] = {
        {16, 62, "0C", 1, {1}},         {16, 62, "A0\0R"s, 64, {62, 2}},
        {16, 64, "A0\0R"s, 64, {64}},   {200, 62, "A0\0R"s, 64, {62, 2}},
        {200, 512, "A0\0R"s, 64, {64}}, {1, 62, "A0\0R1"s, 128, {62, 62, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.latencyMs) + " ms, " + std::to_string(c.packet) + " bytes");
        qtest::TempDir dir;
        emu::ServerOptions options = serverOptions(dir, {1});
        options.usbLatencyUs = c.latencyMs * 1000;
        options.usbPacketBytes = c.packet;
        emu::Server server(options);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        qtest::LineClient line;
        ASSERT_TRUE(line.open(server.linkPath(1), emu::kBaudLow));
        ASSERT_TRUE(line.send(c.command));
        EXPECT_EQ(line.receive(c.replyBytes, kWait).size(), c.replyBytes);

        // The command that was answered, and the deliveries after it (each traced once its
        // bytes are on the line).
        uint64_t commandUs = 0;
        std::vector<size_t> sizes;
        std::vector<uint64_t> delays;
        const auto start = std::chrono::steady_clock::now();
        while (std::accumulate(sizes.begin(), sizes.end(), size_t{0}) < c.replyBytes &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
            sizes.clear();
            delays.clear();
            for (const auto& entry : server.trace(1)) {
                if (entry.token == "C" || entry.token == "R") commandUs = entry.timeUs;
                if (entry.token != "delivered") continue;
                sizes.push_back(std::stoul(entry.args.at(0)));
                delays.push_back(entry.timeUs - commandUs);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(sizes, c.packets);
        const uint64_t latencyUs = c.latencyMs * 1000;
        for (size_t i = 0; i < sizes.size(); ++i) {
            if (sizes[i] == c.packet) {
                // Full: it goes at once, well before the timer (200 ms) could have sent it.
                if (c.latencyMs >= 200) {
                    EXPECT_LT(delays[i], latencyUs / 2) << i;
                }
            } else {
                // Short: never before its time; the upper bound only catches a lost timer.
                EXPECT_GE(delays[i], latencyUs) << i;
                EXPECT_LT(delays[i], latencyUs + 5000000) << i;
            }
        }
    }
}

// A client that keeps one request beyond the block it receives in flight: 'R' and a '1' at once,
// then a '1' for block i + 2 as block i is complete, and '0' at the end. The blocks it received;
// it waits kWait for each of the first expected, a short time for any further one.
size_t readWithOneAhead(qtest::LineClient& line, size_t blocks, size_t expected) {
    if (!line.send("A0\0R1"s)) return 0;
    size_t bytes = 0;
    size_t asked = 2;
    while (bytes < blocks * 64) {
        const std::string more = line.receive(64 - bytes % 64, bytes / 64 < expected ? kWait : 0.5);
        if (more.empty()) break;
        bytes += more.size();
        for (; asked < blocks && asked < bytes / 64 + 2; ++asked) {
            if (!line.send("1")) return bytes / 64;
        }
    }
    line.send("0");
    return bytes / 64;
}

size_t countTrace(emu::Server& server, int com, const std::string& token) {
    const auto trace = server.trace(com);
    return static_cast<size_t>(
        std::count_if(trace.begin(), trace.end(), [&](const auto& e) { return e.token == token; }));
}

TEST(Server, RequestsAheadAreQueuedUnlessTheReceiveQueueIsFull) {
    constexpr size_t kBlocks = 16;
    const struct {
        uint32_t rxQueue;
        size_t blocks;  // that come
        size_t dropped;
    } cases[] = {{emu::kRxQueueAll, kBlocks, 0}, {1, kBlocks, 0}, {0, kBlocks - 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rxQueue);
        qtest::TempDir dir;
        emu::ServerOptions options = serverOptions(dir, {1});
        options.device.rxQueue = c.rxQueue;
        emu::Server server(options);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        qtest::LineClient line;
        ASSERT_TRUE(line.open(server.linkPath(1), emu::kBaudLow));
        EXPECT_EQ(readWithOneAhead(line, kBlocks, c.blocks), c.blocks);
        ASSERT_TRUE(waitForTrace(server, 1, "0"));
        EXPECT_EQ(countTrace(server, 1, "dropped"), c.dropped);
        EXPECT_EQ(countTrace(server, 1, "1"), kBlocks - 1 - c.dropped);
    }
}

// With a request ahead the device sends without pause, so the adapter's packets fill: only the
// stream's last one waits for the latency timer.
TEST(Server, UsbPacketsStayFullWithARequestAhead) {
    constexpr size_t kBlocks = 32;  // 2048 bytes: 33 full packets of 62 and 2 bytes
    for (const uint32_t rxQueue : {emu::kRxQueueAll, 1U}) {
        SCOPED_TRACE(rxQueue);
        qtest::TempDir dir;
        emu::ServerOptions options = serverOptions(dir, {1});
        options.device.rxQueue = rxQueue;
        options.usbLatencyUs = 200000;
        emu::Server server(options);
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        qtest::LineClient line;
        ASSERT_TRUE(line.open(server.linkPath(1), emu::kBaudLow));
        EXPECT_EQ(readWithOneAhead(line, kBlocks, kBlocks), kBlocks);
        ASSERT_TRUE(waitForTrace(server, 1, "delivered 2"));
        std::vector<size_t> sizes;
        for (const auto& entry : server.trace(1)) {
            if (entry.token == "delivered") sizes.push_back(std::stoul(entry.args.at(0)));
        }
        std::vector<size_t> expected(33, 62);
        expected.push_back(2);
        EXPECT_EQ(sizes, expected);
    }
}

TEST(Server, StopRemovesTheLinks) {
    qtest::TempDir dir;
    {
        emu::Server server(serverOptions(dir, {2, 30}));
        std::string error;
        ASSERT_TRUE(server.start(error)) << error;
        EXPECT_TRUE(qtest::file_exists(dir.portDir() + "/COM2"));
        EXPECT_TRUE(qtest::file_exists(dir.portDir() + "/COM30"));
    }
    EXPECT_FALSE(qtest::file_exists(dir.portDir() + "/COM2"));
    EXPECT_FALSE(qtest::file_exists(dir.portDir() + "/COM30"));
}

TEST(Server, RefusesBadPorts) {
    qtest::TempDir dir;
    for (const std::vector<int>& coms : {std::vector<int>{}, {0}, {31}, {4, 4}}) {
        emu::Server server(serverOptions(dir, coms));
        std::string error;
        EXPECT_FALSE(server.start(error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(qtest::file_exists(dir.portDir() + "/COM4"));
}

}  // namespace
