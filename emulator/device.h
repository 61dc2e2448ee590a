// The Quorvel RW device as its firmware behaves on the wire: a pure command interpreter.
//
// Bytes in, replies out, no I/O. The caller passes the device clock (microseconds) and the baud
// rate the line runs at; the device keeps every bit of state between calls, also across the
// program closing and reopening its port.
//
// Trace. Every command the device understood becomes one TraceEntry: the time it completed,
// a command token and its arguments. As a text line (--trace FILE, formatTraceLine), written
// and flushed as each command is understood:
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
//   unplug, mute, corrupt  fault options taking effect
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cartridge.h"

namespace emu {

constexpr uint32_t kBaudLow = 1000000;
constexpr uint32_t kBaudHigh = 1700000;

// Which line rates the device listens at before '>'.
enum class BaudSearch {
    Low,   // 1,000,000 only (then 1,700,000 after '>')
    High,  // 1,700,000 only, from the start
    Both,  // either, until '>'
};

struct DeviceOptions {
    uint8_t pcbCode = 5;
    uint8_t firmware = 31;
    int mode = -1;              // answer to 'C'; -1: the cartridge's own
    uint8_t powerAnswer = 0;    // answer to ']'
    BaudSearch baudSearch = BaudSearch::Both;
    bool anyBaud = false;       // understand bytes at whatever rate the line runs
    uint64_t programUsPerByte = 0;  // device time to program one byte of a 'T' block

    // Faults. 0 means off for every count.
    uint32_t unplugAfterCommands = 0;  // line drops once this many commands are answered, as
                                       // the next byte arrives (so the answer got through)
    uint32_t unplugAtBlock = 0;        // line drops when this 'T' block has arrived (1-based),
                                       // before it is programmed or acknowledged
    bool unplugDuringErase = false;    // line drops at the first read while the chip erases
    uint32_t strayBytes = 0;           // bytes other than '1' sent before every acknowledgement
    uint32_t muteAfterCommands = 0;    // after this many commands nothing is answered any more
    bool garbleReplies = false;        // replies go out at a wrong rate: the program gets garbage
    uint32_t corruptBlock = 0;         // 'T' block (1-based) that stray bytes land in: "AT\r\n"
                                       // is taken as its first 4 bytes, its last 4 are lost
};

struct TraceEntry {
    uint64_t timeUs = 0;
    std::string token;
    std::vector<std::string> args;
};

// "<time_us> COM<n> <token>[ <arg>...]" (no line end); port 0 leaves out the COM field.
std::string formatTraceLine(const TraceEntry& entry, int port);
// Parses such a line (with or without the COM field); false if it is not one.
bool parseTraceLine(const std::string& line, TraceEntry& entry, int& port);

// Bytes to send, not before the given device time.
struct Reply {
    uint64_t notBeforeUs = 0;
    std::vector<uint8_t> bytes;
};

class Device {
public:
    Device(const DeviceOptions& options, std::unique_ptr<Cartridge> cartridge);

    // Feeds bytes that arrived at lineBaud and were complete at nowUs. Returns what the device
    // sends in answer, in order.
    std::vector<Reply> receive(const uint8_t* data, size_t size, uint32_t lineBaud,
                               uint64_t nowUs);
    std::vector<Reply> receive(const std::vector<uint8_t>& data, uint32_t lineBaud,
                               uint64_t nowUs) {
        return receive(data.data(), data.size(), lineBaud, nowUs);
    }

    // The server's own events ("open", "close") go into the same trace.
    void note(const std::string& token, uint64_t nowUs, std::vector<std::string> args = {});

    // Called with every new trace entry as it is made (besides keeping it in trace()).
    void setTraceSink(std::function<void(const TraceEntry&)> sink) { sink_ = std::move(sink); }

    [[nodiscard]] const std::vector<TraceEntry>& trace() const { return trace_; }
    [[nodiscard]] uint32_t baud() const { return baud_; }
    [[nodiscard]] bool listensAt(uint32_t lineBaud) const;
    [[nodiscard]] bool powered() const { return powered_; }
    [[nodiscard]] uint32_t address() const { return address_; }
    [[nodiscard]] bool doneLed() const { return doneLed_; }
    [[nodiscard]] bool errorLed() const { return errorLed_; }
    [[nodiscard]] bool boardAwake() const { return boardAwake_; }
    [[nodiscard]] uint32_t ledMask() const { return ledMask_; }
    [[nodiscard]] uint8_t blinkPosition() const { return blinkPosition_; }
    [[nodiscard]] bool ledIdle() const { return ledIdle_; }
    [[nodiscard]] uint32_t eraseAnimations() const { return eraseAnimations_; }
    // The writes the device applies ahead of each data byte of a 'T' block (set by 'E').
    [[nodiscard]] const std::vector<std::pair<uint16_t, uint8_t>>& programSequence() const {
        return programSequence_;
    }
    [[nodiscard]] uint32_t blocksReceived() const { return blocks_; }
    // Set once an unplug fault fired: the server must drop the line; nothing more is processed.
    [[nodiscard]] bool unplugged() const { return unplugged_; }
    [[nodiscard]] bool muted() const { return muted_; }
    Cartridge& cartridge() { return *cart_; }
    bool persist(std::string& error) { return cart_->persist(error); }

private:
    enum class State {
        Idle,
        Pin,          // after 'P': the pin letter
        EValues,      // after 'E': hex values
        Number,       // letter + digits + NUL (A S k s # L, first steps of F n B)
        FData,        // second step of 'F': hex + NUL
        NSecond,      // second step of 'n': expects 'n'
        BSecond,      // second step of 'B': expects 'B'
        Block,        // raw data of 'T' or 'o'
        LedBlink,     // after LED 'B': the position byte
        TextStart,    // 'O', 'H' or 'L' outside LED context: needs an upper-case letter next
        Text,         // text up to NUL
        MText,        // after 'M': '0' or '1'
        Stream,       // a read stream is open
    };

    // What the digits of a Number state belong to.
    enum class NumberKind { Plain, LedMask, FAddress, NAddress, NData, BAddress, BBank };

    void step(uint8_t byte, uint64_t t);
    void startCommand(uint8_t byte, uint64_t t);
    void finishNumber(uint64_t t);
    void abandon(uint64_t t);  // current partial command is noise; back to Idle
    void understood(const std::string& token, uint64_t t, std::vector<std::string> args = {});
    void send(uint64_t t, std::vector<uint8_t> bytes);
    void ack(uint64_t t);
    void sendBlock(uint64_t t);
    void programBlock(uint64_t t);
    [[nodiscard]] bool hasPowerSwitch() const { return pcbCode() >= 5 && pcbCode() <= 89; }
    [[nodiscard]] uint8_t pcbCode() const { return options_.pcbCode; }

    DeviceOptions options_;
    std::unique_ptr<Cartridge> cart_;
    std::function<void(const TraceEntry&)> sink_;
    std::vector<TraceEntry> trace_;
    std::vector<Reply> out_;

    uint32_t baud_;
    bool switched_ = false;  // '>' seen
    uint64_t busyUntil_ = 0;

    State state_ = State::Idle;
    std::vector<uint8_t> pending_;  // raw bytes of the command being parsed
    char command_ = 0;              // the command being parsed in Number / Block / Stream
    NumberKind numberKind_ = NumberKind::Plain;
    std::string digits_;
    uint32_t firstValue_ = 0;       // first step of a two-step command
    bool ledNext_ = false;          // the previous command was '#' with the guard number
    size_t blockWanted_ = 0;
    std::vector<uint16_t> eValues_;

    uint32_t address_ = 0;
    bool powered_;
    bool doneLed_ = false;
    bool errorLed_ = false;
    bool boardAwake_ = false;
    uint32_t ledMask_ = 0;
    uint8_t blinkPosition_ = 0;
    bool ledIdle_ = false;
    uint32_t eraseAnimations_ = 0;
    std::vector<std::pair<uint16_t, uint8_t>> programSequence_;

    uint32_t commands_ = 0;
    uint32_t blocks_ = 0;
    bool unplugPending_ = false;  // a fault fires once the current command has been answered
    bool mutePending_ = false;
    bool unplugged_ = false;
    bool muted_ = false;
};

}  // namespace emu
