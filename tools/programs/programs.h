// The one table of programs (programs.def): each program's executable, its quorvel-rw command,
// its purpose, usage, exit codes and run. Every run is called by its own main and by quorvel-rw's
// commands alike; argv[0] is the program's (or the command's) name, the options and the
// operands follow.
#pragma once

#include <array>
#include <cstdint>

#define QUORVEL_EXIT(id, text)
#define QUORVEL_USAGE(id, text, what)
#define QUORVEL_FLAG(shortName, longName, field, programs, help)
#define QUORVEL_VALUE(shortName, longName, argument, field, programs, help)

#define QUORVEL_PROGRAM(id, name, command, operand, extra, run, exitCodes, purpose) \
  int run(int argc, char* argv[]);
#include "programs/programs.def"
#undef QUORVEL_PROGRAM

// A program's place in the table.
enum ToolProgramId : uint8_t {
#define QUORVEL_PROGRAM(id, name, command, operand, extra, run, exitCodes, purpose) TOOL_ID_##id,
#include "programs/programs.def"
#undef QUORVEL_PROGRAM
  TOOL_PROGRAM_COUNT
};

// Which programs take an option: a bit per program.
enum ToolProgramFlag : uint32_t {
#define QUORVEL_PROGRAM(id, name, command, operand, extra, run, exitCodes, purpose) \
  TOOL_##id = 1u << TOOL_ID_##id,
#include "programs/programs.def"
#undef QUORVEL_PROGRAM
};
constexpr uint32_t TOOL_ALL = (1u << TOOL_PROGRAM_COUNT) - 1;
// The programs that run on a device: all but quorvel-rw itself and the window.
constexpr uint32_t TOOL_DEVICE = TOOL_ALL & ~TOOL_COMMAND & ~TOOL_UI;

#undef QUORVEL_EXIT
#undef QUORVEL_USAGE
#undef QUORVEL_FLAG
#undef QUORVEL_VALUE

// What the executable does with an operand too many (under quorvel-rw it is always refused).
enum class ToolExtraOperand : uint8_t { IGNORED, REFUSED };

struct ToolProgram {
  ToolProgramId id;
  const char* name;     // the executable, as --version prints it; "" for a command alone
  const char* command;  // its name under quorvel-rw; "" for quorvel-rw itself
  const char* operand;  // "ROMFILE", "[OUTFILE]" or ""
  ToolExtraOperand extra;
  int (*run)(int argc, char* argv[]);
  const char* exitCodes;
  const char* purpose;       // one line, lower case, no full stop
  const char* usage;         // what the executable prints without its operand, or nullptr
  const char* operandAsked;  // what a quorvel-rw command asks for instead, or nullptr
};

extern const std::array<ToolProgram, TOOL_PROGRAM_COUNT> toolPrograms;

inline const ToolProgram& tool_program(ToolProgramId id) {
  return toolPrograms[id];
}

// The exit code of a command line that could not be understood.
constexpr int EXIT_USAGE = 2;
