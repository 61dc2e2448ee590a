// quorvel-rw ui: a page on the user's own machine that runs the programs as child processes.
#pragma once

struct UiSettings {
  const char* name;  // "quorvel-rw ui", for messages
  const char* port;  // the device the page reports first, or nullptr
  int listen;        // the TCP port; 0: a free one
  bool noBrowser;    // only print the address
};

// Serves the window until Ctrl+C (0), or says why it cannot start (1). Each job runs the
// program's own executable.
int ui_run(const UiSettings& settings);
