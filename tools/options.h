// The command line of every program: one table of options drives getopt_long and --help.
// Options come before the file argument; "--" ends them.
#pragma once

#include <cstdint>
#include <cstdio>

// Which programs take an option: a bit per program.
enum ToolProgramFlag : uint32_t {
  TOOL_WRITER = 1u << 0,
  TOOL_ERASER = 1u << 1,
  TOOL_READ_ROM = 1u << 2,
  TOOL_VERIFY = 1u << 3,
  TOOL_CART_INFO = 1u << 4,
  TOOL_LIST = 1u << 5,
  TOOL_DUMP = 1u << 6,
  TOOL_COMMAND = 1u << 7,  // quorvel-rw itself, before its subcommand
};

// What the command line asked for. Filled by parse_tool_options, read by the run functions.
struct ToolOptions {
  bool help = false;
  bool version = false;
  const char* port = nullptr;  // -p PORT
  bool yes = false;            // the eraser's confirmation answered with yes
  bool noPause = false;        // every pause returns at once
  bool quiet = false;          // no progress, no per-port open failures
  bool json = false;
  bool erase = false;          // the writer erases a cart that cannot take the ROM
  bool force = false;          // read_rom and the dump may replace an existing OUTFILE
  const char* save = nullptr;  // -s FILE: the dump also reads the save into FILE
  bool twice = false;          // the dump reads the ROM twice and compares
  const char* file = nullptr;  // the first argument after the options, if any
  int fileIndex = 0;           // its index in argv
};

extern ToolOptions toolOptions;

// A program as its command line shows it.
struct ToolProgram {
  const char* name;        // the versioned program's name, as --version prints it
  const char* subcommand;  // its name under quorvel-rw
  ToolProgramFlag flag;
  const char* operand;  // "ROMFILE", "OUTFILE" or nullptr
  const char* purpose;  // one line for --help
  const char* exitCodes;
  // Anything --help shows after the options (quorvel-rw's subcommands), or nullptr.
  void (*printMoreHelp)(FILE* out);
};

// The exit code of a command line that could not be understood.
constexpr int EXIT_USAGE = 2;

// The exit codes the programs share, as --help lists them.
constexpr const char* TOOL_EXIT_CODES =
    "  0  done\n"
    "  1  failed: no device, a file that cannot be used, or a cart that did not take it\n"
    "  2  the command line could not be understood\n";

// Parses the options into toolOptions. False when the program ends here, with exitCode set:
// after --help or --version (0), or after an unknown option or a missing option argument
// (EXIT_USAGE, the reason and the usage on stderr). Nothing reaches a port either way.
[[nodiscard]] bool parse_tool_options(int argc, char* argv[], const ToolProgram& program,
                                      int& exitCode);

// The usage of program: synopsis, one line per option it takes, the exit codes.
void print_tool_help(FILE* out, const ToolProgram& program);

// Runs under quorvel-rw: the usage and the messages name "quorvel-rw <subcommand>".
void set_tool_command(const char* command);
