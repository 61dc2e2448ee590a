#include <fcntl.h>

#include "common/events_platform.h"

FILE* events_stream(int fd) {
  if (fd == 1) {
    return stdout;
  }
  if (fd == 2) {
    return stderr;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
    return nullptr;
  }
  return fdopen(fd, "w");
}
