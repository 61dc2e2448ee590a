// Programs started with a standard stream closed (<&-, >&-, 2>&-): the port must not take the
// free descriptor, or console text reaches the device as commands. Each run is compared with
// the same run with every stream open: the device must understand exactly the same commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "rom_images.h"
#include "test_support.h"

namespace {

constexpr int COM = 3;

enum class Program { Writer, Eraser, ReadRom, Verify, CartInfo };

struct ClosedCase {
  const char* name;
  Program program;
  int fd;  // the stream closed for the run
};

std::string rom_image() {
  std::string rom(32768, '\0');
  for (size_t i = 0; i < rom.size(); i++) rom[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return rom;
}

// A Game Boy Advance cartridge whose title names a cart RAM info file that is corrupt, so cart
// info writes to standard error while the port is open.
std::string gba_rom_image() {
  return qtest::gba_rom(std::string(size_t{256} * 1024, '\x5A'), "CLOSEDSTREAM");
}

struct Outcome {
  qtest::ProgramResult result;
  std::vector<std::string> commands;
  std::string cart;
  std::string backup;  // what the reader saved
};

// One run in a folder of its own: a fresh emulator, the settings file naming its port.
// The eraser's answer is given only when answered is true.
Outcome run_once(Program program, int closedFd, bool answered) {
  qtest::TempDir dir;
  qtest::remember_port(dir, COM);
  std::vector<std::string> emulatorArgs;
  std::string exe;
  std::vector<std::string> args;
  std::optional<std::string> input;
  switch (program) {
    case Program::Writer:
      qtest::write_file(dir.file("game.gb"), rom_image());
      emulatorArgs = {"--cart", dir.file("cart.bin")};
      exe = QUORVEL_WRITER_EXE;
      args = {dir.file("game.gb")};
      break;
    case Program::Eraser:
      qtest::write_file(dir.file("cart.bin"), rom_image());
      emulatorArgs = {"--cart", dir.file("cart.bin")};
      exe = QUORVEL_ERASER_EXE;
      if (answered) input = "y\n";
      break;
    case Program::ReadRom:
      qtest::write_file(dir.file("cart.bin"), rom_image());
      emulatorArgs = {"--cart", dir.file("cart.bin")};
      exe = QUORVEL_READ_ROM_EXE;
      args = {dir.file("backup.bin")};
      break;
    case Program::Verify:
      qtest::write_file(dir.file("cart.bin"), rom_image());
      qtest::write_file(dir.file("game.gb"), rom_image());
      emulatorArgs = {"--cart", dir.file("cart.bin")};
      exe = QUORVEL_VERIFY_EXE;
      args = {dir.file("game.gb")};
      break;
    case Program::CartInfo:
      qtest::write_file(dir.file("game.gba"), gba_rom_image());
      qtest::write_file(dir.file("CLOSEDSTREAM.si"), "garbage");
      emulatorArgs = {"--gba-rom", dir.file("game.gba"), "--save", "sram256k"};
      exe = QUORVEL_CART_INFO_EXE;
      break;
  }
  qtest::Emulator emulator(dir.portDir(), {COM}, emulatorArgs);
  EXPECT_TRUE(emulator.ok()) << emulator.error();
  Outcome outcome;
  if (closedFd < 0) {
    outcome.result = qtest::run_program(exe, args, qtest::program_env(dir), input, 120, dir.path());
  } else {
    // The shell closes the stream and becomes the program.
    std::vector<std::string> shellArgs = {
        "-c", "exec \"$0\" \"$@\" " + std::to_string(closedFd) + (closedFd == 0 ? "<&-" : ">&-"),
        exe};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    outcome.result =
        qtest::run_program("/bin/sh", shellArgs, qtest::program_env(dir), input, 120, dir.path());
  }
  emulator.stop();
  outcome.commands = qtest::texts(emulator.trace());
  outcome.cart = qtest::read_file(dir.file("cart.bin"));
  outcome.backup = qtest::read_file(dir.file("backup.bin"));
  return outcome;
}

// The erase wait polls address 0 until the chip reads erased; how many polls that takes depends
// on the machine's speed, so a run of them counts as one.
std::vector<std::string> one_erase_poll(std::vector<std::string> commands) {
  const std::vector<std::string> poll = {"A 0", "R", "0"};
  const auto poll_ends_at = [&commands, &poll](size_t end) {
    return end >= poll.size() &&
           std::equal(poll.begin(), poll.end(),
                      commands.begin() + static_cast<long>(end - poll.size()));
  };
  while (poll_ends_at(commands.size()) && poll_ends_at(commands.size() - poll.size())) {
    commands.resize(commands.size() - poll.size());
  }
  return commands;
}

class ClosedStream : public testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedStream, SendsTheDeviceWhatAnOpenRunSends) {
  const ClosedCase& closed = GetParam();
  // Without standard input the eraser reads the end of input and declines: the open-stream run
  // then gets no answer either.
  const bool answered = closed.fd != 0;
  const Outcome reference = run_once(closed.program, -1, answered);
  const Outcome run = run_once(closed.program, closed.fd, answered);
  ASSERT_EQ(reference.result.exitCode, 0) << reference.result.out << reference.result.err;
  EXPECT_EQ(run.result.exitCode, 0) << run.result.out << run.result.err;
  EXPECT_EQ(one_erase_poll(run.commands), one_erase_poll(reference.commands));
  switch (closed.program) {
    case Program::Writer:
      EXPECT_EQ(run.cart, rom_image());
      break;
    case Program::Eraser:
      EXPECT_EQ(run.cart, answered ? std::string(32768, '\xFF') : rom_image());
      break;
    case Program::ReadRom:
      EXPECT_EQ(run.backup, rom_image());
      EXPECT_EQ(run.cart, rom_image());
      break;
    case Program::Verify:
      EXPECT_EQ(run.cart, rom_image());
      break;
    case Program::CartInfo:
      // The reference run did report the corrupt file: the closed run had something to lose.
      EXPECT_EQ(reference.result.err, "Cart RAM info CLOSEDSTREAM.si is corrupt\n");
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedStream,
                         testing::Values(ClosedCase{"writer_stdin", Program::Writer, 0},
                                         ClosedCase{"writer_stdout", Program::Writer, 1},
                                         ClosedCase{"writer_stderr", Program::Writer, 2},
                                         ClosedCase{"eraser_stdin", Program::Eraser, 0},
                                         ClosedCase{"eraser_stdout", Program::Eraser, 1},
                                         ClosedCase{"eraser_stderr", Program::Eraser, 2},
                                         ClosedCase{"read_rom_stdin", Program::ReadRom, 0},
                                         ClosedCase{"read_rom_stdout", Program::ReadRom, 1},
                                         ClosedCase{"read_rom_stderr", Program::ReadRom, 2},
                                         ClosedCase{"verify_stdin", Program::Verify, 0},
                                         ClosedCase{"verify_stdout", Program::Verify, 1},
                                         ClosedCase{"verify_stderr", Program::Verify, 2},
                                         ClosedCase{"cart_info_stdin", Program::CartInfo, 0},
                                         ClosedCase{"cart_info_stdout", Program::CartInfo, 1},
                                         ClosedCase{"cart_info_stderr", Program::CartInfo, 2}),
                         [](const testing::TestParamInfo<ClosedCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
