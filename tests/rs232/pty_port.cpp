#include "pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "rs232.h"

namespace {
constexpr auto kDeadline = std::chrono::seconds(20);
}

PtyPort::PtyPort()
{
  masterFd_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (masterFd_ < 0 || grantpt(masterFd_) != 0 || unlockpt(masterFd_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  char name[256];
  if (ptsname_r(masterFd_, name, sizeof(name)) != 0) {
    throw std::runtime_error("ptsname_r failed");
  }
  slavePath_ = name;
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/rs232-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  dir_ = pattern;
  setenv("QUORVEL_PORT_DIR", dir_.c_str(), 1);
}

PtyPort::~PtyPort()
{
  for (int i = 0; i < RS232_PORTNR; i++) {
    RS232_CloseComport(i);
  }
  unsetenv("QUORVEL_PORT_DIR");
  for (const std::string& e : entries_) {
    unlink(e.c_str());
  }
  rmdir(dir_.c_str());
  close(masterFd_);
}

std::string PtyPort::entry(int comNumber) const
{
  return dir_ + "/COM" + std::to_string(comNumber);
}

void PtyPort::link(int comNumber, const std::string& target)
{
  const std::string path = entry(comNumber);
  if (symlink(target.empty() ? slavePath_.c_str() : target.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("symlink failed");
  }
  entries_.push_back(path);
}

void PtyPort::masterWrite(const std::vector<unsigned char>& bytes) const
{
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(masterFd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      throw std::runtime_error("master write failed");
    }
    done += static_cast<size_t>(n);
  }
}

std::vector<unsigned char> PtyPort::masterRead(size_t count) const
{
  std::vector<unsigned char> got;
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (got.size() < count && std::chrono::steady_clock::now() < end) {
    pollfd pfd{masterFd_, POLLIN, 0};
    if (poll(&pfd, 1, 100) == 1 && (pfd.revents & POLLIN) != 0) {
      unsigned char buf[512];
      const ssize_t n = read(masterFd_, buf, sizeof(buf));
      if (n > 0) {
        got.insert(got.end(), buf, buf + n);
      }
    }
  }
  return got;
}

std::vector<unsigned char> PtyPort::masterDrainPending() const
{
  std::vector<unsigned char> got;
  pollfd pfd{masterFd_, POLLIN, 0};
  while (poll(&pfd, 1, 200) == 1 && (pfd.revents & POLLIN) != 0) {
    unsigned char buf[512];
    const ssize_t n = read(masterFd_, buf, sizeof(buf));
    if (n <= 0) {
      break;
    }
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

std::vector<unsigned char> port_read(int index, size_t count)
{
  std::vector<unsigned char> got;
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (got.size() < count && std::chrono::steady_clock::now() < end) {
    unsigned char buf[300];
    const int n = RS232_PollComport(index, buf, static_cast<int>(sizeof(buf)));
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}
