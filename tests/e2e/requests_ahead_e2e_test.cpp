// --requests-ahead end to end: every program that reads a stream, with 0, 1 and 3 requests
// ahead, against a device that queues requests and one that drops them (--rx-queue 0). The
// files and exit codes are those of a run without the option; a device that drops them is
// told once on stderr and read one block at a time; one that queues them sees the same commands
// in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cart_bench.h"
#include "rom_images.h"

namespace {

using namespace cartbench;
using qtest::occurrences;

const std::string kFallback =
    "\nThe Quorvel RW device does not take requests ahead: the rest of the run reads one block at "
    "a time.\n";

// What one program is given and what its run must leave.
struct Program {
  const char* name;
  const char* exe;
  std::string cart;                     // the Ostrel cart's contents before the run
  std::string romFile;                  // written as game.gb; empty: none
  std::vector<std::string> deviceArgs;  // "ROM" stands for game.gb
  std::vector<std::string> args;        // "ROM" for game.gb, "OUT" for out.bin
  bool outIsRom;                        // out.bin must equal game.gb afterwards
  bool cartIsRom;                       // the cart must hold game.gb afterwards
  // The 'A' that resumes a stream one at a time after its fallback; empty: read again from 0.
  std::string resumedWith = "";
};

const std::string kCartRom = rom_bytes(CART_SIZE, 41);
const std::string kGbRom = qtest::gb_full_rom("AHEAD", 0x19, 0x01, 64 * 1024, 42);
// One stream of 16 windows held (64 KB each; the dump's size counts in MB). Its device drops
// requests ahead only once the probes are past, so the stream itself falls back: at its end,
// where the requests it lost leave it waiting, and goes on from its last window, 15 * 0x8000
// words in.
const std::string kGbaRom = qtest::gba_full_rom("AHEAD", 1024 * 1024, 43);

std::vector<Program> programs() {
  return {
      {"read", QUORVEL_READ_ROM_EXE, kCartRom, kCartRom, {}, {"OUT"}, true, true},
      {"verify", QUORVEL_VERIFY_EXE, kCartRom, kCartRom, {}, {"ROM"}, false, true},
      {"write", QUORVEL_WRITER_EXE, kErased, kCartRom, {}, {"ROM"}, false, true},
      {"dump",
       QUORVEL_CART_DUMP_EXE,
       kErased,
       kGbRom,
       {"--gb-rom", "ROM"},
       {"-q", "-f", "OUT"},
       true,
       false},
      {"dump_gba_once",
       QUORVEL_CART_DUMP_EXE,
       kErased,
       kGbaRom,
       {"--gba-rom", "ROM", "--gba-beyond", "zero", "--rx-queue-from-block", "4096"},
       {"-q", "--once", "-f", "OUT"},
       true,
       false,
       "A 78000"},
      {"info", QUORVEL_CART_INFO_EXE, kErased, kGbRom, {"--gb-rom", "ROM"}, {}, false, false},
  };
}

struct Case {
  Program program;
  bool queues;  // the device keeps requests that come while it sends (else --rx-queue 0)
};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Program& program : programs()) {
    all.push_back({program, true});
    all.push_back({program, false});
  }
  return all;
}

struct ProgramRun {
  qtest::ProgramResult result;
  std::vector<std::string> commands;
  std::string out;
  std::string cart;
};

// One run of the program in dir with requests ahead given as the option, or as
// QUORVEL_REQUESTS_AHEAD (byEnvironment), on a fresh device.
ProgramRun run_with(const qtest::TempDir& dir, const Case& c, const char* ahead,
                    bool byEnvironment) {
  const std::string rom = dir.file("game.gb");
  const std::string out = dir.file("out.bin");
  const std::string cart = dir.file("cart.bin");
  qtest::write_file(rom, c.program.romFile);
  qtest::write_file(cart, c.program.cart);
  std::remove(out.c_str());
  std::vector<std::string> deviceArgs = {"--cart", cart};
  if (c.queues) {
    deviceArgs.emplace_back("--realistic");
  } else {
    deviceArgs.insert(deviceArgs.end(), {"--rx-queue", "0"});
  }
  for (const std::string& arg : c.program.deviceArgs)
    deviceArgs.push_back(arg == "ROM" ? rom : arg);
  qtest::Emulator emulator(dir.portDir(), {COM}, deviceArgs,
                           dir.file(std::string("trace-") + ahead + ".txt"));
  ProgramRun run;
  if (!emulator.ok()) {
    ADD_FAILURE() << emulator.error();
    return run;
  }
  std::vector<std::string> args;
  if (!byEnvironment) args = {"--requests-ahead", ahead};
  for (const std::string& arg : c.program.args)
    args.push_back(arg == "ROM" ? rom : arg == "OUT" ? out : arg);
  qtest::EnvOverrides env = qtest::program_env(dir);
  if (byEnvironment) env["QUORVEL_REQUESTS_AHEAD"] = ahead;
  run.result = qtest::run_program(c.program.exe, args, env, std::string("\n"), 120);
  emulator.stop();
  run.commands = qtest::texts(qtest::device_commands(emulator.trace()));
  run.out = qtest::read_file(out);
  run.cart = qtest::read_file(cart);
  return run;
}

class RequestsAhead : public ::testing::TestWithParam<Case> {};

TEST_P(RequestsAhead, LeaveWhatOneAtATimeLeavesAndSayOnceWhenTheDeviceDropsThem) {
  const Case& c = GetParam();
  qtest::TempDir dir;
  qtest::remember_port(dir, COM);
  const ProgramRun alone = run_with(dir, c, "0", false);
  ASSERT_EQ(alone.result.exitCode, 0) << alone.result.out << alone.result.err;
  EXPECT_EQ(occurrences(alone.result.err, kFallback), 0u) << alone.result.err;
  // 1 by the option, 3 by the environment.
  for (const auto& [ahead, byEnvironment] : {std::pair{"1", false}, std::pair{"3", true}}) {
    SCOPED_TRACE(ahead);
    const ProgramRun run = run_with(dir, c, ahead, byEnvironment);
    EXPECT_EQ(run.result.exitCode, 0) << run.result.out << run.result.err;
    EXPECT_EQ(occurrences(run.result.err, kFallback), c.queues ? 0u : 1u) << run.result.err;
    if (c.program.outIsRom) {
      EXPECT_TRUE(run.out == c.program.romFile);
    }
    if (c.program.cartIsRom) {
      EXPECT_TRUE(run.cart.substr(0, CART_SIZE) == kCartRom);
    }
    EXPECT_EQ(run.result.out, alone.result.out);
    if (!c.program.resumedWith.empty()) {
      const auto resumes = [&c](const ProgramRun& r) {
        return std::count(r.commands.begin(), r.commands.end(), c.program.resumedWith);
      };
      EXPECT_EQ(resumes(run), resumes(alone) + (c.queues ? 0 : 1));
    }
    // Queued, the requests ahead are the same commands in the same order, only earlier.
    if (c.queues) {
      EXPECT_EQ(run.commands, alone.commands);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, RequestsAhead, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.program.name) +
                                  (info.param.queues ? "_queued" : "_rx_queue_0");
                         });

TEST(RequestsAheadOption, RefusesWhatIsNoNumberFromZeroToSixteen) {
  qtest::TempDir dir;
  for (const char* bad : {"17", "-1", "x", ""}) {
    SCOPED_TRACE(bad);
    const auto byOption = qtest::run_program(QUORVEL_READ_ROM_EXE, {"--requests-ahead", bad, "o"},
                                             qtest::program_env(dir), std::nullopt, 30);
    EXPECT_EQ(byOption.exitCode, 2);
    EXPECT_EQ(byOption.err, std::string("quorvel_rw_ostrel_flasher_v1.1_read_rom: --requests-ahead "
                                        "takes a number from 0 to 16, not '") +
                                bad + "'\n");
  }
  qtest::EnvOverrides env = qtest::program_env(dir);
  env["QUORVEL_REQUESTS_AHEAD"] = "many";
  const auto byEnvironment = qtest::run_program(QUORVEL_READ_ROM_EXE, {"o"}, env, std::nullopt, 30);
  EXPECT_EQ(byEnvironment.exitCode, 2);
  EXPECT_EQ(byEnvironment.err,
            "quorvel_rw_ostrel_flasher_v1.1_read_rom: QUORVEL_REQUESTS_AHEAD takes a number from 0 "
            "to 16, not 'many'\n");
}

}  // namespace
