// What the end-to-end tests of the cart read back share: a device with a cart file, ROM data,
// and the shape of the trace after the flash ID check.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace cartbench {

constexpr int COM = 3;
constexpr size_t CART_SIZE = 32768;

inline const std::string& kStopped = qtest::kStoppedAnswering;
inline const std::string& kDisconnected = qtest::kDisconnected;

using qtest::ends_with;
using qtest::rom_bytes;

inline std::string hex(unsigned value, int digits) {
  char text[16];
  snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

inline uint8_t byte_at(const std::string& data, size_t i) {
  return static_cast<uint8_t>(data[i]);
}

// The commands after the flash ID check (it ends with the reset write "F 0 f0" and "A 0"), up to
// the end, without server events.
inline std::vector<std::string> after_id_check(const std::vector<qtest::TraceLine>& trace) {
  size_t idCheckEnd = trace.size();
  for (size_t i = 0; i + 1 < trace.size(); i++) {
    if (trace[i].text() == "F 0 f0" && trace[i + 1].text() == "A 0") {
      idCheckEnd = i + 1;
      break;
    }
  }
  std::vector<std::string> tokens;
  for (size_t i = idCheckEnd + 1; i < trace.size(); i++) {
    if (trace[i].token != "open" && trace[i].token != "close") tokens.push_back(trace[i].text());
  }
  return tokens;
}

inline std::vector<std::string> read_stream() {
  std::vector<std::string> tokens = {"A 0", "R"};
  tokens.insert(tokens.end(), 511, "1");
  tokens.emplace_back("0");
  return tokens;
}

// One device with its cart file and trace in a fresh directory; each program run gets "\n" for
// its pause.
struct Bench {
  explicit Bench(const std::string& cartContent, std::vector<std::string> args = {}) {
    qtest::write_file(cart(), cartContent);
    args.insert(args.end(), {"--cart", cart()});
    emulator.emplace(dir.portDir(), std::vector<int>{COM}, args);
  }
  std::string cart() const { return dir.file("cart.bin"); }
  qtest::ProgramResult run(const std::string& exe, const std::string& path) const {
    return qtest::run_program(exe, {path}, qtest::program_env(dir), std::string("\n"), 90);
  }
  // The writer with rom as game.gb.
  qtest::ProgramResult write(const std::string& rom) const {
    qtest::write_file(dir.file("game.gb"), rom);
    return run(QUORVEL_WRITER_EXE, dir.file("game.gb"));
  }
  std::vector<qtest::TraceLine> stop_and_trace() {
    emulator->stop();
    return emulator->trace();
  }

  qtest::TempDir dir;
  std::optional<qtest::Emulator> emulator;
};

inline const std::string kErased(CART_SIZE, '\xFF');

// Commands a healthy writer run's device understands up to and including the n-th command
// `token`; e.g. the first read stream has 511 continuations "1", the second the next 511, and
// the 11th "R" is the flash ID read. read_rom and verify send what the writer sends up to the end
// of its first stream.
inline size_t commands_until(const std::string& token, size_t n) {
  Bench healthy(kErased);
  if (!healthy.emulator->ok()) return 0;
  if (healthy.write(rom_bytes(CART_SIZE, 5)).exitCode != 0) return 0;
  const auto trace = healthy.stop_and_trace();
  size_t commands = 0;
  size_t seen = 0;
  for (const auto& line : trace) {
    if (line.token == "open" || line.token == "close" || line.token == "noise" ||
        line.token == "badrate")
      continue;
    commands++;
    if (line.token == token && ++seen == n) return commands;
  }
  return 0;
}

}  // namespace cartbench
