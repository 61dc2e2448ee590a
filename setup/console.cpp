// The console side every program shares: the wait, the pause and the progress marks.
#include "link_internal.h"
#include "link_ports.h"
#include "platform.h"
#include "setup.h"

namespace {

bool noPauses = false;
bool quietConsole = false;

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
  if (!interrupt_wait_for_console()) {
    link_stop(LinkStatus::Interrupted);
  }
  const int letter = getchar();
  // Where a stop signal ends the read itself (or came with the line), it ends here.
  interrupt_stop_if_pending();
  return letter;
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
