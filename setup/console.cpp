// The console side every program shares: the wait, the pause and the progress marks.
#include "link_internal.h"
#include "link_ports.h"
#include "platform.h"
#include "setup.h"

#include <array>
#include <cstddef>

namespace {

bool noPauses = false;
bool quietConsole = false;

// The console's line as far as no read has taken it. The standard input is unbuffered, so that
// the wait on it sees every byte to come; a line is still taken whole, as a buffered stream takes
// a terminal's line, so that the rest of a long answer is not left for the shell.
std::array<char, 1024> consoleLine;
size_t lineTaken = 0;
size_t lineLength = 0;

void read_console_line() {
  lineTaken = 0;
  lineLength = 0;
  while (lineLength < consoleLine.size()) {
    if (!interrupt_wait_for_console()) {
      link_stop(LinkStatus::Interrupted);
    }
    const int letter = getchar();
    // Where a stop signal ends the read itself (or came with the line), it ends here.
    interrupt_stop_if_pending();
    if (letter == EOF) {
      return;
    }
    consoleLine[lineLength++] = static_cast<char>(letter);
    if (letter == '\n') {
      return;
    }
  }
}

}  // namespace

void console_set_no_pause(bool noPause) {
  noPauses = noPause;
}

void console_set_quiet(bool quiet) {
  quietConsole = quiet;
  com_set_open_messages(quiet ? 0 : 1);
}

bool console_quiet() {
  return quietConsole;
}

void delay_ms(uint16_t ms) {
  os_sleep_ms(ms);
}

int read_one_letter() {
  // The pause follows text without a line end; show it before waiting.
  fflush(stdout);
  if (noPauses) {
    return EOF;
  }
  const int first = console_read_char();
  if (first == EOF) {
    return first;
  }
  // Also when the first character was the line end: Enter alone needs a second Enter.
  int next = console_read_char();
  while (next != '\n' && next != EOF) {
    next = console_read_char();
  }
  return first;
}

int console_read_char() {
  if (lineTaken == lineLength) {
    read_console_line();
  }
  if (lineTaken == lineLength) {
    return EOF;
  }
  return static_cast<unsigned char>(consoleLine[lineTaken++]);
}

void print_progress_percent(uint32_t bytesDone, uint32_t step) {
  print_progress_percent_to(stdout, bytesDone, step);
}

void print_progress_percent_to(FILE* out, uint32_t bytesDone, uint32_t step) {
  if (quietConsole || step == 0 || bytesDone == 0 || bytesDone % step != 0) {
    return;
  }
  fprintf(out, "%s", step == 64 ? "########" : "#");
  fflush(out);
}

FILE* console_take_standard_output(bool binary) {
  FILE* data = os_split_standard_output(binary);
  return data != nullptr ? data : stdout;
}

void flush_stdout_before_stderr() {
  fflush(stdout);
}
