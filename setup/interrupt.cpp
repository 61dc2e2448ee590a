// Interrupted runs: a stop signal during a write, an erase wait or a read stream ends the run
// between blocks or in the wait it wakes, through the program's stop.
#include "link_internal.h"
#include "setup.h"
#include "signals_platform.h"

namespace {

InterruptPhase currentPhase = InterruptPhase::Write;
bool inPhase = false;
// The run's result is committed: a stop signal is only noted, and forgotten at the phase's end.
bool deferring = false;

}  // namespace

void ignore_broken_pipe() {
  os_ignore_broken_pipe();
}

void interrupt_begin(InterruptPhase phase) {
  currentPhase = phase;
  inPhase = true;
  os_catch_stop_signals(true);
}

void interrupt_end() {
  if (deferring) {
    // Let in what was held back while the handler still only notes it: unblocked after the
    // phase, it would end the program with its default action.
    os_take_held_stop_signals();
  }
  inPhase = false;
  deferring = false;
  os_catch_stop_signals(false);
}

void interrupt_defer() {
  deferring = inPhase;
}

bool interrupt_pending() {
  // No system call: every wait lets the held signals in, so a loop that waits between its looks
  // sees a signal at its next wait at the latest. After the commit point a signal waits.
  return inPhase && !deferring && os_caught_stop_signal() != 0;
}

bool interrupt_pending_now() {
  os_take_held_stop_signals();
  return interrupt_pending();
}

void interrupt_stop_if_pending() {
  if (interrupt_pending()) {
    link_stop(LinkStatus::Interrupted);
  }
}

bool interrupt_delay_ms(uint16_t ms) {
  if (os_sleep_ms_unless_stopped(ms)) {
    return true;
  }
  interrupt_stop_if_pending();
  return false;
}

int interrupt_take_stop_signal() {
  inPhase = false;
  return os_caught_stop_signal();
}

InterruptPhase interrupt_phase() {
  return currentPhase;
}
