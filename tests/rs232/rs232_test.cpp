// Serial-port module against real pseudo-terminals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pty_line.h"
#include "pty_port.h"
#include "rs232.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Written into mode_str before each open, so a case can show that it was refused before any
// settings text was built.
constexpr const char* kUntouched = "untouched";

// True when nobody holds the device: an exclusive lock on a fresh descriptor succeeds.
bool device_free(const std::string& path) {
  // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps open
  // from waiting on the line.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  // flock locks belong to the open file description, so a lock taken by this same process through
  // another open counts as held too. Closing fd releases the lock won here.
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

struct OpenCase {
  const char* name;
  int index;
  int baud;
  const char* mode;
  int result;
  const char* output;
  const char* modeStr;  // expected mode_str afterwards
};

// The cases with two faults fix the order of the checks: the index first, then the rate, then the
// mode. The settings text grows as the mode is read, so "8X1" stops after "data=8" and "8N3" after
// "parity=n", while a bad index or rate leaves the text alone.
const OpenCase kOpenCases[] = {
    {"Index30", 30, 1000000, "8N1", 1, "illegal comport number\n", kUntouched},
    {"IndexMinus1", -1, 1000000, "8N1", 1, "illegal comport number\n", kUntouched},
    {"IllegalIndexBeforeBadBaud", 31, 12345, "8N1", 1, "illegal comport number\n", kUntouched},
    {"Baud1500000", 0, 1500000, "8N1", 1, "invalid baudrate\n", kUntouched},
    {"BadBaudAndBadMode", 0, 1500000, "9X", 1, "invalid baudrate\n", kUntouched},
    {"TwoCharMode", 0, 1000000, "8N", 1, "invalid mode \"8N\"\n", "baud=1000000"},
    {"FourCharMode", 0, 1000000, "8N11", 1, "invalid mode \"8N11\"\n", "baud=1000000"},
    {"NineDataBits", 0, 1000000, "9N1", 1, "invalid number of data-bits '9'\n", "baud=1000000"},
    {"ParityX", 0, 1000000, "8X1", 1, "invalid parity 'X'\n", "baud=1000000 data=8"},
    {"ThreeStopBits", 0, 1000000, "8N3", 1, "invalid number of stop bits '3'\n",
     "baud=1000000 data=8 parity=n"},
    {"LowerCase8n1", 0, 1000000, "8n1", 0, "", "baud=1000000 data=8 parity=n stop=1 dtr=on rts=on"},
    {"Baud9600", 0, 9600, "8N1", 0, "", "baud=9600 data=8 parity=n stop=1 dtr=on rts=on"},
    {"Even2Stop", 0, 115200, "8e2", 0, "", "baud=115200 data=8 parity=e stop=2 dtr=on rts=on"},
    {"Odd7Bits", 0, 1700000, "7O1", 0, "", "baud=1700000 data=7 parity=o stop=1 dtr=on rts=on"},
    {"FiveBitsLowest", 0, 110, "5o2", 0, "", "baud=110 data=5 parity=o stop=2 dtr=on rts=on"},
};

// googletest finds this by argument type and prints the name of a case in its messages instead of
// the raw bytes of the struct.
void PrintTo(const OpenCase& c, std::ostream* os) {
  *os << c.name;
}

class OpenChecks : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenChecks, MessageResultAndSettingsText) {
  const OpenCase& c = GetParam();
  PtyPort pty;
  // Links count from 1 and indexes from 0, so link 1 is the device behind index 0.
  pty.link(1);
  snprintf(mode_str, sizeof(mode_str), "%s", kUntouched);

  CaptureStdout();
  const int result = RS232_OpenComport(c.index, c.baud, c.mode);
  EXPECT_EQ(GetCapturedStdout(), c.output);
  EXPECT_EQ(result, c.result);
  EXPECT_STREQ(mode_str, c.modeStr);

  // Only an accepted open has line settings to compare; the lock check after this block runs for
  // refused cases as well.
  if (c.result == 0) {
    PtyLineSettings line;
    ASSERT_TRUE(pty_line_settings(pty.master(), &line));
    EXPECT_EQ(line.outputSpeed, static_cast<unsigned>(c.baud));
    EXPECT_EQ(line.inputSpeed, static_cast<unsigned>(c.baud));
    // A pseudo-terminal forces 8 data bits without parity; rate and stop bits it keeps.
    EXPECT_EQ(line.twoStopBits, c.mode[2] == '2');
    EXPECT_FALSE(device_free(pty.slavePath())) << "open port must be held exclusively";
    RS232_CloseComport(c.index);
  }
  // A refused open must not leave the device locked, nor may a close.
  EXPECT_TRUE(device_free(pty.slavePath())) << "port left held";
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenChecks, testing::ValuesIn(kOpenCases),
                         [](const testing::TestParamInfo<OpenCase>& info) {
                           // googletest accepts only letters, digits and underscores in these
                           // names, so the case names keep to them.
                           return std::string(info.param.name);
                         });

TEST(Rs232Open, SystemSettingsGiveRawExactLine) {
  PtyPort pty;
  pty.link(8);
  ASSERT_EQ(RS232_OpenComport(7, 1700000, "8N1"), 0);
  EXPECT_STREQ(mode_str, "baud=1700000 data=8 parity=n stop=1 dtr=on rts=on");

  PtyLineSettings line;
  ASSERT_TRUE(pty_line_settings(pty.master(), &line));
  EXPECT_EQ(line.outputSpeed, 1700000u);
  EXPECT_EQ(line.inputSpeed, 1700000u);
  // No fixed rate constant exists for 1700000, so the line can run at this rate only when it is
  // given as a plain number.
  EXPECT_TRUE(line.exactRate);
  EXPECT_EQ(line.dataBits, 8);
  EXPECT_FALSE(line.parity);
  EXPECT_FALSE(line.twoStopBits);
  EXPECT_FALSE(line.hardwareFlowControl);
  EXPECT_FALSE(line.softwareFlowControl);
  EXPECT_TRUE(line.localAndRead);
  EXPECT_FALSE(line.inputTranslation);
  EXPECT_FALSE(line.outputProcessing);
  EXPECT_FALSE(line.echo);
  EXPECT_FALSE(line.canonical);
  EXPECT_FALSE(line.signals);
  // With both at 0 a read returns at once with whatever is there. PtyLineSettings starts them at
  // 99, so a zero here really came from the line.
  EXPECT_EQ(line.vmin, 0u);
  EXPECT_EQ(line.vtime, 0u);
}

// Settings an earlier user of the line left behind do not change the frame asked for.
TEST(Rs232Open, StickParityLeftOnTheLineIsCleared) {
  PtyPort pty;
  pty.link(2);
  ASSERT_TRUE(pty_set_stick_parity(pty.master()));
  for (const char* mode : {"8E1", "8O1", "8N1"}) {
    ASSERT_EQ(RS232_OpenComport(1, 1000000, mode), 0) << mode;
    PtyLineSettings line;
    ASSERT_TRUE(pty_line_settings(pty.master(), &line));
    EXPECT_FALSE(line.stickParity) << mode;
    RS232_CloseComport(1);
    // The open just checked has cleared the flag, so it is set again for the next mode; otherwise
    // only "8E1" would start from a line in stick parity. The last round sets it without a further
    // open.
    ASSERT_TRUE(pty_set_stick_parity(pty.master()));
  }
}

TEST(Rs232Open, ReopenAfterCloseAtAnotherRate) {
  PtyPort pty;
  pty.link(3);
  PtyLineSettings line;
  ASSERT_EQ(RS232_OpenComport(2, 1000000, "8N1"), 0);
  ASSERT_TRUE(pty_line_settings(pty.master(), &line));
  EXPECT_EQ(line.outputSpeed, 1000000u);
  RS232_CloseComport(2);

  // The second open must replace the 1000000 left by the first, and the byte read afterwards shows
  // that the reopened port carries data.
  ASSERT_EQ(RS232_OpenComport(2, 1700000, "8N1"), 0);
  ASSERT_TRUE(pty_line_settings(pty.master(), &line));
  EXPECT_EQ(line.outputSpeed, 1700000u);
  pty.masterWrite({'x'});
  EXPECT_EQ(port_read(2, 1), std::vector<unsigned char>{'x'});
}

// Every way the device can be out of reach ends in the same message, and leaves nothing held.
TEST(Rs232Open, UnreachableDevicesSayUnableToOpen) {
  PtyPort pty;
  // Index 0 gets no link at all, index 1 one that leads nowhere, and indexes 2 and 3 share one
  // device. The two names are needed for the second half of the test.
  pty.link(2, pty.dir() + "/nothing-here");  // dangling link
  pty.link(3);
  pty.link(4);  // the same device under a second name

  struct Case {
    const char* what;
    int index;
  };
  const int holder = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  // This lock plays the part of the other program: the device exists and can be opened, but the
  // port's own exclusive lock must fail.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

  for (const Case& c :
       {Case{"no entry", 0}, Case{"dangling link", 1}, Case{"held by another program", 2}}) {
    CaptureStdout();
    EXPECT_EQ(RS232_OpenComport(c.index, 1000000, "8N1"), 1) << c.what;
    EXPECT_EQ(GetCapturedStdout(), "unable to open comport\n") << c.what;
  }
  // Releases the lock, so the same index 2 that was refused in the loop can be opened next.
  close(holder);

  // Held by this process under another index: the second open is refused, the first keeps it.
  ASSERT_EQ(RS232_OpenComport(2, 1000000, "8N1"), 0);
  CaptureStdout();
  EXPECT_EQ(RS232_OpenComport(3, 1000000, "8N1"), 1);
  EXPECT_EQ(GetCapturedStdout(), "unable to open comport\n");
  // The byte must still arrive at index 2, which shows that the refused open on index 3 did not
  // disturb the port already in use.
  pty.masterWrite({'k'});
  EXPECT_EQ(port_read(2, 1), std::vector<unsigned char>{'k'});
}

TEST(Rs232Open, NotATerminalIsRefusedAndReleased) {
  PtyPort pty;
  const std::string file = pty.dir() + "/plain-file";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // A regular file can be opened and locked, so the refusal comes only at the terminal settings
  // and has a message of its own. By then the file is already held, which is why its release is
  // checked.
  pty.link(1, file);

  CaptureStdout();
  EXPECT_EQ(RS232_OpenComport(0, 1000000, "8N1"), 1);
  EXPECT_EQ(GetCapturedStdout(), "unable to set comport dcb settings\n");
  EXPECT_TRUE(device_free(file));
  unlink(file.c_str());
}

// A port named by its path: opened through the named slot like a table port, and refused with
// the reason the device gives. Without a name the slot is an illegal index.
TEST(Rs232NamedPort, OpensByPathAndSaysWhyNot) {
  PtyPort pty;
  const std::string file = pty.dir() + "/plain-file";
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);

  // No name has been set yet in this test, so the named slot is refused like an index outside the
  // table.
  CaptureStdout();
  EXPECT_EQ(RS232_OpenComport(RS232_NAMED_PORT, 1000000, "8N1"), 1);
  EXPECT_EQ(GetCapturedStdout(), "illegal comport number\n");
  EXPECT_EQ(RS232_NamePort(""), 0);
  // A text of RS232_PATH_MAX characters leaves no room for the closing NUL in a buffer of that
  // size, so it is refused.
  EXPECT_EQ(RS232_NamePort(std::string(RS232_PATH_MAX, 'x').c_str()), 0);

  ASSERT_EQ(RS232_NamePort(pty.slavePath().c_str()), 1);
  ASSERT_EQ(RS232_OpenComport(RS232_NAMED_PORT, 1000000, "8N1"), 0);
  char path[RS232_PATH_MAX];
  ASSERT_EQ(RS232_DevicePath(RS232_NAMED_PORT, path, sizeof path), 1);
  EXPECT_EQ(std::string(path), pty.slavePath());
  RS232_SendByte(RS232_NAMED_PORT, 'n');
  EXPECT_EQ(pty.masterRead(1), std::vector<unsigned char>{'n'});
  pty.masterWrite({'m'});
  EXPECT_EQ(port_read(RS232_NAMED_PORT, 1), std::vector<unsigned char>{'m'});
  // Closed before the slot gets other names below, and so that the test's own lock on the device
  // can succeed.
  RS232_CloseComport(RS232_NAMED_PORT);

  struct Case {
    std::string path;
    int refusal;
  };
  const int holder = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  // A path below a regular file counts as missing, just like an absent entry. A file and a folder
  // exist but are no ports, and the pty is a port that the holder has locked.
  for (const Case& c :
       {Case{pty.dir() + "/nothing-here", RS232_REFUSAL_MISSING},
        Case{file + "/below-a-file", RS232_REFUSAL_MISSING}, Case{file, RS232_REFUSAL_NOT_PORT},
        Case{pty.dir(), RS232_REFUSAL_NOT_PORT}, Case{pty.slavePath(), RS232_REFUSAL_BUSY}}) {
    ASSERT_EQ(RS232_NamePort(c.path.c_str()), 1);
    CaptureStdout();
    EXPECT_EQ(RS232_OpenComport(RS232_NAMED_PORT, 1000000, "8N1"), 1) << c.path;
    // The text does not matter here, but the capture must end: googletest allows only one capture
    // of stdout at a time.
    GetCapturedStdout();
    EXPECT_EQ(RS232_OpenRefusal(RS232_NAMED_PORT), c.refusal) << c.path;
  }
  close(holder);
  // The file was tried once in the loop and must not be left locked by that refusal.
  EXPECT_TRUE(device_free(file));
  unlink(file.c_str());
}

// Starts each test with an open port at 1000000 baud. A failed assertion in SetUp keeps the test
// body from running, and the destructor of pty_ closes the port, so the tests need not do it.
class OpenPort : public testing::Test {
 protected:
  void SetUp() override {
    pty_.link(kCom);
    ASSERT_EQ(RS232_OpenComport(kIndex, 1000000, "8N1"), 0);
  }
  static constexpr int kCom = 6;
  // Link 6 belongs to index 5, as links count from 1.
  static constexpr int kIndex = kCom - 1;
  PtyPort pty_;
};

// The 256 values include those a terminal would normally act on, such as carriage return, Ctrl-C,
// XON and XOFF. They come through unchanged only on a raw line.
TEST_F(OpenPort, AllByteValuesPassUnchangedBothWays) {
  std::vector<unsigned char> all(256);
  for (size_t i = 0; i < all.size(); i++) {
    all[i] = static_cast<unsigned char>(i);
  }
  pty_.masterWrite(all);
  EXPECT_EQ(port_read(kIndex, all.size()), all);
  EXPECT_TRUE(pty_.masterDrainPending().empty()) << "received bytes were echoed";

  // The reversed order tells these outgoing bytes apart from a late echo of the first batch.
  std::vector<unsigned char> reversed(all.rbegin(), all.rend());
  EXPECT_EQ(RS232_SendBuf(kIndex, reversed.data(), static_cast<int>(reversed.size())), 256);
  EXPECT_NE(RS232_drain(kIndex), 0);
  EXPECT_EQ(pty_.masterRead(reversed.size()), reversed);
  EXPECT_TRUE(pty_.masterDrainPending().empty());
}

TEST_F(OpenPort, SingleBytesAndText) {
  EXPECT_EQ(RS232_SendByte(kIndex, 0x00), 0);
  EXPECT_EQ(RS232_SendByte(kIndex, '\n'), 0);
  RS232_cputs(kIndex, "M0");
  // An empty text must add nothing, so exactly four bytes are expected: 0x00, the newline, 'M' and
  // '0'.
  RS232_cputs(kIndex, "");
  EXPECT_EQ(pty_.masterRead(4), (std::vector<unsigned char>{0x00, '\n', 'M', '0'}));
  EXPECT_TRUE(pty_.masterDrainPending().empty()) << "no NUL after the text";
}

TEST_F(OpenPort, EmptyPollReturnsZero) {
  unsigned char buf[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  for (int i = 0; i < 100; i++) {
    // An empty line has to give 0 each time, not an error, and leave the buffer alone; the 0xAA
    // fill would show a stray write to its first byte.
    ASSERT_EQ(RS232_PollComport(kIndex, buf, sizeof(buf)), 0);
  }
  EXPECT_EQ(buf[0], 0xAA);
  EXPECT_EQ(RS232_PollComport(kIndex, buf, 0), 0);
}

TEST_F(OpenPort, PollReturnsAtMostSizeAndKeepsTheRest) {
  pty_.masterWrite({'a', 'b', 'c', 'd', 'e'});
  std::vector<unsigned char> got;
  unsigned char buf[2];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Five bytes through a buffer of two need at least three polls. The deadline ends the loop if a
  // byte is lost, and the comparison below then fails instead of the test hanging.
  while (got.size() < 5 && std::chrono::steady_clock::now() < end) {
    const int n = RS232_PollComport(kIndex, buf, sizeof(buf));
    ASSERT_LE(n, 2);
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(got, (std::vector<unsigned char>{'a', 'b', 'c', 'd', 'e'}));
}

// Waits until the slave's input queue holds count bytes, seen through a second descriptor.
bool wait_pending_input(const std::string& slave, int count) {
  const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  int pending = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    if (ioctl(fd, FIONREAD, &pending) == 0 && pending >= count) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  close(fd);
  return pending >= count;
}

TEST_F(OpenPort, FlushesDiscardPendingInput) {
  for (auto flush : {RS232_flushRX, RS232_flushRXTX}) {
    pty_.masterWrite({'o', 'l', 'd'});
    // Without this wait the flush could run before the bytes reach the slave, and the poll would
    // then find "old" although the flush had worked.
    ASSERT_TRUE(wait_pending_input(pty_.slavePath(), 3));
    flush(kIndex);
    unsigned char buf[8];
    EXPECT_EQ(RS232_PollComport(kIndex, buf, sizeof(buf)), 0);
    // A byte sent after the flush must be the first one read, which shows that only the old input
    // was dropped and that the port still receives.
    pty_.masterWrite({'Z'});
    EXPECT_EQ(port_read(kIndex, 1), std::vector<unsigned char>{'Z'});
  }
  // Nothing is waiting to be sent here; the check is that output written after the flush still
  // arrives.
  RS232_flushTX(kIndex);
  RS232_cputs(kIndex, "ok");
  EXPECT_EQ(pty_.masterRead(2), (std::vector<unsigned char>{'o', 'k'}));
}

TEST_F(OpenPort, ModemLinesOfAPseudoTerminalReadAsOff) {
  RS232_enableDTR(kIndex);
  RS232_enableRTS(kIndex);
  // A pseudo-terminal has no modem lines to report, so the queries have to answer 0 even after DTR
  // and RTS were switched on.
  EXPECT_EQ(RS232_IsDCDEnabled(kIndex), 0);
  EXPECT_EQ(RS232_IsCTSEnabled(kIndex), 0);
  EXPECT_EQ(RS232_IsDSREnabled(kIndex), 0);
  RS232_disableDTR(kIndex);
  RS232_disableRTS(kIndex);
  // The line still works after the line changes were refused.
  RS232_cputs(kIndex, "q");
  EXPECT_EQ(pty_.masterRead(1), std::vector<unsigned char>{'q'});
}

TEST_F(OpenPort, ClosedIndexNeitherReadsNorWrites) {
  RS232_CloseComport(kIndex);
  // Closing must release the lock as well as the descriptor, or the device would stay blocked for
  // other programs.
  EXPECT_TRUE(device_free(pty_.slavePath()));
  unsigned char byte = 'w';
  EXPECT_EQ(RS232_SendBuf(kIndex, &byte, 1), -1);
  // A file opened now may get the closed descriptor's number; it must stay untouched.
  const std::string file = pty_.dir() + "/other-file";
  // POSIX hands out the lowest free descriptor number, so this file is likely to get the one the
  // port just gave up. A write through a stale number would land in it.
  FILE* f = fopen(file.c_str(), "w+");
  ASSERT_NE(f, nullptr);
  RS232_cputs(kIndex, "junk");
  fflush(f);
  // The position at the end is the file's size, so 0 means that nothing was written.
  fseek(f, 0, SEEK_END);
  EXPECT_EQ(ftell(f), 0L);
  fclose(f);
  unlink(file.c_str());
}

TEST(Rs232Calls, IndexOutsideTableIsHarmless) {
  unsigned char byte = 'x';
  // The table holds 30 ports, so 30 is the first index past it, and -1 is what RS232_GetPortnr
  // returns for an unknown name. Note the different answers: RS232_SendBuf gives -1, while
  // RS232_SendByte gives 0.
  for (int index : {-1, 30, 1000}) {
    EXPECT_EQ(RS232_PollComport(index, &byte, 1), 0);
    EXPECT_EQ(RS232_SendBuf(index, &byte, 1), -1);
    EXPECT_EQ(RS232_SendByte(index, byte), 0);
    EXPECT_EQ(RS232_drain(index), 0);
    EXPECT_EQ(RS232_IsCTSEnabled(index), 0);
    RS232_flushRXTX(index);
    RS232_CloseComport(index);
  }
}

struct PortnrCase {
  const char* name;
  int index;
};

TEST(Rs232GetPortnr, NamesToIndexes) {
  // Names must match exactly, so lower case, a leading zero, a trailing blank and the full device
  // path all give -1, and so does a number outside 1 to 30.
  const PortnrCase cases[] = {
      {"COM1", 0},  {"COM8", 7},   {"COM10", 9},  {"COM30", 29},
      {"com8", -1}, {"COM31", -1}, {"COM08", -1}, {"\\\\.\\COM8", -1},
      {"COM0", -1}, {"", -1},      {"COM8 ", -1}, {"COM8xxxxxxxxxxxxxxxxxxxxxx", -1},
  };
  for (const PortnrCase& c : cases) {
    EXPECT_EQ(RS232_GetPortnr(c.name), c.index) << c.name;
  }
  for (int i = 0; i < RS232_PORTNR; i++) {
    // Skips the four characters of the device prefix, so "\\.\COM1" becomes "COM1". Every table
    // entry has to lead back to its own index.
    EXPECT_EQ(RS232_GetPortnr(comports[i] + 4), i) << comports[i];
  }
}

// Each backslash is doubled in the source. The first entry is therefore 8 characters long, 4 for
// the prefix and 4 for COM1.
TEST(Rs232Names, TableHoldsWindowsDevicePaths) {
  EXPECT_STREQ(comports[0], "\\\\.\\COM1");
  EXPECT_STREQ(comports[9], "\\\\.\\COM10");
  EXPECT_STREQ(comports[29], "\\\\.\\COM30");
  EXPECT_EQ(std::strlen(comports[0]), 8u);  // backslash, backslash, dot, backslash, COM1
}

}  // namespace
