// Progress of a long read: on a terminal a bar redrawn in place with the rate and the time left,
// elsewhere (a log, a pipe) the marks under the progress frame the other programs print.
#pragma once

#include <cstdint>

enum class ProgressStyle : uint8_t { None, Marks, Bar };
// What the bar counts beside it: the share done (a read), or the bytes (save-write's few bytes).
enum class ProgressCount : uint8_t { Percent, Bytes };

// The style for standard output as it is: a bar on a terminal, marks otherwise; none when quiet.
ProgressStyle dump_progress_style(bool quiet);
// phase: the name --events gives it.
void dump_progress_begin(const char* phase, uint64_t totalBytes, ProgressStyle style,
                         ProgressCount count = ProgressCount::Percent);
void dump_progress_add(uint32_t bytes);
// The bar at 100% (or the closing bracket of the marks) and the line end.
void dump_progress_end();
