// The server's set-up and tear-down: ptys, links, guards, the trace file and the failure
// channel. The serving threads are in server_serve.cpp.
#include "server.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include "carts.h"
#include "server_port.h"

namespace emu {
namespace {

bool isOurLink(const std::string& link, const std::string& target) {
    char buffer[256];
    // readlink() writes no terminator, so one byte of the buffer is kept back for it.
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
    // Device and inode identify the folder itself, so two paths to the same folder give the same
    // name and still collide.
    const std::string name = "quorvel_rw_emulator " + std::to_string(dir.st_dev) + ":" +
                             std::to_string(dir.st_ino) + " COM" + std::to_string(com);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract
    // In an abstract name every byte within the length counts, so the length stops at the name's
    // end: the family field, the leading zero and the name, without the rest of sun_path.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        // close() may change errno, and openPort() tells EADDRINUSE from other failures by it.
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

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

// The early checks return directly, as there is nothing to undo yet. Once started_ is set, a
// failure goes through fail(), and stop() releases whatever exists by then, which is why
// descriptors start at -1 and are tested before closing.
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
    // An existing folder is fine. Only the last part of the path is created, so a missing parent
    // is an error.
    if (mkdir(options_.portDir.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot create " + options_.portDir + ": " + std::strerror(errno);
        return false;
    }
    startNs_ = monotonicNs();
    // Callers build the message before stop() runs, since its own system calls may change errno.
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
    // Opened before the ports, because openPort() installs a device's trace sink only if
    // traceFile_ is set.
    if (!openTrace(error)) return fail(error);
    struct stat dirStat {};
    if (stat(options_.portDir.c_str(), &dirStat) != 0) {
        return fail("cannot read " + options_.portDir + ": " + std::strerror(errno));
    }

    for (const int com : options_.coms) {
        if (!openPort(com, dirStat, error)) return fail(error);
    }
    // Threads start only after the last port is open, so ports_ no longer grows while they run.
    // Each thread keeps a plain pointer to its Port, which stays valid because stop() joins the
    // threads before it clears ports_.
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
    // Caught here, because the second guard for the same number would fail with EADDRINUSE and
    // blame another emulator.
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
    // The reference stays good after the move: the Port lives on the heap and only its owning
    // pointer changes hands.
    Port& p = *port;
    ports_.push_back(std::move(port));  // from here on, stop() closes what it holds
    // The guard must be held before makeLink() runs, which removes an existing link without asking
    // whose it is. With COM3 served elsewhere, bind() fails here and that server's link stays.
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
    // The serving thread reads and writes until EAGAIN and does its waiting in poll, where the
    // stop descriptor can wake it; a blocking master would hold it in read() or write().
    const int flags = fcntl(p.master, F_GETFL);
    fcntl(p.master, F_SETFL, flags | O_NONBLOCK);
    return true;
}

bool Server::makeLink(Port& p, std::string& error) {
    p.link = linkPath(p.com);
    struct stat st {};
    // lstat() looks at the link itself, so a stale link whose pty no longer exists is still found.
    if (lstat(p.link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = p.link + " exists and is not a link";
            // An empty link tells closePort() that there is nothing here for it to remove.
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

// The order matters: wake and join the threads, save and close the ports, then close what the
// threads and the final save were using. The final save can still report through failServing(), so
// failFd_ is closed last.
void Server::stop() {
    if (!started_) return;
    stopping_ = true;
    // The flag alone would be noticed only when a wait times out. The serving threads never read
    // this eventfd, so one write leaves it readable and wakes them all.
    if (stopFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(stopFd_, &one, sizeof one);
    }
    for (const auto& port : ports_) {
        if (port->thread.joinable()) port->thread.join();
    }
    for (const auto& port : ports_) {
        // Saved after the join, so that the commands a thread handles while draining its line are
        // included.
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
        // fdopen() takes over the descriptor only when it succeeds, so after a failure it must be
        // closed here.
        if (fd >= 0) close(fd);
        return false;
    }
    return true;
}

// Called from the serving threads of all ports, so the mutex keeps lines whole and guards
// traceFile_ itself. Each line is flushed at once, which makes it readable during the run and lets
// a write error show at the line that caused it.
void Server::traceLine(int com, const TraceEntry& entry) {
    const std::lock_guard<std::mutex> lock(traceMutex_);
    // Null after an earlier write error: the sinks stay installed, and later lines are dropped
    // here.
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
        // The first failure is kept, and later ones neither replace it nor signal again.
        if (!failure_.empty()) return;
        failure_ = message;
    }
    // Written after the message is stored, so whoever is woken by failFd_ finds the reason in
    // failure().
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(failFd_, &one, sizeof one);
}

std::string Server::failure() {
    const std::lock_guard<std::mutex> lock(failMutex_);
    return failure_;
}

// A port that was unplugged or could not be saved has already lost its master and link in
// takeInput(); the -1 and the empty link skip those steps.
void Server::closePort(Port& port) {
    if (port.master >= 0) close(port.master);
    port.master = -1;
    if (port.watch >= 0) close(port.watch);
    port.watch = -1;
    if (port.guard >= 0) close(port.guard);
    port.guard = -1;
    // The guard is already released, so another server may have put its own link here. A link to a
    // different pty is left alone.
    if (!port.link.empty() && isOurLink(port.link, port.slave)) unlink(port.link.c_str());
    port.link.clear();
}

Server::Port* Server::find(int com) {
    const auto found = std::find_if(ports_.begin(), ports_.end(),
                                    [com](const auto& port) { return port->com == com; });
    return found == ports_.end() ? nullptr : found->get();
}

// f runs on the caller's thread with the port's mutex held. The mutex is not recursive, so f must
// not call withDevice() or trace() for the same COM number. For a number that is not served, f is
// not called.
void Server::withDevice(int com, const std::function<void(Device&)>& f) {
    Port* port = find(com);
    if (port == nullptr) return;
    const std::lock_guard<std::mutex> lock(port->mutex);
    f(*port->device);
}

// Copied under the port's mutex, so the serving thread cannot add entries midway. A number that is
// not served gives an empty trace.
std::vector<TraceEntry> Server::trace(int com) {
    std::vector<TraceEntry> copy;
    withDevice(com, [&copy](const Device& device) { copy = device.trace(); });
    return copy;
}

// gone is atomic, so no lock is needed. It stays false for a port closed only because its cart
// file could not be saved.
bool Server::unplugged(int com) {
    const Port* port = find(com);
    return port != nullptr && port->gone;
}

}  // namespace emu
