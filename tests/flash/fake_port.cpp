/*
 * Implements the RS232 functions on one shared State, whatever port number is passed. Sent bytes
 * gather in pending until a drain turns them into a frame; the frame is recorded and looked up,
 * and any scripted answer goes to rx, where polls fetch it. An answer therefore becomes readable
 * only after the drain.
 */
#include "fake_port.h"

#include <cstdio>
#include <cstring>

#include "rs232.h"

namespace fake_port {

State& state() {
  static State s;
  return s;
}

// This also drops the scripted replies and the block source and turns autoAck back on, so a test
// sets its rules after the reset.
void reset() { state() = State{}; }

std::string show(const std::string& frame) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up compare as large values and print as two hex digits.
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

}  // namespace fake_port

using fake_port::state;

const char* const comports[RS232_PORTNR] = {};
char mode_str[128];

int RS232_OpenComport(int, int, const char*) { return 0; }

int RS232_PollComport(int, unsigned char* buf, int size) {
  auto& s = state();
  if (s.rx.empty()) {
    // Only one-byte polls get the automatic '1'; a larger poll on an empty queue returns 0, so the
    // acknowledgement can't pass for block data.
    if (size == 1 && s.autoAck) {
      buf[0] = '1';
      s.onePollsAnswered++;
      s.pollSizes.push_back(size);
      return 1;
    }
    return 0;
  }
  int n = static_cast<int>(s.rx.size()) < size ? static_cast<int>(s.rx.size()) : size;
  memcpy(buf, s.rx.data(), static_cast<size_t>(n));
  s.rx.erase(0, static_cast<size_t>(n));
  // Records the size asked for, not the size returned: a poll for 100 with 64 bytes queued returns
  // 64 and notes 100.
  s.pollSizes.push_back(size);
  return n;
}

int RS232_SendByte(int, unsigned char byte) {
  state().pending += static_cast<char>(byte);
  return 0;
}

int RS232_SendBuf(int, unsigned char* buf, int size) {
  state().pending.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(size));
  return size;
}

void RS232_CloseComport(int) {}

void RS232_cputs(int port, const char* text) {
  while (*text != '\0') RS232_SendByte(port, static_cast<unsigned char>(*text++));
}

int RS232_drain(int) {
  auto& s = state();
  if (s.pending.empty()) return 1;
  std::string frame = s.pending;
  s.pending.clear();
  s.frames.push_back(frame);
  // The whole frame has to match: "A" and "B" sent without a drain between them form "AB", which
  // doesn't trigger a reply set for "A".
  auto reply = s.replies.find(frame);
  if (reply != s.replies.end()) s.rx += reply->second;
  // The first "R" passes 0 to the source, the next one 1. Bytes from a matching reply are queued
  // ahead of the block.
  if (frame == "R" && s.blockSource) s.rx += s.blockSource(s.blockReads++);
  return 1;
}

int RS232_IsDCDEnabled(int) { return 0; }
int RS232_IsCTSEnabled(int) { return 0; }
int RS232_IsDSREnabled(int) { return 0; }
void RS232_enableDTR(int) {}
void RS232_disableDTR(int) {}
void RS232_enableRTS(int) {}
void RS232_disableRTS(int) {}
void RS232_flushRX(int) { state().rx.clear(); }
// Leaves pending alone, so bytes already sent still appear in the next frame.
void RS232_flushTX(int) {}
void RS232_flushRXTX(int) { state().rx.clear(); }
int RS232_GetPortnr(const char*) { return -1; }
int RS232_IsPortLost(int) { return 0; }
