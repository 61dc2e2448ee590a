// The small text files: numbers read exactly as "%d" reads them but range-checked, and the cart
// RAM info file named after a cartridge title that can only ever name a file in the working
// directory.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "platform.h"
#include "probing_internal.h"
#include "common/program_stop.h"
#include "setup.h"
#include "temp_dir.h"

namespace {

// A private folder as profile folder and working directory, for one test.
class FileTest : public testing::Test {
 protected:
  // The name is taken relative to dir_, so a name such as "game.gba/inside" reaches into a
  // subfolder that the test has made before.
  void put(const std::string& name, const std::string& content) {
    qtest::write_file(dir_ + "/" + name, content);
  }
  // Lists the direct entries of the test's folder by name, whatever their kind: folders, links and
  // FIFOs count as well as files. The tests compare it with an exact set, so a temporary file left
  // behind fails them just as a missing file does.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      names.insert(entry.path().filename());
    return names;
  }
  // Must stay declared before dir_: members are initialised in the order of their declaration, and
  // dir_ is taken from home_.path().
  qtest::TempHome home_;
  const std::string dir_ = home_.path();
};

// ---- The shared "%d" reader ----

struct NumberCase {
  // A C string, so the content that put writes ends at the first NUL.
  const char* text;
  // The expected answer of the reader. When it is false, value and rest below are placeholders
  // that the test does not compare.
  bool read;
  int value;
  const char* rest;  // what is left in the file after the call
};

// GoogleTest finds this overload by the argument's type and uses it to show the parameter.
// PrintToString quotes the text and escapes control characters, so cases made of white space stay
// readable in a failure report.
void PrintTo(const NumberCase& number, std::ostream* out) {
  *out << testing::PrintToString(std::string(number.text));
}

class ReadFileInt : public FileTest, public testing::WithParamInterface<NumberCase> {};

// Checks three things per case: the answer, the stored value, and how far the file position moved.
TEST_P(ReadFileInt, AcceptsWhatPercentDAcceptsWithinTheRangeOfAnInt) {
  const NumberCase& number = GetParam();
  put("n.txt", number.text);
  FILE* file = fopen("n.txt", "r");
  ASSERT_NE(file, nullptr);
  // No case expects -7, so finding it after the call means that the reader stored nothing.
  int value = -7;
  EXPECT_EQ(read_file_int(file, &value), number.read) << number.text;
  EXPECT_EQ(value, number.read ? number.value : -7) << number.text;
  std::string rest;
  // Collects what the reader left unread. The variable is an int because fgetc gives EOF outside
  // the range of a byte; in a char, a byte 0xFF could be taken for the end of the file.
  for (int c = fgetc(file); c != EOF; c = fgetc(file)) rest += static_cast<char>(c);
  fclose(file);
  // The rest matters only after a successful read, where the next reader goes on from it. For
  // "0x10" the number is 0 and "x10" must still be there, so the first character that is not a
  // digit has to remain in the stream.
  if (number.read) {
    EXPECT_EQ(rest, number.rest) << number.text;
  }
}

// The range cases sit on both sides of the limits: 2147483647 is read and 2147483648 refused.
// 4294967299 is 2^32 + 3, which would turn into 3 if it wrapped to 32 bits. The 42 behind a long
// row of zeros shows that the value decides, not the number of digits.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ReadFileInt,
    testing::Values(NumberCase{"8\n", true, 8, "\n"}, NumberCase{" \t\r\n\v\f+12,", true, 12, ","},
                    NumberCase{"-0", true, 0, ""}, NumberCase{"007x", true, 7, "x"},
                    NumberCase{"2147483647", true, INT_MAX, ""},
                    NumberCase{"-2147483648 ", true, INT_MIN, " "},
                    NumberCase{"0000000000000000000000000042", true, 42, ""},
                    NumberCase{"2147483648", false, 0, ""}, NumberCase{"-2147483649", false, 0, ""},
                    NumberCase{"4294967299", false, 0, ""},
                    NumberCase{"99999999999999999999999", false, 0, ""},
                    NumberCase{"", false, 0, ""}, NumberCase{"   ", false, 0, ""},
                    NumberCase{"-", false, 0, ""}, NumberCase{"+ 1", false, 0, ""},
                    NumberCase{"x1", false, 0, ""}, NumberCase{"0x10", true, 0, "x10"},
                    NumberCase{"\xff\x00"
                               "1",
                               false, 0, ""}));

// ---- The three readers ----

struct ConfigCase {
  // A std::string, so a case can hold NUL bytes; such a case gives its length explicitly, because
  // the literal alone would end at the first NUL.
  std::string content;
  int port;  // cport_nr afterwards (7 when untouched)
  int baud;  // bdrate afterwards (1000000 when untouched)
  // The exact text expected on stderr, empty when the file is read without complaint.
  const char* err;
};

void PrintTo(const ConfigCase& config, std::ostream* out) {
  *out << testing::PrintToString(config.content);
}

class ReadConfig : public FileTest, public testing::WithParamInterface<ConfigCase> {};

// Runs read_config on one file content and compares its message and both globals. A number that
// was read before the bad one stays stored, so a corrupt file can still change the port.
TEST_P(ReadConfig, TakesWhatItCanReadAndReportsTheRest) {
  const ConfigCase& config = GetParam();
  put("quorvel-config.ini", config.content);
  // The settings are globals that outlive a test, so they are put back to known values here;
  // otherwise a case that expects them untouched would see what the previous case left.
  cport_nr = 7;
  bdrate = 1000000;
  testing::internal::CaptureStderr();
  read_config();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), config.err);
  EXPECT_EQ(cport_nr, config.port);
  EXPECT_EQ(bdrate, config.baud);
}

// The port is 1-based in the file, so " 5 9600" stores 4 and also shows that a space separates the
// numbers as well as a line break. "3" alone stores port 2, leaves the baud rate at 1000000 and is
// reported as corrupt. With 2147483648 in front, the port keeps its 7.
INSTANTIATE_TEST_SUITE_P(
    Contents, ReadConfig,
    testing::Values(ConfigCase{"8\n1000000\n", 7, 1000000, ""}, ConfigCase{" 5 9600", 4, 9600, ""},
                    ConfigCase{"2147483647\n-2147483648\n", INT_MAX - 1, INT_MIN, ""},
                    // The smallest int has no 0-based form; it stays as read.
                    ConfigCase{"-2147483648\n1", INT_MIN, 1, ""},
                    ConfigCase{"2147483648\n1000000\n", 7, 1000000, "Config file is corrupt\n"},
                    ConfigCase{"4294967299\n1000000\n", 7, 1000000, "Config file is corrupt\n"},
                    ConfigCase{"3\n99999999999\n", 2, 1000000, "Config file is corrupt\n"},
                    ConfigCase{"3", 2, 1000000, "Config file is corrupt\n"},
                    ConfigCase{"", 7, 1000000, "Config file is corrupt\n"},
                    ConfigCase{std::string("\x00\xff\x80garbage", 10), 7, 1000000,
                               "Config file is corrupt\n"}));

TEST_F(FileTest, ReadConfigWithoutAProfileFolderFindsNoFile) {
  put("quorvel-config.ini", "3\n1000000\n");
  // The file still lies in the working directory, which is the same folder. If the reader fell
  // back to that when HOME is missing, it would find the 3 and set cport_nr to 2 instead of
  // leaving 7.
  unsetenv("HOME");
  cport_nr = 7;
  testing::internal::CaptureStderr();
  read_config();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Config file not found\n");
  EXPECT_EQ(cport_nr, 7);
}

struct FlashConfigCase {
  std::string content;
  // flashCartType afterwards; -5 is the value set before the call and so means that nothing was
  // stored.
  int value;
  const char* err;
};

void PrintTo(const FlashConfigCase& config, std::ostream* out) {
  *out << testing::PrintToString(config.content);
}

class ReadConfigFlash : public FileTest, public testing::WithParamInterface<FlashConfigCase> {};

// Same scheme as ReadConfig with a single number: it is stored or the old value stays, and the
// message tells which.
TEST_P(ReadConfigFlash, TakesOneNumberInRange) {
  const FlashConfigCase& config = GetParam();
  put("quorvel-config-flash.ini", config.content);
  flashCartType = -5;
  testing::internal::CaptureStderr();
  read_config_flash();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), config.err);
  EXPECT_EQ(flashCartType, config.value);
}

// The first two cases show that a comma may follow the number. The smallest int is accepted, while
// 2147483648, one above the largest, is refused and leaves -5.
INSTANTIATE_TEST_SUITE_P(
    Contents, ReadConfigFlash,
    testing::Values(FlashConfigCase{"29,", 29, ""}, FlashConfigCase{"-2147483648,", INT_MIN, ""},
                    FlashConfigCase{"2147483648,", -5, "Flash Config file is corrupt\n"},
                    FlashConfigCase{"-99999999999", -5, "Flash Config file is corrupt\n"},
                    FlashConfigCase{std::string("\x00\x01\xfe", 3), -5,
                                    "Flash Config file is corrupt\n"},
                    FlashConfigCase{"", -5, "Flash Config file is corrupt\n"}));

struct CartInfoCase {
  std::string content;
  // In these three fields -1 stands for a value that was not stored, as the test sets the globals
  // to -1 before the call.
  int ram;
  int eeprom;
  int flash;
  bool corrupt;
};

void PrintTo(const CartInfoCase& info, std::ostream* out) {
  *out << testing::PrintToString(info.content);
}

class LoadCartRamInfo : public FileTest, public testing::WithParamInterface<CartInfoCase> {};

// The three numbers are stored one after the other as they are read, so a bad one leaves the
// earlier globals changed and the later ones alone.
TEST_P(LoadCartRamInfo, StoresTheValuesBeforeTheFirstThatCannotBeRead) {
  const CartInfoCase& info = GetParam();
  // The reader builds the file name from this title, which is why the content goes to TITLE.si.
  snprintf(gameTitle, sizeof gameTitle, "%s", "TITLE");
  put("TITLE.si", info.content);
  ramSize = -1;
  eepromSize = -1;
  hasFlashSave = -1;
  testing::internal::CaptureStderr();
  load_cart_ram_info();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            info.corrupt ? "Cart RAM info TITLE.si is corrupt\n" : "");
  EXPECT_EQ(ramSize, info.ram);
  EXPECT_EQ(eepromSize, info.eeprom);
  EXPECT_EQ(hasFlashSave, info.flash);
}

// "3,0,2" is whole even without a last comma. "1,2147483648,3," stores the 1, fails on the second
// number and never gets to the valid 3, so the result is 1, -1, -1 with a message.
INSTANTIATE_TEST_SUITE_P(Contents, LoadCartRamInfo,
                         testing::Values(CartInfoCase{"3,0,2", 3, 0, 2, false},
                                         CartInfoCase{"1,2147483648,3,", 1, -1, -1, true},
                                         CartInfoCase{"2147483648,0,0,", -1, -1, -1, true},
                                         CartInfoCase{"0,1,-2147483649,", 0, 1, -1, true},
                                         CartInfoCase{std::string("\x80\x00,1,2,", 7), -1, -1, -1,
                                                      true},
                                         CartInfoCase{"", -1, -1, -1, true}));

// ---- Cart RAM info file names ----

struct TitleCase {
  const char* title;
  const char* file;  // the one file write_cart_ram_info makes in the working directory
};

void PrintTo(const TitleCase& title, std::ostream* out) {
  *out << '"' << title.title << '"';
}

class CartInfoFileName : public FileTest, public testing::WithParamInterface<TitleCase> {};

// Writes the info for one title and then looks at the whole folder, so a file under another name
// or a second file fails the test as well.
TEST_P(CartInfoFileName, NamesOneFileInTheWorkingDirectory) {
  const TitleCase& title = GetParam();
  // Clears the whole array first, so that nothing of a longer title from an earlier case remains
  // behind the new terminator.
  memset(gameTitle, 0, sizeof gameTitle);
  snprintf(gameTitle, sizeof gameTitle, "%s", title.title);
  ramSize = 1;
  eepromSize = 0;
  hasFlashSave = 1;
  write_cart_ram_info();
  EXPECT_EQ(files(), std::set<std::string>{title.file});
  std::ifstream in(dir_ + "/" + title.file);
  std::string content;
  // getline drops the line end, so the comparison covers the text of the first line, "1,0,1,": the
  // three globals set above, each followed by a comma.
  std::getline(in, content);
  EXPECT_EQ(content, "1,0,1,");
}

// Every title character is one of the title set; '.' is the only one with a meaning in paths.
INSTANTIATE_TEST_SUITE_P(Titles, CartInfoFileName,
                         testing::Values(TitleCase{"", ".si"}, TitleCase{".", "..si"},
                                         TitleCase{"..", "...si"}, TitleCase{"...", "....si"},
                                         TitleCase{"A B ", "A B .si"}, TitleCase{"CON", "CON.si"},
                                         TitleCase{"NUL.", "NUL..si"},
                                         TitleCase{"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP.si"}));

// One name with the expected answer under each rule set: posix is the answer when the second
// argument of cart_info_name_allowed is false, windows when it is true.
struct NameRule {
  const char* name;
  bool posix;
  bool windows;
};

void PrintTo(const NameRule& rule, std::ostream* out) {
  *out << '"' << rule.name << '"';
}

class CartInfoNameAllowed : public testing::TestWithParam<NameRule> {};

// The rule set is an argument and not tied to the platform of the build, so both are checked on
// whatever system runs the tests.
TEST_P(CartInfoNameAllowed, RefusesNamesThatReachOutsideTheFolderOrADevice) {
  const NameRule& rule = GetParam();
  EXPECT_EQ(cart_info_name_allowed(rule.name, false), rule.posix) << rule.name;
  EXPECT_EQ(cart_info_name_allowed(rule.name, true), rule.windows) << rule.name;
}

// Windows takes CON, NUL, COM1 and the like for devices in any letter case and even with an
// extension, so "con.si" and "NUL.X.si" are refused there. COM10, CONSOLE and XCON only resemble
// such names and pass. A colon and a backslash have a meaning in Windows paths but are plain
// characters on POSIX, while a slash is refused under both rule sets.
INSTANTIATE_TEST_SUITE_P(
    Names, CartInfoNameAllowed,
    testing::Values(NameRule{"GAME.si", true, true}, NameRule{".si", true, true},
                    NameRule{"...si", true, true}, NameRule{"CON.si", true, false},
                    NameRule{"con.si", true, false}, NameRule{"Con", true, false},
                    NameRule{"PRN.si", true, false}, NameRule{"AUX.si", true, false},
                    NameRule{"NUL.si", true, false}, NameRule{"NUL .si", true, false},
                    NameRule{"NUL.X.si", true, false}, NameRule{"COM1.si", true, false},
                    NameRule{"com9.si", true, false}, NameRule{"LPT1.si", true, false},
                    NameRule{"LPT9", true, false}, NameRule{"COM10.si", true, true},
                    NameRule{"LPT.si", true, true}, NameRule{"CONSOLE.si", true, true},
                    NameRule{"XCON.si", true, true}, NameRule{" CON.si", true, true},
                    NameRule{"C:GAME.si", true, false}, NameRule{"GAME:X.si", true, false},
                    NameRule{"../GAME.si", false, false}, NameRule{"A\\B.si", true, false},
                    NameRule{"..", false, false}, NameRule{".", false, false},
                    NameRule{"", false, false}));

// ---- Files that are not regular files, and writes that fail ----

struct FifoCase {
  // Becomes the name of the test instance. The FIFO's name could not serve, as two cases share
  // TITLE.si and instance names must be unique.
  const char* test;
  const char* name;  // what the FIFO is called
  void (*use)();     // the operation that meets it
  const char* err;
};

void PrintTo(const FifoCase& fifo, std::ostream* out) {
  *out << fifo.name;
}

class SmallFileFifo : public FileTest, public testing::WithParamInterface<FifoCase> {};

// A FIFO with no writer: an open that waits for one would never return.
TEST_P(SmallFileFifo, CountsAsAFileThatCannotBeOpened) {
  const FifoCase& fifo = GetParam();
  snprintf(gameTitle, sizeof gameTitle, "%s", "TITLE");
  // Nothing opens the other end, so the operation has to recognise the FIFO without waiting for a
  // partner; a plain blocking open would hang the test here.
  ASSERT_EQ(mkfifo((dir_ + "/" + fifo.name).c_str(), 0600), 0);
  // Start values that none of the operations may change, since there is no content to read.
  cport_nr = 7;
  flashCartType = -5;
  ramSize = -1;
  testing::internal::CaptureStderr();
  fifo.use();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), fifo.err);
  EXPECT_EQ(cport_nr, 7);
  EXPECT_EQ(flashCartType, -5);
  EXPECT_EQ(ramSize, -1);
  // The FIFO must still be a FIFO afterwards: a writer that replaced it by renaming a new file
  // over it would leave a regular file of the same name, which the list of names alone would not
  // show.
  struct stat info {};
  ASSERT_EQ(stat((dir_ + "/" + fifo.name).c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(files(), std::set<std::string>{fifo.name});
}

// The two settings readers report the FIFO as a file not found, whereas the two cart RAM info
// functions leave stderr empty.
INSTANTIATE_TEST_SUITE_P(
    Files, SmallFileFifo,
    testing::Values(FifoCase{"read_config", "quorvel-config.ini", read_config,
                             "Config file not found\n"},
                    FifoCase{"read_config_flash", "quorvel-config-flash.ini", read_config_flash,
                             "Flash Config file not found\n"},
                    FifoCase{"load_cart_ram_info", "TITLE.si", load_cart_ram_info, ""},
                    // Something is there already: it is never written over.
                    FifoCase{"write_cart_ram_info", "TITLE.si", write_cart_ram_info, ""}),
    [](const testing::TestParamInfo<FifoCase>& info) { return std::string(info.param.test); });

struct ReplaceCase {
  const char* name;
  // Takes no arguments, so the functions that need settings or a parameter are wrapped below.
  void (*write)();
  const char* newContent;
};

void PrintTo(const ReplaceCase& replace, std::ostream* out) {
  *out << replace.name;
}

// cport_nr is 0-based and the file 1-based, so 4 comes out as the 5 in "5\n1000000\n".
void write_settings_for_com5() {
  cport_nr = 4;
  bdrate = 1000000;
  write_config();
}

// The argument is a position and not the number stored: for 2 the file holds "29,".
void write_flash_config_position_2() {
  write_flash_config(2);
}

class SmallFileReplace : public FileTest, public testing::WithParamInterface<ReplaceCase> {
 protected:
  // Runs the write in a child whose files may grow to at most limit bytes (none: no limit).
  void write_in_child(std::optional<rlim_t> limit) {
    // Empties the stdio buffers before the fork; the child would otherwise inherit a copy of
    // unwritten output, which could then appear twice.
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The limit applies to the whole process and, with the hard limit lowered too, cannot simply
    // be raised again, so it is set in a child. The globals that the write changes also stay as
    // they were in the parent.
    if (child == 0) {
      if (limit) {
        // Past the limit a write fails with EFBIG instead of killing the process.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit fileSize{*limit, *limit};
        // Status 3 makes the parent's check fail, so a limit that could not be set is not mistaken
        // for a write that coped with it.
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) _exit(3);
      }
      GetParam().write();
      // _exit skips exit handlers and static destructors, and the fixture is not torn down here,
      // so the child cannot remove the folder that the parent is about to inspect.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A write that fails in the expected way still ends with status 0; what is caught here is a
    // crash, a signal or a failed set-up. A failed ASSERT leaves only this helper, and the calling
    // test goes on to its own checks.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::string content(const char* name) const { return qtest::read_file(dir_ + "/" + name); }
};

TEST_P(SmallFileReplace, AFailedWriteLeavesTheOldFile) {
  const ReplaceCase& replace = GetParam();
  const std::string old = "old contents\n";
  // With limit 0 not a single byte can be written; with 2 a part gets through. Even the shorter
  // content, "29,", has three bytes and does not fit.
  for (rlim_t limit : {rlim_t{0}, rlim_t{2}}) {
    put(replace.name, old);
    write_in_child(limit);
    EXPECT_EQ(content(replace.name), old) << "limit " << limit;
    // The name must stand alone in the folder, so the failed write also has to clear away its
    // temporary file.
    EXPECT_EQ(files(), std::set<std::string>{replace.name}) << "limit " << limit;
  }
  // The same write without a limit succeeds, which shows that the limit was what stopped the two
  // before it.
  write_in_child(std::nullopt);
  EXPECT_EQ(content(replace.name), replace.newContent);
  EXPECT_EQ(files(), std::set<std::string>{replace.name});
}

// The file is replaced, not the link to it, and it keeps its permissions.
TEST_P(SmallFileReplace, ALinkStaysALink) {
  const ReplaceCase& replace = GetParam();
  put("real.ini", "old");
  // 0640 differs from the 0644 that a new file gets under the common umask 022, so a replacement
  // that did not copy the permissions would be noticed.
  ASSERT_EQ(chmod((dir_ + "/real.ini").c_str(), 0640), 0);
  ASSERT_EQ(symlink("real.ini", (dir_ + "/" + replace.name).c_str()), 0);
  write_in_child(std::nullopt);
  struct stat info {};
  // lstat describes the link itself; stat would follow it and report the regular file behind it.
  ASSERT_EQ(lstat((dir_ + "/" + replace.name).c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(content("real.ini"), replace.newContent);
  ASSERT_EQ(stat((dir_ + "/real.ini").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(files(), (std::set<std::string>{"real.ini", replace.name}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, SmallFileReplace,
    testing::Values(ReplaceCase{"quorvel-config.ini", write_settings_for_com5, "5\n1000000\n"},
                    ReplaceCase{"quorvel-config-flash.ini", write_flash_config_position_2, "29,"}),
    [](const testing::TestParamInfo<ReplaceCase>& info) {
      // GoogleTest does not accept the '-' and '.' of the file names in an instance name, so the
      // index picks one. The order of the values above therefore matters.
      return std::string(info.index == 0 ? "settings" : "flash_config");
    });

struct OpenCase {
  const char* what;
  // Puts something at the path, or nothing for the missing case, and returns false when that
  // set-up failed. The lambdas below capture nothing, so they convert to this plain function
  // pointer.
  bool (*make)(const std::string& path);
  bool opens;
};

void PrintTo(const OpenCase& kind, std::ostream* out) {
  *out << kind.what;
}

class OpenRegularFile : public FileTest, public testing::WithParamInterface<OpenCase> {};

// What counts is the kind of the file behind the path: a link to a regular file opens, a link to a
// device does not.
TEST_P(OpenRegularFile, TakesOnlyARegularFile) {
  const OpenCase& kind = GetParam();
  const std::string path = dir_ + "/file";
  ASSERT_TRUE(kind.make(path));
  FILE* file = os_open_regular_file(path.c_str(), "rb");
  EXPECT_EQ(file != nullptr, kind.opens);
  if (file != nullptr) {
    // Reading the first byte of "abc" shows that the returned stream is usable and stands at the
    // start of the file.
    EXPECT_EQ(fgetc(file), 'a');
    fclose(file);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OpenRegularFile,
    testing::Values(
        OpenCase{"regular", [](const std::string& p) { return std::ofstream(p) << "abc", true; },
                 true},
        OpenCase{"link",
                 [](const std::string& p) {
                   // The temporary stream is destroyed at the end of this statement, which closes
                   // the file and gets its text to disk before the link is opened.
                   std::ofstream(p + ".real") << "abc";
                   return symlink((p + ".real").c_str(), p.c_str()) == 0;
                 },
                 true},
        OpenCase{"missing", [](const std::string&) { return true; }, false},
        OpenCase{"fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, false},
        OpenCase{"folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }, false},
        OpenCase{"device",
                 [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }, false}),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.what); });

// ---- Pending files: the new file replaces the old one only at the commit ----

struct PendingCase {
  const char* ending;
  void (*end)(OsPendingFile& pending);  // after "new " was written
  const char* content;                  // the file afterwards
};

void PrintTo(const PendingCase& pending, std::ostream* out) {
  *out << pending.ending;
}

class PendingFile : public FileTest, public testing::WithParamInterface<PendingCase> {};

// Each ending runs in a child process, because some of them end the process themselves; the parent
// then judges by the files alone.
TEST_P(PendingFile, TakesThePlaceOfTheOldFileOnlyWhenCommitted) {
  put("out.bin", "old");
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static OsPendingFile pending;
    if (!os_pending_open(pending, (dir_ + "/out.bin").c_str(), false)) _exit(3);
    fputs("new ", pending.file);
    // What was written can be read back before the commit.
    char back[5] = {};
    // C requires a seek between writing and reading on the same stream. The second seek returns to
    // the end, so that the ending finds the stream as it was after the write. The four bytes read
    // are "new ", and the fifth byte of the array stays the terminator.
    if (fseek(pending.file, 0, SEEK_SET) != 0 || fread(back, 1, 4, pending.file) != 4 ||
        strcmp(back, "new ") != 0 || fseek(pending.file, 0, SEEK_END) != 0)
      _exit(4);
    GetParam().end(pending);
    // Reached only by the endings that return, such as commit and discard.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // The endings have different exit statuses, so only 3 and 4 are ruled out here: the child's own
  // signs that the open or the reading back went wrong.
  EXPECT_NE(WEXITSTATUS(status), 3);
  EXPECT_NE(WEXITSTATUS(status), 4);
  EXPECT_EQ(qtest::read_file(dir_ + "/out.bin"), GetParam().content);
  EXPECT_EQ(files(), std::set<std::string>{"out.bin"});
}

INSTANTIATE_TEST_SUITE_P(
    Endings, PendingFile,
    testing::Values(PendingCase{"commit", [](OsPendingFile& p) { os_pending_commit(p); }, "new "},
                    PendingCase{"discard", [](OsPendingFile& p) { os_pending_discard(p); }, "old"},
                    // A program's stop and the end of its main remove what is pending.
                    PendingCase{"stop",
                                [](OsPendingFile&) {
                                  console_set_no_pause(true);
                                  program_stop(LinkStatus::Lost);
                                },
                                "old"},
                    PendingCase{"exit", [](OsPendingFile&) { exit(program_finish(1)); }, "old"}),
    [](const testing::TestParamInfo<PendingCase>& info) { return std::string(info.param.ending); });

// ---- A pair of pending files: both take their places or neither ----

struct PairCase {
  const char* what;
  bool firstExists;    // game.sav holds "old save" before
  bool secondRefused;  // game.gba is a folder with a file in it: its rename fails
  bool keepGoing;      // what keepGoing answers
  bool committed;
  const char* failed;  // "first", "second" or "" for none
};

void PrintTo(const PairCase& pair, std::ostream* out) {
  *out << pair.what;
}

class PendingPair : public FileTest, public testing::WithParamInterface<PairCase> {};

// Opens both files, commits them as a pair and compares the folder with what the case allows. When
// the second rename fails, the first one has to be undone: the old save comes back, or the new one
// goes if there was none.
TEST_P(PendingPair, TakesBothPlacesOrNeither) {
  const PairCase& c = GetParam();
  if (c.firstExists) put("game.sav", "old save");
  if (c.secondRefused) {
    ASSERT_EQ(mkdir((dir_ + "/game.gba").c_str(), 0755), 0);
    put("game.gba/inside", "x");
  } else {
    put("game.gba", "old rom");
  }
  // Static objects are shared by the cases, which run one after the other in one process, so each
  // commit has to leave both ready to be opened again. The checks for a null file below cover this
  // on success and on failure.
  static OsPendingFile first;
  static OsPendingFile second;
  ASSERT_TRUE(os_pending_open(first, (dir_ + "/game.sav").c_str(), false));
  ASSERT_TRUE(os_pending_open(second, (dir_ + "/game.gba").c_str(), false));
  fputs("new save", first.file);
  fputs("new rom", second.file);
  // A lambda can use a static variable without capturing it and so still converts to a plain
  // function pointer. The assignment is separate because a static's initialiser runs only once,
  // for the first case.
  static bool answer = false;
  answer = c.keepGoing;
  // Starts at a real file and not at null, so a successful commit has to change it for the name
  // below to come out empty.
  const OsPendingFile* failed = &first;
  EXPECT_EQ(os_pending_commit_pair(
                first, second, [] { return answer; }, failed),
            c.committed);
  const std::string failedName = failed == &first ? "first" : failed == &second ? "second" : "";
  EXPECT_EQ(failedName, c.failed);
  EXPECT_EQ(first.file, nullptr);
  EXPECT_EQ(second.file, nullptr);

  // game.gba is there in each case, as a file or as the folder. game.sav belongs to the result
  // only if it existed before or the commit succeeded; for a new save whose partner failed, the
  // set is game.gba alone.
  std::set<std::string> expected{"game.gba"};
  if (c.committed || c.firstExists) expected.insert("game.sav");
  EXPECT_EQ(files(), expected);
  if (c.committed) {
    EXPECT_EQ(qtest::read_file(dir_ + "/game.sav"), "new save");
    EXPECT_EQ(qtest::read_file(dir_ + "/game.gba"), "new rom");
  } else if (c.firstExists) {
    EXPECT_EQ(qtest::read_file(dir_ + "/game.sav"), "old save");
  }
  // Where the second file was refused, game.gba is a folder and has no content to compare.
  if (!c.committed && !c.secondRefused) {
    EXPECT_EQ(qtest::read_file(dir_ + "/game.gba"), "old rom");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commits, PendingPair,
    testing::Values(PairCase{"both_replaced", true, false, true, true, ""},
                    PairCase{"first_new", false, false, true, true, ""},
                    PairCase{"second_fails_old_first_back", true, true, true, false, "second"},
                    PairCase{"second_fails_new_first_gone", false, true, true, false, "second"},
                    PairCase{"stopped_before_the_renames", true, false, false, false, "first"}),
    [](const testing::TestParamInfo<PairCase>& info) { return std::string(info.param.what); });

// ---- Paths in the profile folder ----

namespace profile {

// A folder path of exactly length characters below base, made of 200-character components.
std::string make_long_folder(const std::string& base, size_t length) {
  std::string path = base;
  while (path.size() < length) {
    // The 1 is for the slash. From a base of 30 characters to a length of 300, the first component
    // has 200 and makes 231; the second is then min(200, 68) and ends at exactly 300. Components
    // of 200 stay below the usual limit of 255 for one name.
    const size_t component = std::min<size_t>(200, length - path.size() - 1);
    path += "/" + std::string(component, 'd');
    if (mkdir(path.c_str(), 0700) != 0) return "";
  }
  return path;
}

}  // namespace profile

// Cut to a length, the path named a file in a folder above the profile folder.
TEST_F(FileTest, ASettingsPathIsNeverCut) {
  const std::string home = dir_ + "/" + std::string(200, 'h') + "/inner";
  // Removes the six characters of "/inner" to get the parent folder, which must exist first, as
  // mkdir makes only one level.
  ASSERT_EQ(mkdir(home.substr(0, home.size() - 6).c_str(), 0700), 0);
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  setenv("HOME", home.c_str(), 1);
  cport_nr = 4;
  bdrate = 1000000;
  write_config();
  write_flash_config(2);
  EXPECT_EQ(qtest::read_file(home + "/quorvel-config.ini"), "5\n1000000\n");
  EXPECT_EQ(qtest::read_file(home + "/quorvel-config-flash.ini"), "29,");
  // Only the long folder may be in dir_; a settings file that landed beside it would appear in
  // this list.
  EXPECT_EQ(files(), std::set<std::string>{std::string(200, 'h')});
}

TEST_F(FileTest, ASettingsPathThatDoesNotFitSkipsTheFileAndSaysSo) {
  // The folder's path alone already has PROFILE_PATH_SIZE characters, so no file name can be added
  // within that size.
  const std::string home = profile::make_long_folder(dir_, PROFILE_PATH_SIZE);
  ASSERT_FALSE(home.empty());
  setenv("HOME", home.c_str(), 1);
  cport_nr = 4;
  testing::internal::CaptureStderr();
  read_config();
  write_config();
  read_config_flash();
  // The five lines follow the order of the calls: read_config reports the skipped path and then a
  // missing file, write_config only the skipped path, and read_config_flash again both.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "quorvel-config.ini skipped: the path of the profile folder is too long\n"
            "Config file not found\n"
            "quorvel-config.ini skipped: the path of the profile folder is too long\n"
            "quorvel-config-flash.ini skipped: the path of the profile folder is too long\n"
            "Flash Config file not found\n");
  EXPECT_EQ(cport_nr, 4);
  // Nothing was written anywhere along the way.
  for (std::string folder = home; folder.size() > dir_.size(); folder.resize(folder.rfind('/'))) {
    // The loop cuts off the last component each time and stops before dir_, so it visits each
    // folder on the way up, where a file with a shortened path could have ended.
    EXPECT_FALSE(qtest::file_exists(folder + "/quorvel-config.ini")) << folder.size();
  }
}

// ---- Replacing a file ----

// A process id that ran and has ended.
pid_t ended_pid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  // The wait is what makes the id free: until it is collected, an ended child remains in the
  // process table and could still pass for a running process.
  waitpid(child, &status, 0);
  return child;
}

// The temporary files are named after the target, a process id and ".tmp". Only the one that fits
// the target exactly and whose process has ended may go; the other three each differ in one point
// and must stay.
TEST_F(FileTest, ReplacingRemovesOnlyTheTemporaryFilesOfEndedRuns) {
  put("out.gb", "old");
  const std::string ended = std::to_string(ended_pid());
  // The parent of the test process serves as a process that is running but is not this one.
  const std::string running = std::to_string(getppid());
  put("out.gb." + ended + ".tmp", "left by a killed run");
  put("out.gb." + running + ".tmp", "a run still going");
  put("other.gb." + ended + ".tmp", "another file's");
  put("out.gb.x" + ended + ".tmp", "not one of ours");
  ASSERT_TRUE(os_replace_file("out.gb", "new"));
  EXPECT_EQ(qtest::read_file(dir_ + "/out.gb"), "new");
  EXPECT_EQ(files(),
            (std::set<std::string>{"out.gb", "out.gb." + running + ".tmp",
                                   "other.gb." + ended + ".tmp", "out.gb.x" + ended + ".tmp"}));
}

TEST_F(FileTest, ACommitStopsBeforeTheRenameWhenAskedTo) {
  put("out.gb", "old");
  static OsPendingFile pending;
  ASSERT_TRUE(os_pending_open(pending, "out.gb", false));
  fputs("new", pending.file);
  // The callback's false stops the commit at the last moment: the old content stays, and the
  // finished temporary file is removed too.
  EXPECT_FALSE(os_pending_commit(pending, [] { return false; }));
  EXPECT_EQ(qtest::read_file(dir_ + "/out.gb"), "old");
  EXPECT_EQ(files(), std::set<std::string>{"out.gb"});
}

// The temporary file's name fits wherever the final one does: a folder path just below the
// limit of a path, and a name as long as a name may be.
TEST_F(FileTest, ReplacingWorksWhereverTheFinalNameFits) {
  // With "/out.gb" the full path has 4089 characters, below Linux's limit of 4096. A temporary
  // name like "out.gb.12345.tmp" would bring it to 4099, so building the full path of the
  // temporary file would fail here.
  const std::string deep = profile::make_long_folder(dir_, 4082);
  ASSERT_FALSE(deep.empty());
  // From inside the folder the relative names stay short; the absolute path of the long name would
  // exceed the limit.
  ASSERT_EQ(chdir(deep.c_str()), 0);
  // A name of NAME_MAX characters leaves no room for a suffix, so the temporary file cannot simply
  // be called the final name plus an ending.
  const std::string longName(NAME_MAX, 'n');
  for (const std::string& name : {std::string("out.gb"), longName}) {
    // The first round creates the file, the second replaces an existing one.
    for (const std::string data : {"first", "second"}) {
      EXPECT_TRUE(os_replace_file(name.c_str(), data.c_str())) << name.size();
      EXPECT_EQ(qtest::read_file(name), data) << name.size();
    }
  }
  std::set<std::string> names;
  // files() lists dir_ and not the deep folder, so the working directory is read directly.
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.insert(entry.path().filename());
  }
  EXPECT_EQ(names, (std::set<std::string>{"out.gb", longName}));
  // Leaves the deep folder again before the fixture clears its own folder away.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
}

// ---- What may be replaced ----

struct OutputCase {
  const char* what;
  std::string (*make)(const std::string& dir);  // gives the path to check
  bool force;
  OutputRefusal refusal;
};

void PrintTo(const OutputCase& output, std::ostream* out) {
  *out << output.what;
}

class CheckOutputFile : public FileTest, public testing::WithParamInterface<OutputCase> {};

// Each case prepares a path and names the one reason for refusal expected, with None for a path
// that may be written.
TEST_P(CheckOutputFile, TakesARegularFileOrNothingInAWritableFolder) {
  const OutputCase& output = GetParam();
  const std::string path = output.make(dir_);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(os_check_output_file(path.c_str(), output.force), output.refusal);
}

// Turns a failed set-up into an empty path, which the test refuses before it checks anything, so a
// link or FIFO that could not be made is not taken for a missing file.
std::string made(const std::string& path, bool ok) {
  return ok ? path : "";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CheckOutputFile,
    testing::Values(
        OutputCase{"missing", [](const std::string& d) { return d + "/out.gb"; }, false,
                   OutputRefusal::None},
        OutputCase{"relative", [](const std::string&) { return std::string("out.gb"); }, false,
                   OutputRefusal::None},
        OutputCase{"regular",
                   [](const std::string& d) {
                     qtest::write_file(d + "/out.gb", "old");
                     return d + "/out.gb";
                   },
                   false, OutputRefusal::None},
        OutputCase{"link_to_regular",
                   [](const std::string& d) {
                     qtest::write_file(d + "/real.gb", "old");
                     return made(d + "/out.gb", symlink("real.gb", (d + "/out.gb").c_str()) == 0);
                   },
                   false, OutputRefusal::None},
        OutputCase{"folder", [](const std::string& d) { return d; }, false, OutputRefusal::Folder},
        OutputCase{"device", [](const std::string&) { return std::string("/dev/null"); }, false,
                   OutputRefusal::Device},
        OutputCase{"link_to_device",
                   [](const std::string& d) {
                     // This case is checked with force set and is still refused: a link does not
                     // hide the device it leads to.
                     return made(d + "/out.gb", symlink("/dev/null", (d + "/out.gb").c_str()) == 0);
                   },
                   true, OutputRefusal::Device},
        OutputCase{"fifo",
                   [](const std::string& d) {
                     return made(d + "/out.gb", mkfifo((d + "/out.gb").c_str(), 0600) == 0);
                   },
                   false, OutputRefusal::Fifo},
        OutputCase{"dangling_link",
                   [](const std::string& d) {
                     // symlink does not ask whether its target exists, so this succeeds and leaves
                     // a link to nothing.
                     return made(d + "/out.gb", symlink("gone.gb", (d + "/out.gb").c_str()) == 0);
                   },
                   false, OutputRefusal::DanglingLink},
        OutputCase{"missing_folder", [](const std::string& d) { return d + "/none/out.gb"; }, false,
                   OutputRefusal::NoFolder},
        OutputCase{"file_as_folder",
                   [](const std::string& d) {
                     // The path runs through a regular file as if it were a folder, which is
                     // reported in the same way as a folder that does not exist.
                     qtest::write_file(d + "/notes.txt", "x");
                     return d + "/notes.txt/out.gb";
                   },
                   false, OutputRefusal::NoFolder},
        OutputCase{"trailing_slash", [](const std::string& d) { return d + "/none/"; }, false,
                   OutputRefusal::NoFolder}),
    [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.what); });

// ---- The save byte's journal ----

struct JournalCase {
  std::string content;
  bool read;
  const char* title;
  uint8_t oldValue;
};

void PrintTo(const JournalCase& journal, std::ostream* out) {
  *out << testing::PrintToString(journal.content);
}

class SaveJournal : public FileTest, public testing::WithParamInterface<JournalCase> {};

// A line that does not fit the format must be refused as a whole. For such a line only the answer
// is compared, not the three outputs.
TEST_P(SaveJournal, ReadsWhatWasWrittenAndNothingElse) {
  const JournalCase& journal = GetParam();
  put("quorvel-save-journal.txt", journal.content);
  char title[32] = "unchanged";
  uint32_t address = 7;
  uint8_t oldValue = 7;
  EXPECT_EQ(save_journal_read(title, sizeof title, &address, &oldValue), journal.read);
  if (journal.read) {
    EXPECT_STREQ(title, journal.title);
    // The lines that can be read all carry address 0x0000, while the variable starts at 7, so a 0
    // shows that the address was stored.
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(oldValue, journal.oldValue);
  }
}

// The old value has to fit a byte: 0xFF is read, 0x100 refused. "0x" without digits is refused as
// well. The title runs to the end of the line, keeps its inner and trailing spaces and may be
// empty, but "title=" itself must be there; the line break at the end may be missing.
INSTANTIATE_TEST_SUITE_P(
    Lines, SaveJournal,
    testing::Values(JournalCase{"address=0x0000 old=0x71 title=TWO WORDS \n", true, "TWO WORDS ",
                                0x71},
                    JournalCase{"address=0x0000 old=0xFF title=", true, "", 0xFF},
                    JournalCase{"address=0x0000 old=0x100 title=X\n", false, "", 0},
                    JournalCase{"address=0x old=0x71 title=X\n", false, "", 0},
                    JournalCase{"old=0x71 title=X\n", false, "", 0},
                    JournalCase{"address=0x0000 old=0x71\n", false, "", 0},
                    JournalCase{"", false, "", 0}));

// Goes through the journal's life: writing makes one line with the address in four hex digits and
// the old value in two, and removing it leaves the folder empty, with no temporary file from the
// write.
TEST_F(FileTest, SaveJournalWrittenInOneStepReadsBackAndGoes) {
  ASSERT_TRUE(save_journal_write("ADVANCEQUEST", 0, 0x71));
  EXPECT_EQ(qtest::read_file(dir_ + "/quorvel-save-journal.txt"),
            "address=0x0000 old=0x71 title=ADVANCEQUEST\n");
  save_journal_remove();
  EXPECT_EQ(files(), std::set<std::string>{});
}

}  // namespace
