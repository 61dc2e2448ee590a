// A pseudo-terminal standing in for a serial device, reachable as COM<n> in a temp port dir
// that QUORVEL_PORT_DIR points at while the object lives.
#pragma once

#include <string>
#include <vector>

class PtyPort {
 public:
  PtyPort();
  ~PtyPort();
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  // Makes DIR/COM<comNumber> a link to target (default: this pty's slave).
  void link(int comNumber, const std::string& target = {});
  std::string entry(int comNumber) const;

  int master() const { return masterFd_; }
  const std::string& slavePath() const { return slavePath_; }
  const std::string& dir() const { return dir_; }

  void masterWrite(const std::vector<unsigned char>& bytes) const;
  // Reads until count bytes came or a generous deadline passed.
  std::vector<unsigned char> masterRead(size_t count) const;
  // Bytes the master can read within a short grace period (for "nothing came" checks).
  std::vector<unsigned char> masterDrainPending() const;

 private:
  int masterFd_ = -1;
  std::string slavePath_;
  std::string dir_;
  std::vector<std::string> entries_;
};

// Reads from the serial port index until count bytes came or a generous deadline passed.
std::vector<unsigned char> port_read(int index, size_t count);
