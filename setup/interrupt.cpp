// Interrupted runs: a stop signal during a write, an erase wait or a read stream ends the run
// between blocks or in the wait it wakes, with the cart powered down and a word to the user.
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "setup.h"
#include "signals_platform.h"

namespace {

// Exit codes of a run ended by a signal, as shells report them.
constexpr int SIGNAL_EXIT_BASE = 128;

constexpr std::array<const char*, 4> interruptMessages = {{
    "\nInterrupted: the cart holds an incomplete ROM.\n",
    "\nInterrupted: the chip erase may be incomplete.\n",
    "\nInterrupted: the read was not completed.\n",
    "\nInterrupted: the save write was not completed.\n",
}};
static_assert(static_cast<size_t>(InterruptPhase::SaveWrite) + 1 == interruptMessages.size(),
              "one message per phase");

InterruptPhase currentPhase = InterruptPhase::Write;
bool inPhase = false;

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
  inPhase = false;
  os_catch_stop_signals(false);
}

bool interrupt_pending() {
  if (!inPhase) {
    return false;
  }
  // A signal held back since the last wait that let it in counts as well.
  os_take_held_stop_signals();
  return os_caught_stop_signal() != 0;
}

bool interrupt_pending_now() {
  os_take_held_stop_signals();
  return interrupt_pending();
}

void interrupt_stop_if_pending() {
  if (!interrupt_pending()) {
    return;
  }
  const int number = os_caught_stop_signal();
  // The power-down's own waits must not take the same signal for a new stop.
  inPhase = false;
  qvl_cart_power_down();
  printf("%s", interruptMessages[static_cast<size_t>(currentPhase)]);
  fflush(stdout);
  exit(SIGNAL_EXIT_BASE + number);
}

void interrupt_delay_ms(uint16_t ms) {
  if (!os_sleep_ms_unless_stopped(ms)) {
    interrupt_stop_if_pending();
  }
}
