// The save write's progress bar: redrawn at most every REDRAW_EVERY, so a fast write does not
// spend its time on the terminal.
#include "programs/save_write_progress.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "dump/dump_progress.h"

namespace {

constexpr uint32_t KB = 1024;

// State of the one write in progress. The begin call replaces it whole, so no count or time of an
// earlier write carries over.
struct WriteProgress {
  ProgressStyle style = ProgressStyle::None;
  uint32_t total = 0;
  uint32_t done = 0;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point drawn;
};

WriteProgress writeProgress;

void draw_write_bar() {
  constexpr int BAR_WIDTH = 40;
  WriteProgress& progress = writeProgress;
  char bar[BAR_WIDTH + 1];
  // The product is widened to 64 bits because done * 40 would overflow 32 bits past about 107
  // million bytes. 8192 of 32768 bytes fill 10 of the 40 places; a total of 0 shows a full bar
  // instead of dividing by zero.
  const int filled = progress.total == 0
                         ? BAR_WIDTH
                         : static_cast<int>(uint64_t{progress.done} * BAR_WIDTH / progress.total);
  for (int i = 0; i < BAR_WIDTH; i++) {
    bar[i] = i < filled ? '#' : '-';
  }
  bar[BAR_WIDTH] = '\0';
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - progress.started).count();
  const double rate = seconds > 0 ? progress.done / seconds : 0;
  printf("\r[%s] %u/%u bytes", bar, static_cast<unsigned int>(progress.done),
         static_cast<unsigned int>(progress.total));
  // With nothing written yet the rate is 0 and the time left would divide by it, so both are left
  // out. 24576 bytes left at 8192 bytes a second print as 8.0 KB/s and 0:03.
  if (rate > 0) {
    const long left = std::lround((progress.total - progress.done) / rate);
    printf(" %5.1f KB/s %3ld:%02ld left", rate / KB, left / 60, left % 60);
  }
  fflush(stdout);
  progress.drawn = now;
}

}  // namespace

void save_write_progress_begin(uint32_t total, bool quiet) {
  writeProgress = WriteProgress{};
  writeProgress.style = dump_progress_style(quiet);
  writeProgress.total = total;
  writeProgress.started = std::chrono::steady_clock::now();
  // Only the bar is drawn here; other styles go to the dump progress, and add and end branch on
  // the same stored style.
  if (writeProgress.style == ProgressStyle::Bar) {
    draw_write_bar();
  } else {
    dump_progress_begin("write", total, writeProgress.style);
  }
}

void save_write_progress_add() {
  constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);
  writeProgress.done++;
  if (writeProgress.style != ProgressStyle::Bar) {
    dump_progress_add(1);
  } else if (std::chrono::steady_clock::now() - writeProgress.drawn >= REDRAW_EVERY) {
    draw_write_bar();
  }
}

void save_write_progress_end() {
  if (writeProgress.style == ProgressStyle::Bar) {
    // Drawn whatever the time since the last redraw, so bytes added within the last 100 ms still
    // show.
    draw_write_bar();
    printf("\n");
  } else {
    dump_progress_end();
  }
}
