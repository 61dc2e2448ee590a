// The window's command line: [-p PORT] [--listen N] [--no-browser].
#pragma once

#include <string>

struct UiOptions {
  std::string port;  // the device the page reports first
  int listen = 0;    // the TCP port; 0: a free one
  bool noBrowser = false;
  bool help = false;
};

// False with reason set when the command line cannot be understood.
bool ui_parse_options(int argc, char* argv[], UiOptions& options, std::string& reason);
void ui_print_help(const char* name);
