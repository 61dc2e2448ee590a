// The device's end of a serial line for tests that play the device themselves: a
// pseudo-terminal whose slave is linked as COM<n> in a fresh port folder, with QUORVEL_PORT_DIR
// pointing at that folder while the peer lives. (The program's end, for tests that talk to the
// emulator, is LineClient.)
#pragma once

#include <string>
#include <vector>

#include "temp_dir.h"

namespace qtest {

class PtyPeer {
 public:
  // Links the slave as COM<com>; 0 links nothing yet.
  explicit PtyPeer(int com = 1);
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;
  PtyPeer(PtyPeer&&) = delete;
  PtyPeer& operator=(PtyPeer&&) = delete;
  ~PtyPeer();

  // Makes DIR/COM<com> a link to target (default: this pty's slave).
  void link(int com, const std::string& target = {});
  [[nodiscard]] std::string entry(int com) const;
  // The adapter is pulled: the line hangs up and the links go away.
  void unplug();
  // A fresh line behind the names the last one had.
  void plug();

  [[nodiscard]] int master() const { return master_; }
  [[nodiscard]] const std::string& slavePath() const { return slavePath_; }
  [[nodiscard]] const std::string& dir() const { return dir_.path(); }

  // Bytes from the device side, all of them.
  void send(const std::string& bytes) const;
  // The same, returning once the program's side can read them all (the pty hands input over
  // asynchronously).
  void send_and_wait(const std::string& bytes);
  // What the program put on the line, read until count bytes came or timeoutSeconds passed.
  [[nodiscard]] std::string receive(size_t count, double timeoutSeconds = 20) const;
  // What the program sent within a short grace period (for "nothing came" checks).
  [[nodiscard]] std::string drain_pending() const;

 private:
  void open();

  TempDir dir_;
  int master_ = -1;
  int watch_ = -1;  // a second opener of the slave, only to see how much input waits
  std::string slavePath_;
  std::vector<int> coms_;
};

}  // namespace qtest
