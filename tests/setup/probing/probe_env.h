// Test scaffolding for the probing tests: capture of the library's console output and the
// cartridge description's reset. (The private folder is qtest::TempHome.)
#pragma once

#include <cstdint>
#include <string>

#include "temp_dir.h"

namespace probing_test {

// Redirects one of stdout/stderr (file descriptor 1 or 2) into a file until stop().
class Capture {
 public:
  explicit Capture(int fd);
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  Capture(Capture&&) = delete;
  Capture& operator=(Capture&&) = delete;
  ~Capture();
  std::string stop();

 private:
  int fd_;
  int saved_ = -1;
  std::string path_;
};

// Resets the cartridge description to its program-start values.
void resetDescription();

}  // namespace probing_test
