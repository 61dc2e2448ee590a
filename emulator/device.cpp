#include "device.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"

namespace emu {

// A board without a power switch is powered from the start, one with a switch only if powerAnswer
// is not 0. hasPowerSwitch runs during construction, so whatever members it reads must be declared
// before powered_.
Device::Device(const DeviceOptions& options, std::unique_ptr<Cartridge> cartridge)
    : options_(options),
      cart_(std::move(cartridge)),
      baud_(options.baudSearch == BaudSearch::High ? kBaudHigh : kBaudLow),
      powered_(!hasPowerSwitch() || options.powerAnswer != 0) {}

// Before the switch the search setting decides, and the last line accepts both rates. Once
// switched_ is set, only the high rate counts, unless anyBaud is on.
bool Device::listensAt(uint32_t lineBaud) const {
    if (options_.anyBaud) return true;
    if (switched_ || options_.baudSearch == BaudSearch::High) return lineBaud == kBaudHigh;
    if (options_.baudSearch == BaudSearch::Low) return lineBaud == kBaudLow;
    return lineBaud == kBaudLow || lineBaud == kBaudHigh;
}

std::vector<Reply> Device::receive(const uint8_t* data, size_t size, uint32_t lineBaud,
                                   uint64_t nowUs) {
    out_.clear();
    if (unplugged_ || size == 0) return {};
    lineBaud_ = lineBaud;
    uint64_t t = std::max(nowUs, busyUntil_);
    if (faults_.unplugArmed()) {
        unplug(t);
        return {};
    }
    if (!listensAt(lineBaud)) {
        // Garbled on the wire: whatever command was half parsed is lost too.
        if (state_ != State::Idle) abandon(t);
        record(TraceEntry{t, "badrate", {std::to_string(lineBaud), traceHexBytes(data, size)}});
        return {};
    }
    for (size_t i = 0; i < size; ++i) {
        if (faults_.unplugArmed()) {
            unplug(t);
            break;
        }
        muteIfArmed(t);
        if (unplugged_ || muted_) break;
        t = std::max(t, busyUntil_);
        if (dropsEarly(data[i], t)) continue;
        step(data[i], t);
    }
    muteIfArmed(t);
    return std::move(out_);
}

void Device::step(uint8_t byte, uint64_t t) {
    // The handler of each state, in the order of State.
    // std::array, not a plain array: GCC's bounds sanitizer misreads the index of a plain array
    // of member function pointers.
    static constexpr std::array kHandlers{
        &Device::startCommand,   // Idle
        &Device::pinByte,        // Pin
        &Device::hexValueByte,   // EValues
        &Device::numberByte,     // Number
        &Device::gbDataByte,     // FData
        &Device::repeatByte,     // Repeat
        &Device::blockByte,      // Block
        &Device::blinkByte,      // LedBlink
        &Device::textStartByte,  // TextStart
        &Device::textByte,       // Text
        &Device::modeTextByte,   // MText
        &Device::streamByte,     // Stream
    };
    // The state's number is the index, so a new state needs its handler at the same position. This
    // checks the count, not the order.
    static_assert(kHandlers.size() == static_cast<size_t>(State::Stream) + 1);
    (this->*kHandlers[static_cast<size_t>(state_)])(byte, t);
}

void Device::startCommand(uint8_t byte, uint64_t t) {
    // The state each framing's bytes are read in, and what its first byte does besides.
    struct FramingStart {
        State state;
        StartHandler start;  // nullptr: nothing
    };
    static constexpr std::array<FramingStart, static_cast<size_t>(Framing::Blink) + 1> kStarts = {{
        {State::Idle, &Device::startLetter},        // Letter
        {State::Pin, nullptr},                      // Pin
        {State::EValues, &Device::startHexValues},  // HexValues
        {State::Number, &Device::startNumber},      // Number
        {State::Number, &Device::startNumber},      // TwoStep
        {State::Block, nullptr},                    // Block
        {State::Stream, &Device::startStream},      // Stream
        {State::TextStart, nullptr},                // Text
        {State::MText, nullptr},                    // ModeText
        {State::LedBlink, nullptr},                 // Blink
    }};
    // A forgotten row would leave the last one zeroed, with state Idle, and fail here.
    static_assert(kStarts.back().state == State::LedBlink, "a start for every framing");

    // Keeps the raw bytes, so that abandon can show them as noise if the command breaks off.
    pending_.assign(1, byte);
    digits_.clear();
    state_ = State::Idle;
    const CommandRule* command = nullptr;
    // Cleared before the lookup, so the LED board gets one chance, whether or not the byte is its
    // command.
    if (ledNext_) {
        ledNext_ = false;
        command = findCommand(Context::LedBoard, byte);
    }
    // Not an LED-board command: an ordinary one.
    if (command == nullptr) command = findCommand(Context::Device, byte);
    if (command == nullptr) {
        abandon(t);
        return;
    }
    command_ = command;
    const FramingStart& framing = kStarts[static_cast<size_t>(command->framing)];
    // Set before the start handler runs, so the handler can still change it.
    state_ = framing.state;
    if (framing.start != nullptr) (this->*framing.start)(*command, t);
}

// A byte that comes while a stream's block is still on the line waits in the receive queue
// until the device is idle; one that finds the queue full is lost.
bool Device::dropsEarly(uint8_t byte, uint64_t t) {
    if (options_.rxQueue == kRxQueueAll || state_ != State::Stream) return false;
    if (faults_.readBlocks() < options_.rxQueueFromBlock) return false;
    const uint64_t arrivalNs = t * 1000;
    while (!held_.empty() && held_.front() <= arrivalNs) held_.pop_front();
    if (arrivalNs >= txFreeNs_) return false;  // idle: read at once
    if (held_.size() < options_.rxQueue) {
        held_.push_back(txFreeNs_);
        return false;
    }
    note("dropped", t, {traceHex(byte)});
    return true;
}

void Device::muteIfArmed(uint64_t t) {
    if (!faults_.takeMute()) return;
    muted_ = true;
    note("mute", t);
}

void Device::note(const std::string& token, uint64_t nowUs, std::vector<std::string> args) {
    record(TraceEntry{nowUs, token, std::move(args)});
}

void Device::record(TraceEntry entry) {
    // The sink comes first because the next line moves the entry away.
    if (sink_) sink_(entry);
    if (options_.keepTrace) trace_.push_back(std::move(entry));
}

void Device::unplug(uint64_t t) {
    unplugged_ = true;
    note("unplug", t);
}

void Device::understood(const std::string& token, uint64_t t, std::vector<std::string> args) {
    pending_.clear();
    const bool signal = faults_.signalAt(token, args);
    note(token, t, std::move(args));
    faults_.commandUnderstood();
    if (signal) {
        signalDue_ = true;
        note("signal", t);
    }
}

// With pending_ empty, as after understood, this only resets the parser and traces nothing.
void Device::abandon(uint64_t t) {
    if (!pending_.empty()) note("noise", t, {traceHexBytes(pending_.data(), pending_.size())});
    pending_.clear();
    digits_.clear();
    state_ = State::Idle;
}

void Device::send(uint64_t t, std::vector<uint8_t> bytes) {
    if (muted_ || unplugged_) return;
    faults_.onTheLine(bytes);
    constexpr uint64_t kBitsPerByte = 10;  // start bit, 8 data bits, stop bit
    const uint64_t startNs = std::max(t * 1000, txFreeNs_);
    txFreeNs_ = lineBaud_ == 0 ? startNs
                               : startNs + bytes.size() * kBitsPerByte * 1000000000ULL / lineBaud_;
    // Each its own reply, even at the same time: a block asked for with the next one still goes
    // on the line, and reaches the program, before that one.
    out_.push_back(Reply{t, std::move(bytes)});
}

// Bytes added by the fault go in front of the acknowledgement and share its Reply.
void Device::ack(uint64_t t) {
    std::vector<uint8_t> bytes;
    faults_.beforeAcknowledgement(bytes);
    bytes.push_back(kAck);
    send(t, std::move(bytes));
}

}  // namespace emu
