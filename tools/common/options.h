// The command line of every program: the option rows of programs.def drive getopt_long and
// --help. Options and operands come in any order (GNU order); "--" ends the options.
#pragma once

#include <cstdio>

#include "programs/programs.h"

// What the command line asked for. Filled by parse_tool_options, read by the run functions.
struct ToolOptions {
  bool help = false;
  bool version = false;
  const char* port = nullptr;  // -p PORT
  bool yes = false;            // the eraser's confirmation answered with yes
  bool noPause = false;        // every pause returns at once
  bool quiet = false;          // no progress, no per-port open failures
  bool json = false;
  bool erase = false;                   // the writer erases a cart that cannot take the ROM
  bool force = false;                   // read_rom and the dump may replace an existing OUTFILE
  const char* save = nullptr;           // -s FILE: the dump also reads the save into FILE
  bool twice = false;                   // read twice and compare: the default, kept for scripts
  bool once = false;                    // read_rom and the dump read the ROM once
  const char* events = nullptr;         // --events=FD: the descriptor of the event stream
  const char* listen = nullptr;         // ui: the TCP port to serve on
  bool noBrowser = false;               // ui: only print the address
  const char* backup = nullptr;         // --backup PATH: where save-write keeps the cart's old save
  const char* requestsAhead = nullptr;  // --requests-ahead N, or QUORVEL_REQUESTS_AHEAD, checked
  const char* file = nullptr;           // the operand, if any (quorvel-rw: its command)
  int fileIndex = 0;                    // quorvel-rw: its command's index in argv
};

extern ToolOptions toolOptions;

// The most requests a read stream may keep in flight ahead (--requests-ahead).
constexpr unsigned int REQUESTS_AHEAD_MAX = 16;

// Parses the options into toolOptions. False when the program ends here, with exitCode set:
// after --help or --version (0), or after an unknown option, a missing option argument or an
// operand too many (EXIT_USAGE, the reason and the usage on stderr). Nothing reaches a port
// either way.
[[nodiscard]] bool parse_tool_options(int argc, char* argv[], const ToolProgram& program,
                                      int& exitCode);

// The usage of program: synopsis, purpose, one line per option it takes, the exit codes.
void print_tool_help(FILE* out, const ToolProgram& program);

// Runs under quorvel-rw: the usage and the messages name "quorvel-rw <command>".
void set_tool_command(const char* command);
bool tool_under_command();

// The name a program goes by in this run: "quorvel-rw erase" under quorvel-rw, else its
// executable.
void tool_display_name(const ToolProgram& program, char* out, size_t outSize);

// The answer to a [y/n] question just printed: -y answers it; otherwise only a line that begins
// with 'y' does, and input at its end leaves the answer empty, which declines.
bool tool_answered_yes();

// What a run without its operand prints: the executable's own text, or under quorvel-rw the
// command line it needs; nullptr for a program that needs no operand.
const char* tool_usage_text(const ToolProgram& program);
