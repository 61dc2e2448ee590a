// --json end to end: cart info and verify against the emulator, their standard output read by
// Python's json and every field checked against the emulated cart by a reading of its own
// (json_fields.py).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cart_bench.h"
#include "rom_images.h"
#include "test_support.h"

namespace {

using cartbench::Bench;
using cartbench::CART_SIZE;

// stdout must be the JSON alone; the console text went to stderr.
void expect_fields(const qtest::TempDir& dir, const qtest::ProgramResult& run,
                   const std::vector<std::string>& what) {
  EXPECT_TRUE(run.err.find("Quorvel RW Ostrel Flasher v1.1 by Vantorix\n") == 0) << run.err;
  qtest::write_file(dir.file("out.json"), run.out);
  std::vector<std::string> args{QUORVEL_JSON_FIELDS, dir.file("out.json")};
  args.insert(args.end(), what.begin(), what.end());
  const auto check = qtest::run_program("/usr/bin/python3", args, {}, std::nullopt, 60);
  EXPECT_EQ(check.exitCode, 0) << check.err << run.out;
}

TEST(CartInfoJson, GameBoyHeaderFields) {
  qtest::TempDir dir;
  qtest::remember_port(dir, 3);
  // The title field holds a quote, a backslash, a control byte and bytes that are no UTF-8.
  std::string rom = qtest::gb_rom("QUO\"T\\\x01\xFF\x80Z", 0x03, 0x05, 0x03);
  rom[0x144] = 'A';
  rom[0x145] = '\x99';
  rom[0x14E] = '\x12';
  rom[0x14F] = '\x34';
  uint8_t checksum = 0;
  for (size_t at = 0x134; at < 0x14D; at++) checksum = static_cast<uint8_t>(checksum - rom[at] - 1);
  rom[0x14D] = static_cast<char>(checksum);
  qtest::write_file(dir.file("game.gb"), rom);
  qtest::Emulator emulator(dir.portDir(), {3}, {"--gb-rom", dir.file("game.gb")});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  const auto run = qtest::run_program(QUORVEL_CART_INFO_EXE, {"--json"}, qtest::program_env(dir),
                                      std::nullopt, 120, dir.path());
  emulator.stop();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  expect_fields(dir, run, {"gb", dir.file("game.gb")});
}

TEST(CartInfoJson, GameBoyAdvanceRomAndSave) {
  qtest::TempDir dir;
  qtest::remember_port(dir, 3);
  ASSERT_TRUE(qtest::write_sparse_gba_rom(dir.file("game.gba"), 8 * 1024 * 1024, "ADVANCEQUEST"));
  qtest::Emulator emulator(
      dir.portDir(), {3},
      {"--gba-rom", dir.file("game.gba"), "--gba-beyond", "zero", "--save", "flash128k:1F"});
  ASSERT_TRUE(emulator.ok()) << emulator.error();
  const auto run = qtest::run_program(QUORVEL_COMMAND_EXE, {"info", "--json"},
                                      qtest::program_env(dir), std::nullopt, 120, dir.path());
  emulator.stop();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  expect_fields(dir, run, {"gba", dir.file("game.gba")});
}

struct VerifyJsonCase {
  const char* name;
  size_t differences;  // bytes of the cart changed, 16 apart
  int exitCode;
};

class VerifyJson : public testing::TestWithParam<VerifyJsonCase> {};

// Equal, a few differences, and more than the sixteen listed.
TEST_P(VerifyJson, CountsAndListsTheDifferences) {
  const std::string rom = qtest::rom_bytes(CART_SIZE, 21);
  std::string cart = rom;
  for (size_t i = 0; i < GetParam().differences; i++) {
    cart[0x100 + i * 16] = static_cast<char>(~cart[0x100 + i * 16]);
  }
  Bench bench(cart);
  ASSERT_TRUE(bench.emulator->ok()) << bench.emulator->error();
  qtest::write_file(bench.dir.file("game.gb"), rom);
  const auto run = qtest::run_program(QUORVEL_VERIFY_EXE, {"--json", bench.dir.file("game.gb")},
                                      bench.env(), std::string("\n"), 90);
  bench.emulator->stop();
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;
  expect_fields(bench.dir, run, {"verify", bench.dir.file("game.gb"), bench.cart()});
}

INSTANTIATE_TEST_SUITE_P(Carts, VerifyJson,
                         testing::Values(VerifyJsonCase{"equal", 0, 0},
                                         VerifyJsonCase{"three", 3, 1},
                                         VerifyJsonCase{"forty", 40, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
