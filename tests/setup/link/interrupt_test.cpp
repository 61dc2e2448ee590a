// Stop signals during an interruptible phase: blocked until a wait lets them in, then noted, and
// acted on where the loop asks or in the wait; the dispositions before and after the phase are
// the caller's. A run's ground phases, which last to its end.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include <csignal>
#include <string>

#include "common/program_stop.h"
#include "link_internal.h"
#include "setup.h"

namespace {

// The library's failures go to the programs' stop, which these tests hold to its words and exit
// codes.
const bool programStopInstalled = (program_stop_install(), true);

const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What every wait of the programs does: sleeps with all signals let in (here not at all).
void let_signals_in() {
  sigset_t none;
  sigemptyset(&none);
  const timespec zero{0, 0};
  ppoll(nullptr, 0, &zero, &none);
}

void (*disposition(int number))(int) {
  struct sigaction current {};
  sigaction(number, nullptr, &current);
  return current.sa_handler;
}

class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, IsOnlyNotedDuringAPhaseAndHasItsDefaultAfter) {
  const int number = GetParam();
  interrupt_begin(InterruptPhase::Read);
  EXPECT_FALSE(interrupt_pending());
  raise(number);
  // Held back until a wait lets it in, or the loop asks for it now.
  EXPECT_FALSE(interrupt_pending());
  EXPECT_TRUE(interrupt_pending_now());
  interrupt_end();
  EXPECT_FALSE(interrupt_pending());
  EXPECT_EQ(disposition(number), SIG_DFL);
}

TEST_P(StopSignal, IgnoredByWhoeverStartedTheProgramStaysIgnored) {
  const int number = GetParam();
  signal(number, SIG_IGN);
  interrupt_begin(InterruptPhase::Write);
  raise(number);
  let_signals_in();
  EXPECT_FALSE(interrupt_pending());
  interrupt_end();
  EXPECT_EQ(disposition(number), SIG_IGN);
  signal(number, SIG_DFL);
}

TEST_P(StopSignal, ASecondOneHasTheDefaultAction) {
  const int number = GetParam();
  EXPECT_EXIT(
      {
        interrupt_begin(InterruptPhase::Write);
        raise(number);
        let_signals_in();
        raise(number);
        let_signals_in();
      },
      ::testing::KilledBySignal(number), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::ValuesIn(stopSignals),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT    ? "SIGINT"
                                              : info.param == SIGTERM ? "SIGTERM"
                                                                      : "SIGHUP");
                         });

struct PhaseStop {
  const char* name;
  InterruptPhase phase;
  int signal;
  const char* message;
};

const PhaseStop phaseStops[] = {
    {"Write", InterruptPhase::Write, SIGINT,
     "\nInterrupted: the cart holds an incomplete ROM\\.\n"},
    {"Erase", InterruptPhase::Erase, SIGTERM,
     "\nInterrupted: the chip erase may be incomplete\\.\n"},
    {"Read", InterruptPhase::Read, SIGHUP, "\nInterrupted: the read was not completed\\.\n"},
    {"SaveWrite", InterruptPhase::SaveWrite, SIGINT,
     "\nInterrupted: the save write was not completed\\.\n"},
};

class InterruptedPhase : public ::testing::TestWithParam<PhaseStop> {};

TEST_P(InterruptedPhase, EndsWithItsMessageAndTheSignalsExitCode) {
  const PhaseStop& stop = GetParam();
  EXPECT_EXIT(
      {
        // The message goes to standard output; the death test looks at standard error.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        interrupt_begin(stop.phase);
        interrupt_stop_if_pending();
        raise(stop.signal);
        interrupt_stop_if_pending();
        let_signals_in();
        interrupt_stop_if_pending();
        _exit(0);
      },
      ::testing::ExitedWithCode(128 + stop.signal), std::string("^") + stop.message + "$");
}

// A pause between polls ends as soon as the signal is there, also one that came just before it.
TEST_P(InterruptedPhase, CutsThePauseBetweenPollsShort) {
  const PhaseStop& stop = GetParam();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        interrupt_begin(stop.phase);
        raise(stop.signal);
        interrupt_delay_ms(20000);
        _exit(0);
      },
      ::testing::ExitedWithCode(128 + stop.signal), std::string("^") + stop.message + "$");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

INSTANTIATE_TEST_SUITE_P(Phases, InterruptedPhase, ::testing::ValuesIn(phaseStops),
                         [](const ::testing::TestParamInfo<PhaseStop>& info) {
                           return std::string(info.param.name);
                         });

// A run's ground (Start before the port is open, Run from its first command) lasts under the
// other phases to the run's end.
struct GroundStop {
  const char* name;
  void (*run)();  // ends with _exit(0) unless a stop ends it first
  int exitCode;
  const char* message;
};

[[noreturn]] void end_unstopped() {
  interrupt_stop_if_pending();
  _exit(0);
}

const GroundStop groundStops[] = {
    {"APhaseEndsIntoTheRun",
     [] {
       interrupt_begin(InterruptPhase::Run);
       interrupt_begin(InterruptPhase::Write);
       interrupt_end();
       raise(SIGINT);
       let_signals_in();
       end_unstopped();
     },
     128 + SIGINT, "^\nInterrupted\\.\n$"},
    {"BeforeThePortOnlyTheExitCode",
     [] {
       interrupt_begin(InterruptPhase::Start);
       raise(SIGTERM);
       let_signals_in();
       end_unstopped();
     },
     128 + SIGTERM, "^$"},
    {"AHeldWindowStopsAtItsEnd",
     [] {
       interrupt_begin(InterruptPhase::Run);
       interrupt_hold(true);
       raise(SIGINT);
       let_signals_in();
       if (interrupt_pending()) _exit(3);
       interrupt_hold(false);
       _exit(0);
     },
     128 + SIGINT, "^\nInterrupted\\.\n$"},
    {"ACommittedRunEndsAsDone",
     [] {
       interrupt_begin(InterruptPhase::Run);
       interrupt_begin(InterruptPhase::Read);
       interrupt_defer();
       interrupt_end();
       raise(SIGINT);
       let_signals_in();
       end_unstopped();
     },
     0, "^$"},
    {"AConsoleWaitLetsTheSignalIn",
     [] {
       // Standard input that never brings a byte.
       int ends[2];
       if (pipe(ends) != 0 || dup2(ends[0], STDIN_FILENO) < 0) _exit(4);
       interrupt_begin(InterruptPhase::Run);
       raise(SIGHUP);
       console_read_char();
       _exit(0);
     },
     128 + SIGHUP, "^\nInterrupted\\.\n$"},
};

class RunGround : public ::testing::TestWithParam<GroundStop> {};

TEST_P(RunGround, EndsAsTheRunsStop) {
  const GroundStop& stop = GetParam();
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        stop.run();
      },
      ::testing::ExitedWithCode(stop.exitCode), stop.message);
}

INSTANTIATE_TEST_SUITE_P(Grounds, RunGround, ::testing::ValuesIn(groundStops),
                         [](const ::testing::TestParamInfo<GroundStop>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
