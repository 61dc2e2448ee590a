// Size, CRC32 (zlib's) and SHA-1 of a dump, fed block by block.
#include "dump/digest.h"

#include <zlib.h>

#include <climits>
#include <cstdio>

#include "dump/sha1_platform.h"

namespace {

DumpDigest current;

}  // namespace

void digest_begin() {
  current = DumpDigest{};
  current.crc32 = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
  current.hasSha1 = sha1_begin();
}

void digest_add(const uint8_t* data, size_t size) {
  current.size += size;
  if (current.hasSha1) {
    sha1_add(data, size);
  }
  // zlib takes an unsigned int length; the blocks are far smaller, but a caller may not be.
  while (size > 0) {
    const uInt piece = size > UINT_MAX ? UINT_MAX : static_cast<uInt>(size);
    current.crc32 = static_cast<uint32_t>(crc32(current.crc32, data, piece));
    data += piece;
    size -= piece;
  }
}

void digest_finish(DumpDigest& digest) {
  uint8_t sha1[SHA1_SIZE] = {};
  current.hasSha1 = current.hasSha1 && sha1_finish(sha1);
  for (size_t i = 0; i < SHA1_SIZE; i++) {
    current.sha1[i] = sha1[i];
  }
  digest = current;
}

void digest_sha1_text(const DumpDigest& digest, char* out, size_t outSize) {
  if (outSize == 0) {
    return;
  }
  out[0] = '\0';
  for (size_t i = 0; i < SHA1_SIZE && i * 2 + 2 < outSize; i++) {
    snprintf(&out[i * 2], outSize - i * 2, "%02x", static_cast<unsigned int>(digest.sha1[i]));
  }
}
