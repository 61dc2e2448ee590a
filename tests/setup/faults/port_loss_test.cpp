// A lost port: the serial module records it per index, and every wait of the link layer that
// has no end of its own ends the program with a clear message instead of spinning for ever.
// A healthy but silent port ends those waits after the silence limit.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include "rs232.h"
#include "pty_peer.h"
#include "common/cart_image.h"
#include "common/program_stop.h"
#include "setup.h"

namespace {

// The library's failures go to the programs' stop, which these tests hold to its words and exit
// codes.
const bool programStopInstalled = (program_stop_install(), true);

constexpr int INDEX = 4;  // COM5
const std::string lostMessage =
    "\nThe Quorvel RW device was disconnected. Please reconnect it and run the program again.\n";
const std::string stoppedMessage =
    "\nThe Quorvel RW device stopped answering.\nPlease reconnect it and run the program again.\n";

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

int poll_until_data(unsigned char* buffer, int size) {
  for (int attempt = 0; attempt < 200000; attempt++) {
    const int n = RS232_PollComport(INDEX, buffer, size);
    if (n > 0) return n;
  }
  return 0;
}

TEST(PortLoss, IsRecordedForTheIndexWhenTheLineHangsUpAndClearedByTheNextOpen) {
  qtest::PtyPeer line(INDEX + 1);  // the device's side of the line
  ASSERT_EQ(RS232_OpenComport(INDEX, 1000000, "8N1"), 0);
  unsigned char buffer[64];
  // Healthy and silent: a poll finds nothing and nothing is lost.
  EXPECT_EQ(RS232_PollComport(INDEX, buffer, 64), 0);
  EXPECT_EQ(RS232_IsPortLost(INDEX), 0);
  line.send("1");
  EXPECT_EQ(poll_until_data(buffer, 64), 1);
  EXPECT_EQ(RS232_IsPortLost(INDEX), 0);

  line.unplug();
  EXPECT_EQ(RS232_PollComport(INDEX, buffer, 64), 0);  // a failed read is still a read of nothing
  EXPECT_EQ(RS232_IsPortLost(INDEX), 1);
  EXPECT_EQ(RS232_IsPortLost(INDEX + 1), 0);
  EXPECT_EQ(RS232_SendByte(INDEX, '0'), 0);
  EXPECT_EQ(RS232_IsPortLost(INDEX), 1);

  RS232_CloseComport(INDEX);
  line.plug();
  ASSERT_EQ(RS232_OpenComport(INDEX, 1000000, "8N1"), 0);
  EXPECT_EQ(RS232_IsPortLost(INDEX), 0);
  RS232_CloseComport(INDEX);
}

TEST(PortLoss, AFailedWriteRecordsItToo) {
  qtest::PtyPeer line(INDEX + 1);  // the device's side of the line
  ASSERT_EQ(RS232_OpenComport(INDEX, 1000000, "8N1"), 0);
  line.unplug();
  unsigned char block[65] = {'T'};
  EXPECT_EQ(RS232_SendBuf(INDEX, block, sizeof block), -1);
  EXPECT_EQ(RS232_IsPortLost(INDEX), 1);
  RS232_CloseComport(INDEX);
}

TEST(PortLoss, APortThatIsClosedOrNeverOpenedIsNotLost) {
  qtest::PtyPeer line(INDEX + 1);  // the device's side of the line
  unsigned char byte = 0;
  EXPECT_EQ(RS232_PollComport(INDEX + 2, &byte, 1), 0);
  EXPECT_EQ(RS232_IsPortLost(INDEX + 2), 0);
  ASSERT_EQ(RS232_OpenComport(INDEX, 1000000, "8N1"), 0);
  RS232_CloseComport(INDEX);
  RS232_SendByte(INDEX, '0');
  EXPECT_EQ(RS232_PollComport(INDEX, &byte, 1), 0);
  EXPECT_EQ(RS232_IsPortLost(INDEX), 0);
  EXPECT_EQ(RS232_IsPortLost(-1), 0);
  EXPECT_EQ(RS232_IsPortLost(RS232_PORTNR), 0);
}

// ---- The link layer's waits ----

struct Wait {
  const char* name;
  std::function<void()> run;
};

void PrintTo(const Wait& wait, std::ostream* out) {
  *out << wait.name;
}

// Death tests in the default ("fast") style: the child is a fork that shares the open port and
// the line's state with the test.
class LinkWait : public testing::TestWithParam<Wait> {};
class SilentLinkWait : public testing::TestWithParam<Wait> {};

// The port is lost before the wait starts: the wait must print the message once, pause and end
// the program with exit code 1.
TEST_P(LinkWait, OnALostPortEndsTheProgramWithTheMessage) {
  const Wait& wait = GetParam();
  qtest::PtyPeer line(INDEX + 1);  // the device's side of the line
  const std::string outFile = line.dir() + "/out.txt";
  ASSERT_EQ(RS232_OpenComport(INDEX, 1000000, "8N1"), 0);
  cport_nr = INDEX;
  line.unplug();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        if (freopen(outFile.c_str(), "w", stdout) == nullptr ||
            freopen("/dev/null", "r", stdin) == nullptr)
          abort();
        wait.run();
        fprintf(stderr, "returned\n");
        exit(0);
      },
      testing::ExitedWithCode(1), "");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RS232_CloseComport(INDEX);
  EXPECT_LT(seconds, 10.0);
  std::ifstream in(outFile);
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(out.substr(out.size() > lostMessage.size() ? out.size() - lostMessage.size() : 0),
            lostMessage);
  EXPECT_EQ(out.find(lostMessage), out.rfind(lostMessage)) << out;
  printf("%s on a lost port: ended in %.2f s\n", wait.name, seconds);
}

// On a healthy port that stays silent the waits with no end of their own give up after the
// silence limit (the erase waits at their first block): the stopped-answering text, the pause,
// exit code 1, within seconds.
TEST_P(SilentLinkWait, OnAHealthySilentPortEndsAsStoppedAnswering) {
  const Wait& wait = GetParam();
  qtest::PtyPeer line(INDEX + 1);  // the device's side of the line
  const std::string outFile = line.dir() + "/out.txt";
  ASSERT_EQ(RS232_OpenComport(INDEX, 1000000, "8N1"), 0);
  cport_nr = INDEX;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        if (freopen(outFile.c_str(), "w", stdout) == nullptr ||
            freopen("/dev/null", "r", stdin) == nullptr)
          abort();
        wait.run();
        exit(0);
      },
      testing::ExitedWithCode(1), "");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RS232_CloseComport(INDEX);
  std::ifstream in(outFile);
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(ends_with(out, stoppedMessage)) << out;
  EXPECT_GT(seconds, 0.9);
  EXPECT_LT(seconds, 15.0);
  printf("%s on a silent port: ended in %.2f s\n", wait.name, seconds);
}

const Wait ackWait{"com_wait_for_ack", [] { com_wait_for_ack(); }};
const Wait modeWait{"read_cartridge_mode", [] { read_cartridge_mode(); }};
const Wait mbc2Wait{"mbc2_fix", [] { mbc2_fix(); }};
const Wait sectorWait{"wait_for_flash_sector_ff",
                      [] { static_cast<void>(wait_for_flash_sector_ff(0)); }};
const Wait chipWait{"wait_for_flash_chip_erase_ff",
                    [] { static_cast<void>(wait_for_flash_chip_erase_ff(1)); }};
// Gives up by itself after 20000 empty polls on a silent port, but would spin through them for
// every block of a long read.
const Wait blockRead{"com_read_bytes", [] { com_read_bytes(nullptr, 64); }};
// A block read again alone, as verify and the writer do when a check fails.
const Wait cartBlock{"read_cart_block", [] {
                       uint8_t block[CART_BLOCK_SIZE];
                       static_cast<void>(read_cart_block(0, block));
                     }};

std::string wait_name(const testing::TestParamInfo<Wait>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Waits, LinkWait,
                         testing::Values(ackWait, modeWait, mbc2Wait, sectorWait, chipWait,
                                         blockRead, cartBlock),
                         wait_name);
INSTANTIATE_TEST_SUITE_P(Waits, SilentLinkWait,
                         testing::Values(ackWait, modeWait, mbc2Wait, sectorWait, chipWait),
                         wait_name);

}  // namespace
