/*
 * Plays the device on the master side of a pseudo-terminal, while the program under test finds the
 * slave through COM links in a private folder named by QUORVEL_PORT_DIR. unplug() closes the
 * master and removes the links but keeps their numbers in coms_, from which plug() rebuilds them
 * on a fresh pair. The variable belongs to the whole process, so two peers alive at once would
 * overwrite each other's setting.
 */
#include "pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace qtest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kArrival = std::chrono::seconds(20);  // generous: a loaded machine is slow

}  // namespace

PtyPeer::PtyPeer(int com) {
  open();
  setenv("QUORVEL_PORT_DIR", dir_.path().c_str(), 1);
  if (com > 0) link(com);
}

PtyPeer::~PtyPeer() {
  unsetenv("QUORVEL_PORT_DIR");
  unplug();
}

void PtyPeer::open() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[256];
  // The slave cannot be opened until the master has been granted and unlocked.
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, name, sizeof name) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  slavePath_ = name;
}

std::string PtyPeer::entry(int com) const {
  return dir_.file("COM" + std::to_string(com));
}

void PtyPeer::link(int com, const std::string& target) {
  const std::string path = entry(com);
  ::unlink(path.c_str());
  // symlink() refuses a name that exists, hence the unlink just before; this way a link can be
  // pointed elsewhere.
  if (symlink(target.empty() ? slavePath_.c_str() : target.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("cannot link " + path);
  }
  // Each number is kept once, however often it is linked again.
  if (std::find(coms_.begin(), coms_.end(), com) == coms_.end()) coms_.push_back(com);
}

void PtyPeer::unplug() {
  // The watcher belongs to the old slave; at -1, send_and_wait() opens the new one after a plug().
  if (watch_ >= 0) close(watch_);
  watch_ = -1;
  if (master_ >= 0) close(master_);
  master_ = -1;
  for (const int com : coms_) ::unlink(entry(com).c_str());
}

void PtyPeer::plug() {
  unplug();
  open();
  // Iterates over a copy because link() may append to coms_. Every name then leads to the new
  // slave, even one that was linked to another target before.
  const std::vector<int> coms = coms_;
  for (const int com : coms) link(com);
}

void PtyPeer::send(const std::string& bytes) const {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("peer write failed");
    done += static_cast<size_t>(n);
  }
}

void PtyPeer::send_and_wait(const std::string& bytes) {
  if (watch_ < 0) watch_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (watch_ < 0) throw std::runtime_error("cannot watch " + slavePath_);
  // Counts what is already unread: with 3 bytes waiting and 5 sent, the loop runs until 8 are
  // there. The program must not read meanwhile, or the total is not reached and the call throws
  // after kArrival.
  int before = 0;
  ioctl(watch_, FIONREAD, &before);
  send(bytes);
  const auto end = Clock::now() + kArrival;
  int waiting = 0;
  while (ioctl(watch_, FIONREAD, &waiting) == 0 &&
         waiting < before + static_cast<int>(bytes.size())) {
    if (Clock::now() > end) throw std::runtime_error("peer bytes never arrived");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string PtyPeer::receive(size_t count, double timeoutSeconds) const {
  std::string got;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(timeoutSeconds));
  while (got.size() < count && Clock::now() < end) {
    pollfd pfd{master_, POLLIN, 0};
    // A hang-up or failed read does not end the wait, so a program that opens the slave later is
    // still heard before the deadline.
    if (poll(&pfd, 1, 50) > 0 && (pfd.revents & POLLIN) != 0) {
      char buffer[512];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
  }
  return got;
}

std::string PtyPeer::drain_pending() const {
  std::string got;
  pollfd pfd{master_, POLLIN, 0};
  // Stops after 200 ms of silence, counted anew after each chunk, so a program that keeps sending
  // prolongs the call.
  while (poll(&pfd, 1, 200) == 1 && (pfd.revents & POLLIN) != 0) {
    char buffer[512];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace qtest
