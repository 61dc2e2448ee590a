#include "device.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace emu {

// How a command's bytes follow its letter.
enum class Framing {
    Letter,     // the letter alone
    Pin,        // the letter, then the pin letter
    HexValues,  // 'E', then hex values, each + NUL and acknowledged
    Number,     // letter + lower-case hex digits + NUL
    TwoStep,    // letter + hex digits + NUL, then a second step (the kinds below)
    Block,      // letter + raw data bytes
    Stream,     // letter, then 64- or 8-byte blocks while '1' comes
    Text,       // 'O', 'H' or 'L' + an upper-case letter + text up to NUL
    ModeText,   // 'M' + '0' or '1'
    Blink,      // LED board 'B', then the position byte
};

// What a command does once its bytes are complete.
enum class Action {
    None,  // traced, nothing else
    Mode,
    Pcb,
    Firmware,
    PowerAnswer,  // one-byte answers
    BaudUp,
    Wake,
    PowerOn,
    PowerOff,
    DoneLed,
    ErrorLed,
    GameBoy,  // 'G', also the first text command of the save test
    SaveId,
    Address,
    EepromSetup,
    SaveBank,
    SectorErase,
    LedGuard,  // number commands
    GbWrite,
    GbaWrite,
    GbBank,  // two-step commands
    Program,
    SaveWrite,  // data blocks
    ReadGb,
    ReadGba,
    ReadSave,
    ReadEeprom,  // read streams
    LedMask,
    LedIdleOn,
    LedIdleOff,
    LedErase,
    LedBlink,  // LED board
    SaveText,
};

// Where a letter means the command: always, or only right after '#' with the guard number.
enum class Context { Device, LedBoard };

struct CommandSpec {
    Context context;
    char letter;
    Framing framing;
    Action action;
    uint32_t size = 0;  // Block: data bytes; Stream: bytes per block
    uint32_t step = 0;  // Stream: how far the device address moves per block
};

namespace {

// Every command the device understands. Bytes that start none of these are noise.
constexpr CommandSpec kCommands[] = {
    {Context::Device, '0', Framing::Letter, Action::None},
    {Context::Device, '1', Framing::Letter, Action::None},
    {Context::Device, '5', Framing::Letter, Action::None},
    {Context::Device, 'C', Framing::Letter, Action::Mode},
    {Context::Device, 'h', Framing::Letter, Action::Pcb},
    {Context::Device, 'V', Framing::Letter, Action::Firmware},
    {Context::Device, ']', Framing::Letter, Action::PowerAnswer},
    {Context::Device, '>', Framing::Letter, Action::BaudUp},
    {Context::Device, '!', Framing::Letter, Action::Wake},
    {Context::Device, '/', Framing::Letter, Action::PowerOn},
    {Context::Device, '.', Framing::Letter, Action::PowerOff},
    {Context::Device, '=', Framing::Letter, Action::DoneLed},
    {Context::Device, '?', Framing::Letter, Action::ErrorLed},
    {Context::Device, 'G', Framing::Letter, Action::GameBoy},
    {Context::Device, 'i', Framing::Letter, Action::SaveId},
    {Context::Device, 'P', Framing::Pin, Action::None},
    {Context::Device, 'E', Framing::HexValues, Action::None},
    {Context::Device, 'A', Framing::Number, Action::Address},
    {Context::Device, 'S', Framing::Number, Action::EepromSetup},
    {Context::Device, 'k', Framing::Number, Action::SaveBank},
    {Context::Device, 's', Framing::Number, Action::SectorErase},
    {Context::Device, '#', Framing::Number, Action::LedGuard},
    {Context::Device, 'F', Framing::TwoStep, Action::GbWrite},
    {Context::Device, 'n', Framing::TwoStep, Action::GbaWrite},
    {Context::Device, 'B', Framing::TwoStep, Action::GbBank},
    {Context::Device, 'T', Framing::Block, Action::Program, 64},
    {Context::Device, 'o', Framing::Block, Action::SaveWrite, 1},
    {Context::Device, 'R', Framing::Stream, Action::ReadGb, 64, 64},    // byte address
    {Context::Device, 'r', Framing::Stream, Action::ReadGba, 64, 32},   // word address
    {Context::Device, 'm', Framing::Stream, Action::ReadSave, 64, 64},  // byte address
    {Context::Device, 'e', Framing::Stream, Action::ReadEeprom, 8, 1},  // block number
    {Context::Device, 'M', Framing::ModeText, Action::SaveText},
    {Context::Device, 'O', Framing::Text, Action::SaveText},
    {Context::Device, 'H', Framing::Text, Action::SaveText},
    {Context::Device, 'L', Framing::Text, Action::SaveText},
    {Context::LedBoard, 'L', Framing::Number, Action::LedMask},
    {Context::LedBoard, 'B', Framing::Blink, Action::LedBlink},
    {Context::LedBoard, 'I', Framing::Letter, Action::LedIdleOn},
    {Context::LedBoard, 'O', Framing::Letter, Action::LedIdleOff},
    {Context::LedBoard, 'E', Framing::Letter, Action::LedErase},
};

constexpr bool commandsUnique() {
    for (size_t i = 0; i < std::size(kCommands); ++i) {
        for (size_t j = i + 1; j < std::size(kCommands); ++j) {
            if (kCommands[i].context == kCommands[j].context &&
                kCommands[i].letter == kCommands[j].letter) {
                return false;
            }
        }
    }
    return true;
}
static_assert(commandsUnique(), "a letter has one meaning in each context");

// The device's own copy of the number that opens the LED board's commands after '#'. The
// programs keep theirs; the tests catch a mismatch.
constexpr uint32_t kLedBoardGuard = 0x51564C42U;

constexpr size_t kTextMax = 16;
constexpr size_t kEValues = 6;
constexpr size_t kMaxDigits = 8;
constexpr size_t kMaxEDigits = 4;
constexpr uint8_t kBlinkMax = 28;
constexpr uint8_t kAck = '1';

// What a modem manager probing the port sends.
constexpr uint8_t kPortNoise[] = {'A', 'T', '\r', '\n'};

// Stray bytes a faulty line sends ahead of an acknowledgement: none of them is '1'.
constexpr uint8_t kStray[] = {0x00, 0xFF, '0', 'x', 0x55, 0xAA, 0x80, '?'};

const CommandSpec* findCommand(Context context, uint8_t byte) {
    const auto* found =
        std::find_if(std::begin(kCommands), std::end(kCommands), [context, byte](const auto& c) {
            return c.context == context && static_cast<uint8_t>(c.letter) == byte;
        });
    return found == std::end(kCommands) ? nullptr : found;
}

bool isHexDigit(uint8_t b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f');
}
bool isDecDigit(uint8_t b) {
    return b >= '0' && b <= '9';
}

uint32_t parseDigits(const std::string& digits, int base) {
    return static_cast<uint32_t>(std::stoul(digits, nullptr, base));
}

std::string pinArg(uint8_t byte) {
    if (byte > 0x20 && byte < 0x7F) return std::string(1, static_cast<char>(byte));
    return "0x" + traceHex(byte);
}

}  // namespace

void FaultTriggers::commandUnderstood() {
    ++commands_;
    if (options_.unplugAfterCommands != 0 && commands_ == options_.unplugAfterCommands) {
        unplugArmed_ = true;
    }
    if (options_.muteAfterCommands != 0 && commands_ == options_.muteAfterCommands) {
        muteArmed_ = true;
    }
}

bool FaultTriggers::takeMute() {
    const bool armed = muteArmed_;
    muteArmed_ = false;
    return armed;
}

bool FaultTriggers::unplugAtBlock(uint32_t block) const {
    return options_.unplugAtBlock != 0 && block == options_.unplugAtBlock;
}

bool FaultTriggers::unplugAtRead(bool erasing) const {
    return options_.unplugDuringErase && erasing;
}

void FaultTriggers::beforeAcknowledgement(std::vector<uint8_t>& bytes) const {
    for (uint32_t i = 0; i < options_.strayBytes; ++i)
        bytes.push_back(kStray[i % std::size(kStray)]);
}

bool FaultTriggers::intoBlock(uint32_t block, std::vector<uint8_t>& data) const {
    if (options_.corruptBlock == 0 || block != options_.corruptBlock) return false;
    // What another program writing into the port does: its bytes push the block's tail out.
    data.insert(data.begin(), std::begin(kPortNoise), std::end(kPortNoise));
    data.resize(data.size() - std::size(kPortNoise));
    return true;
}

void FaultTriggers::onTheLine(std::vector<uint8_t>& bytes) const {
    if (!options_.garbleReplies) return;
    // What a receiver at another rate makes of each byte: never a valid answer or '1'.
    std::transform(bytes.begin(), bytes.end(), bytes.begin(),
                   [](uint8_t b) { return static_cast<uint8_t>((b & 0x0F) | 0x80); });
}

Device::Device(const DeviceOptions& options, std::unique_ptr<Cartridge> cartridge)
    : options_(options),
      cart_(std::move(cartridge)),
      baud_(options.baudSearch == BaudSearch::High ? kBaudHigh : kBaudLow),
      powered_(!hasPowerSwitch() || options.powerAnswer != 0) {}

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
        step(data[i], t);
    }
    muteIfArmed(t);
    return std::move(out_);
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
    if (sink_) sink_(entry);
    if (options_.keepTrace) trace_.push_back(std::move(entry));
}

void Device::unplug(uint64_t t) {
    unplugged_ = true;
    note("unplug", t);
}

void Device::understood(const std::string& token, uint64_t t, std::vector<std::string> args) {
    pending_.clear();
    note(token, t, std::move(args));
    faults_.commandUnderstood();
}

void Device::abandon(uint64_t t) {
    if (!pending_.empty()) note("noise", t, {traceHexBytes(pending_.data(), pending_.size())});
    pending_.clear();
    digits_.clear();
    state_ = State::Idle;
}

void Device::send(uint64_t t, std::vector<uint8_t> bytes) {
    if (muted_ || unplugged_) return;
    faults_.onTheLine(bytes);
    if (!out_.empty() && out_.back().notBeforeUs == t) {
        out_.back().bytes.insert(out_.back().bytes.end(), bytes.begin(), bytes.end());
    } else {
        out_.push_back(Reply{t, std::move(bytes)});
    }
}

void Device::ack(uint64_t t) {
    std::vector<uint8_t> bytes;
    faults_.beforeAcknowledgement(bytes);
    bytes.push_back(kAck);
    send(t, std::move(bytes));
}

void Device::step(uint8_t byte, uint64_t t) {
    switch (state_) {
    case State::Idle:
        startCommand(byte, t);
        return;

    case State::Pin:
        state_ = State::Idle;
        understood("P", t, {pinArg(byte)});
        return;

    case State::EValues:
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
        return;

    case State::Number: {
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
        return;
    }

    case State::FData:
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
        return;

    case State::Repeat:
        if (byte == static_cast<uint8_t>(command_->letter)) {
            pending_.push_back(byte);
            secondStep_ = true;
            state_ = State::Number;
            return;
        }
        abandon(t);
        startCommand(byte, t);
        return;

    case State::Block:
        pending_.push_back(byte);
        if (pending_.size() < command_->size + 1) return;
        state_ = State::Idle;
        if (command_->action == Action::Program) {
            programBlock(t);
        } else {
            const uint8_t data = pending_[1];
            if (powered_) cart_->saveWrite(address_, data, t);
            understood("o", t, {traceHex(address_), traceHex(data)});
            ack(t);
        }
        return;

    case State::LedBlink:
        state_ = State::Idle;
        if (byte >= 1 && byte <= kBlinkMax) {
            blinkPosition_ = byte;
            understood("LB", t, {std::to_string(byte)});
            return;
        }
        understood("LB", t);
        startCommand(byte, t);
        return;

    case State::TextStart:
        if (byte >= 'A' && byte <= 'Z') {
            pending_.push_back(byte);
            state_ = State::Text;
            return;
        }
        abandon(t);
        startCommand(byte, t);
        return;

    case State::Text:
        if (byte == 0) {
            const std::string text(pending_.begin(), pending_.end());
            state_ = State::Idle;
            if (powered_) cart_->textCommand(text, t);
            understood("text", t, {text});
            return;
        }
        if (byte > 0x20 && byte < 0x7F && pending_.size() < kTextMax) {
            pending_.push_back(byte);
            return;
        }
        abandon(t);
        startCommand(byte, t);
        return;

    case State::MText:
        if (byte == '0' || byte == '1') {
            pending_.push_back(byte);
            const std::string text(pending_.begin(), pending_.end());
            state_ = State::Idle;
            if (powered_) cart_->textCommand(text, t);
            understood("text", t, {text});
            return;
        }
        abandon(t);
        startCommand(byte, t);
        return;

    case State::Stream:
        if (byte == '1') {
            understood("1", t);
            sendBlock(t);
            return;
        }
        // '0' ends the stream; anything else ends it too and is a command of its own.
        state_ = State::Idle;
        startCommand(byte, t);
        return;
    }
}

void Device::startCommand(uint8_t byte, uint64_t t) {
    pending_.assign(1, byte);
    digits_.clear();
    state_ = State::Idle;

    const CommandSpec* command = nullptr;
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
    const std::string token(1, command->letter);
    switch (command->framing) {
    case Framing::Letter:
        letterCommand(*command, token, t);
        return;
    case Framing::Pin:
        state_ = State::Pin;
        return;
    case Framing::HexValues:
        eValues_.clear();
        programSequence_.clear();
        state_ = State::EValues;
        understood(token, t);
        return;
    case Framing::Number:
    case Framing::TwoStep:
        secondStep_ = false;
        state_ = State::Number;
        return;
    case Framing::Block:
        state_ = State::Block;
        return;
    case Framing::Stream:
        understood(token, t);
        if (faults_.unplugAtRead(cart_->erasing(t))) {
            unplug(t);
            return;
        }
        state_ = State::Stream;
        sendBlock(t);
        return;
    case Framing::Text:
        state_ = State::TextStart;
        return;
    case Framing::ModeText:
        state_ = State::MText;
        return;
    case Framing::Blink:
        state_ = State::LedBlink;
        return;
    }
}

void Device::letterCommand(const CommandSpec& command, const std::string& token, uint64_t t) {
    switch (command.action) {
    case Action::Mode:
        understood(token, t);
        send(t, {static_cast<uint8_t>(options_.mode >= 0 ? options_.mode : cart_->mode())});
        return;
    case Action::Pcb:
        understood(token, t);
        send(t, {options_.pcbCode});
        return;
    case Action::Firmware:
        understood(token, t);
        send(t, {options_.firmware});
        return;
    case Action::PowerAnswer:
        understood(token, t);
        send(t, {options_.powerAnswer});
        return;
    case Action::BaudUp:
        switched_ = true;
        baud_ = kBaudHigh;
        break;
    case Action::Wake:
        boardAwake_ = true;
        break;
    case Action::PowerOn:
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
    case Action::SaveId: {
        understood(token, t);
        const std::array<uint8_t, 2> id =
            powered_ ? cart_->flashSaveId(t) : std::array<uint8_t, 2>{0, 0};
        send(t, {id[0], id[1]});
        return;
    }
    case Action::LedIdleOn:
        ledIdle_ = true;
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
        firstValue_ = value;
        state_ = State::FData;
        return;
    case Action::GbaWrite: {
        if (!secondStep_) {
            firstValue_ = value;
            state_ = State::Repeat;
            return;
        }
        const auto data = static_cast<uint16_t>(value);
        if (powered_) cart_->gbaWrite(firstValue_, data, t);
        understood("n", t, {traceHex(firstValue_), traceHex(data)});
        ack(t);
        return;
    }
    case Action::GbBank: {
        if (!secondStep_) {
            firstValue_ = value;
            state_ = State::Repeat;
            return;
        }
        const auto busAddress = static_cast<uint16_t>(firstValue_);
        const auto bank = static_cast<uint8_t>(value);
        if (powered_) cart_->gbBank(busAddress, bank, t);
        understood("B", t, {traceHex(busAddress), std::to_string(value)});
        return;
    }
    default:
        break;
    }
    understood(std::string(1, command_->letter), t, {traceHex(value)});
}

void Device::sendBlock(uint64_t t) {
    std::vector<uint8_t> block(command_->size, 0x00);
    if (powered_) {
        switch (command_->action) {
        case Action::ReadGb:
            for (size_t i = 0; i < block.size(); ++i) {
                block[i] = cart_->gbRead(static_cast<uint16_t>(address_ + i), t);
            }
            break;
        case Action::ReadGba:
            for (size_t i = 0; i < block.size() / 2; ++i) {
                const uint16_t word = cart_->gbaRead(address_ + static_cast<uint32_t>(i), t);
                block[2 * i] = static_cast<uint8_t>(word & 0xFF);
                block[2 * i + 1] = static_cast<uint8_t>(word >> 8);
            }
            break;
        case Action::ReadSave:
            for (size_t i = 0; i < block.size(); ++i) {
                block[i] = cart_->saveRead(address_ + static_cast<uint32_t>(i), t);
            }
            break;
        case Action::ReadEeprom: {
            const auto data = cart_->eepromRead(address_, t);
            std::copy(data.begin(), data.end(), block.begin());
            break;
        }
        default:
            break;
        }
    }
    address_ += command_->step;
    send(t, std::move(block));
}

void Device::programBlock(uint64_t t) {
    ++blocks_;
    if (faults_.unplugAtBlock(blocks_)) {
        pending_.clear();
        unplug(t);
        return;
    }
    std::vector<uint8_t> data(pending_.begin() + 1, pending_.end());
    if (faults_.intoBlock(blocks_, data)) note("corrupt", t);
    const uint32_t blockAddress = address_;
    if (powered_) {
        for (size_t i = 0; i < data.size(); ++i) {
            for (const auto& [commandAddress, commandData] : programSequence_) {
                cart_->gbWrite(commandAddress, commandData, t);
            }
            cart_->gbWrite(static_cast<uint16_t>(blockAddress + i), data[i], t);
        }
    }
    address_ += static_cast<uint32_t>(data.size());
    understood("T", t, {traceHex(blockAddress), traceHexBytes(data.data(), data.size())});
    const uint64_t done = t + options_.programUsPerByte * data.size();
    busyUntil_ = done;
    ack(done);
}

}  // namespace emu
