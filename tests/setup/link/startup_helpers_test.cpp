// Settings file, profile path, the pause and the progress marks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "setup.h"
#include "temp_dir.h"

namespace {

// A fresh profile folder as HOME, no USERPROFILE, and the link state at its start values.
class Profile : public ::testing::Test {
 protected:
  qtest::TempDir folder;
  // Built from folder, and configPath from this, so the order of the three declarations matters.
  const std::string home = folder.path();
  std::string configPath = home + "/quorvel-config.ini";
  Profile() {
    unsetenv("USERPROFILE");
    setenv("HOME", home.c_str(), 1);
    // Start values that a failed read has to leave alone: the cases Garbage, Empty and Missing
    // expect exactly these back.
    cport_nr = 7;
    bdrate = 1000000;
  }
  void writeConfig(const std::string& text) const {
    // The temporary stream truncates an existing file and closes at the end of the statement, so
    // the text is on disk before the next call reads it.
    std::ofstream(configPath, std::ios::binary) << text;
  }
};

TEST_F(Profile, PathPrefersUserProfileAndNeverCutsIt) {
  char path[512];
  ASSERT_TRUE(profile_file_path(path, sizeof path, "f.ini"));
  EXPECT_EQ(std::string(path), home + "/f.ini");

  // Cut at 200 characters, the path would name a file in another folder.
  const std::string longFolder = "/" + std::string(250, 'p');
  setenv("USERPROFILE", longFolder.c_str(), 1);
  // The result is 251 + 6 = 257 characters long and fits the 512 of the buffer.
  ASSERT_TRUE(profile_file_path(path, sizeof path, "f.ini"));
  EXPECT_EQ(std::string(path), longFolder + "/f.ini");

  // An empty value names no folder (it would put the file at the root): HOME stands in.
  setenv("USERPROFILE", "", 1);
  ASSERT_TRUE(profile_file_path(path, sizeof path, "f.ini"));
  EXPECT_EQ(std::string(path), home + "/f.ini");

  char small[16];
  testing::internal::CaptureStderr();
  // USERPROFILE is still empty, so HOME is used again. Its path with the file name does not fit 16
  // bytes, and the call has to report that instead of returning a shortened name.
  EXPECT_FALSE(profile_file_path(small, sizeof small, "f.ini"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "f.ini skipped: the path of the profile folder is too long\n");
}

TEST_F(Profile, WithNoProfileFolderThereIsNoSettingsFile) {
  writeConfig("3\n1000000\n");
  // The constructor has already removed USERPROFILE, so neither variable names a folder now.
  unsetenv("HOME");
  char path[256];
  EXPECT_FALSE(profile_file_path(path, sizeof path, "quorvel-config.ini"));
  testing::internal::CaptureStderr();
  read_config();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Config file not found\n");
  // The file in the old folder holds 3, which would have given 2 had it been read.
  EXPECT_EQ(cport_nr, 7);
  // Writing then goes nowhere: not to the old folder, not to the working directory.
  const std::string work = home + "/work";
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  char previous[PATH_MAX];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // Makes the empty folder the working directory, so a file written under a bare relative name
  // would turn up there and be noticed below.
  ASSERT_EQ(chdir(work.c_str()), 0);
  // A write to the old folder would now store 1 in place of 3, so the comparison below would show
  // it.
  cport_nr = 0;
  write_config();
  // The working directory belongs to the whole process, so it is restored before the checks and
  // before the temporary folder goes away.
  EXPECT_EQ(chdir(previous), 0);
  EXPECT_EQ(qtest::read_file(configPath), "3\n1000000\n");
  EXPECT_FALSE(std::filesystem::exists(work + "/quorvel-config.ini"));
}

// One settings file and what read_config() makes of it: port is the zero-based number expected in
// cport_nr, and message is the complete stderr output, empty for a file that was accepted.
struct ConfigCase {
  const char* name;
  std::optional<std::string> content;  // nullopt: no file
  int port;
  int baud;
  const char* message;
};

class ReadConfig : public Profile, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ReadConfig, FillsPortAndBaud) {
  if (GetParam().content) {
    writeConfig(*GetParam().content);
  }
  testing::internal::CaptureStderr();
  read_config();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().message);
  EXPECT_EQ(cport_nr, GetParam().port);
  EXPECT_EQ(bdrate, GetParam().baud);
}

// The file counts ports from 1 and cport_nr from 0, so 5 becomes 4 and 0 becomes -1; no range is
// enforced at this stage. The lowest int stays as it is, because subtracting 1 would overflow. A
// port that was read stays in force even when the second number is missing or unreadable: "3"
// followed by "fast" gives port 2, the old baud rate and the corrupt message.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadConfig,
    ::testing::Values(ConfigCase{"Sound", "5\n1000000\n", 4, 1000000, ""},
                      ConfigCase{"OtherBaudKept", "8 9600", 7, 9600, ""},
                      ConfigCase{"CrLfLines", "12\r\n1700000\r\n", 11, 1700000, ""},
                      ConfigCase{"PortAboveRange", "31\n1000000\n", 30, 1000000, ""},
                      ConfigCase{"PortZero", "0\n1000000\n", -1, 1000000, ""},
                      ConfigCase{"OnlyFirstNumber", "5\n", 4, 1000000, "Config file is corrupt\n"},
                      ConfigCase{"FirstNumberThenText", "3\nfast\n", 2, 1000000,
                                 "Config file is corrupt\n"},
                      ConfigCase{"Garbage", "COM5\n", 7, 1000000, "Config file is corrupt\n"},
                      ConfigCase{"Empty", "", 7, 1000000, "Config file is corrupt\n"},
                      ConfigCase{"LowestNumber", "-2147483648\n1000000\n", INT_MIN, 1000000, ""},
                      ConfigCase{"Missing", std::nullopt, 7, 1000000, "Config file not found\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Profile, WriteConfigStoresOneBasedPortAndBaud) {
  // Longer than the new text, so leftovers would show if the file were overwritten without being
  // truncated.
  writeConfig("old content that is longer than the new one\n");
  cport_nr = 4;
  bdrate = 1000000;
  write_config();
  EXPECT_EQ(qtest::read_file(configPath), "5\n1000000\n");
  // Moves the port away from 4, so the 4 checked below can only come from the file, where it is
  // stored as 5.
  cport_nr = 7;
  read_config();
  EXPECT_EQ(cport_nr, 4);
}

// Feeds text to stdin through a pipe; the write end closes, so input ends after it.
void feed_stdin(const std::string& text) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Nothing reads the pipe yet, so the text has to fit the pipe's buffer or this write would
  // block; the inputs here are a few bytes long.
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fds[1]);
  ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  close(fds[0]);
  // The end-of-input flag left on the stream by an earlier case would otherwise make the next read
  // report EOF although new text is waiting.
  clearerr(stdin);
}

struct PauseCase {
  const char* name;
  std::string input;
  int result;
  std::string left;  // what the pause leaves unread
};

class Pause : public ::testing::TestWithParam<PauseCase> {};

TEST_P(Pause, ReadsOneLetterAndTheRestOfItsLine) {
  feed_stdin(GetParam().input);
  EXPECT_EQ(read_one_letter(), GetParam().result);
  std::string left;
  // Drains stdin up to its end, which comes only because feed_stdin() closed the write end of the
  // pipe.
  for (int c = getchar(); c != EOF; c = getchar()) {
    left.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(left, GetParam().left);
}

// The rest of the line is skipped after the letter, whatever the letter was. With Enter alone the
// newline itself is the letter, so the skipping takes the whole of "second" and only "third" is
// left.
INSTANTIATE_TEST_SUITE_P(
    Input, Pause,
    ::testing::Values(PauseCase{"Letter", "x\nnext\n", 'x', "next\n"},
                      PauseCase{"WordLine", "yes please\nnext\n", 'y', "next\n"},
                      PauseCase{"EnterAloneNeedsASecondLine", "\nsecond\nthird\n", '\n', "third\n"},
                      PauseCase{"LastLineWithoutEnd", "q", 'q', ""},
                      PauseCase{"EndOfInput", "", EOF, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProgressCase {
  uint32_t done;
  uint32_t step;
  const char* marks;
};

class Progress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(Progress, MarksEachMultipleOfTheStep) {
  testing::internal::CaptureStdout();
  print_progress_percent(GetParam().done, GetParam().step);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().marks);
}

// A mark appears only when done is a nonzero multiple of step: 32768 is 64 times 512 and gives
// one, while 576 is 64 past a multiple and gives none. A step of 64 prints eight marks at once. A
// step of 0 has to print nothing, and must not be used as a divisor.
INSTANTIATE_TEST_SUITE_P(Steps, Progress,
                         ::testing::Values(ProgressCase{0, 512, ""}, ProgressCase{512, 512, "#"},
                                           ProgressCase{576, 512, ""},
                                           ProgressCase{32768, 512, "#"},
                                           ProgressCase{64, 64, "########"},
                                           ProgressCase{100, 64, ""}, ProgressCase{512, 0, ""}));

TEST(Delay, WaitsAtLeastTheTimeAsked) {
  const auto start = std::chrono::steady_clock::now();
  delay_ms(30);
  // Only the lower bound is checked, since a busy machine can stretch any sleep; the steady clock
  // keeps changes of the system time out of the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace
