#include "fake_port.h"

#include <poll.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include <cstdio>
#include <cstring>

#include "rs232_backend.h"

namespace fake_port {

State& state() {
  static State s;
  return s;
}

void reset() {
  state() = State{};
}

std::string show(const std::string& frame) {
  std::string out;
  // Taken as unsigned so that 0xFF prints as \xff; a signed char would be sign-extended first. The
  // bytes 'A', 0, 0x0A show as A\0\x0a.
  for (unsigned char c : frame) {
    if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c > 0x7E) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::vector<std::string> shown_frames() {
  std::vector<std::string> out;
  for (const std::string& f : state().frames) out.push_back(show(f));
  return out;
}

std::string writes() {
  std::string all;
  for (const Event& e : state().events) {
    if (e.kind == Event::Write) all += e.bytes;
  }
  return all;
}

std::vector<std::string> write_calls() {
  std::vector<std::string> calls;
  for (const Event& e : state().events) {
    if (e.kind == Event::Write) calls.push_back(e.bytes);
  }
  return calls;
}

std::vector<long> waits() {
  std::vector<long> out;
  for (const Event& e : state().events) {
    if (e.kind == Event::Wait) out.push_back(e.size);
  }
  return out;
}

int reads() {
  int n = 0;
  for (const Event& e : state().events) n += e.kind == Event::Read ? 1 : 0;
  return n;
}

int idle_reads() {
  int n = 0;
  for (const Event& e : state().events) n += e.kind == Event::Read && e.bytes.empty() ? 1 : 0;
  return n;
}

}  // namespace fake_port

namespace {

using fake_port::Event;
using fake_port::state;

Rs232Status fake_open(int, Rs232OpenRefusal*) {
  state().hungUp = false;
  return Rs232Status::ok;
}

// A held line that hung up stays hung up.
Rs232Status fake_reopen(int, Rs232OpenRefusal* refusal) {
  if (state().hungUp) {
    *refusal = RS232_REFUSAL_MISSING;
    return Rs232Status::failed;
  }
  state().rx.clear();
  return Rs232Status::ok;
}

Rs232Status fake_configure(int, const Rs232Line&, Rs232ConfigStep*) {
  return Rs232Status::ok;
}

int fake_take(unsigned char* buf, int size) {
  auto& s = state();
  if (s.readSource) return s.readSource(buf, size);
  if (s.rx.empty()) {
    // A larger read on an empty queue gets nothing, so a block read cannot be filled with
    // automatic acknowledgements.
    if (size == 1 && s.autoAck && !s.hungUp) {
      buf[0] = '1';
      s.onePollsAnswered++;
      return 1;
    }
    return 0;
  }
  // Hands out what is there, up to size: with 3 bytes queued, a read of 64 returns 3, and a read
  // of 1 leaves 2 for later.
  const int n = static_cast<int>(s.rx.size()) < size ? static_cast<int>(s.rx.size()) : size;
  memcpy(buf, s.rx.data(), static_cast<size_t>(n));
  s.rx.erase(0, static_cast<size_t>(n));
  return n;
}

Rs232Status fake_read(int, unsigned char* buf, int size, int* got) {
  auto& s = state();
  *got = fake_take(buf, size);
  if (*got > 0) s.pollSizes.push_back(size);
  // Remembered for fake_wait(), which must not promise an acknowledgement to a caller that is
  // waiting for a block.
  s.afterEmptyBlockRead = *got == 0 && size > 1;
  const std::string bytes(reinterpret_cast<const char*>(buf), static_cast<size_t>(*got));
  s.events.push_back({Event::Read, bytes, size});
  // Runs once the result is settled and logged, so bytes it queues go to the next read.
  if (s.afterRead) s.afterRead(bytes);
  // Bytes still queued at the hang-up are delivered first; the loss shows once a read comes back
  // empty.
  return s.hungUp && *got == 0 ? Rs232Status::lost : Rs232Status::ok;
}

Rs232Status fake_write(int, const unsigned char* buf, int size, int* sent) {
  auto& s = state();
  const std::string bytes(reinterpret_cast<const char*>(buf), static_cast<size_t>(size));
  // Logged before the hang-up check, so writes() also lists bytes that never reached pending or a
  // frame.
  s.events.push_back({Event::Write, bytes, 0});
  if (s.hungUp) {
    *sent = 0;
    return Rs232Status::lost;
  }
  s.pending += bytes;
  *sent = size;
  return Rs232Status::ok;
}

Rs232Status fake_drain(int) {
  auto& s = state();
  s.events.push_back({Event::Drain, {}, 0});
  // A drain with nothing sent leaves its event but no frame, so repeated drains do not queue a
  // reply twice.
  if (s.pending.empty()) return Rs232Status::ok;
  const std::string frame = s.pending;
  s.pending.clear();
  s.frames.push_back(frame);
  auto reply = s.replies.find(frame);
  if (reply != s.replies.end()) s.rx += reply->second;
  // The first "R" passes 0. If replies has an entry for "R" too, that answer is queued ahead of
  // the block.
  if (frame == "R" && s.blockSource) s.rx += s.blockSource(s.blockReads++);
  return Rs232Status::ok;
}

Rs232Status fake_flush(int, Rs232Flush what) {
  auto& s = state();
  s.events.push_back({Event::Flush, what == Rs232Flush::input ? "input" : "output", 0});
  if (what == Rs232Flush::input) s.rx.clear();
  return Rs232Status::ok;
}

int fake_modem_status(int) {
  return 0;
}
void fake_set_output(int, Rs232Output, bool) {}
void fake_close(int) {}

Rs232Status fake_wait(int, long timeoutUs) {
  auto& s = state();
  s.events.push_back({Event::Wait, {}, timeoutUs});
  // As the platform waits do: every signal is let in, and one that comes ends the wait.
  sigset_t none;
  sigemptyset(&none);
  const timespec zero{0, 0};
  if (ppoll(nullptr, 0, &zero, &none) < 0 && errno == EINTR) return Rs232Status::interrupted;
  // The automatic '1' answers one-byte reads only: a wait after a larger read that found
  // nothing finds nothing either.
  const bool ackComing = s.autoAck && !s.hungUp && !s.afterEmptyBlockRead;
  if (s.readSource || !s.rx.empty() || ackComing) return Rs232Status::ok;
  if (s.hungUp) return Rs232Status::lost;
  s.silentWaits++;
  if (s.onSilentWait) s.onSilentWait(s.silentWaits);
  if (s.hangUpAfterSilentWaits >= 0 && s.silentWaits >= s.hangUpAfterSilentWaits) {
    s.hungUp = true;
    return Rs232Status::lost;
  }
  return Rs232Status::failed;
}

bool fake_device_path(int index, char* path, size_t pathSize) {
  const int written = snprintf(path, pathSize, "fake/COM%d", index + 1);
  // snprintf returns the length it needed without the terminator: "fake/COM1" is 9 long and needs
  // room for 10, so an equal size already means truncation.
  return written > 0 && static_cast<size_t>(written) < pathSize;
}

void fake_low_latency(int, bool on) {
  state().events.push_back({Event::LowLatency, {}, on ? 1 : 0});
}

int fake_stuck_latency_ms(int) {
  return state().stuckLatencyMs;
}

}  // namespace

const Rs232Backend rs232Backend = {
    fake_open,        fake_reopen,
    fake_configure,   fake_read,
    fake_write,       fake_drain,
    fake_flush,       fake_modem_status,
    fake_set_output,  fake_close,
    fake_wait,        fake_device_path,
    fake_low_latency, fake_stuck_latency_ms,
};
