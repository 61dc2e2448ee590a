// The Quorvel RW device as its firmware behaves on the wire: a pure command interpreter.
//
// Bytes in, replies out, no I/O. The caller passes the device clock (microseconds) and the baud
// rate the line runs at; the device keeps every bit of state between calls, also across the
// program closing and reopening its port. Every command the device understood becomes one
// TraceEntry (trace.h): the time it completed, a command token and its arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cartridge.h"
#include "device_options.h"
#include "faults.h"
#include "trace.h"

namespace emu {

// Bytes to send, not before the given device time.
struct Reply {
    uint64_t notBeforeUs = 0;
    std::vector<uint8_t> bytes;
};

struct CommandRule;  // a row of the command table (commands.h)

class Device {
public:
    Device(const DeviceOptions& options, std::unique_ptr<Cartridge> cartridge);

    // Feeds bytes that arrived at lineBaud and were complete at nowUs. Returns what the device
    // sends in answer, in order.
    std::vector<Reply> receive(const uint8_t* data, size_t size, uint32_t lineBaud, uint64_t nowUs);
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
    // True once after the command --signal-at names: the signal is due before its answer.
    bool takeSignalDue() { return std::exchange(signalDue_, false); }
    Cartridge& cartridge() { return *cart_; }
    bool persist(std::string& error) { return cart_->persist(error); }
    [[nodiscard]] bool unsaved() const { return cart_->unsaved(); }

private:
    enum class State {
        Idle,
        Pin,        // after 'P': the pin letter
        EValues,    // after 'E': hex values
        Number,     // letter + digits + NUL (A S k s # L, both steps of n B, first of F)
        FData,      // second step of 'F': hex + NUL
        Repeat,     // second step of 'n' or 'B': expects the letter again
        Block,      // raw data of 'T' or 'o'
        LedBlink,   // after LED 'B': the position byte
        TextStart,  // 'O', 'H' or 'L' outside LED context: needs an upper-case letter next
        Text,       // text up to NUL
        MText,      // after 'M': '0' or '1'
        Stream,     // a read stream is open
    };

    // One handler per framing. step() hands each byte to the handler of the state it is in
    // (the table in device.cpp); a command's first byte goes to startCommand, which enters the
    // state of the command's framing.
    using ByteHandler = void (Device::*)(uint8_t byte, uint64_t t);
    using StartHandler = void (Device::*)(const CommandRule& command, uint64_t t);
    void step(uint8_t byte, uint64_t t);
    void startCommand(uint8_t byte, uint64_t t);

    // Letter and pin (framing_letter.cpp).
    void startLetter(const CommandRule& command, uint64_t t);
    bool letterAnswer(const CommandRule& command, const std::string& token, uint64_t t);
    void letterEffect(const CommandRule& command, const std::string& token, uint64_t t);
    void pinByte(uint8_t byte, uint64_t t);
    // Hex values, numbers and two-step commands (framing_number.cpp).
    void startHexValues(const CommandRule& command, uint64_t t);
    void hexValueByte(uint8_t byte, uint64_t t);
    void startNumber(const CommandRule& command, uint64_t t);
    void numberByte(uint8_t byte, uint64_t t);
    void repeatByte(uint8_t byte, uint64_t t);
    void gbDataByte(uint8_t byte, uint64_t t);
    [[nodiscard]] bool decimalNumber() const;  // the digits are a bank number
    void finishNumber(uint64_t t);
    void twoStepNumber(uint32_t value, uint64_t t);
    // Data blocks and read streams (framing_data.cpp).
    void blockByte(uint8_t byte, uint64_t t);
    void programBlock(uint64_t t);
    void startStream(const CommandRule& command, uint64_t t);
    void streamByte(uint8_t byte, uint64_t t);
    void sendBlock(uint64_t t);
    // Text commands and the LED board's blink (framing_text.cpp).
    void textStartByte(uint8_t byte, uint64_t t);
    void textByte(uint8_t byte, uint64_t t);
    void modeTextByte(uint8_t byte, uint64_t t);
    void finishText(uint64_t t);
    void blinkByte(uint8_t byte, uint64_t t);

    bool dropsEarly(uint8_t byte, uint64_t t);  // a byte the receive queue has no room for
    void muteIfArmed(uint64_t t);
    void abandon(uint64_t t);  // current partial command is noise; back to Idle
    void understood(const std::string& token, uint64_t t, std::vector<std::string> args = {});
    void record(TraceEntry entry);
    void send(uint64_t t, std::vector<uint8_t> bytes);
    void ack(uint64_t t);
    void unplug(uint64_t t);
    [[nodiscard]] bool hasPowerSwitch() const { return pcbCode() >= 5 && pcbCode() <= 89; }
    [[nodiscard]] uint8_t pcbCode() const { return options_.pcbCode; }

    DeviceOptions options_;
    FaultTriggers faults_{options_};
    std::unique_ptr<Cartridge> cart_;
    std::function<void(const TraceEntry&)> sink_;
    std::vector<TraceEntry> trace_;
    std::vector<Reply> out_;

    uint32_t baud_;
    bool switched_ = false;  // '>' seen
    uint64_t busyUntil_ = 0;
    uint32_t lineBaud_ = 0;      // the rate of the bytes being received
    uint64_t txFreeNs_ = 0;      // when what the device sent so far has left it, at lineBaud_
    std::deque<uint64_t> held_;  // the early bytes in the receive queue: when each is taken

    State state_ = State::Idle;
    std::vector<uint8_t> pending_;          // raw bytes of the command being parsed
    const CommandRule* command_ = nullptr;  // the command being parsed, or the open stream's
    bool secondStep_ = false;               // the Number state reads the second step of 'n' or 'B'
    std::string digits_;
    uint32_t firstValue_ = 0;  // first step of a two-step command
    bool ledNext_ = false;     // the previous command was '#' with the guard number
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

    uint32_t blocks_ = 0;
    bool unplugged_ = false;
    bool muted_ = false;
    bool signalDue_ = false;
};

}  // namespace emu
