// Where each fault option strikes. The interpreter asks at its moments; nothing else reads the
// fault options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_options.h"

namespace emu {

class FaultTriggers {
public:
    explicit FaultTriggers(const DeviceOptions& options) : options_(options) {}

    // Counts a command understood. The unplug or mute it arms strikes as the next byte arrives
    // (so the answer to this command got through).
    void commandUnderstood();
    [[nodiscard]] bool unplugArmed() const { return unplugArmed_; }
    bool takeMute();  // true once, when a mute is armed
    // The line drops when this 'T' block (1-based) has arrived, before it is programmed.
    [[nodiscard]] bool unplugAtBlock(uint32_t block) const;
    // The line drops at a read that opens a stream while the chip erases.
    [[nodiscard]] bool unplugAtRead(bool erasing) const;
    // What the line carries ahead of an acknowledgement.
    void beforeAcknowledgement(std::vector<uint8_t>& bytes) const;
    // What the program receives of any reply.
    void onTheLine(std::vector<uint8_t>& bytes) const;
    // The data of 'T' block (1-based) as the device takes it; true when a fault changed it.
    bool intoBlock(uint32_t block, std::vector<uint8_t>& data) const;
    // Counts a block a read stream sends; true when a fault changed what it carries.
    bool readBlock(std::vector<uint8_t>& data);
    // Counts a command understood as --signal-at names it; true at the one it names.
    bool signalAt(const std::string& token, const std::vector<std::string>& args);
    uint32_t readBlocks() const { return readBlocks_; }

private:
    DeviceOptions options_;
    uint32_t commands_ = 0;
    uint32_t readBlocks_ = 0;
    uint32_t signalMatches_ = 0;
    bool unplugArmed_ = false;
    bool muteArmed_ = false;
};

}  // namespace emu
