#include "common/events.h"

#include <cstdio>
#include <cstdlib>

#include "common/events_platform.h"

namespace {

FILE* events = nullptr;
uint32_t lastDone = 0;

void emit(const char* line) {
  if (events != nullptr) {
    fputs(line, events);
    fflush(events);
  }
}

}  // namespace

bool events_open(const char* descriptor) {
  char* end = nullptr;
  const long fd = strtol(descriptor, &end, 10);
  events = *descriptor != '\0' && *end == '\0' && fd >= 1 ? events_stream(static_cast<int>(fd))
                                                          : nullptr;
  if (events == nullptr) {
    fprintf(stderr, "--events: '%s' is no file descriptor open for writing\n", descriptor);
    return false;
  }
  return true;
}

void events_phase(const char* name, uint32_t bytes) {
  char line[128];
  snprintf(line, sizeof line, "{\"event\":\"phase\",\"name\":\"%s\",\"bytes\":%lu}\n", name,
           static_cast<unsigned long>(bytes));
  lastDone = 0;
  emit(line);
}

void events_progress(uint32_t done) {
  if (done == lastDone) {
    return;
  }
  lastDone = done;
  char line[64];
  snprintf(line, sizeof line, "{\"event\":\"progress\",\"done\":%lu}\n",
           static_cast<unsigned long>(done));
  emit(line);
}

int events_result(int exitCode) {
  char line[64];
  snprintf(line, sizeof line, "{\"event\":\"result\",\"exit\":%d}\n", exitCode);
  emit(line);
  return exitCode;
}
