#include "common/events_platform.h"

// A child process inherits the standard streams only: the events go to one of them.
FILE* events_stream(int fd) {
  if (fd == 1) {
    return stdout;
  }
  return fd == 2 ? stderr : nullptr;
}
