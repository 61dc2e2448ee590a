// The option rows of programs.def, getopt_long over them, and the usage they print.
#include "common/options.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/events.h"
#include "setup.h"

ToolOptions toolOptions;

namespace {

// One option: a flag it sets or a value it stores, never both.
struct ToolOptionRule {
  const char* longName;  // without the dashes
  const char* argument;  // the argument's name in the usage, nullptr for none
  const char* help;
  bool ToolOptions::*flag;
  const char* ToolOptions::*value;
  uint32_t programs;  // ToolProgramFlag bits
  char shortName;     // '\0' for a long option alone
};

#define QUORVEL_EXIT(id, text)
#define QUORVEL_USAGE(id, text, what)
#define QUORVEL_PROGRAM(id, name, command, operand, extra, run, exitCodes, purpose)

constexpr ToolOptionRule optionRules[] = {
#define QUORVEL_FLAG(shortName, longName, field, programs, help) \
  {longName, nullptr, help, &ToolOptions::field, nullptr, programs, shortName},
#define QUORVEL_VALUE(shortName, longName, argument, field, programs, help) \
  {longName, argument, help, nullptr, &ToolOptions::field, programs, shortName},
#include "programs/programs.def"
#undef QUORVEL_FLAG
#undef QUORVEL_VALUE
};
constexpr size_t OPTION_COUNT = std::size(optionRules);

#undef QUORVEL_EXIT
#undef QUORVEL_USAGE
#undef QUORVEL_PROGRAM

// getopt_long's value of a long option: past every character, so it never meets a short one.
constexpr int LONG_VALUE_BASE = 256;
// What getopt_long returns for an operand when the options begin with '-'.
constexpr int OPERAND_VALUE = 1;

const char* commandName = nullptr;

bool takes(const ToolOptionRule& rule, const ToolProgram& program) {
  return (rule.programs & (1u << program.id)) != 0;
}

// The rule of a value getopt_long returned, or nullptr.
const ToolOptionRule* rule_for(int value, const ToolProgram& program) {
  for (size_t i = 0; i < OPTION_COUNT; i++) {
    const ToolOptionRule& rule = optionRules[i];
    const bool matches = value >= LONG_VALUE_BASE
                             ? static_cast<size_t>(value - LONG_VALUE_BASE) == i
                             : rule.shortName != '\0' && rule.shortName == value;
    if (matches && takes(rule, program)) {
      return &rule;
    }
  }
  return nullptr;
}

// How one option reads in the usage: "-p, --port=PORT" or "    --json".
void option_synopsis(const ToolOptionRule& rule, char* out, size_t outSize) {
  char shortPart[8] = "    ";
  if (rule.shortName != '\0') {
    snprintf(shortPart, sizeof shortPart, "-%c, ", rule.shortName);
  }
  if (rule.argument != nullptr) {
    snprintf(out, outSize, "%s--%s=%s", shortPart, rule.longName, rule.argument);
  } else {
    snprintf(out, outSize, "%s--%s", shortPart, rule.longName);
  }
}

// The one-line reason for a command line getopt_long refused; the option as the user wrote it.
void print_refusal(int result, char* argv[], const ToolProgram& program) {
  char name[64];
  tool_display_name(program, name, sizeof name);
  const ToolOptionRule* rule = rule_for(optopt, program);
  if (rule != nullptr && result == ':' && optopt < LONG_VALUE_BASE) {
    fprintf(stderr, "%s: option '-%c' needs an argument\n", name, rule->shortName);
  } else if (rule != nullptr && result == ':') {
    fprintf(stderr, "%s: option '--%s' needs an argument\n", name, rule->longName);
  } else if (rule != nullptr) {
    // Only a long option can be given an argument it does not take.
    fprintf(stderr, "%s: option '--%s' takes no argument\n", name, rule->longName);
  } else if (optopt != 0) {
    fprintf(stderr, "%s: unknown option '-%c'\n", name, optopt);
  } else {
    // An unknown long option: getopt_long has stepped past it.
    fprintf(stderr, "%s: unknown option '%s'\n", name, argv[optind - 1]);
  }
}

int refuse_operand(const ToolProgram& program, const char* operand) {
  char name[64];
  tool_display_name(program, name, sizeof name);
  fprintf(stderr, "%s: unexpected argument '%s'\n", name, operand);
  print_tool_help(stderr, program);
  return EXIT_USAGE;
}

// The commands of quorvel-rw, after its options.
void print_commands(FILE* out) {
  fprintf(out, "\nCommands:\n");
  for (const ToolProgram& program : toolPrograms) {
    if (program.command[0] != '\0') {
      fprintf(out, "  %-20s %s\n", program.command, program.purpose);
    }
  }
  fprintf(out, "\n'%s COMMAND --help' shows the options of a command.\n",
          tool_program(TOOL_ID_COMMAND).name);
}

// A program that takes an operand but has none yet takes this one; the rest is an operand too
// many, refused unless the executable ignores them.
void take_operand(const ToolProgram& program, const char* operand, const char*& tooMany) {
  if (program.operand[0] != '\0' && toolOptions.file == nullptr) {
    toolOptions.file = operand;
  } else if (tooMany == nullptr &&
             (commandName != nullptr || program.extra == ToolExtraOperand::REFUSED)) {
    tooMany = operand;
  }
}

// --requests-ahead N, or else QUORVEL_REQUESTS_AHEAD for a program that takes the option: a
// whole number from 0 to REQUESTS_AHEAD_MAX. False, with the reason on stderr, when it is not.
bool take_requests_ahead(const ToolProgram& program) {
  const bool takesIt = std::any_of(
      std::begin(optionRules), std::end(optionRules), [&program](const ToolOptionRule& rule) {
        return rule.value == &ToolOptions::requestsAhead && takes(rule, program);
      });
  const char* fromEnvironment = getenv("QUORVEL_REQUESTS_AHEAD");
  const bool given = toolOptions.requestsAhead != nullptr;
  if (!given && (!takesIt || fromEnvironment == nullptr || fromEnvironment[0] == '\0')) {
    return true;
  }
  const char* text = given ? toolOptions.requestsAhead : fromEnvironment;
  char* end = nullptr;
  const unsigned long value = strtoul(text, &end, 10);
  if (isdigit(static_cast<unsigned char>(text[0])) != 0 && *end == '\0' &&
      value <= REQUESTS_AHEAD_MAX) {
    toolOptions.requestsAhead = text;
    return true;
  }
  char name[64];
  tool_display_name(program, name, sizeof name);
  fprintf(stderr, "%s: %s takes a number from 0 to %u, not '%s'\n", name,
          given ? "--requests-ahead" : "QUORVEL_REQUESTS_AHEAD", REQUESTS_AHEAD_MAX, text);
  return false;
}

}  // namespace

void set_tool_command(const char* command) {
  commandName = command;
}

bool tool_under_command() {
  return commandName != nullptr;
}

void tool_display_name(const ToolProgram& program, char* out, size_t outSize) {
  if (program.command[0] == '\0' || (commandName == nullptr && program.name[0] != '\0')) {
    snprintf(out, outSize, "%s", program.name);
  } else {
    snprintf(out, outSize, "%s %s", tool_program(TOOL_ID_COMMAND).name, program.command);
  }
}

const char* tool_usage_text(const ToolProgram& program) {
  if (program.usage == nullptr || commandName == nullptr) {
    return program.usage;
  }
  static char text[160];
  char name[64];
  tool_display_name(program, name, sizeof name);
  snprintf(text, sizeof text, "Please name %s, with a command line: %s %s", program.operandAsked,
           name, program.operand);
  return text;
}

void print_tool_help(FILE* out, const ToolProgram& program) {
  char name[64];
  tool_display_name(program, name, sizeof name);
  fprintf(out, "Usage: %s [OPTION]...%s%s\n%c%s.\n\nOptions:\n", name,
          program.operand[0] != '\0' ? " " : "", program.operand,
          toupper(static_cast<unsigned char>(program.purpose[0])), program.purpose + 1);
  for (const ToolOptionRule& rule : optionRules) {
    if (takes(rule, program)) {
      char synopsis[64];
      option_synopsis(rule, synopsis, sizeof synopsis);
      fprintf(out, "  %-20s %s\n", synopsis, rule.help);
    }
  }
  if (program.id == TOOL_ID_COMMAND) {
    print_commands(out);
  } else if (program.operand[0] != '\0') {
    fprintf(out, "  %-20s %s\n", "--", "end of the options: a file named -x is given as -- -x");
  }
  fprintf(out, "\nExit status:\n%s", program.exitCodes);
}

namespace {

// The two tables getopt_long scans with: the option letters and the long options the program
// takes.
struct GetoptTables {
  std::array<char, 3 + 2 * OPTION_COUNT> shortOptions{};
  std::array<option, OPTION_COUNT + 1> longOptions{};
};

// '+' (quorvel-rw): its command ends its options; '-': every operand is returned in its place,
// so options may follow operands; ':': a missing argument is told apart.
void build_getopt_tables(const ToolProgram& program, GetoptTables& tables) {
  size_t shortLength = 0;
  size_t longCount = 0;
  tables.shortOptions[shortLength++] = program.id == TOOL_ID_COMMAND ? '+' : '-';
  tables.shortOptions[shortLength++] = ':';
  for (size_t i = 0; i < OPTION_COUNT; i++) {
    const ToolOptionRule& rule = optionRules[i];
    if (!takes(rule, program)) {
      continue;
    }
    const int hasArgument = rule.argument != nullptr ? required_argument : no_argument;
    if (rule.shortName != '\0') {
      tables.shortOptions[shortLength++] = rule.shortName;
      if (hasArgument == required_argument) {
        tables.shortOptions[shortLength++] = ':';
      }
    }
    tables.longOptions[longCount++] = {rule.longName, hasArgument, nullptr,
                                       LONG_VALUE_BASE + static_cast<int>(i)};
  }
}

// The options and operands up to the end of the scan. False after a refusal and the usage.
bool scan_options(int argc, char* argv[], const ToolProgram& program, const char*& tooMany) {
  GetoptTables tables;
  build_getopt_tables(program, tables);
  opterr = 0;
  optind = 0;  // a fresh scan, also after quorvel-rw's own
  int result = 0;
  while ((result = getopt_long(argc, argv, tables.shortOptions.data(), tables.longOptions.data(),
                               nullptr)) != -1) {
    if (result == OPERAND_VALUE) {
      take_operand(program, optarg, tooMany);
      continue;
    }
    const ToolOptionRule* rule =
        result == '?' || result == ':' ? nullptr : rule_for(result, program);
    if (rule == nullptr) {
      print_refusal(result, argv, program);
      print_tool_help(stderr, program);
      return false;
    }
    if (rule->flag != nullptr) {
      toolOptions.*(rule->flag) = true;
    } else {
      toolOptions.*(rule->value) = optarg;
    }
  }
  return true;
}

// What follows the scan: quorvel-rw's command, or the operands after "--".
void take_rest(int argc, char* argv[], const ToolProgram& program, const char*& tooMany) {
  if (program.id == TOOL_ID_COMMAND) {
    toolOptions.fileIndex = optind;
    toolOptions.file = optind < argc ? argv[optind] : nullptr;
  } else {
    // After "--": operands only.
    for (int i = optind; i < argc; i++) {
      take_operand(program, argv[i], tooMany);
    }
  }
}

// --help, --version, an operand too many, a bad --requests-ahead or an event stream that cannot
// be opened end the program here. False then, with exitCode set.
bool run_goes_on(const ToolProgram& program, const char* tooMany, int& exitCode) {
  if (toolOptions.help) {
    print_tool_help(stdout, program);
    exitCode = 0;
    return false;
  }
  if (toolOptions.version) {
    printf("%s %s\n", commandName != nullptr ? commandName : program.name, QUORVEL_VERSION);
    exitCode = 0;
    return false;
  }
  if (tooMany != nullptr) {
    exitCode = refuse_operand(program, tooMany);
    return false;
  }
  if (!take_requests_ahead(program)) {
    exitCode = EXIT_USAGE;
    return false;
  }
  if (toolOptions.events != nullptr && !events_open(toolOptions.events)) {
    exitCode = EXIT_USAGE;
    return false;
  }
  return true;
}

}  // namespace

bool parse_tool_options(int argc, char* argv[], const ToolProgram& program, int& exitCode) {
  toolOptions = ToolOptions{};
  const char* tooMany = nullptr;
  if (!scan_options(argc, argv, program, tooMany)) {
    exitCode = EXIT_USAGE;
    return false;
  }
  take_rest(argc, argv, program, tooMany);
  return run_goes_on(program, tooMany, exitCode);
}

bool tool_answered_yes() {
  fflush(stdout);
  if (toolOptions.yes) {
    return true;
  }
  // What fgets would take into 5 bytes, read so that a stop signal ends the wait.
  char answer[5] = {};
  for (size_t taken = 0; taken + 1 < sizeof answer; taken++) {
    const int letter = console_read_char();
    if (letter == EOF) {
      break;
    }
    answer[taken] = static_cast<char>(letter);
    if (letter == '\n') {
      break;
    }
  }
  return answer[0] == 'y';
}
