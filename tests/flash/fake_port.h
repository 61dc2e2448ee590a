// A scripted stand-in for the serial port, for testing the library's framing
// without a device: every drain closes one frame of sent bytes, and replies
// are queued by rule.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fake_port {

struct State {
  std::vector<std::string> frames;  // bytes sent between drains, empty frames dropped
  std::string pending;              // sent since the last drain
  std::string rx;                   // bytes waiting for the host
  std::vector<int> pollSizes;       // size of every poll that returned data
  std::map<std::string, std::string> replies;  // frame -> bytes queued after its drain
  // Called for every "R" frame with the number of earlier "R" frames; its bytes are queued.
  std::function<std::string(int)> blockSource;
  int blockReads = 0;
  bool autoAck = true;  // a one-byte poll on an empty queue reads '1'
  int onePollsAnswered = 0;
};

State& state();
void reset();

// Frames as readable text: NUL shown as "\0", other unprintables as \xNN.
std::string show(const std::string& frame);
std::vector<std::string> shown_frames();

}  // namespace fake_port
