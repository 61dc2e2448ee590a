// What the event stream needs of the operating system; one source per platform.
#pragma once

#include <cstddef>

// Whether descriptor fd can be written (stdout and stderr only where a child inherits no other).
bool events_os_writable(int fd);
// Writes size bytes on fd, whole, under the stream's lock (the console's threads write too).
void events_os_write(int fd, const char* bytes, size_t size);
// The same without the lock: the console's bytes on their way to their own file.
void events_os_write_all(int fd, const char* bytes, size_t size);
// A copy of fd that no child inherits; -1 if there is none.
int events_os_dup(int fd);
// fd made to refer to what from does; false if it cannot.
bool events_os_dup2(int from, int to);
void events_os_close(int fd);
// A pipe no child inherits: its read end, then its write end.
bool events_os_pipe(int ends[2]);
// Up to size bytes from fd; 0 at the end or on an error.
long events_os_read(int fd, char* buffer, size_t size);
// Whether descriptors a and b write to the same file.
bool events_os_same_file(int a, int b);
// Runs run(slot) on a thread of its own (slot 0 or 1); false if it cannot start.
bool events_os_thread_start(int slot, void (*run)(int slot));
void events_os_thread_join(int slot);
