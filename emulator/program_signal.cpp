/*
 * Sends a signal to the process whose ID a file holds, then polls that process's status under
 * /proc until the signal is no longer pending, the time limit passes or the server stops.
 */
#include "program_signal.h"

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>

namespace emu {
namespace {

constexpr auto kDeliveryLimit = std::chrono::seconds(10);
constexpr auto kLookEvery = std::chrono::microseconds(200);

// Whether the signal still waits in the process: pending for it or its thread, and it is alive.
bool stillPending(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return false;
    // Signal n is bit n - 1 of the hexadecimal masks: signal 2 gives 0x2, so a mask of
    // 0000000000000002 means it still waits.
    const uint64_t bit = uint64_t{1} << (signal - 1);
    bool pending = false;
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string value;
        fields >> name >> value;
        // An ended process that its parent has not reaped still has a status file, so the state
        // must be looked at too.
        if (name == "State:" && (value == "Z" || value == "X")) return false;
        if (name == "SigPnd:" || name == "ShdPnd:") {
            pending = pending || (std::stoull(value, nullptr, 16) & bit) != 0;
        }
    }
    return pending;
}

}  // namespace

void signalProgramAndWait(const std::string& pidFile, int signal,
                          const std::atomic<bool>& stopping) {
    std::ifstream file(pidFile);
    long pid = 0;
    if (!(file >> pid) || pid <= 0 || kill(static_cast<pid_t>(pid), signal) != 0) return;
    const auto limit = std::chrono::steady_clock::now() + kDeliveryLimit;
    while (!stopping && std::chrono::steady_clock::now() < limit &&
           stillPending(static_cast<pid_t>(pid), signal)) {
        std::this_thread::sleep_for(kLookEvery);
    }
}

}  // namespace emu
