// Files that take their place only once complete: a new file beside the old one, renamed over it
// at the end, and removed however a run ends before that.
#include <array>
#include <cstdio>
#include <cstring>

#include "pending_platform.h"
#include "platform.h"

namespace {

std::array<OsPendingFile*, OS_PENDING_FILES> openFiles{};

bool remember(OsPendingFile& pending) {
  for (OsPendingFile*& slot : openFiles) {
    if (slot == nullptr) {
      slot = &pending;
      return true;
    }
  }
  return false;
}

void forget(const OsPendingFile& pending) {
  for (OsPendingFile*& slot : openFiles) {
    if (slot == &pending) {
      slot = nullptr;
    }
  }
}

}  // namespace

bool os_pending_open(OsPendingFile& pending, const char* path, bool text) {
  if (pending.file != nullptr) {
    return false;
  }
  if (!os_pending_create(pending, path, text)) {
    pending.file = nullptr;
    return false;
  }
  if (!remember(pending)) {
    os_pending_discard(pending);
    return false;
  }
  return true;
}

bool os_pending_commit(OsPendingFile& pending, bool (*keepGoing)()) {
  if (pending.file == nullptr) {
    return false;
  }
  bool written = fflush(pending.file) == 0 && os_pending_sync(pending.file);
  written = fclose(pending.file) == 0 && written;
  pending.file = nullptr;
  if (written && keepGoing != nullptr) {
    written = keepGoing();
  }
  written = written && os_pending_rename(pending);
  if (!written) {
    os_pending_remove(pending);
  }
  os_pending_release(pending);
  forget(pending);
  return written;
}

void os_pending_discard(OsPendingFile& pending) {
  if (pending.file == nullptr) {
    return;
  }
  fclose(pending.file);
  pending.file = nullptr;
  os_pending_remove(pending);
  os_pending_release(pending);
  forget(pending);
}

void os_pending_discard_all() {
  for (OsPendingFile* pending : openFiles) {
    if (pending != nullptr) {
      os_pending_discard(*pending);
    }
  }
}

bool os_replace_file(const char* path, const char* text) {
  static OsPendingFile pending;
  if (!os_pending_open(pending, path, true)) {
    return false;
  }
  const size_t size = strlen(text);
  if (fwrite(text, 1, size, pending.file) != size) {
    os_pending_discard(pending);
    return false;
  }
  return os_pending_commit(pending);
}
