// The framings as the emulated device parses them: what it understood, in order, and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "rs232.h"
#include "server.h"
#include "setup.h"
#include "temp_dir.h"

namespace {

// Drives the link functions against an emulated device and compares the device's own trace with
// the exact list of commands that should have reached it. A test calls start() first, which brings
// up the server, opens the port and sets the link globals. It then sends its commands and passes
// the number of entries it expects to understood(), which polls the trace. The destructor closes
// the port before it stops the server.
class Device : public ::testing::Test {
 protected:
  qtest::TempDir folder;
  // Members are initialised in declaration order, so this has to stay below folder.
  const std::string dir = folder.path();
  std::unique_ptr<emu::Server> server;

  void start(uint8_t pcbCode = 5) {
    emu::ServerOptions options;
    options.portDir = dir;
    options.coms = {1};
    options.device.pcbCode = pcbCode;
    options.device.firmware = 42;
    server = std::make_unique<emu::Server>(options);
    std::string error;
    ASSERT_TRUE(server->start(error)) << error;
    setenv("QUORVEL_PORT_DIR", dir.c_str(), 1);
    ASSERT_EQ(RS232_OpenComport(0, 1000000, "8N1"), 0);
    cport_nr = 0;
    quorvelPcbVersion = pcbCode;
  }
  ~Device() override {
    RS232_CloseComport(0);
    // Still null when a test ends without having reached make_unique in start().
    if (server) {
      server->stop();
    }
    unsetenv("QUORVEL_PORT_DIR");
  }

  // What the device understood, as "<token> <arg>...", without the server's own events;
  // waits (generously) until the expected number of entries is there.
  std::vector<std::string> understood(size_t expected) {
    std::vector<std::string> lines;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      // Each pass rebuilds the list from the whole trace, so without this clear the entries would
      // pile up twice.
      lines.clear();
      for (const emu::TraceEntry& e : server->trace(1)) {
        if (e.token == "open" || e.token == "close") {
          continue;
        }
        std::string line = e.token;
        for (const std::string& arg : e.args) {
          line += " " + arg;
        }
        lines.push_back(line);
      }
      // Entries beyond the expected number are returned too, so the exact comparison in the test
      // fails on a surplus command.
      if (lines.size() >= expected) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
    return lines;
  }
};

TEST_F(Device, NumberAndLetterFramingsAreUnderstoodExactly) {
  start();
  set_number(0, 'A');
  // Leaves no entry: six calls in this test, five entries in the trace.
  set_mode(0);
  set_number(0xFFFFFFFFu, 'A');
  set_number(0x3FFF, 'A');
  set_mode('G');
  // A sentinel answered by the device: everything before it has been parsed.
  EXPECT_EQ(request_value('V'), 42);
  EXPECT_EQ(understood(5), (std::vector<std::string>{"A 0", "A ffffffff", "A 3fff", "G", "V"}));
}

TEST_F(Device, HexValuesAfterEAreAcknowledged) {
  start();
  set_mode('E');
  EXPECT_EQ(send_hex_wait_ack(0x5555), 1);
  const uint32_t wide = 0x1AAAA;
  // The cast keeps the low 16 bits, so 0x1AAAA goes out as aaaa.
  EXPECT_EQ(send_hex_wait_ack(static_cast<uint16_t>(wide)), 1);
  EXPECT_EQ(understood(3), (std::vector<std::string>{"E", "Ex 5555", "Ex aaaa"}));
}

TEST_F(Device, OneByteAnswers) {
  start(101);
  EXPECT_EQ(request_value('C'), 1);
  EXPECT_EQ(request_value('h'), 101);
  EXPECT_EQ(request_value('V'), 42);
  // Asks with the same letter as the first request, hence the second C at the end of the trace.
  EXPECT_EQ(read_cartridge_mode(), 1);
  EXPECT_EQ(understood(4), (std::vector<std::string>{"C", "h", "V", "C"}));
}

TEST_F(Device, ReadStreamOfTwoBlocks) {
  start(90);
  set_number(0x40, 'A');
  set_mode('R');
  EXPECT_EQ(com_read_bytes(nullptr, 64), 64);
  com_read_cont();
  EXPECT_EQ(com_read_bytes(nullptr, 64), 64);
  com_read_stop();
  EXPECT_EQ(request_value('V'), 42);
  EXPECT_EQ(understood(5), (std::vector<std::string>{"A 40", "R", "1", "0", "V"}));
}

TEST_F(Device, DataBlockIsProgrammedAndAcknowledged) {
  start();
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  fwrite("\x01\x02\x03", 1, 3, file);
  rewind(file);
  set_number(0, 'A');
  com_write_bytes_from_file('T', file, 64);
  EXPECT_EQ(com_wait_for_ack(), 1);
  fclose(file);
  // Three bytes come from the file and the other 61 of the block are sent as FF, which makes 122
  // hex digits f.
  const std::string data = "010203" + std::string(122, 'f');
  EXPECT_EQ(understood(2), (std::vector<std::string>{"A 0", "T 0 " + data}));
}

}  // namespace
