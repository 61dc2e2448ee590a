// What the programs share: banner, device search, identification and the gates, then the
// cartridge power-up and the flash chip preparation.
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

// '5' on the revisions that want it, the cartridge power-up, then whatever the port received
// meanwhile is dropped.
void power_up_cartridge();

// The Ostrel cart's flash chip (flash type 4): 'G', pin and program set-up, the flash ID check.
void prepare_flash_chip();

// The stop of every program that acts on data read from the device once a block came short
// (com_short_block_count) or the device went away: prints why and pauses. Returns 1, the exit
// code main returns.
int stop_device_stopped_answering();
