// SHA-1 from what the platform offers: a library on Linux, the system's own API on Windows. One
// source per platform, chosen by CMake.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dump/digest.h"

// False when no SHA-1 can be had; the adds and the finish then do nothing.
bool sha1_begin();
void sha1_add(const uint8_t* data, size_t size);
// False when there is no SHA-1 to give.
bool sha1_finish(uint8_t (&out)[SHA1_SIZE]);
