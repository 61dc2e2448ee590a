/*
 * Captures stdout or stderr at descriptor level: a temporary file takes over the descriptor's
 * number, so text from printf and from raw writes lands in it alike.
 */
#include "probe_env.h"

#include "../../common/cart_description.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "setup.h"

namespace probing_test {

Capture::Capture(int fd) : fd_(fd) {
  char name[] = "/tmp/probing-capture-XXXXXX";
  const int file = mkstemp(name);
  if (file < 0) {
    throw std::runtime_error("mkstemp failed");
  }
  path_ = name;
  // Text buffered earlier belongs to the old target; flushed after the swap, it would end up in
  // the file.
  fflush(fd_ == 1 ? stdout : stderr);
  saved_ = dup(fd_);
  dup2(file, fd_);
  close(file);
}

std::string Capture::stop() {
  // The destructor's call after an explicit stop() ends here.
  if (saved_ < 0) {
    return {};
  }
  fflush(fd_ == 1 ? stdout : stderr);
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
  std::string text = qtest::read_file(path_);
  unlink(path_.c_str());
  return text;
}

Capture::~Capture() {
  stop();
}

void resetDescription() {
  reset_cart_description();
}

}  // namespace probing_test
