// The tests' serial-port back end (a struct of operations like the platform ones): replies are
// scripted, and every byte, drain, read and wait is recorded. Linked in place of
// rs232_posix.cpp by the library tests and the fuzz build (target fake_rs232); it never sleeps.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fake_port {

// One call of the serial-port module into the back end, in order.
struct Event {
  enum Kind { Write, Drain, Read, Wait, Flush, LowLatency } kind;
  std::string bytes;  // Write: the bytes of that one call; Read: the bytes it returned
  long size = 0;      // Read: the room asked for; Wait: the time-out in microseconds;
                      // LowLatency: 1 for the request, 0 for putting the old setting back
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

struct State {
  std::vector<Event> events;
  std::vector<std::string> frames;             // bytes sent between drains, empty frames dropped
  std::string pending;                         // sent since the last drain
  std::string rx;                              // bytes waiting for the host
  std::vector<int> pollSizes;                  // size of every read that returned data
  std::map<std::string, std::string> replies;  // frame -> bytes queued after its drain
  // Called for every "R" frame with the number of earlier "R" frames; its bytes are queued.
  std::function<std::string(int)> blockSource;
  int blockReads = 0;
  bool autoAck = true;  // a one-byte read on an empty queue reads '1'
  int onePollsAnswered = 0;
  bool afterEmptyBlockRead = false;
  // Runs after each read with the bytes it returned; may queue more.
  std::function<void(const std::string&)> afterRead;
  // When set, it serves every read instead of rx (the fuzz targets' byte script); waits then
  // always find input.
  std::function<int(unsigned char*, int)> readSource;
  // After this many waits that found nothing, the line hangs up (-1: never).
  int hangUpAfterSilentWaits = -1;
  int silentWaits = 0;
  // Runs after each wait that found nothing, with the count so far; may queue bytes.
  std::function<void(int)> onSilentWait;
  bool hungUp = false;
  // What the adapter's latency timer reports as stuck above 1 ms (0: nothing to say).
  int stuckLatencyMs = 0;
};

State& state();
void reset();

// Frames as readable text: NUL shown as "\0", other unprintables as \xNN.
std::string show(const std::string& frame);
std::vector<std::string> shown_frames();

// Views of the record.
std::string writes();                    // all bytes written, in order
std::vector<std::string> write_calls();  // one entry per write call
std::vector<long> waits();               // the time-out of every wait
int reads();
int idle_reads();

}  // namespace fake_port
