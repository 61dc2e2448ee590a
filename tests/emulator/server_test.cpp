// The pty server: links, the line rate read from the program's settings, close and reopen,
// and the emulator program itself.
#include <gtest/gtest.h>

#include <chrono>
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

TEST(EmulatorProgram, ServesEveryComAndTracesToTheFile) {
    qtest::TempDir dir;
    qtest::Emulator emulator(dir.portDir(), {2, 4}, {"--pcb", "101", "--firmware", "12"});
    ASSERT_TRUE(emulator.ok()) << emulator.error();
    for (const int com : {2, 4}) {
        qtest::LineClient line;
        ASSERT_TRUE(line.open(emulator.link(com), emu::kBaudLow)) << com;
        ASSERT_TRUE(line.send("0ChV"));
        EXPECT_EQ(line.receive(3, kWait), "\x01\x65\x0c"s) << com;
    }
    ASSERT_TRUE(emulator.wait_for_trace([](const auto& trace) {
        return qtest::select(trace, {"V"}).size() == 2;
    }));
    const auto trace = emulator.trace();
    EXPECT_EQ(qtest::texts(qtest::select(trace, {}, 4)),
              (std::vector<std::string>{"0", "C", "h", "V"}));
    emulator.stop();
    EXPECT_EQ(emulator.exitStatus(), 0);
    EXPECT_FALSE(qtest::file_exists(emulator.link(2)));
    EXPECT_FALSE(qtest::file_exists(emulator.link(4)));
}

TEST(EmulatorProgram, CartFileShowsWhatWasWritten) {
    qtest::TempDir dir;
    const std::string cart = dir.file("cart.bin");
    qtest::Emulator emulator(dir.portDir(), {1}, {"--pcb", "2", "--cart", cart});
    ASSERT_TRUE(emulator.ok()) << emulator.error();
    EXPECT_EQ(qtest::read_file(cart), std::string(32768, '\xff'));
    qtest::LineClient line;
    ASSERT_TRUE(line.open(emulator.link(1), emu::kBaudLow));
    ASSERT_TRUE(line.send("E5555\0aa\0002aaa\00055\0005555\0a0\0A0\0T"s + std::string(64, 'q')));
    EXPECT_EQ(line.receive(7, kWait), "1111111");
    // Saved once the block is acknowledged... give the server its turn to finish the write.
    ASSERT_TRUE(line.send("C"));
    EXPECT_EQ(line.receive(1, kWait), "\x01");
    EXPECT_EQ(qtest::read_file(cart).substr(0, 65), std::string(64, 'q') + "\xff");
}

TEST(EmulatorProgram, HelpAndBadOptions) {
    qtest::TempDir dir;
    const auto help = qtest::run_program(QUORVEL_EMULATOR_EXE, {"--help"}, {}, std::nullopt, 60);
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--port-dir", "--com", "--pcb", "--firmware", "--mode", "--baud-search",
                               "--any-baud", "--trace", "--cart", "--realistic", "--gb-rom",
                               "--gba-rom", "--save", "--unplug-at-block", "--stuck-bits",
                               "--corrupt-block"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const std::vector<std::pair<std::string, std::string>> badValues = {
        {"--pcb", "256"},          {"--com", "31"},          {"--flash-id", "1ff:2"},
        {"--flash-id", "bf"},      {"--baud-search", "fast"}, {"--unstable", "some"},
        {"--erase-polls", "-1"},   {"--stuck-bits", "0x8000:1"}, {"--stuck-bits", "10:0"},
        {"--stuck-bits", "10"},    {"--corrupt-block", "x"}};
    for (const auto& [option, value] : badValues) {
        const auto bad = qtest::run_program(QUORVEL_EMULATOR_EXE,
                                            {"--port-dir", dir.portDir(), option, value}, {},
                                            std::nullopt, 60);
        EXPECT_EQ(bad.exitCode, 2) << option << " " << value;
        EXPECT_NE(bad.err.find(option), std::string::npos) << bad.err;
    }
}

TEST(EmulatorProgram, FlashIdOptionSetsWhatIdModeShows) {
    qtest::TempDir dir;
    qtest::Emulator emulator(dir.portDir(), {1}, {"--pcb", "2", "--flash-id", "01:aD"});
    ASSERT_TRUE(emulator.ok()) << emulator.error();
    qtest::LineClient line;
    ASSERT_TRUE(line.open(emulator.link(1), emu::kBaudLow));
    ASSERT_TRUE(line.send("F5555\0aa\0F2aaa\00055\0F5555\00090\0A0\0R"s));
    EXPECT_EQ(line.receive(3 + 64, kWait).substr(0, 5), "111\x01\xad"s);
}

TEST(EmulatorProgram, RunsAProgramAgainstItsPortsAndPassesOnItsExitCode) {
    qtest::TempDir dir;
    const auto run = qtest::run_program(
        QUORVEL_EMULATOR_EXE,
        {"--port-dir", dir.portDir(), "--com", "3", "--", "/bin/sh", "-c",
         "test -L \"$QUORVEL_PORT_DIR/COM3\" && exit 5"},
        {}, std::nullopt, 60);
    EXPECT_EQ(run.exitCode, 5) << run.err;
    EXPECT_EQ(run.out, "");  // no "ready" line in the way of the program's output
    EXPECT_FALSE(qtest::file_exists(dir.portDir() + "/COM3"));
}

TEST(EmulatorProgram, RealisticPacingStillAnswersEverything) {
    qtest::TempDir dir;
    qtest::Emulator emulator(dir.portDir(), {1}, {"--pcb", "2", "--realistic"});
    ASSERT_TRUE(emulator.ok()) << emulator.error();
    qtest::LineClient line;
    ASSERT_TRUE(line.open(emulator.link(1), emu::kBaudLow));
    ASSERT_TRUE(line.send("E5555\0aa\0002aaa\00055\0005555\0a0\0A0\0T"s + std::string(64, '\0') +
                          "A0\0R"s));
    const std::string reply = line.receive(7 + 64, kWait);
    EXPECT_EQ(reply, "1111111" + std::string(64, '\0'));
}

}  // namespace
