// Runs a program with a terminal as its standard input, so that the lines its pauses and
// prompts take can be counted: a terminal in canonical mode hands out one line per read,
// and what no read took is still queued when the program has ended.
#pragma once

#include <string>
#include <vector>

#include "test_support.h"

namespace flashtest {

struct ConsoleResult {
  qtest::ProgramResult run;
  int linesLeft = -1;  // queued input lines the program never read
};

// Queues lines (each gets a line end) on the terminal before the program starts.
ConsoleResult run_with_console(const std::string& exe, const std::vector<std::string>& args,
                               const qtest::EnvOverrides& env, const std::vector<std::string>& lines,
                               const qtest::TempDir& dir, double timeoutSeconds = 120);

}  // namespace flashtest
