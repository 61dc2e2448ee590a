// quorvel_rw_emulator: serves emulated Quorvel RW devices on pseudo-terminals until SIGTERM or
// SIGINT, then removes its links. The options, one table that drives parsing and --help.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "carts.h"
#include "program_run.h"
#include "server.h"

namespace {

struct Config {
    emu::ServerOptions server;
    emu::OstrelOptions ostrel;
    bool programUsGiven = false;
    bool chipEraseGiven = false;
    bool sectorEraseGiven = false;
    bool usbPacketGiven = false;
    std::string gbRom;
    std::string gbaRom;
    std::string save;
    std::string saveFile;
    bool help = false;
    std::vector<std::string> command;  // after "--": run it against the devices, then stop
};

bool parseNumber(const char* text, unsigned long long max, unsigned long long& value) {
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 0);
    return errno == 0 && *end == '\0' && value <= max;
}

template <typename T>
bool setNumber(const char* text, unsigned long long max, T& target) {
    unsigned long long value = 0;
    if (!parseNumber(text, max, value)) return false;
    target = static_cast<T>(value);
    return true;
}

// "MM:DD": two bytes in hex.
bool parseFlashId(const char* text, emu::OstrelOptions& ostrel) {
    auto hexByte = [](const std::string& part, uint8_t& value) {
        if (part.empty() || part.size() > 2 ||
            part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return false;
        }
        value = static_cast<uint8_t>(std::strtoul(part.c_str(), nullptr, 16));
        return true;
    };
    const std::string id = text;
    const size_t colon = id.find(':');
    return colon != std::string::npos && hexByte(id.substr(0, colon), ostrel.manufacturerId) &&
           hexByte(id.substr(colon + 1), ostrel.deviceId);
}

// "ADDR:MASK", each a number as strtoul reads it (0x for hex), inside the 32 KB chip.
bool parseStuckBits(const char* text, emu::OstrelOptions& ostrel) {
    const std::string cell = text;
    const size_t colon = cell.find(':');
    if (colon == std::string::npos) return false;
    unsigned long long address = 0;
    unsigned long long mask = 0;
    if (!parseNumber(cell.substr(0, colon).c_str(), 0x7FFF, address) ||
        !parseNumber(cell.substr(colon + 1).c_str(), 0xFF, mask) || mask == 0) {
        return false;
    }
    ostrel.stuckBits.emplace_back(static_cast<uint16_t>(address), static_cast<uint8_t>(mask));
    return true;
}

constexpr unsigned long long kMaxCount = 0xFFFFFFFFULL;
constexpr unsigned long long kMaxUs = 3600ULL * 1000000ULL;
constexpr unsigned long long kMaxLatencyMs = 10000;
constexpr unsigned long long kMaxPacket = 65536;

struct Option {
    const char* name;
    const char* argument;  // nullptr: a flag
    const char* help;
    std::function<bool(Config&, const char*)> apply;
};

const std::vector<Option>& options() {
    static const std::vector<Option> table = {
        {"--port-dir", "DIR", "directory of the links COM<n> (default: $QUORVEL_PORT_DIR)",
         [](Config& c, const char* v) {
             c.server.portDir = v;
             return true;
         }},
        {"--com", "N", "serve a device as DIR/COM<N>, 1 to 30; repeat for more (default 1)",
         [](Config& c, const char* v) {
             int com = 0;
             if (!setNumber(v, 30, com) || com < 1) return false;
             c.server.coms.push_back(com);
             return true;
         }},
        {"--pcb", "CODE", "PCB revision code, the answer to 'h' (default 5)",
         [](Config& c, const char* v) { return setNumber(v, 255, c.server.device.pcbCode); }},
        {"--firmware", "N", "firmware revision, the answer to 'V' (default 31)",
         [](Config& c, const char* v) { return setNumber(v, 255, c.server.device.firmware); }},
        {"--mode", "N", "cartridge mode, the answer to 'C' (default: the cartridge's, 1 or 2)",
         [](Config& c, const char* v) { return setNumber(v, 255, c.server.device.mode); }},
        {"--power-answer", "N",
         "answer to ']' (default 0); on PCB codes 5 to 89 a non-zero answer means the cart "
         "starts powered",
         [](Config& c, const char* v) { return setNumber(v, 255, c.server.device.powerAnswer); }},
        {"--baud-search", "low|high|both",
         "rates the device listens at before '>': 1,000,000 only, 1,700,000 only, or both "
         "(default both)",
         [](Config& c, const char* v) {
             const std::string s = v;
             if (s == "low")
                 c.server.device.baudSearch = emu::BaudSearch::Low;
             else if (s == "high")
                 c.server.device.baudSearch = emu::BaudSearch::High;
             else if (s == "both")
                 c.server.device.baudSearch = emu::BaudSearch::Both;
             else
                 return false;
             return true;
         }},
        {"--any-baud", nullptr,
         "understand bytes at whatever rate the line runs (Wine shows 38,400)",
         [](Config& c, const char*) { return c.server.device.anyBaud = true; }},
        {"--trace", "FILE",
         "write every command understood, one line each: <time_us> COM<n> <cmd> [args]",
         [](Config& c, const char* v) {
             c.server.traceFile = v;
             return true;
         }},
        {"--cart", "FILE",
         "flash contents of the Ostrel cart live in FILE (created erased if missing, saved after "
         "every change)",
         [](Config& c, const char* v) {
             c.ostrel.cartFile = v;
             return true;
         }},
        {"--flash-id", "MM:DD",
         "manufacturer and device ID the flash chip shows in ID mode (default BF:B5)",
         [](Config& c, const char* v) { return parseFlashId(v, c.ostrel); }},
        {"--ignore-id", nullptr, "fault: the flash chip ignores the ID entry",
         [](Config& c, const char*) { return c.ostrel.ignoreIdEntry = true; }},
        {"--unstable", "all|tail",
         "fault: the block at address 0 changes from read to read, all 64 bytes or bytes 8 to 63",
         [](Config& c, const char* v) {
             const std::string s = v;
             if (s == "all")
                 c.ostrel.unstable = emu::OstrelOptions::Unstable::All;
             else if (s == "tail")
                 c.ostrel.unstable = emu::OstrelOptions::Unstable::Tail;
             else
                 return false;
             return true;
         }},
        {"--stuck-bits", "ADDR:MASK",
         "fault: the flash cell at ADDR keeps the MASK bits at 1 when programmed (a worn cell); "
         "repeat for more cells",
         [](Config& c, const char* v) { return parseStuckBits(v, c.ostrel); }},
        {"--erase-polls", "N",
         "an erase ends on the N-th read of its first address (default: the first)",
         [](Config& c, const char* v) { return setNumber(v, kMaxCount, c.ostrel.erasePolls); }},
        {"--erase-us", "N", "microseconds a chip erase takes (default 0; 100000 with --realistic)",
         [](Config& c, const char* v) {
             c.chipEraseGiven = true;
             return setNumber(v, kMaxUs, c.ostrel.chipEraseUs);
         }},
        {"--sector-erase-us", "N",
         "microseconds a 4 KB sector erase takes (default 0; 25000 with --realistic)",
         [](Config& c, const char* v) {
             c.sectorEraseGiven = true;
             return setNumber(v, kMaxUs, c.ostrel.sectorEraseUs);
         }},
        {"--program-us", "N",
         "microseconds to program one byte of a 'T' block (default 0; 20 with --realistic)",
         [](Config& c, const char* v) {
             c.programUsGiven = true;
             return setNumber(v, kMaxUs, c.server.device.programUsPerByte);
         }},
        {"--realistic", nullptr,
         "pace every byte at the line's rate (10 bits a byte) and take a real chip's program and "
         "erase times",
         [](Config& c, const char*) { return c.server.realistic = true; }},
        {"--usb-latency-ms", "N",
         "model a USB adapter: replies leave in packets, each once it is full or N ms after its "
         "first byte (1: a full-speed frame; many bridges default to 16); adds to --realistic",
         [](Config& c, const char* v) {
             uint64_t ms = 0;
             if (!setNumber(v, kMaxLatencyMs, ms)) return false;
             c.server.usbLatencyUs = ms * 1000;
             return true;
         }},
        {"--usb-packet", "BYTES",
         "bytes in a full packet of --usb-latency-ms (default 62: 64 less two status bytes)",
         [](Config& c, const char* v) {
             c.usbPacketGiven = true;
             return setNumber(v, kMaxPacket, c.server.usbPacketBytes) &&
                    c.server.usbPacketBytes > 0;
         }},
        {"--gb-rom", "FILE",
         "hold a Game Boy cartridge with this ROM (a regular file, at most 8 MB) instead of the "
         "Ostrel cart",
         [](Config& c, const char* v) {
             c.gbRom = v;
             return true;
         }},
        {"--gba-rom", "FILE",
         "hold a Game Boy Advance cartridge with this ROM (a regular file, at most 32 MB)",
         [](Config& c, const char* v) {
             c.gbaRom = v;
             return true;
         }},
        {"--save", "KIND[:MM]",
         "save memory of the --gba-rom cartridge: none, eeprom4k, eeprom64k, sram256k, sram512k, "
         "flash64k:BF, flash128k:1F",
         [](Config& c, const char* v) {
             c.save = v;
             return true;
         }},
        {"--save-file", "FILE",
         "the --save memory's contents live in FILE: exactly its size (a 1 Mbit Flash's two "
         "64 KB banks in order), created with made-up contents if missing, saved after every "
         "change",
         [](Config& c, const char* v) {
             c.saveFile = v;
             return true;
         }},
        {"--unplug-after-commands", "N",
         "fault: after N commands (trace lines) the device is unplugged as the next bytes arrive",
         [](Config& c, const char* v) {
             return setNumber(v, kMaxCount, c.server.device.unplugAfterCommands);
         }},
        {"--unplug-at-block", "N",
         "fault: the device is unplugged when 'T' block N (from 1) arrives, before it is written",
         [](Config& c, const char* v) {
             return setNumber(v, kMaxCount, c.server.device.unplugAtBlock);
         }},
        {"--unplug-during-erase", nullptr,
         "fault: the device is unplugged at the first read while the chip erases (an instant erase "
         "then lasts two polls)",
         [](Config& c, const char*) { return c.server.device.unplugDuringErase = true; }},
        {"--stray-bytes", "N", "fault: N bytes other than '1' come before every acknowledgement",
         [](Config& c, const char* v) { return setNumber(v, 1024, c.server.device.strayBytes); }},
        {"--mute-after-commands", "N",
         "fault: after N commands the device answers nothing more; the port stays open",
         [](Config& c, const char* v) {
             return setNumber(v, kMaxCount, c.server.device.muteAfterCommands);
         }},
        {"--corrupt-block", "N",
         "fault: stray bytes (\"AT\\r\\n\", as from another program on the port) land in 'T' block "
         "N "
         "(from 1): they become its first 4 bytes and its last 4 are lost",
         [](Config& c, const char* v) {
             return setNumber(v, kMaxCount, c.server.device.corruptBlock);
         }},
        {"--flaky-block", "N",
         "fault: the N-th block (from 1) that read streams send reads wrong, once (one data line "
         "flipped); read again it is right",
         [](Config& c, const char* v) {
             return setNumber(v, kMaxCount, c.server.device.flakyBlock);
         }},
        {"--garble-replies", nullptr, "fault: replies go out at a wrong rate and arrive as garbage",
         [](Config& c, const char*) { return c.server.device.garbleReplies = true; }},
        {"--help", nullptr, "show this text", [](Config& c, const char*) { return c.help = true; }},
    };
    return table;
}

void printHelp() {
    std::printf(
        "Usage: quorvel_rw_emulator [options] [-- PROGRAM [ARGS...]]\n"
        "Emulates Quorvel RW devices on pseudo-terminals, linked as DIR/COM<n>, until SIGTERM or\n"
        "SIGINT. Prints \"ready\" once every link exists.\n"
        "With -- PROGRAM, runs it instead with QUORVEL_PORT_DIR=DIR and no QUORVEL_PORT, in a\n"
        "process group of its own (in the terminal's foreground: Ctrl+C reaches it once), serves\n"
        "until it ends and exits with its exit code. A stop signal is passed on to its group,\n"
        "which is killed after 3 s. A cart file or trace that cannot be written ends the\n"
        "emulator with exit code 1.\n\n");
    for (const auto& option : options()) {
        std::string left = option.name;
        if (option.argument != nullptr) left += std::string(" ") + option.argument;
        std::printf("  %-28s %s\n", left.c_str(), option.help);
    }
}

bool parse(int argc, char** argv, Config& config) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            config.command.assign(argv + i + 1, argv + argc);
            if (config.command.empty()) {
                std::fprintf(stderr, "quorvel_rw_emulator: no program after --\n");
                return false;
            }
            return true;
        }
        const Option* found = nullptr;
        for (const auto& option : options()) {
            if (std::strcmp(argv[i], option.name) == 0) found = &option;
        }
        if (found == nullptr) {
            std::fprintf(stderr, "quorvel_rw_emulator: unknown option %s (see --help)\n", argv[i]);
            return false;
        }
        const char* value = nullptr;
        if (found->argument != nullptr) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "quorvel_rw_emulator: %s needs %s\n", found->name,
                             found->argument);
                return false;
            }
            value = argv[++i];
        }
        if (!found->apply(config, value)) {
            std::fprintf(stderr, "quorvel_rw_emulator: bad value for %s: %s\n", found->name,
                         value != nullptr ? value : "");
            return false;
        }
    }
    return true;
}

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
    config.server.makeCartridge = [=](int, std::string& error) -> std::unique_ptr<emu::Cartridge> {
        if (!rom) return emu::makeOstrelCart(ostrel, error);
        if (gb) return emu::makeGbRomCart(rom);
        return emu::makeGbaCart(rom, save, error, saveFile);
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
    if (!parse(argc, argv, config)) return 2;
    if (config.help) {
        printHelp();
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
