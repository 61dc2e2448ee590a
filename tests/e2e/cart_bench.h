// What the end-to-end tests of the cart share: a device with a cart file, ROM data, the shape of
// the trace after the flash ID check, and command counts for the emulator's faults.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace cartbench {

constexpr int COM = 3;
constexpr size_t CART_SIZE = 32768;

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

inline const std::string kErased(CART_SIZE, '\xFF');

// One device on COM3 with its cart file (cartContent) and trace in a fresh directory; args are
// extra emulator options.
struct Bench {
  explicit Bench(const std::string& cartContent = kErased, std::vector<std::string> args = {}) {
    qtest::write_file(cart(), cartContent);
    args.insert(args.end(), {"--cart", cart()});
    emulator.emplace(dir.portDir(), std::vector<int>{COM}, args);
  }
  std::string cart() const { return dir.file("cart.bin"); }
  qtest::EnvOverrides env() const { return qtest::program_env(dir); }
  // exe with path as its argument and "\n" for its pause.
  qtest::ProgramResult run(const std::string& exe, const std::string& path) const {
    return qtest::run_program(exe, {path}, env(), std::string("\n"), 90);
  }
  // The writer with rom as the file name in the directory.
  qtest::ProgramResult write(const std::string& rom,
                             const std::optional<std::string>& input = std::string("\n"),
                             const std::string& name = "game.gb") const {
    qtest::write_file(dir.file(name), rom);
    return qtest::run_program(QUORVEL_WRITER_EXE, {dir.file(name)}, env(), input, 90);
  }
  qtest::ProgramResult erase(const std::optional<std::string>& input) const {
    return qtest::run_program(QUORVEL_ERASER_EXE, {}, env(), input, 90);
  }
  std::vector<qtest::TraceLine> stop_and_trace() {
    emulator->stop();
    return emulator->trace();
  }
  std::string cart_after_stop() {
    emulator->stop();
    return qtest::read_file(cart());
  }

  qtest::TempDir dir;
  std::optional<qtest::Emulator> emulator;
};

// The number of commands the device understood, in a healthy writer run of rom on an erased
// cart, up to and including the first one for which match holds (the count for
// --unplug-after-commands and --mute-after-commands); 0 if none does or the run failed.
inline size_t commands_until(const std::string& rom,
                             const std::function<bool(const qtest::TraceLine&)>& match) {
  Bench healthy;
  if (!healthy.emulator->ok()) return 0;
  if (healthy.write(rom).exitCode != 0) return 0;
  const auto commands = qtest::device_commands(healthy.stop_and_trace());
  for (size_t i = 0; i < commands.size(); i++)
    if (match(commands[i])) return i + 1;
  return 0;
}

// The same up to and including the n-th command `token`; e.g. the first read stream has 511
// continuations "1", the second the next 511, and the 11th "R" is the flash ID read. read_rom
// and verify send what the writer sends up to the end of its first stream.
inline size_t commands_until(const std::string& token, size_t n) {
  size_t seen = 0;
  return commands_until(rom_bytes(CART_SIZE, 5), [&](const qtest::TraceLine& line) {
    return line.token == token && ++seen == n;
  });
}

}  // namespace cartbench
