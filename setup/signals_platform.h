// The platform half of interrupted runs: which signals (or console events) end a run and how a
// handler notes one. One source per platform, chosen by CMake; not part of the library's interface.
#pragma once

#include <cstdint>

// Console output that cannot be delivered, and a file write past the size limit, must not end
// the program.
void os_ignore_broken_pipe();
// true: the stop signals only note themselves, once, and come only while a wait sleeps (they
// are blocked elsewhere); a second one has its default action. false: the default actions
// again, nothing noted, nothing blocked.
void os_catch_stop_signals(bool catchStops);
// Lets in, at once, a stop signal held back since the last wait (POSIX blocks them outside the
// waits), so that os_caught_stop_signal notes it.
void os_take_held_stop_signals();
// The signal number noted since os_catch_stop_signals(true), or 0.
int os_caught_stop_signal();
// Sleeps for ms milliseconds; false, as soon as it comes, when a stop signal is noted (also one
// noted before the call).
bool os_sleep_ms_unless_stopped(uint16_t ms);
// Before a read of the console while the stop signals are caught: waits until it has input (or
// its end); false when a signal came first. Where a stop signal ends the console's read itself
// (Windows), true at once.
bool os_wait_for_console_input();
