// The dump's reading twice over the fake serial port: a block that differs between the two reads
// is read alone until two reads agree, at most four more times.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "dump/dump_reader.h"
#include "fake_port.h"
#include "setup.h"

namespace {

std::string block(char fill) {
  return std::string(64, fill);
}

std::string sunk;

bool take(const uint8_t* data, uint32_t size) {
  sunk.append(reinterpret_cast<const char*>(data), size);
  return true;
}

struct TwiceCase {
  const char* name;
  std::vector<std::string> firstBlockReads;  // what each read of the stream's first block gives
  DumpRead result;
  uint32_t rereadBlocks;
  std::string firstBlock;  // what the sink gets for it
};

void PrintTo(const TwiceCase& c, std::ostream* out) {
  *out << c.name;
}

class ReadTwice : public ::testing::TestWithParam<TwiceCase> {};

TEST_P(ReadTwice, TakesTheFirstTwoReadsThatAgree) {
  const TwiceCase& c = GetParam();
  fake_port::reset();
  cport_nr = 0;
  quorvelPcbVersion = 0;
  sunk.clear();
  // Every read of the first block opens a stream or reads it alone ("R"); the second block
  // follows '1' and always reads the same.
  fake_port::state().blockSource = [&c](int n) {
    return static_cast<size_t>(n) < c.firstBlockReads.size() ? c.firstBlockReads[n] : std::string();
  };
  fake_port::state().replies["1"] = block('X');

  DumpReadStats stats;
  const DumpRead result = dump_read_twice({'R', 0x4000, 64, 64, 2}, take, stats);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(stats.rereadBlocks, c.rereadBlocks);
  EXPECT_EQ(fake_port::state().blockReads, static_cast<int>(c.firstBlockReads.size()));
  if (c.result == DumpRead::Done) {
    EXPECT_EQ(sunk, c.firstBlock + block('X'));
  } else {
    EXPECT_EQ(sunk, "") << "nothing of a piece that did not settle goes on";
  }
  // The re-reads are single-block streams at the block's address, each closed with '0'.
  const std::vector<std::string> frames = fake_port::shown_frames();
  EXPECT_EQ(std::count(frames.begin(), frames.end(), "A4000\\0"),
            static_cast<long>(c.firstBlockReads.size()));
  EXPECT_EQ(std::count(frames.begin(), frames.end(), "0"),
            static_cast<long>(c.firstBlockReads.size()));
}

const std::string good = block('g');

INSTANTIATE_TEST_SUITE_P(
    Reads, ReadTwice,
    ::testing::Values(
        TwiceCase{"same", {good, good}, DumpRead::Done, 0, good},
        TwiceCase{"first_wrong", {block('b'), good, good}, DumpRead::Done, 1, good},
        TwiceCase{"second_wrong", {good, block('b'), good}, DumpRead::Done, 1, good},
        TwiceCase{"agree_on_the_last_read",
                  {block('1'), block('2'), block('3'), block('4'), block('5'), block('2')},
                  DumpRead::Done,
                  1,
                  block('2')},
        TwiceCase{"never_the_same",
                  {block('1'), block('2'), block('3'), block('4'), block('5'), block('6')},
                  DumpRead::Unstable,
                  1,
                  ""},
        TwiceCase{"short", {good, std::string(10, 'g')}, DumpRead::Short, 0, ""}),
    [](const ::testing::TestParamInfo<TwiceCase>& info) { return std::string(info.param.name); });

// A stream larger than a piece is the caller's mistake, not a cart that reads differently: it
// is refused as such before anything goes to the port.
TEST(ReadTwice, RefusesAStreamLargerThanAPieceAsOversize) {
  fake_port::reset();
  cport_nr = 0;
  sunk.clear();
  DumpReadStats stats;
  const uint32_t blocks = DUMP_PIECE_SIZE / 64 + 1;
  EXPECT_EQ(dump_read_twice({'R', 0, 64, 64, blocks}, take, stats), DumpRead::Oversize);
  EXPECT_EQ(dump_read_twice({'R', 0, 128, 128, 1}, take, stats), DumpRead::Oversize);
  EXPECT_EQ(fake_port::writes(), "");
  EXPECT_EQ(sunk, "");
}

}  // namespace
