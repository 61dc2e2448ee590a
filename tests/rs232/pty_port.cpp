/*
 * Closes every port slot and then clears the port name when a test's pty goes away, and collects
 * polled bytes for the tests.
 */
#include "pty_port.h"

#include <chrono>

#include "rs232.h"

PtyPort::~PtyPort() {
  for (int i = 0; i < RS232_SLOTS; i++) {
    RS232_CloseComport(i);
  }
  RS232_NamePort(nullptr);
}

std::vector<unsigned char> port_read(int index, size_t count) {
  std::vector<unsigned char> got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A poll may bring up to 300 bytes, so the result can be longer than count; after a timeout it
  // is shorter.
  while (got.size() < count && std::chrono::steady_clock::now() < end) {
    unsigned char buf[300];
    const int n = RS232_PollComport(index, buf, static_cast<int>(sizeof(buf)));
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}
