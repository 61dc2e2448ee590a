// What the window needs of the operating system; one source per platform.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Fills out with n bytes from the system's generator. False if it cannot.
bool ui_random_bytes(unsigned char* out, std::size_t n);

// A job's process: its standard output and standard error are pipes the server reads, its
// standard input is empty. It runs in a process group of its own, so a Ctrl+C in the server's
// console reaches it only through ui_cancel_child.
struct UiChild {
  long long process = 0;   // pid, or the process HANDLE
  long long outRead = -1;  // the read ends of its standard output and standard error
  long long errRead = -1;
  long long id = 0;  // the process id
};

bool ui_spawn(const std::vector<std::string>& argv, const std::string& workDir, UiChild& child,
              std::string& error);
// Reads its standard output (stream 1) or standard error (2): the count read, 0 at the end.
long ui_read_child(const UiChild& child, int stream, char* buffer, std::size_t size);
// Waits for its end: its exit code, or 128 + the signal that ended it.
int ui_wait_child(UiChild& child);
// As Ctrl+C in its console: SIGTERM, or CTRL_BREAK to its process group.
void ui_cancel_child(const UiChild& child);

// The program's own executable, to run the jobs with.
std::string ui_self_path();
// Opens url in the user's browser, without waiting for it.
void ui_open_browser(const std::string& url);
