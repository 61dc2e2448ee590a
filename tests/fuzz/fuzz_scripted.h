// Shared by the header targets, which run the device library over the scripted device.
//
// Script: a sequence of chunks, each a length byte followed by that many bytes (a short last
// chunk takes what is left). A chunk is what the device sent between two reads: a read returns
// up to its size from the current chunk, and a chunk of length 0 is one read that finds nothing.
// Once the script is used up every read returns '1' bytes, so that each wait for an
// acknowledgement or for a block ends and no run can hang. Writes are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_env.h"
#include "probing_internal.h"
#include "fake_port.h"
#include "setup.h"

namespace fuzz {

class Script {
 public:
  Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  int read(unsigned char* buf, int size) {
    if (chunkLeft_ == 0) {
      if (pos_ >= size_) return ones(buf, size);
      chunkLeft_ = data_[pos_++];
      if (chunkLeft_ == 0) return 0;
    }
    size_t n = chunkLeft_ < static_cast<size_t>(size) ? chunkLeft_ : static_cast<size_t>(size);
    if (n > size_ - pos_) n = size_ - pos_;
    chunkLeft_ -= n;
    if (n == 0) {
      // The script ended inside the chunk: from now on only '1' bytes.
      chunkLeft_ = 0;
      return ones(buf, size);
    }
    memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }

 private:
  static int ones(unsigned char* buf, int size) {
    memset(buf, '1', static_cast<size_t>(size));
    return size;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  size_t chunkLeft_ = 0;  // bytes of the current chunk not yet read
};

// Resets the library, points it at port 0 and hands the input after its first byte to the
// scripted device; returns that first byte, the target's control byte.
inline uint8_t start_scripted_device(const uint8_t* data, size_t size) {
  temp_dir();
  reset_library_state();
  cport_nr = 0;
  const uint8_t control = size > 0 ? data[0] : 0;
  if (size > 0) {
    data++;
    size--;
  }
  fake_port::reset();
  fake_port::state().readSource = [script = Script(data, size)](unsigned char* buf,
                                                                int room) mutable {
    return script.read(buf, room);
  };
  return control;
}

// Aborts unless gameTitle holds only accepted title characters, at most maxLength of them.
inline void check_title(size_t maxLength) {
  const size_t length = strnlen(gameTitle, sizeof gameTitle);
  if (length > maxLength) abort();
  for (size_t i = 0; i < length; i++) {
    if (!gb_title_char_accepted(static_cast<uint8_t>(gameTitle[i]))) abort();
  }
}

}  // namespace fuzz
