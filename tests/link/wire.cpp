#include "wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "rs232.h"
#include "setup.h"

// Linker wrapping (-Wl,--wrap=<mangled name>) routes the library's calls through these.
int real_poll(int comport_number, unsigned char* buf, int size) __asm__("__real__Z17RS232_PollComportiPhi");
int real_send_buf(int comport_number, unsigned char* buf, int size) __asm__("__real__Z13RS232_SendBufiPhi");
int real_send_byte(int comport_number, unsigned char byte) __asm__("__real__Z14RS232_SendByteih");
int real_drain(int comport_number) __asm__("__real__Z11RS232_draini");
void real_delay_ms(uint16_t ms) __asm__("__real__Z8delay_mst");

int wrap_poll(int comport_number, unsigned char* buf, int size) __asm__("__wrap__Z17RS232_PollComportiPhi");
int wrap_send_buf(int comport_number, unsigned char* buf, int size) __asm__("__wrap__Z13RS232_SendBufiPhi");
int wrap_send_byte(int comport_number, unsigned char byte) __asm__("__wrap__Z14RS232_SendByteih");
int wrap_drain(int comport_number) __asm__("__wrap__Z11RS232_draini");
void wrap_delay_ms(uint16_t ms) __asm__("__wrap__Z8delay_mst");

int wrap_poll(int comport_number, unsigned char* buf, int size) {
  const int n = real_poll(comport_number, buf, size);
  wire::Record& r = wire::record();
  const std::string got(reinterpret_cast<const char*>(buf), n > 0 ? static_cast<size_t>(n) : 0);
  r.events.push_back({wire::Event::Poll, got, size});
  r.polls++;
  if (n <= 0) {
    r.idlePolls++;
  }
  if (r.afterPoll) {
    r.afterPoll(got);
  }
  return n;
}

int wrap_send_buf(int comport_number, unsigned char* buf, int size) {
  wire::record().events.push_back(
      {wire::Event::Write, std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(size)), 0});
  return real_send_buf(comport_number, buf, size);
}

int wrap_send_byte(int comport_number, unsigned char byte) {
  wire::record().events.push_back({wire::Event::Write, std::string(1, static_cast<char>(byte)), 0});
  return real_send_byte(comport_number, byte);
}

int wrap_drain(int comport_number) {
  wire::record().events.push_back({wire::Event::Drain, {}, 0});
  return real_drain(comport_number);
}

void wrap_delay_ms(uint16_t ms) {
  wire::record().events.push_back({wire::Event::Delay, {}, ms});
  real_delay_ms(ms);
}

namespace wire {

namespace {
constexpr auto DEADLINE = std::chrono::seconds(20);
}

Record& record() {
  static Record r;
  return r;
}

std::string writes(const std::vector<Event>& events) {
  std::string all;
  for (const Event& e : events) {
    if (e.kind == Event::Write) {
      all += e.bytes;
    }
  }
  return all;
}

std::vector<std::string> writeCalls(const std::vector<Event>& events) {
  std::vector<std::string> calls;
  for (const Event& e : events) {
    if (e.kind == Event::Write) {
      calls.push_back(e.bytes);
    }
  }
  return calls;
}

std::vector<int> delays(const std::vector<Event>& events) {
  std::vector<int> out;
  for (const Event& e : events) {
    if (e.kind == Event::Delay) {
      out.push_back(e.size);
    }
  }
  return out;
}

std::vector<int> pollSizes(const std::vector<Event>& events) {
  std::vector<int> out;
  for (const Event& e : events) {
    if (e.kind == Event::Poll) {
      out.push_back(e.size);
    }
  }
  return out;
}

std::string make_temp_dir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/link-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return buf.data();
}

void remove_tree(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

Peer::Peer() : dir_(make_temp_dir()) {
  masterFd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (masterFd_ < 0 || grantpt(masterFd_) != 0 || unlockpt(masterFd_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const char* slave = ptsname(masterFd_);
  if (slave == nullptr || symlink(slave, (dir_ + "/COM1").c_str()) != 0) {
    throw std::runtime_error("cannot link COM1");
  }
  setenv("QUORVEL_PORT_DIR", dir_.c_str(), 1);
  if (RS232_OpenComport(0, 1000000, "8N1") != 0) {
    throw std::runtime_error("cannot open COM1");
  }
  watchFd_ = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (watchFd_ < 0) {
    throw std::runtime_error("cannot watch COM1");
  }
  cport_nr = 0;
  quorvelPcbVersion = 0;
  record() = Record{};
}

Peer::~Peer() {
  record() = Record{};
  RS232_CloseComport(0);
  close(watchFd_);
  close(masterFd_);
  unsetenv("QUORVEL_PORT_DIR");
  remove_tree(dir_);
}

void Peer::send(const std::string& bytes) const {
  int before = 0;
  ioctl(watchFd_, FIONREAD, &before);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(masterFd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      throw std::runtime_error("peer write failed");
    }
    done += static_cast<size_t>(n);
  }
  // The pty hands input over asynchronously; wait until the other side could read it all.
  const auto end = std::chrono::steady_clock::now() + DEADLINE;
  int waiting = 0;
  while (ioctl(watchFd_, FIONREAD, &waiting) == 0 && waiting < before + static_cast<int>(bytes.size())) {
    if (std::chrono::steady_clock::now() > end) {
      throw std::runtime_error("peer bytes never arrived");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string Peer::receive(size_t count) const {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + DEADLINE;
  while (got.size() < count && std::chrono::steady_clock::now() < end) {
    pollfd pfd{masterFd_, POLLIN, 0};
    if (poll(&pfd, 1, 50) > 0) {
      char buf[512];
      const ssize_t n = read(masterFd_, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
      }
    }
  }
  return got;
}

}  // namespace wire
