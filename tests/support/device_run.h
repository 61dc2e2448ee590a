// One program run against one fresh emulated device, for the GoogleTest suites.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace qtest {

// A new emulator with emulatorArgs on COM<com> in dir, exe with args in dir's folder (where the
// programs look for their cart files), then the emulator stopped, its trace and files flushed.
// The emulator stays in `emulator` for the test to look at.
inline ProgramResult run_with_device(const TempDir& dir, int com,
                                     std::unique_ptr<Emulator>& emulator,
                                     const std::vector<std::string>& emulatorArgs,
                                     const std::string& exe, const std::vector<std::string>& args,
                                     const std::optional<std::string>& input = std::string("\n"),
                                     double timeoutSeconds = 240) {
  emulator = std::make_unique<Emulator>(dir.portDir(), std::vector<int>{com}, emulatorArgs);
  EXPECT_TRUE(emulator->ok()) << emulator->error();
  ProgramResult result =
      run_program(exe, args, program_env(dir), input, timeoutSeconds, dir.path());
  emulator->stop();
  return result;
}

}  // namespace qtest
