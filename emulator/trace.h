// The device's trace: one entry per command understood, and its text form.
//
// As a text line (--trace FILE, formatTraceLine), written and flushed as each command is
// understood:
//
//     <time_us> COM<n> <token>[ <arg>...]
//
// <time_us> is the device clock: microseconds since the server started (with --realistic, the
// moment the line finished carrying the command's last byte).
//
// Tokens and arguments (hex is lower case without leading zeros, as the programs send it):
//   0 1 C h V > 5 ! ] / . = ? G R r m e i  letter commands, no argument
//   P <pin>            'P' and the pin letter (a printable byte as itself, else 0x<hex>)
//   E                  'E' (flash program set-up) started
//   Ex <hex>           one hex value after 'E', acknowledged
//   A|S|k|s|# <hex>    number commands
//   T <addr> <data>    64-byte block programmed at the device address <addr>; <data> is the
//                      block as 128 hex digits
//   o <addr> <byte>    save write
//   F <addr> <data>    Game Boy bus write ('F' two-step)
//   n <word> <data>    Game Boy Advance bus write ('n' two-step), word address
//   B <addr> <bank>    bank register write; the bank in decimal as sent
//   L <mask>           LED board: mask           (each of these only right after '#' with the
//   LB [<pos>]         LED board: blink position  guard number; LB without argument when the
//   LI  LO  LE         LED board: idle on, idle off, chip-erase animation  position was absent)
//   text <TEXT>        text command, e.g. "text M0", "text OC0xFF"
//   noise <hex>        bytes the device did not understand (an abandoned command, all its bytes)
//   badrate <baud> <hex>  bytes that arrived at a line rate the device is not listening at
//   open, close        the program opened or closed the port (server only)
//   delivered <count>  a USB packet of <count> bytes handed to the program, at the time it was
//                      (server only, with --usb-latency-ms)
//   unplug, mute, corrupt  fault options taking effect
//   flaky <addr>       --flaky-block: the block read at the device address <addr> is wrong
//   signal             --signal-at: the command before it was answered only once the program
//                      had taken the signal (server only)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace emu {

struct TraceEntry {
    uint64_t timeUs = 0;
    std::string token;
    std::vector<std::string> args;
};

// "<time_us> COM<n> <token>[ <arg>...]" (no line end); port 0 leaves out the COM field.
std::string formatTraceLine(const TraceEntry& entry, int port);
// Parses such a line (with or without the COM field); false if it is not one.
bool parseTraceLine(const std::string& line, TraceEntry& entry, int& port);

// Argument formats: a number in lower-case hex without leading zeros, bytes as two hex digits
// each.
std::string traceHex(uint32_t value);
std::string traceHexBytes(const uint8_t* data, size_t size);

}  // namespace emu
