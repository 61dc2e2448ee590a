// The hex-value framing ('E'), the number framing (letter, digits, NUL) and the two-step
// framing ('F', 'n', 'B': a number, then a second one).
#include <string>

#include "commands.h"
#include "device.h"

namespace emu {

void Device::startHexValues(const CommandRule& command, uint64_t t) {
    eValues_.clear();
    programSequence_.clear();
    understood(std::string(1, command.letter), t);
}

void Device::hexValueByte(uint8_t byte, uint64_t t) {
    if (isHexDigit(byte)) {
        pending_.push_back(byte);
        digits_.push_back(static_cast<char>(byte));
        if (digits_.size() > kMaxEDigits) abandon(t);
        return;
    }
    if (byte == 0 && !digits_.empty()) {
        const auto value = static_cast<uint16_t>(parseDigits(digits_, 16));
        digits_.clear();
        eValues_.push_back(value);
        if (eValues_.size() % 2 == 0) {
            programSequence_.emplace_back(eValues_[eValues_.size() - 2],
                                          static_cast<uint8_t>(value));
        }
        if (eValues_.size() == kEValues) state_ = State::Idle;
        understood("Ex", t, {traceHex(value)});
        ack(t);
        return;
    }
    // A byte that cannot start a hex value ends the set-up early.
    if (!digits_.empty()) {
        abandon(t);
    } else {
        state_ = State::Idle;
    }
    startCommand(byte, t);
}

void Device::startNumber(const CommandRule& /*command*/, uint64_t /*t*/) {
    secondStep_ = false;
}

void Device::numberByte(uint8_t byte, uint64_t t) {
    pending_.push_back(byte);
    if (decimalNumber() ? isDecDigit(byte) : isHexDigit(byte)) {
        digits_.push_back(static_cast<char>(byte));
        if (digits_.size() > kMaxDigits) abandon(t);
        return;
    }
    if (byte == 0 && !digits_.empty()) {
        finishNumber(t);
        return;
    }
    pending_.pop_back();
    abandon(t);
    startCommand(byte, t);
}

// The second step of 'n' and 'B' starts with the letter again.
void Device::repeatByte(uint8_t byte, uint64_t t) {
    if (byte == static_cast<uint8_t>(command_->letter)) {
        pending_.push_back(byte);
        secondStep_ = true;
        state_ = State::Number;
        return;
    }
    abandon(t);
    startCommand(byte, t);
}

// The second step of 'F': the data byte in hex, without the letter.
void Device::gbDataByte(uint8_t byte, uint64_t t) {
    pending_.push_back(byte);
    if (isHexDigit(byte)) {
        digits_.push_back(static_cast<char>(byte));
        if (digits_.size() > kMaxDigits) abandon(t);
        return;
    }
    if (byte == 0 && !digits_.empty()) {
        const auto busAddress = static_cast<uint16_t>(firstValue_);
        const auto data = static_cast<uint8_t>(parseDigits(digits_, 16));
        digits_.clear();
        state_ = State::Idle;
        if (powered_) cart_->gbWrite(busAddress, data, t);
        understood("F", t, {traceHex(busAddress), traceHex(data)});
        ack(t);
        return;
    }
    pending_.pop_back();
    abandon(t);
    startCommand(byte, t);
}

bool Device::decimalNumber() const {
    return secondStep_ && command_->action == Action::GbBank;
}

void Device::finishNumber(uint64_t t) {
    const uint32_t value = parseDigits(digits_, decimalNumber() ? 10 : 16);
    digits_.clear();
    state_ = State::Idle;
    switch (command_->action) {
    case Action::Address:
        address_ = value;
        break;
    case Action::EepromSetup:
        if (powered_) cart_->eepromSetup(value, t);
        break;
    case Action::SaveBank:
        if (powered_) cart_->saveBank(value, t);
        break;
    case Action::SectorErase:
        if (powered_) cart_->sectorErase(value, t);
        break;
    case Action::LedGuard:
        // understood() below must not clear the LED context this opens.
        ledNext_ = value == kLedBoardGuard;
        break;
    case Action::LedMask:
        ledMask_ = value;
        break;
    case Action::GbWrite:
    case Action::GbaWrite:
    case Action::GbBank:
        twoStepNumber(value, t);
        return;
    default:
        break;
    }
    understood(std::string(1, command_->letter), t, {traceHex(value)});
}

// A two-step command's number: the first step waits for the second, the second does the
// write ('F' reads its second step in gbDataByte).
void Device::twoStepNumber(uint32_t value, uint64_t t) {
    if (!secondStep_) {
        firstValue_ = value;
        state_ = command_->action == Action::GbWrite ? State::FData : State::Repeat;
        return;
    }
    if (command_->action == Action::GbaWrite) {
        const auto data = static_cast<uint16_t>(value);
        if (powered_) cart_->gbaWrite(firstValue_, data, t);
        understood("n", t, {traceHex(firstValue_), traceHex(data)});
        ack(t);
        return;
    }
    const auto busAddress = static_cast<uint16_t>(firstValue_);
    const auto bank = static_cast<uint8_t>(value);
    if (powered_) cart_->gbBank(busAddress, bank, t);
    understood("B", t, {traceHex(busAddress), std::to_string(value)});
}

}  // namespace emu
