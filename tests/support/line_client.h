// A program's end of an emulated line: opens a port the way the
// programs do (raw, exact rate through termios2) and exchanges bytes with generous waits.
#pragma once

#include <cstdint>
#include <string>

namespace qtest {

class LineClient {
 public:
  LineClient() = default;
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;
  LineClient(LineClient&&) = delete;
  LineClient& operator=(LineClient&&) = delete;
  ~LineClient() { close(); }

  // False if the path cannot be opened or set to the rate.
  bool open(const std::string& path, uint32_t baud);
  void close();
  bool send(const std::string& bytes);
  // Reads until want bytes came or timeoutSeconds passed; returns what came.
  std::string receive(size_t want, double timeoutSeconds);
  // Waits for the line to hang up (read gives end of file or an error); false on timeout.
  bool waitForHangup(double timeoutSeconds);

 private:
  int fd_ = -1;
};

}  // namespace qtest
