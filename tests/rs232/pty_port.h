// The rs232 tests' view of the pty peer: bytes as vectors, and every port closed at the end.
#pragma once

#include <string>
#include <vector>

#include "pty_peer.h"

class PtyPort : public qtest::PtyPeer {
 public:
  PtyPort() : qtest::PtyPeer(0) {}
  ~PtyPort();
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;
  PtyPort(PtyPort&&) = delete;
  PtyPort& operator=(PtyPort&&) = delete;

  void masterWrite(const std::vector<unsigned char>& bytes) const {
    send(std::string(bytes.begin(), bytes.end()));
  }
  std::vector<unsigned char> masterRead(size_t count) const {
    const std::string got = receive(count);
    return {got.begin(), got.end()};
  }
  std::vector<unsigned char> masterDrainPending() const {
    const std::string got = drain_pending();
    return {got.begin(), got.end()};
  }
};

// Reads from the serial port index until count bytes came or a generous deadline passed.
std::vector<unsigned char> port_read(int index, size_t count);
