// Only kernel headers for the line settings: the glibc termios declarations would clash.
#include "line_client.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace qtest {
namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool LineClient::open(const std::string& path, uint32_t baud) {
  // Lets one client be opened again without leaking the earlier descriptor.
  close();
  // O_NOCTTY keeps the line from becoming the test's controlling terminal. With O_NONBLOCK,
  // waiting happens in poll(), where it can be limited in time.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return false;
  termios2 tio{};
  if (ioctl(fd_, TCGETS2, &tio) != 0) return false;
  tio.c_iflag = 0;
  tio.c_oflag = 0;
  tio.c_lflag = 0;
  // BOTHER makes the kernel take the rate as a plain number from c_ospeed; shifted by IBSHIFT, it
  // does the same for c_ispeed.
  tio.c_cflag = CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = baud;
  tio.c_ospeed = baud;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  return ioctl(fd_, TCSETS2, &tio) == 0;
}

void LineClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LineClient::send(const std::string& bytes) {
  size_t done = 0;
  // A short write goes on from done, and a full buffer or an interrupted call is tried again, so
  // true means that all bytes were handed over.
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::string LineClient::receive(size_t want, double timeoutSeconds) {
  std::string got;
  const auto start = std::chrono::steady_clock::now();
  while (got.size() < want) {
    const double left = timeoutSeconds - secondsSince(start);
    if (left <= 0) break;
    pollfd fd = {fd_, POLLIN, 0};
    // The added millisecond rounds up: with 0.0004 s left the product truncates to 0, and poll()
    // would return at once and spin.
    if (poll(&fd, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      // The whole chunk is kept, so the result can be longer than want: asking for 1 byte with 10
      // waiting may return all 10.
      got.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;  // hung up
    }
  }
  return got;
}

bool LineClient::waitForHangup(double timeoutSeconds) {
  const auto start = std::chrono::steady_clock::now();
  while (secondsSince(start) < timeoutSeconds) {
    pollfd fd = {fd_, POLLIN, 0};
    // Waits in slices of 100 ms so that the time limit is checked between them.
    if (poll(&fd, 1, 100) <= 0) continue;
    if ((fd.revents & (POLLHUP | POLLERR)) != 0) return true;
    // Leftover input is read and dropped; otherwise poll() would keep reporting it without
    // waiting.
    char buffer[256];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

}  // namespace qtest
