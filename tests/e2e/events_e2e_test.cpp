// --events end to end: a run with the stream on descriptor 3 prints what the run without it
// prints, its text events are the console's lines, and its result carries the --json summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "rom_images.h"
#include "test_support.h"

namespace {

struct EventsCase {
  const char* name;
  std::vector<std::string> args;  // after the executable; OUT names the output file
  bool json;                      // the console text is on stderr, the summary on stdout
};

std::ostream& operator<<(std::ostream& out, const EventsCase& c) {
  return out << c.name;
}

const EventsCase kCases[] = {
    {"write", {"write", "-n", "game.gb"}, false},
    {"info", {"info", "-n", "--json"}, true},
    {"dump", {"dump", "-n", "--json", "OUT"}, true},
    {"read", {"read", "-n", "--json", "OUT"}, true},
    {"verify", {"verify", "-n", "--json", "game.gb"}, true},
    {"list", {"list", "--json"}, true},
};

// Reads the events (argv[1]) against the run's standard output and error (argv[2], argv[3]):
// every line an event, the text events of each stream that stream's console text, the result's
// exit code argv[4] and, with argv[5] "json", the summary on standard output as its other members.
const char* const kCheck = R"(import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding='utf-8')]
out, err = (open(p, encoding='utf-8', errors='replace').read() for p in sys.argv[2:4])
# Each stream rebuilt from the text events that name it; with --json the console text is all on
# the standard error, the standard output holding the summary alone.
console = {'stdout': '' if sys.argv[5] == 'json' else out, 'stderr': err}
texts = [e for e in events if e['event'] == 'text']
assert {e['stream'] for e in texts} <= set(console), texts
for stream, text in console.items():
    lines = text.removesuffix('\n').split('\n') if text else []
    assert [e['line'] for e in texts if e['stream'] == stream] == lines, (stream, texts, text)
result = events[-1]
assert [e['event'] for e in events].count('result') == 1 and result['event'] == 'result', events
assert result.pop('exit') == int(sys.argv[4]), result
del result['event']
if sys.argv[5] == 'json':
    summary = json.loads(out)
    assert result == (summary if isinstance(summary, dict) else {'ports': summary}), (result, out)
else:
    assert result == {}, result
)";

class EventStreamOfARun : public testing::TestWithParam<EventsCase> {};

TEST_P(EventStreamOfARun, SameOutputTextAsEventsAndSummaryInResult) {
  const EventsCase& c = GetParam();
  qtest::TempDir dir;
  qtest::remember_port(dir, 3);
  const std::string rom = qtest::gb_full_rom("EVENTS", 0x19, 0x00, 0x8000, 5);
  qtest::write_file(dir.file("game.gb"), rom);
  // The writer starts from an erased flash cart, verify compares with one; the others read a
  // Game Boy ROM cart.
  const bool flashCart = c.args[0] == "write" || c.args[0] == "verify" || c.args[0] == "read";
  qtest::write_file(dir.file("cart.bin"), c.args[0] == "write" ? std::string(0x8000, '\xFF') : rom);
  qtest::Emulator emulator(dir.portDir(), {3},
                           flashCart ? std::vector<std::string>{"--cart", dir.file("cart.bin")}
                                     : std::vector<std::string>{"--gb-rom", dir.file("game.gb")});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  std::vector<std::string> args = c.args;
  for (std::string& arg : args) {
    if (arg == "OUT") arg = dir.file("dumped.gb");
  }
  const auto plain = qtest::run_program(QUORVEL_COMMAND_EXE, args, qtest::program_env(dir),
                                        std::nullopt, 120, dir.path());
  std::filesystem::remove(dir.file("dumped.gb"));
  // The shell hands the program descriptor 3 on the events file.
  std::vector<std::string> withEvents = {"-c", "exec \"$0\" \"$@\" 3>events.txt",
                                         QUORVEL_COMMAND_EXE};
  withEvents.insert(withEvents.end(), args.begin(), args.end());
  withEvents.emplace_back("--events=3");
  const auto run = qtest::run_program("/bin/sh", withEvents, qtest::program_env(dir), std::nullopt,
                                      120, dir.path());
  emulator.stop();
  EXPECT_EQ(plain.exitCode, 0) << plain.out << plain.err;
  EXPECT_EQ(run.exitCode, plain.exitCode) << run.err;
  EXPECT_EQ(run.out, plain.out);
  EXPECT_EQ(run.err, plain.err);
  qtest::write_file(dir.file("out.txt"), run.out);
  qtest::write_file(dir.file("err.txt"), run.err);
  const auto check = qtest::run_program(
      "/usr/bin/python3",
      {"-c", kCheck, dir.file("events.txt"), dir.file("out.txt"), dir.file("err.txt"),
       std::to_string(run.exitCode), c.json ? "json" : "console"},
      {}, std::nullopt, 60);
  EXPECT_EQ(check.exitCode, 0) << check.err;
}

INSTANTIATE_TEST_SUITE_P(Programs, EventStreamOfARun, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
