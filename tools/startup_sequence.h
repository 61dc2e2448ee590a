// The start-up both programs share: banner, device search, identification and the gates.
#pragma once

#include <cstddef>
#include <cstdint>

// What a PCB revision code means to the tools.
struct PcbRevision {
  uint8_t first;        // codes first..last share the entry
  uint8_t last;
  const char* label;
  bool fastBaud;        // the link moves to 1,700,000 baud
  bool powerCommand;    // '5' goes out before the cartridge power-up
};

// The table entry for a code, or nullptr for a code outside the table.
const PcbRevision* pcb_revision(uint8_t code);
// Writes the printed label of a code into out (also for codes outside the table).
void pcb_label(uint8_t code, char* out, size_t outSize);
bool pcb_sends_power_command(uint8_t code);

void print_banner();

// Settings file, device search, identification, baud switch and the PCB and firmware gates.
// Returns true with the port open when the program may go on; on false the message and the
// pause are done and the program ends with exit code 1.
bool run_startup_sequence();
