/*
 * Groups arriving bytes into packets by count or by age; both arrive and takeDue empty the one
 * held packet.
 */
#include "usb_link.h"

#include <algorithm>

namespace emu {

// A size of 0 would never equal the held count, so it becomes 1.
UsbLink::UsbLink(uint64_t latencyUs, size_t packetBytes)
    : latencyUs_(latencyUs), packetBytes_(std::max<size_t>(packetBytes, 1)) {}

std::vector<UsbPacket> UsbLink::arrive(uint64_t atUs, const std::vector<uint8_t>& bytes) {
    std::vector<UsbPacket> packets;
    // Before the loop, or new bytes would join a packet that had already left.
    if (auto due = takeDue(atUs)) packets.push_back(std::move(*due));
    for (const uint8_t byte : bytes) {
        if (held_.empty()) firstByteUs_ = atUs;
        held_.push_back(byte);
        if (held_.size() == packetBytes_) {
            packets.push_back(UsbPacket{atUs, std::move(held_)});
            held_.clear();
        }
    }
    return packets;
}

std::optional<uint64_t> UsbLink::deadline() const {
    if (held_.empty()) return std::nullopt;
    return firstByteUs_ + latencyUs_;
}

std::optional<UsbPacket> UsbLink::takeDue(uint64_t nowUs) {
    const auto due = deadline();
    if (!due || *due > nowUs) return std::nullopt;
    // Stamped with its deadline, even when nowUs is later.
    UsbPacket packet{*due, std::move(held_)};
    held_.clear();
    return packet;
}

}  // namespace emu
