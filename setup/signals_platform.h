// The platform half of interrupted runs: which signals (or console events) end a run and how a
// handler notes one. One source per platform, chosen by CMake; not part of the library's interface.
#pragma once

// Console output that cannot be delivered must not end the program.
void os_ignore_broken_pipe();
// true: the stop signals only note themselves, once; a second one has its default action.
// false: the default actions again, and nothing noted.
void os_catch_stop_signals(bool catchStops);
// The signal number noted since os_catch_stop_signals(true), or 0.
int os_caught_stop_signal();
