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
// Blocks read with requests ahead are held here until a window of them has come whole: a save
// bank of 64 KB is one window, a longer stream with an address step goes on a window at a time.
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

// Where a stream stands: its requests ahead (0: stop-and-wait), the blocks held at a time, the
// blocks handed to the sink, the '1' sent; fellBack once it did not come whole with requests
// ahead.
struct StreamState {
  uint32_t ahead;
  uint32_t window;
  uint32_t handed;
  uint32_t requested;
  bool fellBack;
};

// The requests ahead a stream takes: a window must be whole before its blocks go on, so a
// stream without an address step (which cannot be resumed midway) must fit the hold.
StreamState stream_state(const ReadStreamRequest& stream) {
  // A block larger than the hold, or of no size, is read one at a time.
  const uint32_t fits =
      stream.blockSize > 0 ? static_cast<uint32_t>(sizeof streamHeld / stream.blockSize) : 0;
  const bool resumable = fits > 0 && (stream.addressStep != 0 || stream.blocks <= fits);
  const bool ahead = stream.requestsAhead > 0 && stream.blocks > 1 && stream.sink != nullptr;
  if (!ahead || !resumable) {
    return StreamState{0, 1, 0, 0, false};
  }
  return StreamState{stream.requestsAhead, stream.blocks < fits ? stream.blocks : fits, 0, 0,
                     false};
}

// The blocks held from state.handed up to end, to the sink; false when it closed the stream.
bool hand_over(const ReadStreamRequest& stream, StreamState& state, uint32_t end) {
  const uint8_t* held = state.ahead == 0 ? stream.buffer : streamHeld;
  for (uint32_t block = state.handed; block < end && stream.sink != nullptr; block++) {
    if (!stream.sink(&held[size_t{block - state.handed} * stream.blockSize], block,
                     stream.context)) {
      return false;
    }
  }
  state.handed = end;
  return true;
}

void request_next(const ReadStreamRequest& stream, StreamState& state) {
  if (state.requested < stream.blocks) {
    com_read_cont();
    state.requested++;
  }
}

// A stream closed early: with requests ahead, blocks may still be in flight.
void close_early(const StreamState& state) {
  com_read_stop();
  if (state.ahead > 0) {
    drain_port();
  }
}

// The stream from block state.handed on: 'A', the letter, up to state.ahead '1' beyond the block
// being received in flight (never more than the blocks left), then '0' as always, the same bytes
// each way. Stop-and-wait hands each block on as it came; with requests ahead a window of blocks
// goes on once whole, the last once nothing followed the '0'. A block short or late, or bytes
// after the '0', with requests ahead: fellBack, the stream closed and the port drained.
LinkStatus read_stream_from(const ReadStreamRequest& stream, StreamState& state) {
  const int size = static_cast<int>(stream.blockSize);
  set_number(stream.address + state.handed * stream.addressStep, 'A');
  set_mode(stream.letter);
  state.requested = state.handed + 1;
  while (state.requested <= state.handed + state.ahead && state.requested < stream.blocks) {
    request_next(stream, state);
  }
  bool sinkOpen = true;
  for (uint32_t block = state.handed; block < stream.blocks && sinkOpen; block++) {
    uint8_t* into =
        state.ahead == 0 ? stream.buffer : &streamHeld[size_t{block - state.handed} * size];
    int received = 0;
    const LinkStatus status = read_block(BlockTarget{nullptr, into, size}, size, received);
    // A lost port takes nothing more, and an interrupted wait has closed the stream.
    if (status == LinkStatus::Lost || status == LinkStatus::Interrupted) {
      return status;
    }
    // After the last block no wait lets a held signal in: it is looked for.
    const bool last = block + 1 == stream.blocks;
    const bool stop = last ? interrupt_pending_now() : interrupt_pending();
    if (status != LinkStatus::Ok || stop) {
      close_early(state);
      state.fellBack = status != LinkStatus::Ok && state.ahead > 0;
      return status != LinkStatus::Ok ? status : LinkStatus::Interrupted;
    }
    if (state.ahead > 0) {
      request_next(stream, state);
    }
    if (block + 1 - state.handed == state.window && !(last && state.ahead > 0)) {
      sinkOpen = hand_over(stream, state, block + 1);
    }
    if (state.ahead == 0 && sinkOpen) {
      request_next(stream, state);
    }
  }
  if (!sinkOpen) {
    close_early(state);
    return LinkStatus::Ok;
  }
  com_read_stop();
  if (state.ahead == 0) {
    return LinkStatus::Ok;
  }
  // Bytes after the '0': the device was out of step.
  if (com_wait_for_input(0) > 0) {
    drain_port();
    state.fellBack = true;
    return LinkStatus::Short;
  }
  hand_over(stream, state, stream.blocks);
  return LinkStatus::Ok;
}

}  // namespace

void com_set_requests_ahead(uint32_t requests) {
  requestsAhead = requests;
}

uint32_t com_requests_ahead() {
  return requestsAhead;
}

LinkStatus com_read_stream(const ReadStreamRequest& stream) {
  StreamState state = stream_state(stream);
  const LinkStatus status = read_stream_from(stream, state);
  if (!state.fellBack) {
    return status;
  }
  requestsAhead = 0;
  flush_stdout_before_stderr();
  fprintf(stderr,
          "\nThe Quorvel RW device does not take requests ahead: the rest of the run reads one "
          "block at a time.\n");
  // On from the first block not handed over, one at a time.
  state.ahead = 0;
  state.window = 1;
  return read_stream_from(stream, state);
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
