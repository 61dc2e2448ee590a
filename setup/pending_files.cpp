// Files that take their place only once complete: a new file beside the old one, renamed over it
// at the end, and removed however a run ends before that.
#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>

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

// The new file's data on the disk and the file closed; false when either failed.
bool close_on_disk(OsPendingFile& pending) {
  bool written = fflush(pending.file) == 0 && os_pending_sync(pending.file);
  written = fclose(pending.file) == 0 && written;
  pending.file = nullptr;
  return written;
}

// The first of a pair in place, its old file (if any) kept under the temporary name until the
// second is in place too; else put back. False when the pair is not committed: failed says why.
bool rename_pair(OsPendingFile& first, OsPendingFile& second, const OsPendingFile*& failed,
                 bool& keepFirstTemporary) {
  const bool hadOld = os_pending_target_exists(first);
  if (!(hadOld ? os_pending_swap(first) : os_pending_rename(first))) {
    failed = &first;
    return false;
  }
  if (os_pending_rename(second)) {
    return true;
  }
  failed = &second;
  // Should the old file not come back, it stays where it is rather than be removed.
  keepFirstTemporary = !(hadOld ? os_pending_swap(first) : os_pending_rename_back(first));
  return false;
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
  bool written = close_on_disk(pending);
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

bool os_pending_commit_pair(OsPendingFile& first, OsPendingFile& second, bool (*keepGoing)(),
                            const OsPendingFile*& failed) {
  failed = nullptr;
  if (first.file == nullptr || second.file == nullptr) {
    failed = first.file == nullptr ? &first : &second;
    os_pending_discard(first);
    os_pending_discard(second);
    return false;
  }
  bool keepFirstTemporary = false;
  bool committed = close_on_disk(first) && (keepGoing == nullptr || keepGoing());
  if (!committed) {
    failed = &first;
  } else if (!close_on_disk(second)) {
    failed = &second;
  } else {
    committed = rename_pair(first, second, failed, keepFirstTemporary);
  }
  if (second.file != nullptr) {
    fclose(second.file);
    second.file = nullptr;
  }
  // After a commit the first's temporary name holds its old file, if it had one.
  if (!keepFirstTemporary) {
    os_pending_remove(first);
  }
  if (!committed) {
    os_pending_remove(second);
  }
  for (OsPendingFile* pending : {&first, &second}) {
    os_pending_release(*pending);
    forget(*pending);
  }
  return committed;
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
