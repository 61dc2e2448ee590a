// The figures dump databases list for a file: its size, CRC32 and SHA-1, taken over the data as
// it goes to the file, in pieces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t SHA1_SIZE = 20;
// 40 hexadecimal digits and the terminator.
constexpr size_t SHA1_TEXT_SIZE = SHA1_SIZE * 2 + 1;

struct DumpDigest {
  uint64_t size = 0;
  uint32_t crc32 = 0;
  bool hasSha1 = false;  // false when the platform could not give one
  std::array<uint8_t, SHA1_SIZE> sha1{};
};

// One digest at a time: begin, the data in order, finish.
void digest_begin();
void digest_add(const uint8_t* data, size_t size);
void digest_finish(DumpDigest& digest);

// The SHA-1 in lower-case hexadecimal.
void digest_sha1_text(const DumpDigest& digest, char* out, size_t outSize);
