// The README's table of programs and its table of options say what tools/programs/programs.def
// says: the same programs, commands, operands and purposes, the same options taken by the same
// commands.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "programs/programs.h"

namespace {

struct OptionRow {
  char shortName;
  std::string longName;
  std::string argument;
  uint32_t programs;
};

#define QUORVEL_EXIT(id, text)
#define QUORVEL_USAGE(id, text, what)
#define QUORVEL_PROGRAM(id, name, command, operand, extra, run, exitCodes, purpose)
#define QUORVEL_FLAG(shortName, longName, field, programs, help) \
  {shortName, longName, "", programs},
#define QUORVEL_VALUE(shortName, longName, argument, field, programs, help) \
  {shortName, longName, argument, programs},
const std::vector<OptionRow> kOptions = {
#include "programs/programs.def"
};

using Row = std::vector<std::string>;

// The rows of the README table under the header line, each split into its cells.
std::vector<Row> readme_table(const std::string& header) {
  std::ifstream in(QUORVEL_README);
  std::string line;
  while (std::getline(in, line) && line != header) {
  }
  EXPECT_EQ(line, header) << "README.md has no table " << header;
  std::getline(in, line);  // |---|---|
  std::vector<Row> rows;
  while (std::getline(in, line) && line.rfind('|', 0) == 0) {
    Row cells;
    std::string rest = line.substr(1);
    size_t end = 0;
    while ((end = rest.find(" |")) != std::string::npos) {
      std::string cell = rest.substr(0, end);
      cells.push_back(cell.empty() ? cell : cell.substr(1));
      rest = rest.substr(end + 2);
    }
    rows.push_back(cells);
  }
  return rows;
}

std::string code(const std::string& text, const std::string& operand) {
  if (text.empty()) return "";
  return "`" + text + (operand.empty() ? "" : " " + operand) + "`";
}

TEST(ReadmeTables, ProgramsAsTheTableSaysThem) {
  std::vector<Row> expected;
  for (const ToolProgram& program : toolPrograms) {
    expected.push_back({code(program.name, program.operand),
                        code(program.command, program.id == TOOL_ID_COMMAND ? "" : program.operand),
                        program.purpose});
  }
  std::vector<Row> shown;
  for (const Row& row : readme_table("| Program | `quorvel-rw` command | What it does |")) {
    // The emulator stands in for the device: it is no program of the table.
    if (row.empty() || row[0] != "`quorvel_rw_emulator`") shown.push_back(row);
  }
  EXPECT_EQ(shown, expected);
}

TEST(ReadmeTables, OptionsAndTheCommandsThatTakeThem) {
  // One README row per long option: its two spellings and every command of a row that has it.
  std::vector<std::string> longNames;
  std::vector<Row> expected;
  for (const OptionRow& option : kOptions) {
    uint32_t programs = 0;
    for (const OptionRow& same : kOptions) {
      if (same.longName == option.longName) programs |= same.programs;
    }
    bool seen = false;
    for (const std::string& name : longNames) seen = seen || name == option.longName;
    if (seen) continue;
    longNames.push_back(option.longName);
    const std::string argument = option.argument.empty() ? "" : " " + option.argument;
    std::string spellings = "`--" + option.longName + argument + "`";
    if (option.shortName != 0) {
      spellings = "`-" + std::string(1, option.shortName) + argument + "`, " + spellings;
    }
    std::string commands;
    bool all = true;
    for (const ToolProgram& program : toolPrograms) {
      if (program.command[0] == '\0') continue;
      if ((programs & (1u << program.id)) == 0) {
        all = false;
        continue;
      }
      commands += (commands.empty() ? "`" : ", `") + std::string(program.command) + "`";
    }
    expected.push_back({spellings, all ? "all" : commands});
  }
  std::vector<Row> shown;
  for (const Row& row : readme_table("| Option | Commands | What it does |")) {
    shown.push_back(Row(row.begin(), row.begin() + std::min<size_t>(row.size(), 2)));
  }
  EXPECT_EQ(shown, expected);
}

}  // namespace
