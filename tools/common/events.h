// --events=FD: what a run does, one JSON object a line on file descriptor FD (2: standard
// error), for the window and other front ends. Without the option nothing is written and the
// run is what it always was.
#pragma once

#include <cstdint>

// Opens the stream named by --events; false (with the reason on stderr) for a descriptor that
// cannot be written.
bool events_open(const char* descriptor);
// From here on each line the console gets (standard output and error) is also a text event,
// {"event":"text","stream":"stdout","line":"..."}; the bytes still reach their files as they did,
// except on the descriptor of the events, where the lines come as events only. merged: both
// standard streams write to one file (the console text of a --json run), whose lines are then
// "stderr". Nothing without --events.
void events_console_begin(bool merged);
// {"event":"phase","name":"write","bytes":32768}: a part of the run with its own progress.
void events_phase(const char* name, uint32_t bytes);
// {"event":"progress","done":N}: bytes done in the current phase.
void events_progress(uint32_t done);
// {"event":"result","exit":N,...}: the run's end, after the console's last text event. With
// --json the members of the summary printed on standard output follow the exit code (list's
// array as "ports"). Returns exitCode.
int events_result(int exitCode);
