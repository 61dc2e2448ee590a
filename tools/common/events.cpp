#include "common/events.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/events_platform.h"
#include "common/json_writer.h"
#include "setup.h"

namespace {

// Lines longer than this are sent in parts; an event stays under a pipe's atomic write.
constexpr size_t TEXT_LINE_MAX = 512;
constexpr size_t TEXT_EVENT_SIZE = TEXT_LINE_MAX * 6 + 64;
// The --json summary the result event carries.
constexpr size_t SUMMARY_SIZE = 8192;

int eventsFd = -1;
uint32_t lastDone = 0;

// The console's standard output and error while events are on: each a pipe read on a thread,
// its lines sent as text events and its bytes passed on to the file it had (unless that file is
// the event stream's own, whose console lines then come as text events only).
struct ConsoleTee {
  int fds[2] = {-1, -1};  // the descriptors moved onto the pipe (the second -1 when one)
  int readEnd = -1;
  int original = -1;  // a copy of what fds[0] wrote to
  bool forward = false;
  std::array<char, TEXT_LINE_MAX> line{};
  size_t length = 0;
};
std::array<ConsoleTee, 2> tees{};
int teeCount = 0;

JsonWriter summary;
std::array<char, SUMMARY_SIZE> summaryText{};

void emit(const char* line, size_t size) {
  if (eventsFd >= 0) {
    events_os_write(eventsFd, line, size);
  }
}

void emit_text(ConsoleTee& tee) {
  std::array<char, TEXT_EVENT_SIZE> event{};
  JsonWriter json;
  json_begin_buffer(json, event.data(), event.size() - 1);
  json_object_begin(json, nullptr);
  json_string(json, "event", "text");
  // The file the lines reach: standard error's when two streams share the pipe.
  json_string(json, "stream", tee.fds[0] == 2 ? "stderr" : "stdout");
  const bool crEnd = tee.length > 0 && tee.line[tee.length - 1] == '\r';
  json_bytes(json, "line", reinterpret_cast<const uint8_t*>(tee.line.data()),
             tee.length - (crEnd ? 1 : 0));
  json_end(json);
  tee.length = 0;
  if (!json.overflow) {
    event[json.used] = '\n';
    emit(event.data(), json.used + 1);
  }
}

void tee_run(int slot) {
  ConsoleTee& tee = tees[static_cast<size_t>(slot)];
  std::array<char, 4096> chunk{};
  for (long n; (n = events_os_read(tee.readEnd, chunk.data(), chunk.size())) > 0;) {
    if (tee.forward) {
      events_os_write_all(tee.original, chunk.data(), static_cast<size_t>(n));
    }
    for (long i = 0; i < n; i++) {
      const char c = chunk[static_cast<size_t>(i)];
      if (c == '\n') {
        emit_text(tee);
        continue;
      }
      tee.line[tee.length++] = c;
      if (tee.length == tee.line.size()) {
        emit_text(tee);
      }
    }
  }
  if (tee.length > 0) {
    emit_text(tee);
  }
}

// Puts fds (one or two descriptors writing to one file) onto a pipe read by a thread. Two on one
// file share a pipe, which keeps their order there; their lines are then standard error's.
bool tee_start(int first, int second) {
  ConsoleTee& tee = tees[static_cast<size_t>(teeCount)];
  int ends[2] = {-1, -1};
  tee.original = events_os_dup(first);
  if (tee.original < 0 || !events_os_pipe(ends)) {
    return false;
  }
  tee.readEnd = ends[0];
  tee.fds[0] = first;
  tee.fds[1] = second;
  tee.forward = first != eventsFd && second != eventsFd;
  if (!tee.forward) {
    eventsFd = tee.original;
  }
  bool moved = events_os_dup2(ends[1], first) && (second < 0 || events_os_dup2(ends[1], second));
  events_os_close(ends[1]);
  if (!moved || !events_os_thread_start(teeCount, tee_run)) {
    events_os_dup2(tee.original, first);
    if (second >= 0) {
      events_os_dup2(tee.original, second);
    }
    return false;
  }
  teeCount++;
  return true;
}

// The console's own files back, once every line written so far has gone out as an event.
void tee_stop() {
  fflush(stdout);
  fflush(stderr);
  for (int i = 0; i < teeCount; i++) {
    ConsoleTee& tee = tees[static_cast<size_t>(i)];
    for (int fd : tee.fds) {
      if (fd >= 0) {
        events_os_dup2(tee.original, fd);
      }
    }
  }
  for (int i = 0; i < teeCount; i++) {
    events_os_thread_join(i);
    events_os_close(tees[static_cast<size_t>(i)].readEnd);
  }
  teeCount = 0;
}

}  // namespace

bool events_open(const char* descriptor) {
  char* end = nullptr;
  const long fd = strtol(descriptor, &end, 10);
  const bool usable = *descriptor != '\0' && *end == '\0' && fd >= 1 && fd < 1024 &&
                      events_os_writable(static_cast<int>(fd));
  if (!usable) {
    fprintf(stderr, "--events: '%s' is no file descriptor open for writing\n", descriptor);
    return false;
  }
  eventsFd = static_cast<int>(fd);
  json_begin_buffer(summary, summaryText.data(), summaryText.size());
  json_mirror_to(&summary);
  return true;
}

void events_console_begin(bool merged) {
  if (eventsFd < 0 || teeCount > 0) {
    return;
  }
  fflush(stdout);
  fflush(stderr);
  if (!merged && os_output_is_terminal()) {
    // A pipe in its place would make it fully buffered; a terminal's lines keep their pace.
    setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  }
  if (merged || events_os_same_file(1, 2)) {
    tee_start(2, 1);
  } else if (tee_start(1, -1)) {
    tee_start(2, -1);
  }
  atexit(tee_stop);
}

void events_phase(const char* name, uint32_t bytes) {
  char line[128];
  const int n = snprintf(line, sizeof line, "{\"event\":\"phase\",\"name\":\"%s\",\"bytes\":%lu}\n",
                         name, static_cast<unsigned long>(bytes));
  lastDone = 0;
  emit(line, static_cast<size_t>(n));
}

void events_progress(uint32_t done) {
  if (done == lastDone) {
    return;
  }
  lastDone = done;
  char line[64];
  const int n = snprintf(line, sizeof line, "{\"event\":\"progress\",\"done\":%lu}\n",
                         static_cast<unsigned long>(done));
  emit(line, static_cast<size_t>(n));
}

int events_result(int exitCode) {
  tee_stop();
  char line[64];
  const int n = snprintf(line, sizeof line, "{\"event\":\"result\",\"exit\":%d", exitCode);
  emit(line, static_cast<size_t>(n));
  // A summary's members join the result; list's array comes as "ports".
  const char* text = summaryText.data();
  const size_t size = summary.overflow ? 0 : summary.used;
  if (size > 2 && text[0] == '{') {
    emit(",", 1);
    emit(text + 1, size - 1);
  } else if (size > 0 && text[0] == '[') {
    const char* key = ",\"ports\":";
    emit(key, strlen(key));
    emit(text, size);
    emit("}", 1);
  } else {
    emit("}", 1);
  }
  emit("\n", 1);
  json_mirror_to(nullptr);
  return exitCode;
}
