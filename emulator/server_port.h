// The server's own: what it keeps for each port it serves, shared by its set-up (server.cpp)
// and its serving threads (server_serve.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "server.h"
#include "usb_link.h"

namespace emu {

// Bytes from the program, and when they came.
struct EarlyInput {
    std::vector<uint8_t> bytes;
    uint64_t atUs = 0;
};

inline uint64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

struct Server::Port {
    int com = 0;
    int master = -1;
    int watch = -1;           // inotify on the slave: wakes the server when a program opens it
    int guard = -1;           // holds the COM number in this folder while the server runs
    bool persistDue = false;  // the cart file was not saved after the last batch of commands
    bool saveFailed = false;  // the cart file could not be saved: the port answers no more
    std::string link;
    std::string slave;
    std::unique_ptr<Device> device;
    std::mutex mutex;
    std::thread thread;
    bool open = false;
    std::atomic<bool> gone{false};  // unplugged: link removed, master closed
    uint64_t inFreeNs = 0;          // realistic pacing: when the line is free again, each way
    uint64_t outFreeNs = 0;
    std::unique_ptr<UsbLink> usb;  // the adapter's packets, with --usb-latency-ms
    std::deque<EarlyInput> early;  // read while replies waited for their times, not yet handled
};

}  // namespace emu
