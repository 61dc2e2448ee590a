// Stop signals during an interruptible phase: noted, not acted on, until the loop asks; the
// dispositions before and after the phase are the caller's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "setup.h"

namespace {

const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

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
  EXPECT_TRUE(interrupt_pending());
  interrupt_end();
  EXPECT_FALSE(interrupt_pending());
  EXPECT_EQ(disposition(number), SIG_DFL);
}

TEST_P(StopSignal, IgnoredByWhoeverStartedTheProgramStaysIgnored) {
  const int number = GetParam();
  signal(number, SIG_IGN);
  interrupt_begin(InterruptPhase::Write);
  raise(number);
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
        raise(number);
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
        _exit(0);
      },
      ::testing::ExitedWithCode(128 + stop.signal), std::string("^") + stop.message + "$");
}

INSTANTIATE_TEST_SUITE_P(Phases, InterruptedPhase, ::testing::ValuesIn(phaseStops),
                         [](const ::testing::TestParamInfo<PhaseStop>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
