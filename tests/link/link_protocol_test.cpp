// The device link against a scripted pseudo-terminal peer: framings, answers, blocks, pacing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "setup.h"
#include "wire.h"

namespace {

using wire::Event;

// Builds strings from numeric values so that 0x00 and 0xFF can stand in them; a string made from a
// plain literal would end at the first NUL.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) {
    s.push_back(static_cast<char>(v));
  }
  return s;
}

// Counts up from first and wraps after 0xFF, so a lost, doubled or swapped byte shows in a
// comparison. For example, pattern(64, 0x80) runs from 0x80 to 0xBF.
std::string pattern(size_t count, int first) {
  std::string s;
  for (size_t i = 0; i < count; i++) {
    s.push_back(static_cast<char>((first + static_cast<int>(i)) & 0xFF));
  }
  return s;
}

// googletest builds a new fixture for each test, so each test talks to its own peer. The events
// come from wire::record(), which lives outside the fixture; a test that checks two steps apart
// from each other assigns a new Record between them.
class Link : public ::testing::Test {
 protected:
  wire::Peer peer;
  const std::vector<Event>& events() const { return wire::record().events; }
  // Text handed to the port one byte per write, as the framing requires.
  void expectByteWrites(const std::string& expected) const {
    const std::vector<std::string> calls = wire::writeCalls(events());
    // The size check must stop the helper here, since the loop indexes expected by the number of
    // calls. Like all ASSERT macros it leaves only this helper, not the test that called it.
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); i++) {
      EXPECT_EQ(calls[i], expected.substr(i, 1)) << "write " << i;
    }
    // The recorded calls show how the text was split; reading it back at the peer shows that the
    // same bytes crossed the line.
    EXPECT_EQ(peer.receive(expected.size()), expected);
  }
  // The empty check comes first because back() on an empty vector is undefined.
  bool endsWithDrain() const { return !events().empty() && events().back().kind == Event::Drain; }
};

struct NumberCase {
  uint32_t number;
  char command;
  std::string wire;
};

class SetNumber : public Link, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(SetNumber, SendsLetterLowerHexAndNul) {
  set_number(GetParam().number, GetParam().command);
  expectByteWrites(GetParam().wire);
  EXPECT_TRUE(endsWithDrain());
}

// The explicit lengths keep the closing NUL in the expected text: "A0\0" with length 3 is 'A',
// '0', NUL. The values also show that digits are not padded: 0 gives one digit, 0x3FFF gives four.
INSTANTIATE_TEST_SUITE_P(Framings, SetNumber,
                         ::testing::Values(NumberCase{0, 'A', std::string("A0\0", 3)},
                                           NumberCase{0xFFFFFFFFu, 'A', std::string("Affffffff\0", 10)},
                                           NumberCase{0x3FFF, 'L', std::string("L3fff\0", 6)}));

TEST_F(Link, SetModeSendsTheLetterAndZeroSendsNothing) {
  set_mode('G');
  expectByteWrites("G");
  // Clears the log so that the checks below see only what set_mode(0) does. It still drains,
  // though it writes nothing.
  wire::record() = wire::Record{};
  set_mode(0);
  EXPECT_TRUE(wire::writeCalls(events()).empty());
  EXPECT_TRUE(endsWithDrain());
}

TEST_F(Link, HexValueWaitsFiveMillisecondsThenForTheAck) {
  // The 'x' is a stray byte ahead of the acknowledgement; the wait has to drop it and end on the
  // '1', which is why the last event is a poll that got "1".
  peer.send("x1");
  EXPECT_EQ(send_hex_wait_ack(0x5555), 1);
  expectByteWrites(std::string("5555\0", 5));
  // Order: the text, the drain, 5 ms, then one-byte polls until '1'.
  std::vector<Event::Kind> kinds;
  for (const Event& e : events()) {
    kinds.push_back(e.kind);
  }
  // Five writes are the four digits of 5555 and the closing NUL, one byte each.
  const std::vector<Event::Kind> head{Event::Write, Event::Write, Event::Write, Event::Write,
                                      Event::Write, Event::Drain, Event::Delay};
  ASSERT_GE(kinds.size(), head.size());
  EXPECT_EQ(std::vector<Event::Kind>(kinds.begin(), kinds.begin() + static_cast<long>(head.size())), head);
  EXPECT_EQ(wire::delays(events()), std::vector<int>{5});
  EXPECT_EQ(events().back().kind, Event::Poll);
  EXPECT_EQ(events().back().bytes, "1");
}

TEST_F(Link, HexValueKeepsOnlyTheLowSixteenBits) {
  const uint32_t wide = 0x12345;
  peer.send("1");
  // The cast turns 0x12345 into 0x2345, so the fifth digit never reaches the wire.
  send_hex_wait_ack(static_cast<uint16_t>(wide));
  expectByteWrites(std::string("2345\0", 5));
}

TEST_F(Link, AckDropsEveryByteBeforeTheOneAndReadsNoFurther) {
  peer.send("0x1Z");
  EXPECT_EQ(com_wait_for_ack(), 1);
  std::string seen;
  for (const Event& e : events()) {
    ASSERT_EQ(e.kind, Event::Poll);
    EXPECT_EQ(e.size, 1);
    seen += e.bytes;
  }
  EXPECT_EQ(seen, "0x1");
  // The 'Z' sent behind the acknowledgement must still be waiting in the port. Had the wait polled
  // for more than one byte at a time, it could have swallowed the start of the data that follows.
  EXPECT_EQ(com_read_bytes(nullptr, 1), 1);
  EXPECT_EQ(readBuffer[0], 'Z');
}

TEST_F(Link, RequestValueOnASilentPortGivesZeroAfterTwentyFiveAttempts) {
  EXPECT_EQ(request_value('C'), 0);
  expectByteWrites("C");
  EXPECT_EQ(wire::record().polls, 25);
  EXPECT_EQ(wire::pollSizes(events()), std::vector<int>(25, 1));
  // Each of the 25 empty polls is followed by a 10 ms delay, the last one too, so a silent port
  // costs 250 ms in requested delays.
  EXPECT_EQ(wire::delays(events()), std::vector<int>(25, 10));
  EXPECT_EQ(events().back().kind, Event::Delay);
}

TEST_F(Link, RequestValueReturnsTheAnswerByte) {
  // An answer of 0x00 looks the same as the result for a silent port. The single poll and the
  // missing delays below tell a real zero from a timeout.
  for (int answer : {0x00, 0xFF, 0x02}) {
    wire::record() = wire::Record{};
    peer.send(bytes({answer}));
    EXPECT_EQ(request_value('V'), answer);
    EXPECT_EQ(wire::record().polls, 1) << answer;
    EXPECT_TRUE(wire::delays(events()).empty()) << answer;
  }
}

TEST_F(Link, ReadCartridgeModeWaitsForTheAnswer) {
  peer.send(bytes({2}));
  EXPECT_EQ(read_cartridge_mode(), 2);
  expectByteWrites("C");
}

TEST_F(Link, ReadBytesCollectsBlocksThatArriveInParts) {
  const std::string block = pattern(64, 0x80);
  peer.send(block.substr(0, 40));
  bool fed = false;
  // The second part is sent only after the first has been polled, so the two cannot merge into one
  // read. The fed flag keeps the hook from sending it again after the second part arrives.
  wire::record().afterPoll = [&](const std::string& got) {
    if (!got.empty() && !fed) {
      fed = true;
      peer.send(block.substr(40));
    }
  };
  EXPECT_EQ(com_read_bytes(nullptr, 64), 64);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(readBuffer), 64), block);
  std::vector<size_t> parts;
  for (const Event& e : events()) {
    // The poll size stays 64 even when only 24 bytes are still wanted.
    EXPECT_EQ(e.size, 64);
    if (!e.bytes.empty()) {
      parts.push_back(e.bytes.size());
    }
  }
  EXPECT_EQ(parts, (std::vector<size_t>{40, 24}));
}

TEST_F(Link, ReadBytesKeepsEverythingOnePollBrings) {
  const std::string block = pattern(64, 1);
  peer.send(block);
  // The count is a minimum to wait for, not a cap: 8 bytes are asked for, but the poll asks for 64
  // and all that it brings is kept and returned.
  EXPECT_EQ(com_read_bytes(nullptr, 8), 64);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(readBuffer), 64), block);
  EXPECT_EQ(wire::pollSizes(events()), std::vector<int>{64});
}

TEST_F(Link, ReadBytesWithNothingWantedDoesNotPoll) {
  peer.send("abc");
  EXPECT_EQ(com_read_bytes(nullptr, 0), 0);
  EXPECT_EQ(com_read_bytes(nullptr, -5), 0);
  EXPECT_EQ(wire::record().polls, 0);
}

TEST_F(Link, ReadBytesFromASilentPortStopsAtTheIdleLimit) {
  // The fill value shows that a read without data leaves readBuffer as it was.
  memset(readBuffer, 0xA5, sizeof readBuffer);
  EXPECT_EQ(com_read_bytes(nullptr, 64), 0);
  EXPECT_EQ(wire::record().idlePolls, 20000);
  EXPECT_EQ(wire::record().polls, 20000);
  for (uint8_t b : readBuffer) {
    ASSERT_EQ(b, 0xA5);
  }
}

TEST_F(Link, ReadBytesCountsIdlePollsAcrossData) {
  // Idle polls before the data count toward the limit; the counter is not reset.
  memset(readBuffer, 0, sizeof readBuffer);
  wire::record().afterPoll = [&](const std::string&) {
    // Both counters are compared so that the data is sent just once. The poll that fetches it
    // raises polls to 10001 while idlePolls is still 10000, and without the second test the hook
    // would fire again there.
    if (wire::record().idlePolls == 10000 && wire::record().polls == 10000) {
      peer.send("0123456789");
    }
  };
  EXPECT_EQ(com_read_bytes(nullptr, 64), 10);
  EXPECT_EQ(wire::record().idlePolls, 20000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(readBuffer), 10), "0123456789");
}

TEST_F(Link, ReadBytesWritesToTheFileAtItsPosition) {
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  fputs("head:", file);
  const std::string block = pattern(64, 7);
  peer.send(block);
  EXPECT_EQ(com_read_bytes(file, 64), 64);
  rewind(file);
  char back[80] = {};
  // The buffer has room for 80 bytes, so anything written beyond the 5 of "head:" and the 64 of
  // the block would raise the count above 69.
  EXPECT_EQ(fread(back, 1, sizeof back, file), 69u);
  EXPECT_EQ(std::string(back, 69), "head:" + block);
  fclose(file);
}

TEST_F(Link, ReadBytesNeverRunsPastReadBuffer) {
  // Beyond the largest count allowed without a file, the polls shrink to the room left.
  peer.send(pattern(READ_BUFFER_SIZE + 40, 0));
  // The peer offers 40 bytes more than the buffer holds and the call asks for 300; the result
  // stops at READ_BUFFER_SIZE.
  EXPECT_EQ(com_read_bytes(nullptr, 300), READ_BUFFER_SIZE);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(readBuffer), READ_BUFFER_SIZE),
            pattern(READ_BUFFER_SIZE, 0));
}

TEST_F(Link, ShortBlocksAreCountedUntilReset) {
  // A full block, a block cut short by silence, nothing wanted, a silent port: two short ones.
  com_reset_short_block_count();
  peer.send(pattern(64, 3));
  EXPECT_EQ(com_read_bytes(nullptr, 64), 64);
  EXPECT_EQ(com_short_block_count(), 0u);
  peer.send(pattern(10, 3));
  EXPECT_EQ(com_read_bytes(nullptr, 64), 10);
  EXPECT_EQ(com_short_block_count(), 1u);
  // A request for nothing is complete at once and does not count as short, so the next count of 2
  // comes from the silent read alone.
  EXPECT_EQ(com_read_bytes(nullptr, 0), 0);
  EXPECT_EQ(com_read_bytes(nullptr, 64), 0);
  EXPECT_EQ(com_short_block_count(), 2u);
  com_reset_short_block_count();
  EXPECT_EQ(com_short_block_count(), 0u);
  peer.send(pattern(64, 3));
  EXPECT_EQ(com_read_bytes(nullptr, 64), 64);
  EXPECT_EQ(com_short_block_count(), 0u);
}

// One stream command with the board code it runs under; an empty delays list means that the drain
// must be the last event.
struct ReadStreamCase {
  void (*operation)();
  int pcbCode;
  const char* letter;
  std::vector<int> delays;
};

class ReadStream : public Link, public ::testing::WithParamInterface<ReadStreamCase> {};

TEST_P(ReadStream, LetterThenDrainAndTheLedBoardMillisecond) {
  // Set before the operation runs, since the operation picks its delay by this code.
  quorvelPcbVersion = static_cast<uint8_t>(GetParam().pcbCode);
  GetParam().operation();
  expectByteWrites(GetParam().letter);
  EXPECT_EQ(wire::delays(events()), GetParam().delays);
  if (!GetParam().delays.empty()) {
    EXPECT_EQ(events().back().kind, Event::Delay);
    EXPECT_EQ(events()[events().size() - 2].kind, Event::Drain);
  } else {
    EXPECT_TRUE(endsWithDrain());
  }
}

// Only code 90 adds the 1 ms pause after the drain. Codes 89 and 101 lie on either side of it, so
// a comparison by range instead of equality would fail here.
INSTANTIATE_TEST_SUITE_P(Codes, ReadStream,
                         ::testing::Values(ReadStreamCase{com_read_stop, 90, "0", {1}},
                                           ReadStreamCase{com_read_cont, 90, "1", {1}},
                                           ReadStreamCase{com_read_stop, 89, "0", {}},
                                           ReadStreamCase{com_read_cont, 101, "1", {}}));

TEST_F(Link, LedBoardWakeUpOnlyOnCodeNinety) {
  quorvelPcbVersion = 89;
  lumo_wake_up();
  EXPECT_TRUE(events().empty());
  quorvelPcbVersion = 90;
  lumo_wake_up();
  expectByteWrites("!");
  EXPECT_EQ(wire::delays(events()), std::vector<int>{50});
}

class WriteBlock : public Link {
 protected:
  // tmpfile may return null, so tests that need the file check it first and the destructor closes
  // it only if it was opened.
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
  // Moves back to the start for reading. C also requires a flush or a reposition between writing
  // and reading on the same stream.
  rewind(file);

  com_write_bytes_from_file('T', file, 64);
  EXPECT_EQ(wire::writeCalls(events()), std::vector<std::string>{"T" + data.substr(0, 64)});
  EXPECT_TRUE(endsWithDrain());
  EXPECT_EQ(peer.receive(65), "T" + data.substr(0, 64));

  // A file that ends inside the block: the rest reads as erased flash.
  wire::record() = wire::Record{};
  com_write_bytes_from_file('T', file, 64);
  // The first block took 64 of the 100 bytes. The remaining 36 are filled up with 28 bytes of 0xFF
  // to a full 64.
  const std::string tail = "T" + data.substr(64) + std::string(28, '\xFF');
  EXPECT_EQ(wire::writeCalls(events()), std::vector<std::string>{tail});

  // The file is now at its end, so this block is 0xFF throughout and is still sent.
  wire::record() = wire::Record{};
  com_write_bytes_from_file('T', file, 64);
  EXPECT_EQ(wire::writeCalls(events()), std::vector<std::string>{"T" + std::string(64, '\xFF')});
  // The 130 bytes are the last two writes of 65 bytes each, the command letter plus 64 data bytes.
  EXPECT_EQ(peer.receive(130), tail + "T" + std::string(64, '\xFF'));
}

TEST_F(WriteBlock, WithoutAFileSendsFromWriteBuffer) {
  for (int i = 0; i < WRITE_BUFFER_SIZE; i++) {
    writeBuffer[i] = static_cast<uint8_t>(0xC0 + i);
  }
  com_write_bytes_from_file('o', nullptr, 1);
  EXPECT_EQ(wire::writeCalls(events()), std::vector<std::string>{bytes({'o', 0xC0})});
  EXPECT_EQ(peer.receive(2), bytes({'o', 0xC0}));
}

TEST_F(WriteBlock, ReadErrorSendsNothing) {
  // Reading a directory fails with EISDIR: the stream's error flag is set by this read.
  FILE* broken = fopen(peer.dir().c_str(), "rb");
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(com_write_bytes_from_file('T', broken, 64), -1);
  EXPECT_TRUE(wire::writeCalls(events()).empty());
  fclose(broken);
}

TEST_F(WriteBlock, CountOutsideTheBlockSendsNothing) {
  // WRITE_BUFFER_SIZE itself is refused because the command letter takes one place in the write.
  // The largest count allowed is one less, and the check below sees a write of exactly
  // WRITE_BUFFER_SIZE bytes.
  for (int count : {0, -1, WRITE_BUFFER_SIZE}) {
    EXPECT_EQ(com_write_bytes_from_file('T', file, count), -1) << count;
  }
  EXPECT_TRUE(wire::writeCalls(events()).empty());
  com_write_bytes_from_file('T', nullptr, WRITE_BUFFER_SIZE - 1);
  EXPECT_EQ(wire::writeCalls(events()).at(0).size(), static_cast<size_t>(WRITE_BUFFER_SIZE));
}

}  // namespace
