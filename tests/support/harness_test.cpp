// The harness itself: what the other tests rely on when they run programs.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "test_support.h"

namespace {

const std::string kShell = "/bin/sh";

// One script exercises input, both output streams and a nonzero exit code, so a mix-up between any
// of them shows.
TEST(Harness, FeedsStdinAndKeepsOutputAndErrorApart) {
  const auto run = qtest::run_program(
      kShell, {"-c", "read x; echo \"got:$x\"; echo oops >&2; exit 3"}, {}, std::string("hi\n"));
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.out, "got:hi\n");
  EXPECT_EQ(run.err, "oops\n");
  EXPECT_FALSE(run.timedOut);
}

// Without input, read fails at once and the shell takes the else branch; a stdin left open would
// keep it waiting.
TEST(Harness, ClosedStdinReadsEndOfInput) {
  const auto run = qtest::run_program(
      kShell, {"-c", "if read x; then echo line; else echo end; fi"}, {}, std::nullopt);
  EXPECT_EQ(run.out, "end\n");
}

TEST(Harness, LargeInputAndOutputDoNotDeadlock) {
  // 1 MiB is far more than a pipe holds by default. A runner that wrote all input before reading
  // output would block, with cat stuck on its own full output pipe.
  const std::string input(1 << 20, 'x');
  const auto run = qtest::run_program(kShell, {"-c", "cat"}, {}, input);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out.size(), input.size());
}

TEST(Harness, EnvironmentDropsUserprofileUnlessGiven) {
  qtest::TempDir dir;
  ::setenv("USERPROFILE", "/nowhere", 1);
  ::setenv("QUORVEL_HARNESS_GONE", "1", 1);
  // The form ${NAME-unset} prints "unset" only for a variable that does not exist; an empty one
  // would print nothing.
  const std::string script =
      "echo \"$HOME|$QUORVEL_PORT_DIR|${USERPROFILE-unset}|${QUORVEL_HARNESS_GONE-unset}\"";
  auto env = qtest::program_env(dir);
  // An entry without a value removes the variable the child would otherwise inherit from this
  // process.
  env["QUORVEL_HARNESS_GONE"] = std::nullopt;
  const auto run = qtest::run_program(kShell, {"-c", script}, env, std::nullopt);
  EXPECT_EQ(run.out, dir.homeDir() + "|" + dir.portDir() + "|unset|unset\n");
  env["USERPROFILE"] = "/given";
  EXPECT_EQ(qtest::run_program(kShell, {"-c", "echo $USERPROFILE"}, env, std::nullopt).out,
            "/given\n");
  ::unsetenv("USERPROFILE");
  ::unsetenv("QUORVEL_HARNESS_GONE");
}

TEST(Harness, KillsAProgramAtItsTimeLimit) {
  // exec makes sleep take the shell's place, so the kill hits the sleeping process itself and no
  // child is left holding the pipes.
  const auto run = qtest::run_program(kShell, {"-c", "exec sleep 60"}, {}, std::nullopt, 0.5);
  EXPECT_TRUE(run.timedOut);
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_EQ(run.exitCode, -1);
}

TEST(Harness, TempDirGoesWithEverythingInIt) {
  // The path is copied out because the directory object is gone by the time of the last check.
  std::string path;
  {
    qtest::TempDir dir;
    path = dir.path();
    qtest::write_file(dir.file("a"), "x");
    qtest::write_file(dir.portDir() + "/b", "y");
    EXPECT_TRUE(qtest::file_exists(dir.file("a")));
  }
  EXPECT_FALSE(qtest::file_exists(path));
}

TEST(Harness, TraceParsingSkipsALineStillBeingWritten) {
  // The third line has no newline yet and must not count, although it already looks complete.
  const auto trace = qtest::parse_trace("10 COM3 F 5555 aa\n12 COM3 C\n13 COM3 T 0 ff");
  ASSERT_EQ(trace.size(), 2U);
  EXPECT_EQ(trace[0].timeUs, 10U);
  EXPECT_EQ(trace[0].port, 3);
  EXPECT_EQ(trace[0].text(), "F 5555 aa");
  EXPECT_EQ(qtest::count(trace, "C"), 1U);
}

TEST(Harness, EmulatorThatCannotStartSaysWhy) {
  qtest::TempDir dir;
  const qtest::Emulator emulator(dir.portDir(), {1}, {"--no-such-option"});
  EXPECT_FALSE(emulator.ok());
  EXPECT_NE(emulator.error().find("--no-such-option"), std::string::npos) << emulator.error();
}

}  // namespace
