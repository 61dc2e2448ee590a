/*
 * Gathers bytes in one held buffer, whose emptiness alone says whether a packet is pending. Each
 * arrival first releases a packet that is due, then fills the buffer. The caller asks again at the
 * deadline for what remains.
 */
#include "usb_link.h"

#include <algorithm>

namespace emu {

// With 0 the equality test after each push would never match, so no packet would fill.
UsbLink::UsbLink(uint64_t latencyUs, size_t packetBytes)
    : latencyUs_(latencyUs), packetBytes_(std::max<size_t>(packetBytes, 1)) {}

std::vector<UsbPacket> UsbLink::arriveOver(uint64_t startNs, uint64_t endNs,
                                           const std::vector<uint8_t>& bytes) {
    std::vector<UsbPacket> packets;
    if (bytes.empty()) {
        if (auto due = takeDue(endNs / 1000)) packets.push_back(std::move(*due));
        return packets;
    }
    const uint64_t spanNs = endNs > startNs ? endNs - startNs : 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Three bytes over 0 to 30000 ns land at 10, 20 and 30 us.
        const uint64_t atUs = (startNs + spanNs * (i + 1) / bytes.size()) / 1000;
        // Without a timer the bytes that came together share a packet.
        if (i == 0 || latencyUs_ > 0) {
            // Taken before the byte joins, so one arriving exactly at the deadline starts the next
            // packet.
            if (auto due = takeDue(atUs)) packets.push_back(std::move(*due));
        }
        if (held_.empty()) firstByteUs_ = atUs;
        lastByteUs_ = atUs;
        held_.push_back(bytes[i]);
        if (held_.size() == packetBytes_) {
            packets.push_back(UsbPacket{atUs, std::move(held_)});
            held_.clear();
        }
    }
    return packets;
}

std::optional<uint64_t> UsbLink::deadline() const {
    if (held_.empty()) return std::nullopt;
    // Never before its last byte came (no timer: the bytes that came together).
    return std::max(firstByteUs_ + latencyUs_, lastByteUs_);
}

std::optional<UsbPacket> UsbLink::takeDue(uint64_t nowUs) {
    const auto due = deadline();
    if (!due || *due > nowUs) return std::nullopt;
    // Stamped with the deadline, not nowUs, so a late call doesn't shift it.
    UsbPacket packet{*due, std::move(held_)};
    held_.clear();
    return packet;
}

}  // namespace emu
