#include "faults.h"

#include <algorithm>
#include <iterator>

namespace emu {
namespace {

// What a modem manager probing the port sends.
constexpr uint8_t kPortNoise[] = {'A', 'T', '\r', '\n'};

// Stray bytes a faulty line sends ahead of an acknowledgement: none of them is '1'.
constexpr uint8_t kStray[] = {0x00, 0xFF, '0', 'x', 0x55, 0xAA, 0x80, '?'};

constexpr uint8_t kFlakyLine = 0x10;  // the data line a flaky block reads wrong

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

bool FaultTriggers::readBlock(std::vector<uint8_t>& data) {
    ++readBlocks_;
    if (options_.flakyBlock == 0 || readBlocks_ != options_.flakyBlock) return false;
    // A dirty contact: one data line reads wrong in every byte of this block, this once.
    for (auto& byte : data) byte ^= kFlakyLine;
    return true;
}

void FaultTriggers::onTheLine(std::vector<uint8_t>& bytes) const {
    if (!options_.garbleReplies) return;
    // What a receiver at another rate makes of each byte: never a valid answer or '1'.
    std::transform(bytes.begin(), bytes.end(), bytes.begin(),
                   [](uint8_t b) { return static_cast<uint8_t>((b & 0x0F) | 0x80); });
}

bool FaultTriggers::signalAt(const std::string& token, const std::vector<std::string>& args) {
    if (options_.signalAtCount == 0) return false;
    std::string text = token;
    for (const std::string& arg : args) text += " " + arg;
    if (options_.signalAt != token && options_.signalAt != text) return false;
    return ++signalMatches_ == options_.signalAtCount;
}

}  // namespace emu
