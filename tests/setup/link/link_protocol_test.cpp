// The device link over the fake serial port: framings, answers, blocks, waits and pacing.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "fake_port.h"
#include "rs232.h"
#include "common/program_stop.h"
#include "setup.h"

namespace {

// The library's failures go to the programs' stop, which these tests hold to its words and exit
// codes.
const bool programStopInstalled = (program_stop_install(), true);

using fake_port::Event;
using Clock = std::chrono::steady_clock;

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) {
    s.push_back(static_cast<char>(v));
  }
  return s;
}

std::string pattern(size_t count, int first) {
  std::string s;
  for (size_t i = 0; i < count; i++) {
    s.push_back(static_cast<char>((first + static_cast<int>(i)) & 0xFF));
  }
  return s;
}

class Link : public ::testing::Test {
 protected:
  Link() {
    fake_port::reset();
    fake_port::state().autoAck = false;
    cport_nr = 0;
    quorvelPcbVersion = 0;
    deviceFound = false;
  }
  static const std::vector<Event>& events() { return fake_port::state().events; }
  static void send(const std::string& bytes) { fake_port::state().rx += bytes; }
  static void clear() { fake_port::state().events.clear(); }
  // A command, its NUL included, handed to the port in one write.
  static void expectOneWrite(const std::string& expected) {
    EXPECT_EQ(fake_port::write_calls(), std::vector<std::string>{expected});
  }
  // In a death test's child: the console text to stderr, where the matcher sees it, and a
  // pause that ends at once.
  template <typename Operation>
  static void endsLost(Operation operation) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    if (freopen("/dev/null", "r", stdin) == nullptr) {
      return;
    }
    operation();
  }
  static constexpr const char* LOST_TEXT =
      "\nThe Quorvel RW device was disconnected\\. Please reconnect it";
  static bool endsWithDrain() { return !events().empty() && events().back().kind == Event::Drain; }
  // Time from the first drain to the given moment: the fixed waits after it.
  static Clock::duration sinceFirstDrain(Clock::time_point end) {
    for (const Event& e : events()) {
      if (e.kind == Event::Drain) {
        return end - e.at;
      }
    }
    return Clock::duration::zero();
  }
};

struct NumberCase {
  uint32_t number;
  char command;
  std::string wire;
};

class SetNumber : public Link, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(SetNumber, SendsLetterLowerHexAndNul) {
  set_number(GetParam().number, GetParam().command);
  expectOneWrite(GetParam().wire);
  EXPECT_TRUE(endsWithDrain());
}

INSTANTIATE_TEST_SUITE_P(Framings, SetNumber,
                         ::testing::Values(NumberCase{0, 'A', std::string("A0\0", 3)},
                                           NumberCase{0xFFFFFFFFu, 'A',
                                                      std::string("Affffffff\0", 10)},
                                           NumberCase{0x3FFF, 'L', std::string("L3fff\0", 6)}));

TEST_F(Link, SetModeSendsTheLetterAndZeroSendsNothing) {
  set_mode('G');
  expectOneWrite("G");
  clear();
  set_mode(0);
  EXPECT_TRUE(fake_port::write_calls().empty());
  EXPECT_TRUE(endsWithDrain());
}

TEST_F(Link, HexValueWaitsFiveMillisecondsThenForTheAck) {
  send("x1");
  EXPECT_EQ(send_hex_wait_ack(0x5555), 1);
  expectOneWrite(std::string("5555\0", 5));
  // Order: the text, the drain, 5 ms, then a wait and a read for each byte until '1' (the bytes
  // are already there: each wait returns at once).
  std::vector<Event::Kind> kinds;
  for (const Event& e : events()) {
    kinds.push_back(e.kind);
  }
  const std::vector<Event::Kind> expected{Event::Write, Event::Drain, Event::Wait,
                                          Event::Read,  Event::Wait,  Event::Read};
  EXPECT_EQ(kinds, expected);
  EXPECT_GE(sinceFirstDrain(events()[2].at), std::chrono::milliseconds(5));
  EXPECT_EQ(events().back().kind, Event::Read);
  EXPECT_EQ(events().back().bytes, "1");
}

TEST_F(Link, HexValueKeepsOnlyTheLowSixteenBits) {
  const uint32_t wide = 0x12345;
  send("1");
  send_hex_wait_ack(static_cast<uint16_t>(wide));
  expectOneWrite(std::string("2345\0", 5));
}

TEST_F(Link, AckDropsEveryByteBeforeTheOneAndReadsNoFurther) {
  send("0x1Z");
  EXPECT_EQ(com_wait_for_ack(), 1);
  std::string seen;
  for (const Event& e : events()) {
    if (e.kind == Event::Read) {
      EXPECT_EQ(e.size, 1);
      seen += e.bytes;
    } else {
      ASSERT_EQ(e.kind, Event::Wait);
    }
  }
  EXPECT_EQ(seen, "0x1");
  EXPECT_EQ(com_read_bytes(nullptr, 1), 1);
  EXPECT_EQ(readBuffer[0], 'Z');
}

// The waits with no end of their own sleep in the kernel until a byte comes, a signal or the
// silence limit (nothing else wakes them), read only once a byte is there, and end after a
// silence of seconds.
struct EndlessWaitCase {
  const char* name;
  int (*operation)();
  const char* answer;
  int result;
  const char* sent;
};

class EndlessWait : public Link, public ::testing::WithParamInterface<EndlessWaitCase> {};

TEST_P(EndlessWait, SleepsUntilAByteComesAndReadsOnlyThen) {
  auto& s = fake_port::state();
  const std::string answer = GetParam().answer;
  s.onSilentWait = [&s, answer](int silentWaits) {
    if (silentWaits == 3) {
      s.rx += answer;
    }
  };
  EXPECT_EQ(GetParam().operation(), GetParam().result);
  // Three silent waits (the fake port's take no time) and the one that finds the byte.
  ASSERT_EQ(fake_port::waits().size(), 4u);
  EXPECT_EQ(fake_port::waits().front(), 5000000);
  EXPECT_EQ(fake_port::idle_reads(), 0);
  EXPECT_EQ(fake_port::reads(), 1);
  EXPECT_EQ(fake_port::writes(), GetParam().sent);
}

// Silent sleeps that come to 5 s: the stopped-answering text, the pause and exit code 1.
TEST_P(EndlessWait, SilenceEndsTheRunAsStoppedAnswering) {
  EXPECT_EXIT(endsLost(GetParam().operation), ::testing::ExitedWithCode(1),
              "\nThe Quorvel RW device stopped answering\\.\nPlease reconnect it");
}

// A lost line ends the wait with the lost-device text, the pause and exit code 1.
TEST_P(EndlessWait, LostLineEndsTheRun) {
  fake_port::state().hangUpAfterSilentWaits = 2;
  EXPECT_EXIT(endsLost(GetParam().operation), ::testing::ExitedWithCode(1), LOST_TEXT);
}

INSTANTIATE_TEST_SUITE_P(Waits, EndlessWait,
                         ::testing::Values(EndlessWaitCase{"ack", com_wait_for_ack, "1", 1, ""},
                                           EndlessWaitCase{"cartridgeMode", read_cartridge_mode,
                                                           "\x02", 2, "C"}),
                         [](const ::testing::TestParamInfo<EndlessWaitCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(Link, RequestValueOnASilentPortGivesZeroAfterTwentyFiveAttemptsOfTenMilliseconds) {
  EXPECT_EQ(request_value('C'), 0);
  expectOneWrite("C");
  EXPECT_EQ(fake_port::reads(), 25);
  EXPECT_EQ(fake_port::state().pollSizes, std::vector<int>{});
  EXPECT_EQ(fake_port::waits(), std::vector<long>(25, 10000));
  EXPECT_EQ(events().back().kind, Event::Wait);
}

TEST_F(Link, RequestValueTakesTheAnswerAsSoonAsItComes) {
  for (int answer : {0x00, 0xFF, 0x02}) {
    SCOPED_TRACE(answer);
    // At once, and after two attempts that found nothing.
    for (int silent : {0, 2}) {
      fake_port::reset();
      fake_port::state().autoAck = false;
      fake_port::state().onSilentWait = [answer, silent](int waits) {
        if (waits == silent) {
          fake_port::state().rx += bytes({answer});
        }
      };
      if (silent == 0) {
        send(bytes({answer}));
      }
      EXPECT_EQ(request_value('V'), answer);
      EXPECT_EQ(fake_port::reads(), silent + 1);
      EXPECT_EQ(fake_port::waits(), std::vector<long>(static_cast<size_t>(silent), 10000));
    }
  }
}

// Once the search has found the device, a lost line is no answer of 0: the run ends.
TEST_F(Link, RequestValueOnALostLine) {
  fake_port::state().hangUpAfterSilentWaits = 1;
  EXPECT_EQ(request_value('C'), 0);
  fake_port::reset();
  fake_port::state().autoAck = false;
  fake_port::state().hangUpAfterSilentWaits = 1;
  deviceFound = true;
  EXPECT_EXIT(endsLost([] { return request_value('V'); }), ::testing::ExitedWithCode(1), LOST_TEXT);
}

// A block read waits before each read (its bytes were just asked for), sleeps in the kernel
// between bytes for the second its idle polls stand for, in one wait, and reads once more after
// it.
TEST_F(Link, BlockReadSleepsBetweenBytesForTheIdleSecond) {
  const std::string block = pattern(64, 0x40);
  send(block.substr(0, 24));
  fake_port::state().onSilentWait = [&](int) { send(block.substr(24)); };
  EXPECT_EQ(com_read_bytes(nullptr, 64), 64);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(readBuffer), 64), block);
  EXPECT_EQ(fake_port::waits(), (std::vector<long>{1000000, 1000000}));
  EXPECT_EQ(fake_port::idle_reads(), 0);

  fake_port::reset();
  fake_port::state().autoAck = false;
  send("abc");
  EXPECT_EQ(com_read_bytes(nullptr, 64), 3);
  EXPECT_EQ(fake_port::waits(), (std::vector<long>{1000000, 1000000}));
  EXPECT_EQ(fake_port::idle_reads(), 1);
}

TEST_F(Link, ReadBytesCollectsBlocksThatArriveInParts) {
  const std::string block = pattern(64, 0x80);
  send(block.substr(0, 40));
  bool fed = false;
  fake_port::state().afterRead = [&](const std::string& got) {
    if (!got.empty() && !fed) {
      fed = true;
      send(block.substr(40));
    }
  };
  EXPECT_EQ(com_read_bytes(nullptr, 64), 64);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(readBuffer), 64), block);
  // A wait before each read, and every read finds bytes.
  std::vector<size_t> parts;
  for (size_t i = 0; i < events().size(); i++) {
    const Event& e = events()[i];
    ASSERT_EQ(e.kind, i % 2 == 0 ? Event::Wait : Event::Read);
    if (e.kind == Event::Read) {
      EXPECT_EQ(e.size, 64);
      parts.push_back(e.bytes.size());
    }
  }
  EXPECT_EQ(parts, (std::vector<size_t>{40, 24}));
}

TEST_F(Link, ReadBytesKeepsEverythingOnePollBrings) {
  const std::string block = pattern(64, 1);
  send(block);
  EXPECT_EQ(com_read_bytes(nullptr, 8), 64);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(readBuffer), 64), block);
  EXPECT_EQ(fake_port::state().pollSizes, std::vector<int>{64});
  EXPECT_EQ(fake_port::reads(), 1);
}

TEST_F(Link, ReadBytesWithNothingWantedDoesNotPoll) {
  send("abc");
  EXPECT_EQ(com_read_bytes(nullptr, 0), 0);
  EXPECT_EQ(com_read_bytes(nullptr, -5), 0);
  EXPECT_EQ(fake_port::reads(), 0);
}

TEST_F(Link, ReadBytesFromASilentPortStopsAtTheIdleLimit) {
  memset(readBuffer, 0xA5, sizeof readBuffer);
  EXPECT_EQ(com_read_bytes(nullptr, 64), 0);
  // One wait of the whole idle second, one read after it.
  EXPECT_EQ(fake_port::idle_reads(), 1);
  EXPECT_EQ(fake_port::waits(), std::vector<long>{1000000});
  for (uint8_t b : readBuffer) {
    ASSERT_EQ(b, 0xA5);
  }
}

TEST_F(Link, ReadBytesCountsIdlePollsAcrossData) {
  // The silence before the data counts toward the limit; it is not reset.
  memset(readBuffer, 0, sizeof readBuffer);
  fake_port::state().onSilentWait = [](int) { send("0123456789"); };
  EXPECT_EQ(com_read_bytes(nullptr, 64), 10);
  EXPECT_EQ(fake_port::waits(), std::vector<long>{1000000});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(readBuffer), 10), "0123456789");
}

TEST_F(Link, ReadBytesWritesToTheFileAtItsPosition) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  fputs("head:", file);
  const std::string block = pattern(64, 7);
  send(block);
  EXPECT_EQ(com_read_bytes(file, 64), 64);
  rewind(file);
  char back[80] = {};
  EXPECT_EQ(fread(back, 1, sizeof back, file), 69u);
  EXPECT_EQ(std::string(back, 69), "head:" + block);
  fclose(file);
}

TEST_F(Link, ReadBytesNeverRunsPastReadBuffer) {
  // Beyond the largest count allowed without a file, the polls shrink to the room left.
  send(pattern(READ_BUFFER_SIZE + 40, 0));
  EXPECT_EQ(com_read_bytes(nullptr, 300), READ_BUFFER_SIZE);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(readBuffer), READ_BUFFER_SIZE),
            pattern(READ_BUFFER_SIZE, 0));
}

// What a read stream's sink was given, and the block it says stop after (-1: none).
struct StreamTaken {
  std::string data;
  int blocks = 0;
  int stopAfter = -1;
};

bool take_streamed(const uint8_t* block, uint32_t index, void* context) {
  StreamTaken& taken = *static_cast<StreamTaken*>(context);
  taken.data.append(reinterpret_cast<const char*>(block), 8);
  taken.blocks++;
  return static_cast<int>(index) != taken.stopAfter;
}

struct StreamCase {
  const char* name;
  size_t bytesSent;  // of three 8-byte blocks
  int stopAfter;
  LinkStatus status;
  int blocksTaken;
  const char* closing;  // what follows 'A' and the letter: '1' between blocks, '0' at the end
};

class StreamRead : public Link, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamRead, FramesTheBlocksAndSaysHowItEnded) {
  const StreamCase& c = GetParam();
  send(pattern(c.bytesSent, 7));
  uint8_t block[8] = {};
  StreamTaken taken;
  taken.stopAfter = c.stopAfter;
  const ReadStreamRequest stream{0x40, 'e', 8, 3, block, take_streamed, &taken};
  EXPECT_EQ(com_read_stream(stream), c.status);
  EXPECT_EQ(taken.blocks, c.blocksTaken);
  EXPECT_EQ(taken.data, pattern(static_cast<size_t>(c.blocksTaken) * 8, 7));
  EXPECT_EQ(fake_port::writes(), std::string("A40\0e", 5) + c.closing);
}

INSTANTIATE_TEST_SUITE_P(
    Link, StreamRead,
    ::testing::Values(StreamCase{"whole", 24, -1, LinkStatus::Ok, 3, "110"},
                      StreamCase{"short_third_block", 19, -1, LinkStatus::Short, 2, "110"},
                      StreamCase{"silent_from_the_start", 0, -1, LinkStatus::Short, 0, "0"},
                      StreamCase{"sink_stops_after_the_second", 24, 1, LinkStatus::Ok, 2, "10"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// The link's core gives every failure back as its status and takes no stop, though the
// programs' stop is installed here: the test goes on after each.
struct FailureCase {
  const char* name;
  void (*arrange)();
  LinkStatus (*exchange)();
  LinkStatus status;
  std::string wire;
};

LinkStatus stream_of_three() {
  uint8_t block[8] = {};
  return com_read_stream(ReadStreamRequest{0, 'e', 8, 3, block});
}

class LinkFailure : public Link, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LinkFailure, ComesBackAsItsStatus) {
  const FailureCase& c = GetParam();
  // A fresh open: the serial module keeps a lost port lost until the next open.
  ASSERT_EQ(RS232_OpenComport(cport_nr, BAUD_LOW, LINE_MODE), 0);
  clear();
  c.arrange();
  EXPECT_EQ(c.exchange(), c.status);
  interrupt_end();
  EXPECT_EQ(fake_port::writes(), c.wire);
  // Nor does any test after this one find it lost.
  EXPECT_EQ(RS232_OpenComport(cport_nr, BAUD_LOW, LINE_MODE), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Link, LinkFailure,
    ::testing::Values(
        FailureCase{"short_block", [] { fake_port::state().rx = pattern(19, 0); }, stream_of_three,
                    LinkStatus::Short, std::string("A0\0e110", 7)},
        // Nothing more goes to a lost port, not even the '0'.
        FailureCase{"lost_in_a_stream", [] { fake_port::state().hungUp = true; }, stream_of_three,
                    LinkStatus::Lost, std::string("A0\0e", 4)},
        FailureCase{"lost_in_a_wait", [] { fake_port::state().hungUp = true; },
                    com_wait_for_ack_status, LinkStatus::Lost, ""},
        FailureCase{"silent_wait", [] {}, com_wait_for_ack_status, LinkStatus::Silent, ""},
        FailureCase{"silent_bytes", [] {}, [] { return com_wait_for_bytes_status(4); },
                    LinkStatus::Silent, ""},
        // A stop signal noted while a block came: the stream closes before it is taken.
        FailureCase{"interrupted_stream",
                    [] {
                      fake_port::state().rx = pattern(24, 0);
                      interrupt_begin(InterruptPhase::Read);
                      raise(SIGTERM);
                    },
                    stream_of_three, LinkStatus::Interrupted, std::string("A0\0e0", 5)},
        FailureCase{"interrupted_wait",
                    [] {
                      interrupt_begin(InterruptPhase::Write);
                      raise(SIGINT);
                    },
                    com_wait_for_ack_status, LinkStatus::Interrupted, ""}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

struct ReadStreamCase {
  void (*operation)();
  int pcbCode;
  const char* letter;
  bool ledBoardWait;
};

class ReadStream : public Link, public ::testing::WithParamInterface<ReadStreamCase> {};

TEST_P(ReadStream, LetterThenDrainAndTheLedBoardMillisecond) {
  quorvelPcbVersion = static_cast<uint8_t>(GetParam().pcbCode);
  GetParam().operation();
  const Clock::time_point end = Clock::now();
  expectOneWrite(GetParam().letter);
  EXPECT_TRUE(endsWithDrain());
  if (GetParam().ledBoardWait) {
    EXPECT_GE(sinceFirstDrain(end), std::chrono::milliseconds(1));
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, ReadStream,
                         ::testing::Values(ReadStreamCase{com_read_stop, 90, "0", true},
                                           ReadStreamCase{com_read_cont, 90, "1", true},
                                           ReadStreamCase{com_read_stop, 89, "0", false},
                                           ReadStreamCase{com_read_cont, 101, "1", false}));

TEST_F(Link, LedBoardWakeUpOnlyOnCodeNinety) {
  quorvelPcbVersion = 89;
  lumo_wake_up();
  EXPECT_TRUE(events().empty());
  quorvelPcbVersion = 90;
  lumo_wake_up();
  const Clock::time_point end = Clock::now();
  expectOneWrite("!");
  EXPECT_GE(sinceFirstDrain(end), std::chrono::milliseconds(50));
}

class WriteBlock : public Link {
 protected:
  FILE* file = tmpfile();
  ~WriteBlock() override {
    if (file != nullptr) {
      fclose(file);
    }
  }
};

TEST_F(WriteBlock, SendsCommandAndSixtyFourFileBytesInOneWrite) {
  ASSERT_NE(file, nullptr);
  const std::string data = pattern(100, 0x10);
  fwrite(data.data(), 1, data.size(), file);
  rewind(file);

  com_write_bytes_from_file('T', file, 64);
  EXPECT_EQ(fake_port::write_calls(), std::vector<std::string>{"T" + data.substr(0, 64)});
  EXPECT_TRUE(endsWithDrain());

  // A file that ends inside the block: the rest reads as erased flash.
  clear();
  com_write_bytes_from_file('T', file, 64);
  const std::string tail = "T" + data.substr(64) + std::string(28, '\xFF');
  EXPECT_EQ(fake_port::write_calls(), std::vector<std::string>{tail});

  clear();
  com_write_bytes_from_file('T', file, 64);
  EXPECT_EQ(fake_port::write_calls(), std::vector<std::string>{"T" + std::string(64, '\xFF')});
}

TEST_F(WriteBlock, WithoutAFileSendsFromWriteBuffer) {
  for (int i = 0; i < WRITE_BUFFER_SIZE; i++) {
    writeBuffer[i] = static_cast<uint8_t>(0xC0 + i);
  }
  com_write_bytes_from_file('o', nullptr, 1);
  EXPECT_EQ(fake_port::write_calls(), std::vector<std::string>{bytes({'o', 0xC0})});
}

TEST_F(WriteBlock, ReadErrorSendsNothing) {
  // Reading a directory fails with EISDIR: the stream's error flag is set by this read.
  FILE* broken = fopen(::testing::TempDir().c_str(), "rb");
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(com_write_bytes_from_file('T', broken, 64), -1);
  EXPECT_TRUE(fake_port::write_calls().empty());
  fclose(broken);
}

TEST_F(WriteBlock, CountOutsideTheBlockSendsNothing) {
  for (int count : {0, -1, WRITE_BUFFER_SIZE}) {
    EXPECT_EQ(com_write_bytes_from_file('T', file, count), -1) << count;
  }
  EXPECT_TRUE(fake_port::write_calls().empty());
  com_write_bytes_from_file('T', nullptr, WRITE_BUFFER_SIZE - 1);
  EXPECT_EQ(fake_port::write_calls().at(0).size(), static_cast<size_t>(WRITE_BUFFER_SIZE));
}

}  // namespace

namespace {

// Each open asks the driver for low latency once the line is set up, and each close first puts
// the old setting back; what the adapter's latency timer says is passed on as it is.
TEST(PortLatency, OpenAsksForLowLatencyAndCloseGivesTheOldSettingBack) {
  fake_port::reset();
  cport_nr = 0;
  ASSERT_EQ(RS232_OpenComport(cport_nr, BAUD_LOW, LINE_MODE), 0);
  com_close();
  ASSERT_EQ(RS232_OpenComport(cport_nr, BAUD_HIGH, LINE_MODE), 0);
  std::vector<long> requests;
  for (const Event& e : fake_port::state().events) {
    if (e.kind == Event::LowLatency) requests.push_back(e.size);
  }
  EXPECT_EQ(requests, (std::vector<long>{1, 0, 1}));
  EXPECT_EQ(com_stuck_latency_ms(), 0);
  fake_port::state().stuckLatencyMs = 16;
  EXPECT_EQ(com_stuck_latency_ms(), 16);
  // A refused open asks for nothing.
  fake_port::reset();
  EXPECT_NE(RS232_OpenComport(RS232_PORTNR, BAUD_LOW, LINE_MODE), 0);
  EXPECT_TRUE(fake_port::state().events.empty());
}

std::vector<long> latency_requests() {
  std::vector<long> requests;
  for (const Event& e : fake_port::state().events) {
    if (e.kind == Event::LowLatency) requests.push_back(e.size);
  }
  return requests;
}

// The baud switch's close keeps the line: the reopen takes it back without letting it go in
// between (the old latency setting is not put back) and drops what came meanwhile. A line that
// hung up in between is not taken back: the reopen fails as for a missing device, and only
// then is the line let go.
TEST(PortHeld, TheSwitchTakesTheLineBackUnlessItHungUp) {
  fake_port::reset();
  cport_nr = 0;
  ASSERT_EQ(RS232_OpenComport(cport_nr, BAUD_LOW, LINE_MODE), 0);
  fake_port::state().rx = "stale";
  ASSERT_EQ(com_switch_to_high_baud(), LinkStatus::Ok);
  EXPECT_EQ(fake_port::state().rx, "");
  EXPECT_EQ(latency_requests(), (std::vector<long>{1, 1}));
  fake_port::state().hungUp = true;
  EXPECT_EQ(com_switch_to_high_baud(), LinkStatus::Lost);
  EXPECT_EQ(RS232_OpenRefusal(cport_nr), RS232_REFUSAL_MISSING);
  EXPECT_EQ(latency_requests(), (std::vector<long>{1, 1, 0}));
  EXPECT_EQ(fake_port::writes(), ">>");
}

}  // namespace
