// The text framing ('O', 'H', 'L' outside the LED board: an upper-case letter, text, NUL), the
// mode-text framing ('M0', 'M1') and the LED board's blink position.
#include <string>

#include "commands.h"
#include "device.h"

namespace emu {

void Device::textStartByte(uint8_t byte, uint64_t t) {
    if (byte >= 'A' && byte <= 'Z') {
        pending_.push_back(byte);
        state_ = State::Text;
        return;
    }
    abandon(t);
    startCommand(byte, t);
}

void Device::textByte(uint8_t byte, uint64_t t) {
    if (byte == 0) {
        finishText(t);
        return;
    }
    if (byte > 0x20 && byte < 0x7F && pending_.size() < kTextMax) {
        pending_.push_back(byte);
        return;
    }
    abandon(t);
    startCommand(byte, t);
}

void Device::modeTextByte(uint8_t byte, uint64_t t) {
    if (byte == '0' || byte == '1') {
        pending_.push_back(byte);
        finishText(t);
        return;
    }
    abandon(t);
    startCommand(byte, t);
}

// The text is the command's bytes without the NUL.
void Device::finishText(uint64_t t) {
    const std::string text(pending_.begin(), pending_.end());
    state_ = State::Idle;
    if (powered_) cart_->textCommand(text, t);
    understood("text", t, {text});
}

void Device::blinkByte(uint8_t byte, uint64_t t) {
    state_ = State::Idle;
    if (byte >= 1 && byte <= kBlinkMax) {
        blinkPosition_ = byte;
        understood("LB", t, {std::to_string(byte)});
        return;
    }
    understood("LB", t);
    startCommand(byte, t);
}

}  // namespace emu
