// The USB adapter between the device and the program: device-to-host bytes leave in packets.
// A packet goes once it holds packetBytes, or latencyUs after its first byte, whichever comes
// first (many USB serial bridges hold a short packet until their latency timer runs out; 1 ms
// models a full-speed frame). With no timer a packet goes when full or at the end of the bytes
// that came together. Pure: the server feeds it the times bytes reach the adapter and writes the
// packets at the times it gives.
//
// Host-to-device bytes are not held: a program's write is one transfer that the host sends in
// the next frames, with no timer to wait for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace emu {

constexpr size_t kUsbPacketDefault = 62;  // a 64-byte packet less a bridge's two status bytes

struct UsbPacket {
    uint64_t atUs = 0;  // when the packet leaves the adapter (device clock)
    std::vector<uint8_t> bytes;
};

class UsbLink {
public:
    UsbLink(uint64_t latencyUs, size_t packetBytes);

    // Bytes that come off the line one after another, evenly from startNs to the last at endNs
    // (not before any earlier arrival; equal times: they came together). Returns the packets
    // that leave by then, in order: a held packet whose time came first, and the full ones. A
    // packet fills as its last byte comes, not when the whole reply has, so a block's end can
    // reach the program while the next block is still on the line. What is left waits for more
    // bytes or its time.
    std::vector<UsbPacket> arriveOver(uint64_t startNs, uint64_t endNs,
                                      const std::vector<uint8_t>& bytes);
    // When the packet being held leaves, if one is held.
    [[nodiscard]] std::optional<uint64_t> deadline() const;
    // The held packet, if its time has come by nowUs.
    std::optional<UsbPacket> takeDue(uint64_t nowUs);
    // Forgets what is held (the program has gone).
    void clear() { held_.clear(); }

private:
    uint64_t latencyUs_;
    size_t packetBytes_;
    std::vector<uint8_t> held_;
    uint64_t firstByteUs_ = 0;
    uint64_t lastByteUs_ = 0;
};

}  // namespace emu
