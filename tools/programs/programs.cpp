// The table of programs, and quorvel-rw: "quorvel-rw write game.gb" runs the writer's own code
// with what follows the command.
#include "programs/programs.h"

#include <cstdio>
#include <cstring>

#include "common/options.h"

namespace {

// programs.def read one kind of row at a time: the macros of the other kinds expand to nothing.
#define QUORVEL_PROGRAM(id, name, command, operand, extra, run, exitCodes, purpose)
#define QUORVEL_USAGE(id, text, what)
#define QUORVEL_FLAG(shortName, longName, field, programs, help)
#define QUORVEL_VALUE(shortName, longName, argument, field, programs, help)

#define QUORVEL_EXIT(id, text) constexpr const char* EXIT_CODES_##id = text;
#include "programs/programs.def"
#undef QUORVEL_EXIT
#define QUORVEL_EXIT(id, text)

struct ToolUsage {
  const char* text;
  const char* asked;
};

// The usage rows by program; a program without one has none.
#undef QUORVEL_USAGE
#define QUORVEL_USAGE(id, text, what) all[TOOL_ID_##id] = {text, what};
constexpr std::array<ToolUsage, TOOL_PROGRAM_COUNT> usages = [] {
  std::array<ToolUsage, TOOL_PROGRAM_COUNT> all{};
#include "programs/programs.def"
  return all;
}();
#undef QUORVEL_USAGE
#define QUORVEL_USAGE(id, text, what)

#undef QUORVEL_PROGRAM

}  // namespace

const std::array<ToolProgram, TOOL_PROGRAM_COUNT> toolPrograms = {{
#define QUORVEL_PROGRAM(id, name, command, operand, extra, run, exitCodes, purpose) \
  {TOOL_ID_##id,                                                                    \
   name,                                                                            \
   command,                                                                         \
   operand,                                                                         \
   ToolExtraOperand::extra,                                                         \
   run,                                                                             \
   EXIT_CODES_##exitCodes,                                                          \
   purpose,                                                                         \
   usages[TOOL_ID_##id].text,                                                       \
   usages[TOOL_ID_##id].asked},
#include "programs/programs.def"
#undef QUORVEL_PROGRAM
}};

#undef QUORVEL_USAGE
#undef QUORVEL_FLAG
#undef QUORVEL_VALUE

namespace {

constexpr const char* COMMAND_NAME = "quorvel-rw";

int refuse(const char* reason) {
  fprintf(stderr, "%s: %s\n", COMMAND_NAME, reason);
  print_tool_help(stderr, tool_program(TOOL_ID_COMMAND));
  return EXIT_USAGE;
}

}  // namespace

int quorvel_rw_run(int argc, char* argv[]) {
  int exitCode = 0;
  if (!parse_tool_options(argc, argv, tool_program(TOOL_ID_COMMAND), exitCode)) {
    return exitCode;
  }
  if (toolOptions.file == nullptr) {
    return refuse("no command given");
  }
  for (const ToolProgram& program : toolPrograms) {
    if (program.command[0] != '\0' && strcmp(program.command, toolOptions.file) == 0) {
      set_tool_command(COMMAND_NAME);
      // The command's own argv: its name first, as a program's is. Main's program_finish ends it.
      return program.run(argc - toolOptions.fileIndex, argv + toolOptions.fileIndex);
    }
  }
  char reason[128];
  snprintf(reason, sizeof reason, "unknown command '%s'", toolOptions.file);
  return refuse(reason);
}
