// Interrupted runs on POSIX: SIGINT, SIGTERM and SIGHUP set a flag; SIGPIPE and SIGXFSZ are
// ignored. While they are caught they are also blocked, and let in only by the waits (ppoll with
// an empty mask, here and in the serial-port module): a signal then always wakes the wait it
// comes in, however close to its start.
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "signals_platform.h"

namespace {

volatile sig_atomic_t caughtSignal = 0;

constexpr std::array<int, 3> stopSignals = {{SIGINT, SIGTERM, SIGHUP}};
// What each stop signal did before the phase, put back when it ends.
std::array<struct sigaction, stopSignals.size()> previousActions{};
sigset_t previousMask;
bool catching = false;
bool consoleUnbuffered = false;

constexpr long NS_PER_S = 1000000000L;

timespec now_monotonic() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

// later - earlier, or zero when later is not later.
timespec time_left(const timespec& later, const timespec& earlier) {
  long long ns = (static_cast<long long>(later.tv_sec) - earlier.tv_sec) * NS_PER_S +
                 (later.tv_nsec - earlier.tv_nsec);
  if (ns < 0) {
    ns = 0;
  }
  return timespec{static_cast<time_t>(ns / NS_PER_S), static_cast<long>(ns % NS_PER_S)};
}

extern "C" void note_stop_signal(int number) {
  caughtSignal = number;
}

}  // namespace

void os_ignore_broken_pipe() {
  // A write to a closed pipe then fails with EPIPE, and stdio drops the text. A write past the
  // file size limit (ulimit -f) fails with EFBIG: a failed write, whose file is removed.
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
  sigaction(SIGXFSZ, &action, nullptr);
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
    // One that came since the last wait now has the action it has outside the phase.
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    return;
  }
  caughtSignal = 0;
  if (!consoleUnbuffered) {
    // What the console's reads take is then all there is: a wait on the descriptor sees what
    // the next read gets. Before the first read, as setvbuf asks.
    consoleUnbuffered = true;
    setvbuf(stdin, nullptr, _IONBF, 0);
  }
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
  sigprocmask(SIG_BLOCK, &action.sa_mask, &previousMask);
}

bool os_sleep_ms_unless_stopped(uint16_t ms) {
  timespec end = now_monotonic();
  end.tv_sec += ms / 1000;
  end.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (end.tv_nsec >= NS_PER_S) {
    end.tv_sec++;
    end.tv_nsec -= NS_PER_S;
  }
  sigset_t everySignal;
  sigemptyset(&everySignal);
  while (caughtSignal == 0) {
    const timespec left = time_left(end, now_monotonic());
    if (left.tv_sec == 0 && left.tv_nsec == 0) {
      return true;
    }
    if (ppoll(nullptr, 0, &left, &everySignal) == 0) {
      return true;
    }
  }
  return false;
}

bool os_wait_for_console_input() {
  if (!catching) {
    return true;
  }
  pollfd console{STDIN_FILENO, POLLIN, 0};
  sigset_t everySignal;
  sigemptyset(&everySignal);
  while (true) {
    // Input, its end or an error: the read that follows finds out which.
    const int ready = ppoll(&console, 1, nullptr, &everySignal);
    if (ready > 0 || (ready < 0 && errno != EINTR)) {
      return true;
    }
    if (ready < 0 && caughtSignal != 0) {
      return false;
    }
  }
}

void os_take_held_stop_signals() {
  if (!catching) {
    return;
  }
  // A look costs little; letting them in changes the mask, which costs a wake-up.
  sigset_t pending;
  sigpending(&pending);
  bool held = false;
  for (const int number : stopSignals) {
    held = held || sigismember(&pending, number) == 1;
  }
  if (!held) {
    return;
  }
  const timespec none{0, 0};
  sigset_t everySignal;
  sigemptyset(&everySignal);
  ppoll(nullptr, 0, &none, &everySignal);
}

int os_caught_stop_signal() {
  return caughtSignal;
}
