// The progress bar and marks of the dump and of save-write.
#include "dump/dump_progress.h"

#include "common/events.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "common/cart_image.h"
#include "setup.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BAR_WIDTH = 40;
constexpr int MARKS = 64;
// A redraw costs a terminal write; ten a second reads as smooth.
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);

// State of the one phase being shown: dump_progress_begin resets it, dump_progress_add moves done
// forward and dump_progress_end closes the line.
ProgressStyle currentStyle = ProgressStyle::None;
ProgressCount currentCount = ProgressCount::Percent;
uint64_t total = 0;
uint64_t done = 0;
int marksShown = 0;
Clock::time_point started;
Clock::time_point lastDrawn;

void draw_bar() {
  char bar[BAR_WIDTH + 1];
  // Rounds down, so 16384 of 65536 bytes fill 10 of the 40 cells, and the last cell fills only
  // when done reaches total. An empty phase gets a full bar instead of a division by zero.
  const auto filled = static_cast<int>(total == 0 ? BAR_WIDTH : done * BAR_WIDTH / total);
  for (int i = 0; i < BAR_WIDTH; i++) {
    bar[i] = i < filled ? '#' : '-';
  }
  bar[BAR_WIDTH] = '\0';
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  const bool bytes = currentCount == ProgressCount::Bytes;
  if (bytes) {
    printf("\r[%s] %u/%u bytes", bar, static_cast<unsigned int>(done),
           static_cast<unsigned int>(total));
  } else {
    printf("\r[%s] %3d%%", bar, static_cast<int>(total == 0 ? 100 : done * 100 / total));
  }
  // With nothing counted yet the rate is 0 and cannot be divided by, so the first bar shows no
  // rate or time.
  if (rate > 0) {
    // 300000 bytes left at 4000 a second give 75 seconds, shown as 1:15.
    const long left = std::lround(static_cast<double>(total - done) / rate);
    printf(bytes ? " %5.1f KB/s %3ld:%02ld left" : " %6.0f KB/s %3ld:%02ld left", rate / 1024,
           left / 60, left % 60);
  }
  fflush(stdout);
  lastDrawn = Clock::now();
}

void draw_marks() {
  const auto due = static_cast<int>(total == 0 ? MARKS : done * MARKS / total);
  // Marks are only ever appended: at 3000 of 64000 bytes 3 are due, so with 2 shown one more is
  // printed.
  if (marksShown >= due) {
    return;
  }
  for (; marksShown < due; marksShown++) {
    putchar('#');
  }
  fflush(stdout);
}

}  // namespace

ProgressStyle dump_progress_style(bool quiet) {
  if (quiet) {
    return ProgressStyle::None;
  }
  return os_output_is_terminal() ? ProgressStyle::Bar : ProgressStyle::Marks;
}

void dump_progress_begin(const char* phase, uint64_t totalBytes, ProgressStyle style,
                         ProgressCount count) {
  events_phase(phase, static_cast<uint32_t>(totalBytes));
  currentStyle = style;
  currentCount = count;
  total = totalBytes;
  done = 0;
  marksShown = 0;
  started = Clock::now();
  if (style == ProgressStyle::Marks) {
    print_progress_frame(stdout);
  } else if (style == ProgressStyle::Bar) {
    draw_bar();
  }
}

void dump_progress_add(uint32_t bytes) {
  done += bytes;
  // Keeps total - done in draw_bar from wrapping round, both being unsigned.
  if (done > total) {
    done = total;
  }
  events_progress(static_cast<uint32_t>(done));
  if (currentStyle == ProgressStyle::Marks) {
    draw_marks();
  } else if (currentStyle == ProgressStyle::Bar && Clock::now() - lastDrawn >= REDRAW_EVERY) {
    draw_bar();
  }
}

void dump_progress_end() {
  // The closing draw skips the REDRAW_EVERY wait, so the bar ends full even when the last add came
  // too soon to be drawn.
  done = total;
  events_progress(static_cast<uint32_t>(done));
  if (currentStyle == ProgressStyle::Marks) {
    draw_marks();
    printf("]\n");
  } else if (currentStyle == ProgressStyle::Bar) {
    draw_bar();
    printf("\n");
  }
  currentStyle = ProgressStyle::None;
}
