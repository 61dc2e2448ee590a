// Read streams: 'A' with the address and the read letter, then the blocks with a '1' before each
// one after the first and '0' to close; one request at a time, or with requests ahead.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "link_internal.h"
#include "probing_internal.h"
#include "setup.h"

namespace {

// Requests ahead in read streams: the run's setting, 0 once the device has shown it drops them.
uint32_t requestsAhead = 0;
// A stream read with requests ahead is held here until it has come whole (the largest: a save
// bank of 64 KB); a longer one is read one block at a time.
uint8_t streamHeld[0x10000];
// What the drain of a stream closed early waits for more bytes: past a USB adapter's latency.
constexpr int DRAIN_QUIET_MS = 50;

// The LED board needs a moment after each '0' and '1' of a read stream.
void send_letter_pace(const char* letter) {
  com_put_letter(letter);
  com_drain();
  if (pcb_has(quorvelPcbVersion, PCB_LED_BOARD)) {
    delay_ms(1);
  }
}

// The stream as it always was: one '1' after each block but the last, then '0'.
LinkStatus read_stream_one_at_a_time(const ReadStreamRequest& stream) {
  set_number(stream.address, 'A');
  set_mode(stream.letter);
  const BlockTarget target{nullptr, stream.buffer, static_cast<int>(stream.blockSize)};
  for (uint32_t block = 0; block < stream.blocks; block++) {
    int received = 0;
    const LinkStatus status = read_block(target, static_cast<int>(stream.blockSize), received);
    // A lost port takes nothing more, and an interrupted wait has closed the stream.
    if (status == LinkStatus::Lost || status == LinkStatus::Interrupted) {
      return status;
    }
    // After the last block no wait lets a held signal in: it is looked for.
    const bool stop = block + 1 < stream.blocks ? interrupt_pending() : interrupt_pending_now();
    if (status != LinkStatus::Ok || stop) {
      com_read_stop();
      return status != LinkStatus::Ok ? status : LinkStatus::Interrupted;
    }
    if (stream.sink != nullptr && !stream.sink(stream.buffer, block, stream.context)) {
      break;
    }
    if (block + 1 < stream.blocks) {
      com_read_cont();
    }
  }
  com_read_stop();
  return LinkStatus::Ok;
}

// Drops what comes until the line is quiet: the blocks still in flight of a stream just closed.
void drain_port() {
  using Clock = std::chrono::steady_clock;
  const auto limit = Clock::now() + std::chrono::microseconds(IDLE_LIMIT_US);
  unsigned char chunk[POLL_SIZE];
  while (Clock::now() < limit && com_wait_for_input(DRAIN_QUIET_MS) > 0) {
    com_poll(chunk, POLL_SIZE);
  }
  com_drop_received();
}

// The stream with up to stream.requestsAhead '1' beyond the block being received in flight,
// never more than the blocks left, then the '0' as always: the same bytes each way. The blocks
// are held and reach the sink only once all came whole and nothing followed the '0'. False
// when they did not (short, late or out of step): the stream is closed, the port drained.
bool read_stream_ahead(const ReadStreamRequest& stream, LinkStatus& status) {
  const int size = static_cast<int>(stream.blockSize);
  set_number(stream.address, 'A');
  set_mode(stream.letter);
  const uint32_t ahead =
      stream.requestsAhead < stream.blocks - 1 ? stream.requestsAhead : stream.blocks - 1;
  uint32_t requested = 1;
  for (; requested <= ahead; requested++) {
    com_read_cont();
  }
  for (uint32_t block = 0; block < stream.blocks; block++) {
    uint8_t* held = &streamHeld[size_t{block} * stream.blockSize];
    int received = 0;
    status = read_block(BlockTarget{nullptr, held, size}, size, received);
    // A lost port takes nothing more, and an interrupted wait has closed the stream.
    if (status == LinkStatus::Lost || status == LinkStatus::Interrupted) {
      return true;
    }
    if (status != LinkStatus::Ok) {
      com_read_stop();
      drain_port();
      return false;
    }
    if (block + 1 < stream.blocks ? interrupt_pending() : interrupt_pending_now()) {
      com_read_stop();
      drain_port();
      status = LinkStatus::Interrupted;
      return true;
    }
    if (requested < stream.blocks) {
      com_read_cont();
      requested++;
    }
  }
  com_read_stop();
  // Bytes after the '0': the device was out of step.
  if (com_wait_for_input(0) > 0) {
    drain_port();
    return false;
  }
  status = LinkStatus::Ok;
  for (uint32_t block = 0; block < stream.blocks; block++) {
    memcpy(stream.buffer, &streamHeld[size_t{block} * stream.blockSize], stream.blockSize);
    if (stream.sink != nullptr && !stream.sink(stream.buffer, block, stream.context)) {
      break;
    }
  }
  return true;
}

}  // namespace

void com_set_requests_ahead(uint32_t requests) {
  requestsAhead = requests;
}

uint32_t com_requests_ahead() {
  return requestsAhead;
}

LinkStatus com_read_stream(const ReadStreamRequest& stream) {
  const bool fits = size_t{stream.blocks} * stream.blockSize <= sizeof streamHeld;
  if (stream.requestsAhead > 0 && stream.blocks > 1 && fits) {
    LinkStatus status = LinkStatus::Ok;
    if (read_stream_ahead(stream, status)) {
      return status;
    }
    requestsAhead = 0;
    flush_stdout_before_stderr();
    fprintf(stderr,
            "\nThe Quorvel RW device does not take requests ahead: the rest of the run reads one "
            "block at a time.\n");
  }
  return read_stream_one_at_a_time(stream);
}

LinkStatus com_read_stream_or_stop(const ReadStreamRequest& stream) {
  const LinkStatus status = com_read_stream(stream);
  went_through(status);
  return status;
}

void com_read_cont() {
  send_letter_pace("1");
}

void com_read_stop() {
  send_letter_pace("0");
}
