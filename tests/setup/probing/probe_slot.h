// An emulated device on a pseudo-terminal in this process, holding one cartridge, with the
// library's port opened on it, so that probing operations run against it as against the device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "carts.h"
#include "probe_env.h"
#include "server.h"

namespace probing_test {

using CartFactory = std::function<std::unique_ptr<emu::Cartridge>(std::string& error)>;

class Slot {
 public:
  // pcbCode is the device's and the library's PCB code; 4 has no power switch, so the
  // cartridge is powered from the start.
  Slot(const qtest::TempHome& home, CartFactory makeCart, uint8_t pcbCode = 4);
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  Slot(Slot&&) = delete;
  Slot& operator=(Slot&&) = delete;
  ~Slot();

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] const std::string& error() const { return error_; }

  // Everything the device understood so far, as "<token> <arg>..." lines. A round trip first
  // makes sure the device has seen every byte already sent; that round trip is not listed.
  std::vector<std::string> trace();
  // The lines added since the previous call of trace() or mark().
  std::vector<std::string> traceSinceMark();
  void mark();
  // Direct look at the cartridge, bypassing the wire.
  void withCart(const std::function<void(emu::Cartridge&)>& f);

 private:
  std::unique_ptr<emu::Server> server_;
  bool ok_ = false;
  std::string error_;
  std::vector<std::string> seen_;
  size_t rawSeen_ = 0;
  size_t marked_ = 0;
};

constexpr int kSlotCom = 3;

}  // namespace probing_test
