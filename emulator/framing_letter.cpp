// The letter framing (the letter alone) and the pin framing (the letter and one pin letter).
#include <array>
#include <string>

#include "commands.h"
#include "device.h"

namespace emu {

// Tries the answering letters first and falls through to the silent ones, so a letter is handled,
// and traced, by just one of the two.
void Device::startLetter(const CommandRule& command, uint64_t t) {
    const std::string token(1, command.letter);
    if (letterAnswer(command, token, t)) return;
    letterEffect(command, token, t);
}

// The letters answered with bytes; false for the others.
bool Device::letterAnswer(const CommandRule& command, const std::string& token, uint64_t t) {
    switch (command.action) {
    case Action::Mode:
        understood(token, t);
        // Any value from 0 up overrides the cartridge; a negative one, such as the default -1,
        // lets the cartridge answer.
        send(t, {static_cast<uint8_t>(options_.mode >= 0 ? options_.mode : cart_->mode())});
        return true;
    case Action::Pcb:
        understood(token, t);
        send(t, {options_.pcbCode});
        return true;
    case Action::Firmware:
        understood(token, t);
        send(t, {options_.firmware});
        return true;
    case Action::PowerAnswer:
        understood(token, t);
        send(t, {options_.powerAnswer});
        return true;
    case Action::SaveId: {
        understood(token, t);
        const std::array<uint8_t, 2> id =
            powered_ ? cart_->flashSaveId(t) : std::array<uint8_t, 2>{0, 0};
        send(t, {id[0], id[1]});
        return true;
    }
    default:
        return false;
    }
}

// The letters that change the device or the cart and answer nothing.
void Device::letterEffect(const CommandRule& command, const std::string& token, uint64_t t) {
    // Cases that break share the trace call at the end, which uses the plain letter as token.
    switch (command.action) {
    case Action::BaudUp:
        switched_ = true;
        baud_ = kBaudHigh;
        break;
    case Action::Wake:
        boardAwake_ = true;
        break;
    case Action::PowerOn:
        // The cart hears only of real changes. A repeated power-on must not reach it, since
        // power(true) resets the bank registers of a cart such as GbRomCart. Board codes outside 5
        // to 89 leave the power as it is, but the letter is still traced.
        if (hasPowerSwitch() && !powered_) {
            powered_ = true;
            cart_->power(true, t);
        }
        break;
    case Action::PowerOff:
        if (hasPowerSwitch() && powered_) {
            powered_ = false;
            cart_->power(false, t);
        }
        break;
    case Action::DoneLed:
        doneLed_ = true;
        break;
    case Action::ErrorLed:
        errorLed_ = true;
        break;
    case Action::GameBoy:
        if (powered_) cart_->textCommand(token, t);
        break;
    case Action::LedIdleOn:
        ledIdle_ = true;
        // The LED letters have tokens of their own and return at once; a break would trace the
        // command a second time under its bare letter.
        understood("LI", t);
        return;
    case Action::LedIdleOff:
        ledIdle_ = false;
        understood("LO", t);
        return;
    case Action::LedErase:
        ++eraseAnimations_;
        understood("LE", t);
        return;
    default:
        break;
    }
    understood(token, t);
}

// Takes whatever byte follows 'P' as the pin, so that byte is never tried as a new command. The
// pin is only traced: nothing is sent and the cart is not touched.
void Device::pinByte(uint8_t byte, uint64_t t) {
    state_ = State::Idle;
    understood("P", t, {pinArg(byte)});
}

}  // namespace emu
