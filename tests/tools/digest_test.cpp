// The dump's figures: CRC32 and SHA-1 as the published check values give them, the same however
// the data is cut into pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dump/digest.h"

namespace {

struct DigestCase {
  std::string data;
  uint32_t crc32;
  const char* sha1;
};

// Feeds data to the digest in pieces of at most piece bytes. The digest calls take no handle, so
// one digest has to be finished before the next begins. piece must not be 0, or at would never
// advance. Empty data skips the loop, so finish follows begin directly.
DumpDigest digest_of(const std::string& data, size_t piece) {
  digest_begin();
  for (size_t at = 0; at < data.size(); at += piece) {
    const size_t size = std::min(piece, data.size() - at);
    digest_add(reinterpret_cast<const uint8_t*>(data.data() + at), size);
  }
  DumpDigest digest;
  digest_finish(digest);
  return digest;
}

class Digest : public testing::TestWithParam<DigestCase> {};

TEST_P(Digest, GivesTheCheckValuesInAnyPieces) {
  const DigestCase& known = GetParam();
  // 64 bytes is one SHA-1 block, 7 makes pieces straddle block edges, and 1 << 20 exceeds the
  // longest case, so its million bytes go in with one call.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{1} << 20}) {
    const DumpDigest digest = digest_of(known.data, piece);
    char text[SHA1_TEXT_SIZE];
    digest_sha1_text(digest, text, sizeof text);
    EXPECT_EQ(digest.size, known.data.size()) << piece;
    EXPECT_EQ(digest.crc32, known.crc32) << piece;
    EXPECT_TRUE(digest.hasSha1);
    EXPECT_STREQ(text, known.sha1) << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(
    CheckValues, Digest,
    testing::Values(DigestCase{"", 0x00000000, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
                    DigestCase{"123456789", 0xCBF43926, "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
                    DigestCase{std::string(1000000, 'a'), 0xDC25BFBC,
                               "34aa973cd4c4daa4f61eeb2bdbad27316534016f"}));

TEST(DigestText, IsCutToTheRoomGiven) {
  const DumpDigest digest = digest_of("abc", 64);
  // Nine bytes hold eight hex digits and the terminator, so the 40-digit text is cut after
  // a9993e36.
  char text[9];
  digest_sha1_text(digest, text, sizeof text);
  EXPECT_STREQ(text, "a9993e36");
}

}  // namespace
