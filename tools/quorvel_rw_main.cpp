// quorvel-rw: one command for every program, "quorvel-rw write game.gb" running the writer's
// own code with what follows the subcommand.
#include <cstdio>
#include <cstring>

#include "options.h"
#include "programs.h"

namespace {

// Picks a subcommand by name and returns its exit code as the command's own. main parses the
// options before the name with PROGRAM, which takes only help and version; the scan stops at the
// name, so what follows it is left to the subcommand. A missing or unknown name ends in refuse,
// with the reason and the usage on stderr.
constexpr const char* COMMAND_NAME = "quorvel-rw";

struct Subcommand {
  const char* name;
  int (*run)(int argc, char* argv[]);
  const char* help;
};

// Names are matched whole and with case; the help lists them in this order.
constexpr Subcommand subcommands[] = {
    {"write", writer_run, "write a ROM file into the flash cart and verify it"},
    {"erase", eraser_run, "erase the flash cart's chip"},
    {"read", read_rom_run, "read the flash cart into a file"},
    {"verify", verify_run, "compare the flash cart with a ROM file"},
    {"info", cart_info_run, "report the cartridge in the device"},
    {"list", list_run, "list the serial ports and the device found on each"},
    {"dump", cart_dump_run, "back up a cartridge's ROM (and save) into files"},
};

void print_subcommands(FILE* out) {
  fprintf(out, "\nCommands:\n");
  for (const Subcommand& subcommand : subcommands) {
    fprintf(out, "  %-20s %s\n", subcommand.name, subcommand.help);
  }
  fprintf(out, "\n'%s COMMAND --help' shows the options of a command.\n", COMMAND_NAME);
}

// print_subcommands is the hook print_tool_help calls after the options; having one also drops the
// "--" line from the usage.
constexpr ToolProgram PROGRAM = {COMMAND_NAME,
                                 nullptr,
                                 TOOL_COMMAND,
                                 "COMMAND [OPTION]... [FILE]",
                                 "Program the Ostrel flash cart through the Quorvel RW.",
                                 "  0  done\n"
                                 "  1  the command failed (see each command's --help)\n"
                                 "  2  the command line could not be understood\n",
                                 print_subcommands};

// Returns the exit code so that main can end with it in one statement.
int refuse(const char* reason) {
  fprintf(stderr, "%s: %s\n", COMMAND_NAME, reason);
  print_tool_help(stderr, PROGRAM);
  return EXIT_USAGE;
}

}  // namespace

int main(int argc, char* argv[]) {
  int exitCode = 0;
  if (!parse_tool_options(argc, argv, PROGRAM, exitCode)) {
    return exitCode;
  }
  if (toolOptions.file == nullptr) {
    return refuse("no command given");
  }
  for (const Subcommand& subcommand : subcommands) {
    // For "quorvel-rw write game.gb" fileIndex is 1, so the writer gets argc 2 and an argv that
    // starts at "write".
    if (strcmp(subcommand.name, toolOptions.file) == 0) {
      // Set before the run, because the subcommand's own parse may already print a usage or a
      // refusal with this name.
      set_tool_command(COMMAND_NAME);
      // The subcommand's own argv: its name first, as a program's is.
      return subcommand.run(argc - toolOptions.fileIndex, argv + toolOptions.fileIndex);
    }
  }
  // A long name is cut to fit these 128 bytes, the ending NUL included.
  char reason[128];
  snprintf(reason, sizeof reason, "unknown command '%s'", toolOptions.file);
  return refuse(reason);
}
