// The programs' stops: what the device library hands up when it cannot go on.
#include "common/program_stop.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "common/events.h"

namespace {

// Exit codes of a run ended by a signal, as shells report them.
constexpr int SIGNAL_EXIT_BASE = 128;

// By phase; nullptr: before the port is open, where the exit code says it all.
constexpr std::array<const char*, 6> interruptMessages = {{
    "\nInterrupted: the cart holds an incomplete ROM.\n",
    "\nInterrupted: the chip erase may be incomplete.\n",
    "\nInterrupted: the read was not completed.\n",
    "\nInterrupted: the save write was not completed.\n",
    nullptr,
    "\nInterrupted.\n",
}};
static_assert(static_cast<size_t>(InterruptPhase::Run) + 1 == interruptMessages.size(),
              "one message per phase");

int failureExitCode = 1;
void (*stopNote)() = nullptr;

// What the program adds to a stop's text: what its run left on the cart.
void tell_stop_note() {
  if (stopNote != nullptr) {
    stopNote();
  }
}

void stop_library(LinkStatus status) {
  program_stop(status);
}

}  // namespace

void program_set_failure_exit_code(int code) {
  failureExitCode = code;
}

int program_failure_exit_code() {
  return failureExitCode;
}

void program_set_stop_note(void (*note)()) {
  stopNote = note;
}

void program_stop_install() {
  link_set_stop(stop_library);
}

void program_stop(LinkStatus status) {
  if (status == LinkStatus::Interrupted) {
    const int number = interrupt_take_stop_signal();
    const char* message = interruptMessages[static_cast<size_t>(interrupt_phase())];
    if (message != nullptr) {
      qvl_cart_power_down();
      printf("%s", message);
      tell_stop_note();
      fflush(stdout);
    }
    exit(program_finish(SIGNAL_EXIT_BASE + number));
  }
  if (status == LinkStatus::Lost) {
    com_print_disconnected();
    tell_stop_note();
    read_one_letter();
  } else {
    // A device that went quiet may still hear these.
    qvl_set_error_led();
    qvl_cart_power_down();
    com_print_stopped_answering();
    tell_stop_note();
    read_one_letter();
  }
  exit(program_finish(failureExitCode));
}

int program_finish(int exitCode) {
  os_pending_discard_all();
  events_result(exitCode);
  gba_tell_unrestored_save_byte();
  os_console_run_end();
  return exitCode;
}
