#include "device.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <utility>

#include "setup.h"  // LUMO_GUARD_NUMBER: the device and the library must agree on it

namespace emu {
namespace {

// What a letter command does on the device. Letters not in this table (and not framed
// commands below) are noise.
enum class Letter {
    Plain,        // traced, nothing else
    Mode,         // 'C' one-byte answer
    Pcb,          // 'h'
    Firmware,     // 'V'
    PowerAnswer,  // ']'
    BaudUp,       // '>'
    Wake,         // '!' LED board wake-up
    PowerOn,      // '/'
    PowerOff,     // '.'
    DoneLed,      // '='
    ErrorLed,     // '?'
    GameBoy,      // 'G', also the first text command of the save test
    Stream,       // 'R' 'r' 'm' 'e'
    SaveId,       // 'i'
};

struct LetterCommand {
    char letter;
    Letter action;
};

constexpr LetterCommand kLetters[] = {
    {'0', Letter::Plain},       {'1', Letter::Plain},    {'5', Letter::Plain},
    {'C', Letter::Mode},        {'h', Letter::Pcb},      {'V', Letter::Firmware},
    {']', Letter::PowerAnswer}, {'>', Letter::BaudUp},   {'!', Letter::Wake},
    {'/', Letter::PowerOn},     {'.', Letter::PowerOff}, {'=', Letter::DoneLed},
    {'?', Letter::ErrorLed},    {'G', Letter::GameBoy},  {'R', Letter::Stream},
    {'r', Letter::Stream},      {'m', Letter::Stream},   {'e', Letter::Stream},
    {'i', Letter::SaveId},
};

// Letter + lower-case hex digits + NUL.
constexpr char kNumberLetters[] = {'A', 'S', 'k', 's', '#'};

// Commands that take raw data bytes after their letter.
struct BlockCommand {
    char letter;
    size_t size;
};
constexpr BlockCommand kBlocks[] = {{'T', 64}, {'o', 1}};

// Read streams: bytes per block and how far the device address moves per block.
struct StreamKind {
    char letter;
    uint32_t blockSize;
    uint32_t addressStep;
};
constexpr StreamKind kStreams[] = {
    {'R', 64, 64},  // Game Boy bus, byte address
    {'r', 64, 32},  // Game Boy Advance ROM, word address, words low byte first
    {'m', 64, 64},  // save memory, byte address
    {'e', 8, 1},    // EEPROM, block number
};

// Text commands start with one of these and an upper-case letter, outside LED context.
constexpr char kTextStarts[] = {'O', 'H', 'L'};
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

const LetterCommand* findLetter(uint8_t byte) {
    const auto* found = std::find_if(std::begin(kLetters), std::end(kLetters), [byte](const auto& e) {
        return static_cast<uint8_t>(e.letter) == byte;
    });
    return found == std::end(kLetters) ? nullptr : found;
}

template <size_t N>
bool isOneOf(const char (&set)[N], uint8_t byte) {
    return std::any_of(std::begin(set), std::end(set),
                       [byte](char c) { return static_cast<uint8_t>(c) == byte; });
}

bool isHexDigit(uint8_t b) { return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f'); }
bool isDecDigit(uint8_t b) { return b >= '0' && b <= '9'; }

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

std::string hexBytes(const uint8_t* data, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0x0F]);
    }
    return text;
}

uint32_t parseDigits(const std::string& digits, int base) {
    return static_cast<uint32_t>(std::stoul(digits, nullptr, base));
}

std::string pinArg(uint8_t byte) {
    if (byte > 0x20 && byte < 0x7F) return std::string(1, static_cast<char>(byte));
    return "0x" + hex(byte);
}

}  // namespace

std::string formatTraceLine(const TraceEntry& entry, int port) {
    std::string line = std::to_string(entry.timeUs);
    if (port > 0) line += " COM" + std::to_string(port);
    line += ' ';
    line += entry.token;
    for (const auto& arg : entry.args) {
        line += ' ';
        line += arg;
    }
    return line;
}

bool parseTraceLine(const std::string& line, TraceEntry& entry, int& port) {
    auto allDigits = [](const std::string& text, size_t maxLength) {
        return !text.empty() && text.size() <= maxLength &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::istringstream in(line);
    std::string time;
    if (!(in >> time) || !allDigits(time, 19)) return false;
    std::string word;
    if (!(in >> word)) return false;
    port = 0;
    if (word.size() > 3 && word.compare(0, 3, "COM") == 0 && allDigits(word.substr(3), 2)) {
        port = std::stoi(word.substr(3));
        if (!(in >> word)) return false;
    }
    entry.timeUs = std::stoull(time);
    entry.token = word;
    entry.args.clear();
    while (in >> word) entry.args.push_back(word);
    return true;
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
    if (unplugPending_) {
        unplugged_ = true;
        note("unplug", t);
        return {};
    }
    if (!listensAt(lineBaud)) {
        // Garbled on the wire: whatever command was half parsed is lost too.
        if (state_ != State::Idle) abandon(t);
        TraceEntry entry{t, "badrate", {std::to_string(lineBaud), hexBytes(data, size)}};
        if (sink_) sink_(entry);
        trace_.push_back(std::move(entry));
        return {};
    }
    for (size_t i = 0; i < size; ++i) {
        if (unplugPending_) {
            unplugged_ = true;
            note("unplug", t);
            break;
        }
        if (mutePending_) {
            mutePending_ = false;
            muted_ = true;
            note("mute", t);
        }
        if (unplugged_ || muted_) break;
        t = std::max(t, busyUntil_);
        step(data[i], t);
    }
    if (mutePending_) {
        mutePending_ = false;
        muted_ = true;
        note("mute", t);
    }
    return std::move(out_);
}

void Device::note(const std::string& token, uint64_t nowUs, std::vector<std::string> args) {
    TraceEntry entry{nowUs, token, std::move(args)};
    if (sink_) sink_(entry);
    trace_.push_back(std::move(entry));
}

void Device::understood(const std::string& token, uint64_t t, std::vector<std::string> args) {
    pending_.clear();
    note(token, t, std::move(args));
    ++commands_;
    if (options_.unplugAfterCommands != 0 && commands_ == options_.unplugAfterCommands) {
        unplugPending_ = true;
    }
    if (options_.muteAfterCommands != 0 && commands_ == options_.muteAfterCommands) {
        mutePending_ = true;
    }
}

void Device::abandon(uint64_t t) {
    if (!pending_.empty()) note("noise", t, {hexBytes(pending_.data(), pending_.size())});
    pending_.clear();
    digits_.clear();
    state_ = State::Idle;
}

void Device::send(uint64_t t, std::vector<uint8_t> bytes) {
    if (muted_ || unplugged_) return;
    if (options_.garbleReplies) {
        // What a receiver at another rate makes of each byte: never a valid answer or '1'.
        std::transform(bytes.begin(), bytes.end(), bytes.begin(),
                       [](uint8_t b) { return static_cast<uint8_t>((b & 0x0F) | 0x80); });
    }
    if (!out_.empty() && out_.back().notBeforeUs == t) {
        out_.back().bytes.insert(out_.back().bytes.end(), bytes.begin(), bytes.end());
    } else {
        out_.push_back(Reply{t, std::move(bytes)});
    }
}

void Device::ack(uint64_t t) {
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < options_.strayBytes; ++i) {
        bytes.push_back(kStray[i % std::size(kStray)]);
    }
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
            understood("Ex", t, {hex(value)});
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
        const bool decimal = numberKind_ == NumberKind::BBank;
        if (decimal ? isDecDigit(byte) : isHexDigit(byte)) {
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
            understood("F", t, {hex(busAddress), hex(data)});
            ack(t);
            return;
        }
        pending_.pop_back();
        abandon(t);
        startCommand(byte, t);
        return;

    case State::NSecond:
    case State::BSecond: {
        const char letter = state_ == State::NSecond ? 'n' : 'B';
        if (byte == static_cast<uint8_t>(letter)) {
            pending_.push_back(byte);
            numberKind_ = letter == 'n' ? NumberKind::NData : NumberKind::BBank;
            state_ = State::Number;
            return;
        }
        abandon(t);
        startCommand(byte, t);
        return;
    }

    case State::Block:
        pending_.push_back(byte);
        if (pending_.size() < blockWanted_ + 1) return;
        state_ = State::Idle;
        if (command_ == 'T') {
            programBlock(t);
        } else {
            const uint8_t data = pending_[1];
            if (powered_) cart_->saveWrite(address_, data, t);
            understood("o", t, {hex(address_), hex(data)});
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

    if (ledNext_) {
        ledNext_ = false;
        switch (byte) {
        case 'L':
            numberKind_ = NumberKind::LedMask;
            state_ = State::Number;
            return;
        case 'B':
            state_ = State::LedBlink;
            return;
        case 'I':
            ledIdle_ = true;
            understood("LI", t);
            return;
        case 'O':
            ledIdle_ = false;
            understood("LO", t);
            return;
        case 'E':
            ++eraseAnimations_;
            understood("LE", t);
            return;
        default:
            break;  // not an LED-board command: an ordinary one
        }
    }

    if (const LetterCommand* letter = findLetter(byte)) {
        const std::string token(1, letter->letter);
        switch (letter->action) {
        case Letter::Plain:
            understood(token, t);
            return;
        case Letter::Mode:
            understood(token, t);
            send(t, {static_cast<uint8_t>(options_.mode >= 0 ? options_.mode : cart_->mode())});
            return;
        case Letter::Pcb:
            understood(token, t);
            send(t, {options_.pcbCode});
            return;
        case Letter::Firmware:
            understood(token, t);
            send(t, {options_.firmware});
            return;
        case Letter::PowerAnswer:
            understood(token, t);
            send(t, {options_.powerAnswer});
            return;
        case Letter::BaudUp:
            switched_ = true;
            baud_ = kBaudHigh;
            understood(token, t);
            return;
        case Letter::Wake:
            boardAwake_ = true;
            understood(token, t);
            return;
        case Letter::PowerOn:
            if (hasPowerSwitch() && !powered_) {
                powered_ = true;
                cart_->power(true, t);
            }
            understood(token, t);
            return;
        case Letter::PowerOff:
            if (hasPowerSwitch() && powered_) {
                powered_ = false;
                cart_->power(false, t);
            }
            understood(token, t);
            return;
        case Letter::DoneLed:
            doneLed_ = true;
            understood(token, t);
            return;
        case Letter::ErrorLed:
            errorLed_ = true;
            understood(token, t);
            return;
        case Letter::GameBoy:
            if (powered_) cart_->textCommand(token, t);
            understood(token, t);
            return;
        case Letter::Stream:
            command_ = letter->letter;
            understood(token, t);
            if (options_.unplugDuringErase && cart_->erasing(t)) {
                unplugged_ = true;
                note("unplug", t);
                return;
            }
            state_ = State::Stream;
            sendBlock(t);
            return;
        case Letter::SaveId: {
            understood(token, t);
            const std::array<uint8_t, 2> id =
                powered_ ? cart_->flashSaveId(t) : std::array<uint8_t, 2>{0, 0};
            send(t, {id[0], id[1]});
            return;
        }
        }
    }

    if (byte == 'P') {
        state_ = State::Pin;
        return;
    }
    if (byte == 'E') {
        eValues_.clear();
        programSequence_.clear();
        state_ = State::EValues;
        understood("E", t);
        return;
    }
    if (isOneOf(kNumberLetters, byte)) {
        command_ = static_cast<char>(byte);
        numberKind_ = NumberKind::Plain;
        state_ = State::Number;
        return;
    }
    const auto* block = std::find_if(std::begin(kBlocks), std::end(kBlocks), [byte](const auto& b) {
        return static_cast<uint8_t>(b.letter) == byte;
    });
    if (block != std::end(kBlocks)) {
        command_ = block->letter;
        blockWanted_ = block->size;
        state_ = State::Block;
        return;
    }
    switch (byte) {
    case 'F':
        numberKind_ = NumberKind::FAddress;
        state_ = State::Number;
        return;
    case 'n':
        numberKind_ = NumberKind::NAddress;
        state_ = State::Number;
        return;
    case 'B':
        numberKind_ = NumberKind::BAddress;
        state_ = State::Number;
        return;
    case 'M':
        state_ = State::MText;
        return;
    default:
        break;
    }
    if (isOneOf(kTextStarts, byte)) {
        state_ = State::TextStart;
        return;
    }
    abandon(t);
}

void Device::finishNumber(uint64_t t) {
    const bool decimal = numberKind_ == NumberKind::BBank;
    const uint32_t value = parseDigits(digits_, decimal ? 10 : 16);
    digits_.clear();
    state_ = State::Idle;
    switch (numberKind_) {
    case NumberKind::Plain: {
        const std::string token(1, command_);
        switch (command_) {
        case 'A':
            address_ = value;
            break;
        case 'S':
            if (powered_) cart_->eepromSetup(value, t);
            break;
        case 'k':
            if (powered_) cart_->saveBank(value, t);
            break;
        case 's':
            if (powered_) cart_->sectorErase(value, t);
            break;
        case '#':
            ledNext_ = value == LUMO_GUARD_NUMBER;
            break;
        default:
            break;
        }
        understood(token, t, {hex(value)});
        // understood() must not clear the LED context that '#' just opened.
        return;
    }
    case NumberKind::LedMask:
        ledMask_ = value;
        understood("L", t, {hex(value)});
        return;
    case NumberKind::FAddress:
        firstValue_ = value;
        state_ = State::FData;
        return;
    case NumberKind::NAddress:
        firstValue_ = value;
        state_ = State::NSecond;
        return;
    case NumberKind::NData: {
        const auto data = static_cast<uint16_t>(value);
        state_ = State::Idle;
        if (powered_) cart_->gbaWrite(firstValue_, data, t);
        understood("n", t, {hex(firstValue_), hex(data)});
        ack(t);
        return;
    }
    case NumberKind::BAddress:
        firstValue_ = value;
        state_ = State::BSecond;
        return;
    case NumberKind::BBank: {
        const auto busAddress = static_cast<uint16_t>(firstValue_);
        const auto bank = static_cast<uint8_t>(value);
        if (powered_) cart_->gbBank(busAddress, bank, t);
        understood("B", t, {hex(busAddress), std::to_string(value)});
        return;
    }
    }
}

void Device::sendBlock(uint64_t t) {
    const char letter = command_;
    const auto* kind = std::find_if(std::begin(kStreams), std::end(kStreams),
                                    [letter](const auto& k) { return k.letter == letter; });
    if (kind == std::end(kStreams)) return;
    std::vector<uint8_t> block(kind->blockSize, 0x00);
    if (powered_) {
        switch (command_) {
        case 'R':
            for (size_t i = 0; i < block.size(); ++i) {
                block[i] = cart_->gbRead(static_cast<uint16_t>(address_ + i), t);
            }
            break;
        case 'r':
            for (size_t i = 0; i < block.size() / 2; ++i) {
                const uint16_t word = cart_->gbaRead(address_ + static_cast<uint32_t>(i), t);
                block[2 * i] = static_cast<uint8_t>(word & 0xFF);
                block[2 * i + 1] = static_cast<uint8_t>(word >> 8);
            }
            break;
        case 'm':
            for (size_t i = 0; i < block.size(); ++i) {
                block[i] = cart_->saveRead(address_ + static_cast<uint32_t>(i), t);
            }
            break;
        case 'e': {
            const auto data = cart_->eepromRead(address_, t);
            std::copy(data.begin(), data.end(), block.begin());
            break;
        }
        default:
            break;
        }
    }
    address_ += kind->addressStep;
    send(t, std::move(block));
}

void Device::programBlock(uint64_t t) {
    ++blocks_;
    if (options_.unplugAtBlock != 0 && blocks_ == options_.unplugAtBlock) {
        pending_.clear();
        unplugged_ = true;
        note("unplug", t);
        return;
    }
    std::vector<uint8_t> data(pending_.begin() + 1, pending_.end());
    if (options_.corruptBlock != 0 && blocks_ == options_.corruptBlock) {
        // What another program writing into the port does: its bytes push the block's tail out.
        data.insert(data.begin(), std::begin(kPortNoise), std::end(kPortNoise));
        data.resize(data.size() - std::size(kPortNoise));
        note("corrupt", t);
    }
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
    understood("T", t, {hex(blockAddress), hexBytes(data.data(), data.size())});
    const uint64_t done = t + options_.programUsPerByte * data.size();
    busyUntil_ = done;
    ack(done);
}

}  // namespace emu
