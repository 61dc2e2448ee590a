// Where a run stops when the device library cannot go on: the program's own words, the
// power-down and the exit code. The library hands its failures here (link_set_stop); a run that
// ends on its own returns through program_finish.
#pragma once

#include "setup.h"

// The exit code of the run's failures, the library's stops included: 1 unless the program sets
// another (verify's 2).
void program_set_failure_exit_code(int code);
int program_failure_exit_code();

// What a program adds to a stop's text, printed after it and before the pause (nullptr: nothing).
void program_set_stop_note(void (*note)());

// Installs program_stop as the library's stop. Called before the run touches the port.
void program_stop_install();

// Ends the run for a failed exchange. Lost: "disconnected", the pause, the failure code.
// Silent or Short: the error LED and the power-down (a device that went quiet may still hear
// them), "stopped answering", the pause, the failure code. Interrupted: the power-down, what the
// phase left undone, 128 + the signal's number; before the port is open only the exit code.
// Every end goes through program_finish.
[[noreturn]] void program_stop(LinkStatus status);

// What every end of a run does last, a stop's or main's: pending files removed, the note of a
// save byte left changed, the console given back. Returns exitCode for main to return.
int program_finish(int exitCode);
