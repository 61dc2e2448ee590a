// The serving thread of each port: the line's bytes into the device, its replies out at their
// times (paced at the line's rate, through the USB adapter's packets), the cart file after
// every change, and the program's opens and closes.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "line_rate.h"
#include "program_signal.h"
#include "server.h"
#include "server_port.h"

namespace emu {
namespace {

constexpr int kPollMs = 100;     // how often a serving thread looks at the stop flag
constexpr int kNapMs = 1;        // wait while no program has the port open, without inotify
constexpr int kOpenWaitMs = 20;  // with inotify: only a safety net
constexpr size_t kReadChunk = 4096;
constexpr size_t kDrainMax = 65536;    // more than a pty's buffers hold
constexpr uint64_t kBitsPerByte = 10;  // start bit, 8 data bits, stop bit
// A sleeping thread wakes tens of microseconds late: the last stretch of a wait is spun.
constexpr uint64_t kSpinUs = 100;

uint64_t byteTimeNs(uint32_t baud, size_t bytes) {
    if (baud == 0) return 0;
    return static_cast<uint64_t>(bytes) * kBitsPerByte * 1000000000ULL / baud;
}

}  // namespace

void Server::sleepUntil(uint64_t deadlineUs) const {
    // A sleeping thread wakes tens of microseconds late, as long as a short reply takes on the
    // line: sleep to just before the deadline, then watch the clock for the rest. The sleep
    // ends early when the server stops, however far the deadline (--program-us is unbounded).
    constexpr uint64_t kSpinNs = kSpinUs * 1000;
    const uint64_t deadlineNs = startNs_ + deadlineUs * 1000;
    while (!stopping_) {
        const uint64_t now = monotonicNs();
        if (now + kSpinNs >= deadlineNs) break;
        const uint64_t waitNs = deadlineNs - kSpinNs - now;
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(waitNs / 1000000000ULL);
        ts.tv_nsec = static_cast<long>(waitNs % 1000000000ULL);
        pollfd stop = {stopFd_, POLLIN, 0};
        if (ppoll(&stop, 1, &ts, nullptr) > 0) return;
    }
    while (!stopping_ && monotonicNs() < deadlineNs) {
    }
}

bool Server::pacesReplies() const {
    // A receive queue that can fill needs blocks that take their time on the line.
    return options_.realistic || options_.device.rxQueue != kRxQueueAll;
}

void Server::waitToSend(Port& port, uint64_t deadlineUs) {
    // The line is read on meanwhile, so that what comes now arrives at its time: while the
    // device still sends, a request that a queue keeps is answered as soon as the line is free,
    // not once this thread woke.
    uint8_t buffer[kReadChunk];
    bool reading = true;
    while (!stopping_ && port.master >= 0) {
        const uint64_t now = nowUs();
        if (now + kSpinUs >= deadlineUs) break;
        const uint64_t waitUs = deadlineUs - kSpinUs - now;
        const timespec wait = {static_cast<time_t>(waitUs / 1000000),
                               static_cast<long>(waitUs % 1000000 * 1000)};
        pollfd fds[2] = {{port.master, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (ppoll(fds, 2, &wait, nullptr) < 0 && errno != EINTR) break;
        if ((fds[1].revents & POLLIN) != 0) return;
        if ((fds[0].revents & POLLIN) == 0) {
            reading = (fds[0].revents & (POLLHUP | POLLERR)) == 0;  // else nobody on the line
            if (!reading) break;
            continue;
        }
        const ssize_t n = read(port.master, buffer, sizeof buffer);
        reading = n > 0;
        if (!reading) break;
        port.early.push_back(EarlyInput{std::vector<uint8_t>(buffer, buffer + n), nowUs()});
    }
    // The last stretch is spun through for a punctual reply, the line still read.
    while (reading && !stopping_ && port.master >= 0 && nowUs() < deadlineUs) {
        const ssize_t n = read(port.master, buffer, sizeof buffer);
        if (n > 0) {
            port.early.push_back(EarlyInput{std::vector<uint8_t>(buffer, buffer + n), nowUs()});
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    sleepUntil(deadlineUs);
}

void Server::serve(Port& port) {
    // Paced replies and packets sleep to a deadline; the default 50 us timer slack would add to
    // every one.
    if (pacesReplies() || options_.usbLatencyUs) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    uint8_t buffer[kReadChunk];
    while (!stopping_) {
        pollfd fds[2] = {{port.master, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const timespec wait = pollWait(port);
        const int ready = ppoll(fds, 2, &wait, nullptr);
        if (stopping_) break;
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (port.usb) deliverHeld(port);
        bool hungUp = (fds[0].revents & (POLLHUP | POLLERR)) != 0;
        if ((fds[0].revents & POLLIN) != 0) {
            const ssize_t n = read(port.master, buffer, sizeof buffer);
            if (n > 0) {
                if (!takeInput(port, buffer, static_cast<size_t>(n))) return;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            hungUp = true;  // EIO: no program holds the slave
        }
        if (hungUp) {
            if (port.usb) port.usb->clear();  // nobody to take it
            port.early.clear();
            setOpen(port, false);
            waitForOpen(port);
            continue;
        }
        if (ready == 0 || fds[0].revents == 0) setOpen(port, true);
    }
    // What a program sent before the stop still counts: a finished program's last commands
    // belong in the trace and the cart file, however late this thread got to them. No more than
    // the line holds, though: a program that goes on writing must not hold the stop off.
    size_t drained = 0;
    while (port.master >= 0 && drained < kDrainMax) {
        const ssize_t n = read(port.master, buffer, sizeof buffer);
        if (n <= 0) break;  // nothing more, or no program holds the line
        drained += static_cast<size_t>(n);
        handle(port, buffer, static_cast<size_t>(n), nowUs());
        const std::lock_guard<std::mutex> lock(port.mutex);
        if (port.device->unplugged()) break;
    }
}

void Server::setOpen(Port& port, bool open) {
    if (port.open == open) return;
    port.open = open;
    const std::lock_guard<std::mutex> lock(port.mutex);
    port.device->note(open ? "open" : "close", nowUs());
}

bool Server::takeInput(Port& port, const uint8_t* data, size_t size) {
    setOpen(port, true);
    handle(port, data, size, nowUs());
    // What came while the replies waited for their times, in order, each at its own time.
    while (!port.early.empty()) {
        const EarlyInput input = std::move(port.early.front());
        port.early.pop_front();
        handle(port, input.bytes.data(), input.bytes.size(), input.atUs);
    }
    // The cart file follows every change. Unpaced, it is written once the line is idle, so
    // that it never delays a reply or the reading of the next command. A save put off that
    // way is made before the next replies go out, so that a program that has its answer
    // finds the file up to date.
    bool unplugged = false;
    bool unsaved = false;
    {
        const std::lock_guard<std::mutex> lock(port.mutex);
        unplugged = port.device->unplugged();
        unsaved = port.device->unsaved();
    }
    // Nothing to save, nothing to look at: a read stream's blocks cost no extra system call.
    if (!options_.realistic && unsaved) {
        pollfd pending = {port.master, POLLIN, 0};
        port.persistDue = poll(&pending, 1, 0) > 0 && (pending.revents & POLLIN) != 0;
        if (!port.persistDue) persist(port);
    }
    if (!unplugged && !port.saveFailed) return true;
    // Unplugged, or a cart file that no longer follows the chip: the port vanishes and the
    // program's side of the line hangs up, so that no run can pass on a stale file.
    if (!port.link.empty()) unlink(port.link.c_str());
    port.link.clear();
    port.gone = unplugged;
    close(port.master);
    port.master = -1;
    return false;
}

void Server::waitForOpen(const Port& port) const {
    if (port.watch < 0) {
        pollfd nap = {stopFd_, POLLIN, 0};
        poll(&nap, 1, kNapMs);
        return;
    }
    // Old events first, then one more look at the line: an open after that look leaves a
    // fresh event, so the wait below cannot miss it.
    char events[4096];
    while (read(port.watch, events, sizeof events) > 0) {
    }
    pollfd line = {port.master, POLLIN, 0};
    if (poll(&line, 1, 0) < 0 || (line.revents & POLLHUP) == 0 || (line.revents & POLLIN) != 0) {
        return;
    }
    pollfd fds[2] = {{port.watch, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    poll(fds, 2, kOpenWaitMs);
}

void Server::handle(Port& port, const uint8_t* data, size_t size, uint64_t arrivedUs) {
    const uint32_t baud = lineRate(port.master);
    std::vector<Reply> replies;
    bool signalDue = false;
    uint64_t deviceUs = arrivedUs;
    {
        const std::lock_guard<std::mutex> lock(port.mutex);
        if (options_.realistic) {
            // The bytes are complete only once the line has carried them.
            const uint64_t now = deviceUs * 1000;
            port.inFreeNs = std::max(now, port.inFreeNs) + byteTimeNs(baud, size);
            deviceUs = port.inFreeNs / 1000;
        }
        replies = port.device->receive(data, size, baud, deviceUs);
        signalDue = port.device->takeSignalDue();
    }
    // The answer waits until the program has taken the signal: it cannot overtake it.
    if (signalDue) signalProgramAndWait(options_.signalPidFile, options_.signalNumber, stopping_);
    // Paced, the replies wait for their deadlines anyway: save the cart file in that time.
    if ((options_.realistic || port.persistDue) && !persist(port)) return;
    port.persistDue = false;
    for (const auto& reply : replies) {
        uint64_t arrivalUs = reply.notBeforeUs;
        uint64_t startNs = arrivalUs * 1000;
        uint64_t endNs = startNs;
        if (pacesReplies()) {
            // Without an adapter: sleep until the last byte of the reply would have arrived, then
            // hand over all of it: one wake-up per reply, no per-byte overhead that adds up.
            startNs = std::max(startNs, port.outFreeNs);
            port.outFreeNs = startNs + byteTimeNs(baud, reply.bytes.size());
            endNs = port.outFreeNs;
            arrivalUs = endNs / 1000;
        }
        if (port.usb) {
            // Through an adapter, a packet per wake-up as its last byte comes off the line.
            for (const auto& packet : port.usb->arriveOver(startNs, endNs, reply.bytes)) {
                deliver(port, packet);
            }
            continue;
        }
        if (pacesReplies() || arrivalUs > deviceUs) waitToSend(port, arrivalUs);
        writeAll(port, reply.bytes);
    }
}

timespec Server::pollWait(const Port& port) const {
    uint64_t waitUs = uint64_t{kPollMs} * 1000;
    const auto due = port.usb ? port.usb->deadline() : std::nullopt;
    if (due) {
        const uint64_t now = nowUs();
        waitUs = std::min(waitUs, *due > now ? *due - now : 0);
    }
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(waitUs / 1000000);
    wait.tv_nsec = static_cast<long>(waitUs % 1000000 * 1000);
    return wait;
}

void Server::deliverHeld(Port& port) {
    if (auto packet = port.usb->takeDue(nowUs())) deliver(port, *packet);
}

void Server::deliver(Port& port, const UsbPacket& packet) {
    waitToSend(port, packet.atUs);
    if (!writeAll(port, packet.bytes)) return;  // nobody took it
    const std::lock_guard<std::mutex> lock(port.mutex);
    port.device->note("delivered", nowUs(), {std::to_string(packet.bytes.size())});
}

bool Server::persist(Port& port) {
    const std::lock_guard<std::mutex> lock(port.mutex);
    std::string error;
    if (port.saveFailed) return false;
    if (port.device->persist(error)) return true;
    port.saveFailed = true;
    failServing(error);
    return false;
}

bool Server::writeAll(Port& port, const std::vector<uint8_t>& bytes) {
    // A pty keeps what the master writes while no program has the slave open and hands it to
    // the next program; a real adapter drops it. So drop replies to a program that has gone.
    pollfd check = {port.master, POLLOUT, 0};
    if (poll(&check, 1, 0) >= 0 && (check.revents & POLLHUP) != 0) return false;
    size_t done = 0;
    while (done < bytes.size() && !stopping_) {
        const ssize_t n = write(port.master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The program is not reading: wait for room, but keep an eye on the stop flag.
            pollfd fds[2] = {{port.master, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
            poll(fds, 2, kPollMs);
            continue;
        }
        return false;  // the program closed the port: what it did not take is lost, as on a line
    }
    return done == bytes.size();
}

}  // namespace emu
