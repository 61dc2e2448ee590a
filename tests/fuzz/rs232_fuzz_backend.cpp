// rs232 back end over a byte script (see rs232_fuzz_backend.h). Every operation returns at once.
#include "rs232_fuzz_backend.h"

#include <cstring>

#include "rs232.h"
#include "rs232_backend.h"

namespace {

// The script is borrowed, not copied, so the caller's buffer has to stay alive for as long as
// polls may read from it.
const uint8_t* script = nullptr;
size_t scriptSize = 0;
size_t scriptPos = 0;
size_t chunkLeft = 0;  // bytes of the current chunk not yet polled
size_t polls = 0;

}  // namespace

void rs232_fuzz_set_script(const uint8_t* data, size_t size)
{
  script = data;
  scriptSize = size;
  scriptPos = 0;
  chunkLeft = 0;
  polls = 0;
}

size_t rs232_fuzz_polls()
{
  return polls;
}

int rs232_backend_open(int, int, int, char, int)
{
  return 0;
}

// With the script 05 'a' 'b' and room for 8 bytes, the first poll reads length 5 but gets only the
// 2 bytes left, which leaves chunkLeft at 3. The next poll finds n at 0, clears chunkLeft and
// fills the buffer with '1'.
int RS232_PollComport(int comport_number, unsigned char* buf, int size)
{
  if (!rs232_index_ok(comport_number) || buf == nullptr || size <= 0) {
    return 0;
  }
  // Counted after the argument check, so calls with a bad index, buffer or size do not show up in
  // rs232_fuzz_polls.
  polls++;
  if (chunkLeft == 0) {
    if (scriptPos >= scriptSize) {
      memset(buf, '1', static_cast<size_t>(size));
      return size;
    }
    chunkLeft = script[scriptPos++];
    // A zero length byte uses up this poll; the next poll reads a new length byte.
    if (chunkLeft == 0) {
      return 0;
    }
  }
  size_t n = chunkLeft < static_cast<size_t>(size) ? chunkLeft : static_cast<size_t>(size);
  // The length byte may promise more than the input holds; this cut keeps the memcpy inside the
  // script.
  if (n > scriptSize - scriptPos) {
    n = scriptSize - scriptPos;
  }
  chunkLeft -= n;
  if (n == 0) {
    // The script ended inside the chunk's length byte: from now on only '1' bytes.
    chunkLeft = 0;
    memset(buf, '1', static_cast<size_t>(size));
    return size;
  }
  memcpy(buf, script + scriptPos, n);
  scriptPos += n;
  return static_cast<int>(n);
}

int RS232_SendBuf(int comport_number, unsigned char* buf, int size)
{
  if (!rs232_index_ok(comport_number) || buf == nullptr || size < 0) {
    return -1;
  }
  return size;
}

int RS232_SendByte(int comport_number, unsigned char byte)
{
  // The result is dropped, so the answer is 0 even for an index that RS232_SendBuf refuses.
  RS232_SendBuf(comport_number, &byte, 1);
  return 0;
}

void RS232_CloseComport(int) {}
int RS232_IsDCDEnabled(int) { return 1; }
int RS232_IsCTSEnabled(int) { return 1; }
int RS232_IsDSREnabled(int) { return 1; }
void RS232_enableDTR(int) {}
void RS232_disableDTR(int) {}
void RS232_enableRTS(int) {}
void RS232_disableRTS(int) {}
void RS232_flushRX(int) {}
void RS232_flushTX(int) {}
int RS232_drain(int) { return 1; }
