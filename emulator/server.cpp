#include "server.h"

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include "carts.h"
#include "line_rate.h"
#include "usb_link.h"

namespace emu {
namespace {

constexpr int kPollMs = 100;     // how often a serving thread looks at the stop flag
constexpr int kNapMs = 1;        // wait while no program has the port open, without inotify
constexpr int kOpenWaitMs = 20;  // with inotify: only a safety net
constexpr size_t kReadChunk = 4096;
constexpr size_t kDrainMax = 65536;    // more than a pty's buffers hold
constexpr uint64_t kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

uint64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t byteTimeNs(uint32_t baud, size_t bytes) {
    if (baud == 0) return 0;
    return static_cast<uint64_t>(bytes) * kBitsPerByte * 1000000000ULL / baud;
}

bool isOurLink(const std::string& link, const std::string& target) {
    char buffer[256];
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return false;
    buffer[n] = '\0';
    return target == buffer;
}

// An abstract socket name per folder and COM number: the kernel frees it when its holder
// dies, so a live server is told from the stale link of a dead one. -1 with errno on failure.
int takeGuard(const struct stat& dir, int com) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const std::string name = "quorvel_rw_emulator " + std::to_string(dir.st_dev) + ":" +
                             std::to_string(dir.st_ino) + " COM" + std::to_string(com);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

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
};

Server::Server(ServerOptions options) : options_(std::move(options)) {}

Server::~Server() {
    stop();
}

uint64_t Server::nowUs() const {
    return (monotonicNs() - startNs_) / 1000;
}

std::string Server::linkPath(int com) const {
    return options_.portDir + "/COM" + std::to_string(com);
}

bool Server::start(std::string& error) {
    if (started_) {
        error = "already started";
        return false;
    }
    if (options_.coms.empty()) {
        error = "no COM port to serve";
        return false;
    }
    if (options_.portDir.empty()) {
        error = "no port directory";
        return false;
    }
    if (mkdir(options_.portDir.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot create " + options_.portDir + ": " + std::strerror(errno);
        return false;
    }
    startNs_ = monotonicNs();
    auto fail = [&](const std::string& message) {
        error = message;
        stop();
        return false;
    };
    started_ = true;  // from here on, stop() undoes whatever was set up
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) return fail(std::string("eventfd: ") + std::strerror(errno));
    failFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (failFd_ < 0) return fail(std::string("eventfd: ") + std::strerror(errno));
    if (!openTrace(error)) return fail(error);
    struct stat dirStat {};
    if (stat(options_.portDir.c_str(), &dirStat) != 0) {
        return fail("cannot read " + options_.portDir + ": " + std::strerror(errno));
    }

    for (const int com : options_.coms) {
        if (!openPort(com, dirStat, error)) return fail(error);
    }
    for (auto& port : ports_) {
        Port* p = port.get();
        p->thread = std::thread([this, p] { serve(*p); });
    }
    return true;
}

bool Server::openPort(int com, const struct stat& dirStat, std::string& error) {
    if (com < 1 || com > 30) {
        error = "COM number out of range 1 to 30: " + std::to_string(com);
        return false;
    }
    if (find(com) != nullptr) {
        error = "COM" + std::to_string(com) + " given twice";
        return false;
    }
    auto port = std::make_unique<Port>();
    port->com = com;
    std::unique_ptr<Cartridge> cart = options_.makeCartridge
                                          ? options_.makeCartridge(com, error)
                                          : makeOstrelCart(OstrelOptions{}, error);
    if (!cart) return false;
    port->device = std::make_unique<Device>(options_.device, std::move(cart));
    if (options_.usbLatencyUs) {
        port->usb = std::make_unique<UsbLink>(*options_.usbLatencyUs, options_.usbPacketBytes);
    }
    if (traceFile_ != nullptr) {
        port->device->setTraceSink([this, com](const TraceEntry& entry) { traceLine(com, entry); });
    }
    port->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (port->master < 0) {
        error = std::string("posix_openpt: ") + std::strerror(errno);
        return false;
    }
    Port& p = *port;
    ports_.push_back(std::move(port));  // from here on, stop() closes what it holds
    p.guard = takeGuard(dirStat, com);
    if (p.guard < 0) {
        error = errno == EADDRINUSE
                    ? linkPath(com) + " is served by another emulator that is still running"
                    : std::string("cannot guard the port: ") + std::strerror(errno);
        return false;
    }
    return setUpPty(p, error) && makeLink(p, error);
}

bool Server::setUpPty(Port& p, std::string& error) {
    char name[128];
    if (grantpt(p.master) != 0 || unlockpt(p.master) != 0 ||
        ptsname_r(p.master, name, sizeof name) != 0) {
        error = std::string("pseudo-terminal set-up: ") + std::strerror(errno);
        return false;
    }
    p.slave = name;
    // Raw from the start, so that even a program that never sets the line sees no echo.
    termios tio{};
    if (tcgetattr(p.master, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(p.master, TCSANOW, &tio);
    }
    // A pty whose slave was never opened does not report the hang-up; one open and close
    // puts it in the state it is in between two programs.
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) close(slave);
    p.watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (p.watch >= 0 && inotify_add_watch(p.watch, name, IN_OPEN) < 0) {
        close(p.watch);
        p.watch = -1;  // naps then
    }
    const int flags = fcntl(p.master, F_GETFL);
    fcntl(p.master, F_SETFL, flags | O_NONBLOCK);
    return true;
}

bool Server::makeLink(Port& p, std::string& error) {
    p.link = linkPath(p.com);
    struct stat st {};
    if (lstat(p.link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = p.link + " exists and is not a link";
            p.link.clear();
            return false;
        }
        unlink(p.link.c_str());  // left by an emulator that did not stop cleanly
    }
    if (symlink(p.slave.c_str(), p.link.c_str()) != 0) {
        error = "cannot create " + p.link + ": " + std::strerror(errno);
        p.link.clear();
        return false;
    }
    return true;
}

void Server::stop() {
    if (!started_) return;
    stopping_ = true;
    if (stopFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(stopFd_, &one, sizeof one);
    }
    for (const auto& port : ports_) {
        if (port->thread.joinable()) port->thread.join();
    }
    for (const auto& port : ports_) {
        persist(*port);
        closePort(*port);
    }
    ports_.clear();
    if (stopFd_ >= 0) close(stopFd_);
    stopFd_ = -1;
    if (traceFile_ != nullptr) std::fclose(traceFile_);
    traceFile_ = nullptr;
    if (failFd_ >= 0) close(failFd_);
    failFd_ = -1;
    started_ = false;
}

bool Server::openTrace(std::string& error) {
    if (options_.traceFile.empty()) return true;
    // Non-blocking, so that a FIFO nobody reads fails at once instead of hanging the start.
    const int fd = open(options_.traceFile.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    // An empty write fails where every write would (a full device), and costs nothing else.
    if (fd < 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        write(fd, "", 0) < 0 || (traceFile_ = fdopen(fd, "w")) == nullptr) {
        error = "cannot write trace file " + options_.traceFile + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    return true;
}

void Server::traceLine(int com, const TraceEntry& entry) {
    const std::lock_guard<std::mutex> lock(traceMutex_);
    if (traceFile_ == nullptr) return;
    if (std::fprintf(traceFile_, "%s\n", formatTraceLine(entry, com).c_str()) < 0 ||
        std::fflush(traceFile_) != 0) {
        const std::string message =
            "cannot write trace file " + options_.traceFile + ": " + std::strerror(errno);
        // A trace with holes would mislead whoever reads it: stop tracing and say so.
        std::fclose(traceFile_);
        traceFile_ = nullptr;
        failServing(message);
    }
}

void Server::failServing(const std::string& message) {
    {
        const std::lock_guard<std::mutex> lock(failMutex_);
        if (!failure_.empty()) return;
        failure_ = message;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(failFd_, &one, sizeof one);
}

std::string Server::failure() {
    const std::lock_guard<std::mutex> lock(failMutex_);
    return failure_;
}

void Server::closePort(Port& port) {
    if (port.master >= 0) close(port.master);
    port.master = -1;
    if (port.watch >= 0) close(port.watch);
    port.watch = -1;
    if (port.guard >= 0) close(port.guard);
    port.guard = -1;
    if (!port.link.empty() && isOurLink(port.link, port.slave)) unlink(port.link.c_str());
    port.link.clear();
}

Server::Port* Server::find(int com) {
    const auto found = std::find_if(ports_.begin(), ports_.end(),
                                    [com](const auto& port) { return port->com == com; });
    return found == ports_.end() ? nullptr : found->get();
}

void Server::withDevice(int com, const std::function<void(Device&)>& f) {
    Port* port = find(com);
    if (port == nullptr) return;
    const std::lock_guard<std::mutex> lock(port->mutex);
    f(*port->device);
}

std::vector<TraceEntry> Server::trace(int com) {
    std::vector<TraceEntry> copy;
    withDevice(com, [&copy](const Device& device) { copy = device.trace(); });
    return copy;
}

bool Server::unplugged(int com) {
    const Port* port = find(com);
    return port != nullptr && port->gone;
}

void Server::sleepUntil(uint64_t deadlineUs) const {
    // A sleeping thread wakes tens of microseconds late, as long as a short reply takes on the
    // line: sleep to just before the deadline, then watch the clock for the rest. The sleep
    // ends early when the server stops, however far the deadline (--program-us is unbounded).
    constexpr uint64_t kSpinNs = 100000;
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

void Server::serve(Port& port) {
    // Paced replies and packets sleep to a deadline; the default 50 us timer slack would add to
    // every one.
    if (options_.realistic || options_.usbLatencyUs) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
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
        handle(port, buffer, static_cast<size_t>(n));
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
    handle(port, data, size);
    // The cart file follows every change. Unpaced, it is written once the line is idle, so
    // that it never delays a reply or the reading of the next command. A save put off that
    // way is made before the next replies go out, so that a program that has its answer
    // finds the file up to date.
    pollfd pending = {port.master, POLLIN, 0};
    if (!options_.realistic) {
        port.persistDue = poll(&pending, 1, 0) > 0 && (pending.revents & POLLIN) != 0;
        if (!port.persistDue) persist(port);
    }
    bool unplugged = false;
    {
        const std::lock_guard<std::mutex> lock(port.mutex);
        unplugged = port.device->unplugged();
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

void Server::handle(Port& port, const uint8_t* data, size_t size) {
    const uint32_t baud = lineRate(port.master);
    std::vector<Reply> replies;
    uint64_t deviceUs = nowUs();
    {
        const std::lock_guard<std::mutex> lock(port.mutex);
        if (options_.realistic) {
            // The bytes are complete only once the line has carried them.
            const uint64_t now = deviceUs * 1000;
            port.inFreeNs = std::max(now, port.inFreeNs) + byteTimeNs(baud, size);
            deviceUs = port.inFreeNs / 1000;
        }
        replies = port.device->receive(data, size, baud, deviceUs);
    }
    // Paced, the replies wait for their deadlines anyway: save the cart file in that time.
    if ((options_.realistic || port.persistDue) && !persist(port)) return;
    port.persistDue = false;
    for (const auto& reply : replies) {
        uint64_t arrivalUs = reply.notBeforeUs;
        if (options_.realistic) {
            // Sleep until the last byte of the reply would have arrived, then hand over all of
            // it: one wake-up per reply, no per-byte overhead that adds up.
            const uint64_t startNs = std::max(reply.notBeforeUs * 1000, port.outFreeNs);
            port.outFreeNs = startNs + byteTimeNs(baud, reply.bytes.size());
            arrivalUs = port.outFreeNs / 1000;
        }
        if (port.usb) {
            for (const auto& packet : port.usb->arrive(arrivalUs, reply.bytes)) {
                deliver(port, packet);
            }
            continue;
        }
        if (options_.realistic || arrivalUs > deviceUs) sleepUntil(arrivalUs);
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
    sleepUntil(packet.atUs);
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
