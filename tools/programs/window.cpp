// quorvel-rw ui: the command line of the window; the server itself lives in ui/.
#include <cstdio>
#include <cstdlib>

#include "common/options.h"
#include "ui.h"

int window_run(int argc, char* argv[]) {
  int exitCode = 0;
  const ToolProgram& program = tool_program(TOOL_ID_UI);
  if (!parse_tool_options(argc, argv, program, exitCode)) {
    return exitCode;
  }
  char name[64];
  tool_display_name(program, name, sizeof name);
  // Stays 0 when the option is absent; no accepted port has that value.
  long listen = 0;
  if (toolOptions.listen != nullptr) {
    char* end = nullptr;
    listen = strtol(toolOptions.listen, &end, 10);
    // strtol stops at the first character it cannot use, so "80x" leaves end at the x and is
    // refused. Empty text needs its own test, as end then points at the terminator too.
    if (*toolOptions.listen == '\0' || *end != '\0' || listen < 1 || listen > 65535) {
      fprintf(stderr, "%s: --listen takes a TCP port from 1 to 65535, not '%s'\n", name,
              toolOptions.listen);
      return EXIT_USAGE;
    }
  }
  UiSettings settings{name, toolOptions.port, static_cast<int>(listen), toolOptions.noBrowser};
  return ui_run(settings);
}
