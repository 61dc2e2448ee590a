/*
 * Turns the command line into a UiOptions and prints the help text. ui_parse_options goes through
 * the arguments once, trying the plain flags first and then take_value, which may step the index
 * over a separate value. The first argument that does not fit ends the parse with its explanation
 * in reason; a repeated option replaces the earlier value.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui_options.h"

namespace {

// "--listen=N" or "--listen N"; "-pX" or "-p X".
bool take_value(int argc, char* argv[], int& i, const char* shortName, const char* longName,
                std::string& value, bool& matched, std::string& reason) {
  const char* arg = argv[i];
  std::size_t longLength = strlen(longName);
  const char* inline_ = nullptr;
  // The name must end here or at "=", so "--ports" is not taken for "--port". "--listen=" gives an
  // empty value, not a missing one.
  if (strncmp(arg, longName, longLength) == 0 &&
      (arg[longLength] == '\0' || arg[longLength] == '=')) {
    inline_ = arg[longLength] == '=' ? arg + longLength + 1 : nullptr;
  } else if (shortName != nullptr && strncmp(arg, shortName, 2) == 0) {
    // "-pCOM3" gives "COM3"; a bare "-p" leaves nullptr and takes the next argument.
    inline_ = arg[2] != '\0' ? arg + 2 : nullptr;
  } else {
    // True with matched false means another option may claim the argument; false is kept for a
    // missing value.
    matched = false;
    return true;
  }
  matched = true;
  if (inline_ != nullptr) {
    value = inline_;
    return true;
  }
  if (i + 1 >= argc) {
    reason = std::string("option '") + longName + "' requires an argument";
    return false;
  }
  // Moves the caller's index too, so the value is not parsed again as an option.
  value = argv[++i];
  return true;
}

}  // namespace

bool ui_parse_options(int argc, char* argv[], UiOptions& options, std::string& reason) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
      options.help = true;
      continue;
    }
    if (strcmp(arg, "--no-browser") == 0) {
      options.noBrowser = true;
      continue;
    }
    bool matched = false;
    if (!take_value(argc, argv, i, "-p", "--port", options.port, matched, reason)) {
      return false;
    }
    if (matched) {
      continue;
    }
    std::string listen;
    if (!take_value(argc, argv, i, nullptr, "--listen", listen, matched, reason)) {
      return false;
    }
    if (matched) {
      char* end = nullptr;
      long n = strtol(listen.c_str(), &end, 10);
      // "80x" stops at the x, and a number too large for long is clamped by strtol and fails the
      // range test.
      if (listen.empty() || *end != '\0' || n < 1 || n > 65535) {
        reason = "--listen takes a TCP port from 1 to 65535, not '" + listen + "'";
        return false;
      }
      options.listen = static_cast<int>(n);
      continue;
    }
    reason = std::string(arg[0] == '-' ? "unknown option '" : "unexpected argument '") + arg + "'";
    return false;
  }
  return true;
}

void ui_print_help(const char* name) {
  // The text is a format string: a literal percent sign in it must be doubled.
  printf(
      "Usage: %s [OPTION]...\n"
      "Open a window onto the programs: a page served on this computer only (127.0.0.1),\n"
      "opened in the default browser. Ctrl+C ends it.\n"
      "\n"
      "Options:\n"
      "  -h, --help           show this help and exit\n"
      "  -p, --port=PORT      report this serial port's cartridge first\n"
      "      --listen=N       serve on TCP port N (default: a free one)\n"
      "      --no-browser     only print the page's address\n"
      "\n"
      "Exit status:\n"
      "  0  ended by Ctrl+C\n"
      "  1  the server could not start\n"
      "  2  the command line could not be understood\n",
      name);
}
