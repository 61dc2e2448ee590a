/*
 * Starts an emulator server in this process, points the library at its port folder and opens the
 * emulated port through the library's own serial calls. Operations then travel over the line, and
 * trace() turns the server's raw record into text lines gathered in seen_. A failed start or open
 * leaves ok_ false with the reason in error_, so a test has to check ok() before using the slot.
 */
#include "probe_slot.h"

#include <cstddef>
#include <cstdlib>
#include <sys/stat.h>
#include <utility>

#include "rs232.h"
#include "setup.h"

namespace probing_test {

Slot::Slot(const qtest::TempHome& home, CartFactory makeCart, uint8_t pcbCode) {
  const std::string portDir = home.file("ports");
  mkdir(portDir.c_str(), 0700);
  emu::ServerOptions options;
  options.portDir = portDir;
  options.coms = {kSlotCom};
  options.device.pcbCode = pcbCode;
  options.makeCartridge = [makeCart = std::move(makeCart)](int /*com*/, std::string& error) {
    return makeCart(error);
  };
  server_ = std::make_unique<emu::Server>(options);
  if (!server_->start(error_)) {
    return;
  }
  setenv("QUORVEL_PORT_DIR", portDir.c_str(), 1);
  // The library counts ports from 0, so COM3 is port number 2.
  cport_nr = kSlotCom - 1;
  quorvelPcbVersion = pcbCode;
  if (RS232_OpenComport(cport_nr, 1000000, "8N1") != 0) {
    error_ = "cannot open " + portDir + "/COM" + std::to_string(kSlotCom);
    return;
  }
  ok_ = true;
}

Slot::~Slot() {
  if (ok_) {
    RS232_CloseComport(cport_nr);
  }
  server_->stop();
  unsetenv("QUORVEL_PORT_DIR");
}

std::vector<std::string> Slot::trace() {
  // 'C' is answered only after everything sent before it has been handled.
  read_cartridge_mode();
  const std::vector<emu::TraceEntry> raw = server_->trace(kSlotCom);
  for (size_t i = rawSeen_; i < raw.size(); i++) {
    const emu::TraceEntry& entry = raw[i];
    // Only a "C" in last place is this call's own round trip; one that the test caused sits
    // earlier and stays listed.
    const bool syncRoundTrip = i + 1 == raw.size() && entry.token == "C";
    if (syncRoundTrip || entry.token == "open" || entry.token == "close") {
      continue;
    }
    std::string line = entry.token;
    for (const std::string& arg : entry.args) {
      line += " " + arg;
    }
    seen_.push_back(line);
  }
  rawSeen_ = raw.size();
  return seen_;
}

void Slot::mark() {
  trace();
  marked_ = seen_.size();
}

std::vector<std::string> Slot::traceSinceMark() {
  // marked_ moves only in mark(), so a second call returns the same lines again plus the newer
  // ones.
  trace();
  return {seen_.begin() + static_cast<std::ptrdiff_t>(marked_), seen_.end()};
}

void Slot::withCart(const std::function<void(emu::Cartridge&)>& f) {
  server_->withDevice(kSlotCom, [&f](emu::Device& device) { f(device.cartridge()); });
}

}  // namespace probing_test
