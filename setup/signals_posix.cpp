// Interrupted runs on POSIX: SIGINT, SIGTERM and SIGHUP set a flag; SIGPIPE is ignored.
#include <array>
#include <csignal>
#include <cstddef>

#include "signals_platform.h"

namespace {

volatile sig_atomic_t caughtSignal = 0;

constexpr std::array<int, 3> stopSignals = {{SIGINT, SIGTERM, SIGHUP}};
// What each stop signal did before the phase, put back when it ends.
std::array<struct sigaction, stopSignals.size()> previousActions{};
bool catching = false;

extern "C" void note_stop_signal(int number) {
  caughtSignal = number;
}

}  // namespace

void os_ignore_broken_pipe() {
  // A write to a closed pipe then fails with EPIPE, and stdio drops the text.
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

void os_catch_stop_signals(bool catchStops) {
  if (catchStops == catching) {
    return;
  }
  catching = catchStops;
  if (!catchStops) {
    for (size_t i = 0; i < stopSignals.size(); i++) {
      sigaction(stopSignals[i], &previousActions[i], nullptr);
    }
    caughtSignal = 0;
    return;
  }
  caughtSignal = 0;
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  // SA_RESETHAND: a second signal, say while the device never acknowledges, still ends the
  // program. SA_RESTART keeps the port's and the console's calls going until the block is done.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int number : stopSignals) {
    sigaddset(&action.sa_mask, number);
  }
  for (size_t i = 0; i < stopSignals.size(); i++) {
    sigaction(stopSignals[i], nullptr, &previousActions[i]);
    // A signal ignored by whoever started the program (nohup, a background job) stays ignored.
    if (previousActions[i].sa_handler != SIG_IGN) {
      sigaction(stopSignals[i], &action, nullptr);
    }
  }
}

int os_caught_stop_signal() {
  return caughtSignal;
}
