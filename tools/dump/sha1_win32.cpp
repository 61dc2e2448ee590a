// SHA-1 on Windows: the system's CNG API (bcrypt), with the hash object in a fixed buffer.
#include <windows.h>
#include <bcrypt.h>

#include "dump/sha1_platform.h"

namespace {

constexpr ULONG HASH_OBJECT_SIZE = 1024;

// One hash at a time. A null hash means there is no SHA-1 to be had: sha1_add then skips its data
// and sha1_finish returns false.
BCRYPT_ALG_HANDLE algorithm = nullptr;
BCRYPT_HASH_HANDLE hash = nullptr;
alignas(16) UCHAR hashObject[HASH_OBJECT_SIZE];

bool succeeded(NTSTATUS status) {
  return status >= 0;
}

// The hash goes before the algorithm it was created from. Clearing both handles makes a second
// call harmless.
void close_handles() {
  if (hash != nullptr) {
    BCryptDestroyHash(hash);
    hash = nullptr;
  }
  if (algorithm != nullptr) {
    BCryptCloseAlgorithmProvider(algorithm, 0);
    algorithm = nullptr;
  }
}

}  // namespace

bool sha1_begin() {
  // Drops a hash that was begun but never finished, whose buffer is about to be used again.
  close_handles();
  if (!succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) {
    algorithm = nullptr;
    return false;
  }
  DWORD objectSize = 0;
  ULONG got = 0;
  if (!succeeded(BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH,
                                   reinterpret_cast<PUCHAR>(&objectSize), sizeof objectSize, &got,
                                   0)) ||
      objectSize > HASH_OBJECT_SIZE ||
      !succeeded(BCryptCreateHash(algorithm, &hash, hashObject, HASH_OBJECT_SIZE, nullptr, 0, 0))) {
    hash = nullptr;
    close_handles();
    return false;
  }
  return true;
}

void sha1_add(const uint8_t* data, size_t size) {
  // BCryptHashData takes a 32-bit length.
  while (hash != nullptr && size > 0) {
    // 0x140000000 bytes go in as 0xFFFFFFFF and then 0x40000001.
    const ULONG piece = size > MAXDWORD ? MAXDWORD : static_cast<ULONG>(size);
    if (!succeeded(BCryptHashData(hash, const_cast<PUCHAR>(data), piece, 0))) {
      // Clears hash, so a digest that lacks some of the data is never given out.
      close_handles();
      return;
    }
    data += piece;
    size -= piece;
  }
}

bool sha1_finish(uint8_t (&out)[SHA1_SIZE]) {
  const bool done = hash != nullptr && succeeded(BCryptFinishHash(hash, out, SHA1_SIZE, 0));
  // Closed on success too, so the next digest needs a new sha1_begin.
  close_handles();
  return done;
}
