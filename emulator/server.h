// Serves emulated devices on pseudo-terminals: one pty and one device per COM number, each
// reachable as the link DIR/COM<n> to the pty's slave. Usable from a test thread:
//
//     emu::ServerOptions options;
//     options.portDir = dir;            // the programs' QUORVEL_PORT_DIR
//     options.coms = {3};
//     emu::Server server(options);
//     std::string error;
//     ASSERT_TRUE(server.start(error)) << error;
//     ... open dir + "/COM3" at 1,000,000 baud and talk to it ...
//     server.withDevice(3, [](emu::Device& d) { EXPECT_TRUE(d.powered()); });
//     server.stop();                    // also done by the destructor
//
// A COM number in one folder is served by one server at a time: a second one refuses to start
// while the first runs, and takes over the link a dead one left behind.
//
// The server never holds the slave open itself, so a program's close is visible: while no
// program has the port open, reads of the master fail (EIO) and the server waits for the next
// open of the slave (inotify; 1 ms naps where that is not available).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "cartridge.h"
#include "device.h"
#include "usb_link.h"

namespace emu {

struct ServerOptions {
    std::string portDir;
    std::vector<int> coms;  // 1 to 30
    DeviceOptions device;
    // Makes the cartridge for the device on a COM number; default: an Ostrel cart in memory.
    std::function<std::unique_ptr<Cartridge>(int com, std::string& error)> makeCartridge;
    std::string traceFile;   // empty: no trace file
    bool realistic = false;  // pace every byte at the line's rate, 10 bits a byte
    // The USB adapter's latency timer: device-to-host bytes leave in packets of usbPacketBytes,
    // or this long after a packet's first byte (usb_link.h). No value: no adapter modelled.
    std::optional<uint64_t> usbLatencyUs;
    size_t usbPacketBytes = kUsbPacketDefault;
    // --signal-at's: the file that holds the program's process ID, and the signal.
    std::string signalPidFile;
    int signalNumber = 2;  // SIGINT
};

class Server {
public:
    explicit Server(ServerOptions options);
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    Server(Server&&) = delete;
    Server& operator=(Server&&) = delete;
    ~Server();

    // Creates every pty and link and starts serving. False with a message if any step fails
    // (nothing is left behind then).
    bool start(std::string& error);
    // Stops serving, closes the ptys and removes the links. Idempotent.
    void stop();

    [[nodiscard]] std::string linkPath(int com) const;
    // Runs f on the device of a COM number while its server thread is held off.
    void withDevice(int com, const std::function<void(Device&)>& f);
    // Copy of the device's trace so far.
    std::vector<TraceEntry> trace(int com);
    // True once the device on this COM number has been unplugged by a fault option: its link
    // is gone and its line hung up.
    bool unplugged(int com);
    // Microseconds since start(): the clock of the devices and the trace.
    [[nodiscard]] uint64_t nowUs() const;
    // Readable once serving failed for good (a trace line or the cart file could not be
    // written); failure() then says why. -1 before start().
    [[nodiscard]] int failureFd() const { return failFd_; }
    std::string failure();

private:
    struct Port;
    bool openPort(int com, const struct stat& dirStat, std::string& error);
    static bool setUpPty(Port& port, std::string& error);
    bool makeLink(Port& port, std::string& error);
    void serve(Port& port);
    void setOpen(Port& port, bool open);
    bool takeInput(Port& port, const uint8_t* data, size_t size);  // false: the port is gone
    void handle(Port& port, const uint8_t* data, size_t size, uint64_t arrivedUs);
    [[nodiscard]] bool pacesReplies() const;           // replies take their time on the line
    void waitToSend(Port& port, uint64_t deadlineUs);  // reading the line meanwhile, if it counts
    [[nodiscard]] timespec pollWait(const Port& port) const;  // to the held packet's time
    void deliverHeld(Port& port);
    void deliver(Port& port, const UsbPacket& packet);
    bool writeAll(Port& port, const std::vector<uint8_t>& bytes);  // false: not all taken
    bool persist(Port& port);  // false, and serving fails, when the cart file cannot be saved
    void waitForOpen(const Port& port) const;
    void sleepUntil(uint64_t deadlineUs) const;
    void closePort(Port& port);
    bool openTrace(std::string& error);
    void traceLine(int com, const TraceEntry& entry);
    void failServing(const std::string& message);
    Port* find(int com);

    ServerOptions options_;
    std::vector<std::unique_ptr<Port>> ports_;
    std::atomic<bool> stopping_{false};
    int stopFd_ = -1;
    bool started_ = false;
    uint64_t startNs_ = 0;
    std::mutex traceMutex_;
    std::FILE* traceFile_ = nullptr;
    int failFd_ = -1;
    std::mutex failMutex_;
    std::string failure_;
};

}  // namespace emu
