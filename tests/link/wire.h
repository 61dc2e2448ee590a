// Test rig for the device link: a pseudo-terminal that stands in for the device as COM1,
// and a record of every port call and wait the library makes (through linker wrapping).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace wire {

// One call of the library into the port layer or into delay_ms, in order.
struct Event {
  enum Kind { Write, Drain, Poll, Delay } kind;
  std::string bytes;  // Write: the bytes of that one write call; Poll: the bytes it returned
  int size = 0;       // Poll: the room asked for; Delay: milliseconds
};

struct Record {
  std::vector<Event> events;
  int polls = 0;
  int idlePolls = 0;
  // Runs after each poll with the bytes it returned; may feed the peer.
  std::function<void(const std::string&)> afterPoll;
};

Record& record();

std::string writes(const std::vector<Event>& events);        // all bytes written, in order
std::vector<std::string> writeCalls(const std::vector<Event>& events);
std::vector<int> delays(const std::vector<Event>& events);
std::vector<int> pollSizes(const std::vector<Event>& events);

// A pty whose slave is DIR/COM1, with QUORVEL_PORT_DIR pointing at DIR and cport_nr at 0.
class Peer {
 public:
  Peer();
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Bytes from the device side; returns once the library's side can read all of them.
  void send(const std::string& bytes) const;
  // What the library put on the line, read until count bytes came (generous deadline).
  std::string receive(size_t count) const;
  const std::string& dir() const { return dir_; }

 private:
  int masterFd_ = -1;
  int watchFd_ = -1;  // second opener of the slave, only to see how much input waits
  std::string dir_;
};

std::string make_temp_dir();
void remove_tree(const std::string& dir);

}  // namespace wire
