// Interrupted runs on Windows: a console control handler notes Ctrl+C, Ctrl+Break and the
// closing of the console window. There is no SIGPIPE: a write to a closed pipe just fails.
#include <windows.h>

#include <csignal>

#include "signals_platform.h"

namespace {

volatile sig_atomic_t caughtSignal = 0;

// The numbers the same events have as POSIX signals, so the exit codes agree.
constexpr int INTERRUPT_NUMBER = SIGINT;
constexpr int HANGUP_NUMBER = 1;
// Windows ends the process once the handler of a close event returns (at the latest after about
// 5 s); meanwhile the main thread finishes its block, powers the cart down and exits.
constexpr DWORD CLOSE_GRACE_MS = 4500;

BOOL WINAPI note_console_event(DWORD event) {
  if (caughtSignal != 0) {
    // A second event has its default action.
    return FALSE;
  }
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      caughtSignal = INTERRUPT_NUMBER;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      caughtSignal = HANGUP_NUMBER;
      Sleep(CLOSE_GRACE_MS);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void os_ignore_broken_pipe() {}

void os_catch_stop_signals(bool catching) {
  caughtSignal = 0;
  SetConsoleCtrlHandler(note_console_event, catching ? TRUE : FALSE);
}

bool os_sleep_ms_unless_stopped(uint16_t ms) {
  if (caughtSignal == 0) {
    Sleep(ms);
  }
  return caughtSignal == 0;
}

bool os_wait_for_console_input() {
  // Ctrl+C and Ctrl+Break end a console read on their own; the caller looks after it.
  return true;
}

void os_take_held_stop_signals() {
  // The control handler runs on a thread of its own: nothing is ever held back.
}

int os_caught_stop_signal() {
  return caughtSignal;
}
