// Interrupted runs: a stop signal anywhere in a run ends it between exchanges, or in the wait it
// wakes, through the program's stop. The run's ground phase (Start, then Run) lasts to its end;
// the other phases lie over it and give the stop their own words.
#include "link_internal.h"
#include "setup.h"
#include "signals_platform.h"

namespace {

InterruptPhase currentPhase = InterruptPhase::Write;
bool inPhase = false;
// The run's ground phase, once a program has begun one: it outlasts the phases over it.
InterruptPhase groundPhase = InterruptPhase::Start;
bool grounded = false;
bool overGround = false;
// The run's result is committed: a stop signal is only noted, and forgotten (to the run's end
// when it has a ground phase).
bool deferring = false;
// A window that must close before a stop: the signal waits for its end.
bool holding = false;

constexpr bool is_ground(InterruptPhase phase) {
  return phase == InterruptPhase::Start || phase == InterruptPhase::Run;
}

}  // namespace

void ignore_broken_pipe() {
  os_ignore_broken_pipe();
}

void interrupt_begin(InterruptPhase phase) {
  // A signal that came before belongs to the phase it came in.
  interrupt_stop_if_pending();
  if (is_ground(phase)) {
    groundPhase = phase;
    grounded = true;
    if (!overGround) {
      currentPhase = phase;
    }
  } else {
    currentPhase = phase;
    overGround = grounded;
  }
  inPhase = true;
  os_catch_stop_signals(true);
}

void interrupt_end() {
  if (deferring) {
    // Let in what was held back while the handler still only notes it: unblocked after the
    // phase, it would end the program with its default action.
    os_take_held_stop_signals();
  }
  if (grounded) {
    // Back to the ground; a committed result stays committed to the end.
    currentPhase = groundPhase;
    overGround = false;
    return;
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
  return inPhase && !deferring && !holding && os_caught_stop_signal() != 0;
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

void interrupt_hold(bool hold) {
  holding = hold;
  if (!hold && interrupt_pending_now()) {
    link_stop(LinkStatus::Interrupted);
  }
}

bool interrupt_wait_for_console() {
  while (!interrupt_pending()) {
    if (os_wait_for_console_input()) {
      return true;
    }
  }
  return false;
}
