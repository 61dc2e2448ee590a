// SHA-1 on Linux and other POSIX systems: Nettle's.
#include <nettle/sha1.h>

#include "dump/sha1_platform.h"

static_assert(SHA1_DIGEST_SIZE == SHA1_SIZE, "Nettle's SHA-1 is 20 bytes");

namespace {

sha1_ctx context;

}  // namespace

bool sha1_begin() {
  sha1_init(&context);
  return true;
}

void sha1_add(const uint8_t* data, size_t size) {
  sha1_update(&context, size, data);
}

bool sha1_finish(uint8_t (&out)[SHA1_SIZE]) {
  sha1_digest(&context, SHA1_SIZE, out);
  return true;
}
