// quorvel_rw_emulator: serves emulated Quorvel RW devices on pseudo-terminals until SIGTERM or
// SIGINT, then removes its links. The options are in options.cpp.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "carts.h"
#include "options.h"
#include "program_run.h"
#include "server.h"

namespace {

using emu::Config;

// Declared ahead because finish calls it and its definition comes later.
bool chooseCartridge(Config& config);

// Settles defaults that depend on other options and picks the cartridge.
bool finish(Config& config) {
    if (config.server.portDir.empty()) {
        const char* dir = std::getenv("QUORVEL_PORT_DIR");
        if (dir == nullptr || *dir == '\0') {
            std::fprintf(stderr,
                         "quorvel_rw_emulator: give --port-dir DIR or set QUORVEL_PORT_DIR\n");
            return false;
        }
        config.server.portDir = dir;
    }
    if (config.server.coms.empty()) config.server.coms.push_back(1);
    if (config.server.realistic) {
        if (!config.programUsGiven) config.server.device.programUsPerByte = 20;
        if (!config.chipEraseGiven) config.ostrel.chipEraseUs = 100000;
        if (!config.sectorEraseGiven) config.ostrel.sectorEraseUs = 25000;
    }
    if (config.server.device.unplugDuringErase && config.ostrel.chipEraseUs == 0 &&
        config.ostrel.erasePolls < 2) {
        config.ostrel.erasePolls = 2;  // an instant erase would be over before the first poll
    }
    if (config.usbPacketGiven && !config.server.usbLatencyUs) {
        std::fprintf(stderr, "quorvel_rw_emulator: --usb-packet belongs to --usb-latency-ms\n");
        return false;
    }
    if (!config.gbRom.empty() && !config.gbaRom.empty()) {
        std::fprintf(stderr, "quorvel_rw_emulator: --gb-rom and --gba-rom exclude each other\n");
        return false;
    }
    if (!config.save.empty() && config.gbaRom.empty()) {
        std::fprintf(stderr, "quorvel_rw_emulator: --save belongs to --gba-rom\n");
        return false;
    }
    if (config.gbaBeyondGiven && config.gbaRom.empty()) {
        std::fprintf(stderr, "quorvel_rw_emulator: --gba-beyond belongs to --gba-rom\n");
        return false;
    }
    if (config.server.device.signalAtCount != 0 && config.server.signalPidFile.empty()) {
        std::fprintf(stderr, "quorvel_rw_emulator: --signal-at needs --signal-pid-file\n");
        return false;
    }
    if (!config.saveFile.empty() && config.save.empty()) {
        std::fprintf(stderr, "quorvel_rw_emulator: --save-file belongs to --save\n");
        return false;
    }
    if ((!config.ostrel.cartFile.empty() || !config.saveFile.empty()) &&
        config.server.coms.size() > 1) {
        std::fprintf(stderr, "quorvel_rw_emulator: --cart and --save-file serve one --com only\n");
        return false;
    }
    if (!chooseCartridge(config)) return false;
    // The trace goes to its file as it comes; kept in memory too, it would grow with every run.
    config.server.device.keepTrace = false;
    return true;
}

// The cartridge every --com holds.
bool chooseCartridge(Config& config) {
    // Read once here, shared by the cartridge of every --com; a ROM that will not do is a bad
    // option, refused before anything is served.
    emu::RomBytes rom;
    const bool gb = !config.gbRom.empty();
    if (gb || !config.gbaRom.empty()) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!emu::readRomFile(gb ? config.gbRom : config.gbaRom, gb ? emu::kGbRom : emu::kGbaRom,
                              bytes, error)) {
            std::fprintf(stderr, "quorvel_rw_emulator: %s\n", error.c_str());
            return false;
        }
        rom = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    }
    const std::string save = config.save;
    const std::string saveFile = config.saveFile;
    const emu::OstrelOptions ostrel = config.ostrel;
    const emu::GbaBeyond beyond = config.gbaBeyond;
    config.server.makeCartridge = [=](int, std::string& error) -> std::unique_ptr<emu::Cartridge> {
        if (!rom) return emu::makeOstrelCart(ostrel, error);
        if (gb) return emu::makeGbRomCart(rom);
        return emu::makeGbaCart(rom, save, error, saveFile, beyond);
    };
    // So is a save memory that will not do.
    if (rom && !gb) {
        std::string error;
        if (!config.server.makeCartridge(0, error)) {
            std::fprintf(stderr, "quorvel_rw_emulator: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Config config;
    if (!emu::parseOptions(argc, argv, config)) return 2;
    if (config.help) {
        emu::printHelp();
        return 0;
    }
    if (!finish(config)) return 2;

    // Nothing before this point can block: every file is opened non-blocking and only regular
    // files of bounded size are read.
    // The program's start is made ready before any thread runs.
    emu::Launch launch;
    if (!config.command.empty()) emu::prepareLaunch(config.command, config.server.portDir, launch);
    emu::Signals signals;
    if (!emu::takeSignals(signals)) return 1;
    emu::Server server(config.server);
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "quorvel_rw_emulator: %s\n", error.c_str());
        return 1;
    }
    int code = config.command.empty() ? emu::serveUntilStopped(signals, server)
                                      : emu::runProgram(launch, signals, server);
    server.stop();  // the last cart file save and trace lines can fail too
    const std::string failure = server.failure();
    if (!failure.empty()) {
        std::fprintf(stderr, "quorvel_rw_emulator: %s\n", failure.c_str());
        if (code == 0) code = 1;
    }
    return code;
}
