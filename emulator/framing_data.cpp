// The data-block framing ('T' and 'o': the letter and raw bytes) and the read-stream framing
// ('R', 'r', 'm', 'e': a block, then one more for every '1').
#include <algorithm>
#include <string>
#include <vector>

#include "commands.h"
#include "device.h"

namespace emu {

// Collects the raw bytes of 'T' and 'o' until the block is full. Every byte value counts as data
// here, so nothing inside a block can end it early or start another command.
void Device::blockByte(uint8_t byte, uint64_t t) {
    pending_.push_back(byte);
    // pending_ starts with the command letter, so a block of n data bytes is complete at n + 1.
    if (pending_.size() < command_->size + 1) return;
    state_ = State::Idle;
    if (command_->action == Action::Program) {
        programBlock(t);
        return;
    }
    const uint8_t data = pending_[1];
    // Without power the write is dropped, yet the command is still traced and acknowledged.
    if (powered_) cart_->saveWrite(address_, data, t);
    understood("o", t, {traceHex(address_), traceHex(data)});
    ack(t);
}

void Device::programBlock(uint64_t t) {
    // Counted before the fault checks, which number blocks from 1.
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
            // The whole sequence is replayed ahead of each byte: with 3 pairs, a 64-byte block
            // makes 256 bus writes.
            for (const auto& [commandAddress, commandData] : programSequence_) {
                cart_->gbWrite(commandAddress, commandData, t);
            }
            cart_->gbWrite(static_cast<uint16_t>(blockAddress + i), data[i], t);
        }
    }
    // Moves on even without power, so the next 'T' continues where this one ended: 64 bytes at
    // 0x4000 leave 0x4040.
    address_ += static_cast<uint32_t>(data.size());
    understood("T", t, {traceHex(blockAddress), traceHexBytes(data.data(), data.size())});
    // The acknowledgement waits for the programming time: 64 bytes at 10 us each give t + 640. The
    // cart writes above all carry t itself.
    const uint64_t done = t + options_.programUsPerByte * data.size();
    busyUntil_ = done;
    ack(done);
}

// The read is traced before the erase check, so it shows in the trace even when the line then
// drops instead of sending a block.
void Device::startStream(const CommandRule& command, uint64_t t) {
    understood(std::string(1, command.letter), t);
    if (faults_.unplugAtRead(cart_->erasing(t))) {
        state_ = State::Idle;
        unplug(t);
        return;
    }
    sendBlock(t);
}

void Device::streamByte(uint8_t byte, uint64_t t) {
    if (byte == '1') {
        // command_ still names the read that opened the stream, so the next block has the same
        // kind and size.
        understood("1", t);
        sendBlock(t);
        return;
    }
    // '0' ends the stream; anything else ends it too and is a command of its own.
    state_ = State::Idle;
    startCommand(byte, t);
}

void Device::sendBlock(uint64_t t) {
    // Without power the program still gets a full-length block, all zeros, and the address still
    // advances.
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
                // Here address_ counts 16-bit words, and each goes out low byte first: 0x1234 is
                // sent as 0x34, 0x12.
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
    // Noted before address_ moves, so the trace names the start of the block that was changed.
    if (faults_.readBlock(block)) note("flaky", t, {traceHex(address_)});
    address_ += command_->step;
    send(t, std::move(block));
}

}  // namespace emu
