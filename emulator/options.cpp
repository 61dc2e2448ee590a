/*
 * Fills a Config from the command line and prints the matching help, both from one table.
 * parseOptions() walks argv, looks each word up in options() and hands the word after it, if that
 * entry takes one, to the entry's apply function, which checks the text and writes straight into
 * the Config. The small parsers ahead of the table do the checking and return false for text they
 * refuse. Since settings are written as they are read, a Config is fit for use only after
 * parseOptions() has returned true.
 */
#include "options.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace emu {
namespace {

// Reads the whole text as one unsigned number of at most max. Base 0 lets the prefix choose the
// base: "16" and "0x10" are both 16, "010" is 8. After a false return, value may hold the refused
// number.
bool parseNumber(const char* text, unsigned long long max, unsigned long long& value) {
    // strtoull accepts a minus sign and wraps the result to a huge number, so a leading '-' is
    // turned away first. Empty text would convert nothing, leave end on the terminator and could
    // pass as 0.
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number fail.
    errno = 0;
    value = std::strtoull(text, &end, 0);
    // The number must reach the end of the text: "12k" stops at 'k' and is refused, as is "7FFF"
    // without 0x, which stops at the first 'F'.
    return errno == 0 && *end == '\0' && value <= max;
}

// On failure target keeps what it had. The cast does not check the width, so max must be a value T
// can hold.
template <typename T>
bool setNumber(const char* text, unsigned long long max, T& target) {
    unsigned long long value = 0;
    if (!parseNumber(text, max, value)) return false;
    target = static_cast<T>(value);
    return true;
}

// "MM:DD": two bytes in hex.
bool parseFlashId(const char* text, OstrelOptions& ostrel) {
    auto hexByte = [](const std::string& part, uint8_t& value) {
        // Checked before strtoul, which would also take blanks, a sign or a 0x prefix. One or two
        // hex digits give at most 0xFF, so the cast loses nothing.
        if (part.empty() || part.size() > 2 ||
            part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return false;
        }
        value = static_cast<uint8_t>(std::strtoul(part.c_str(), nullptr, 16));
        return true;
    };
    const std::string id = text;
    const size_t colon = id.find(':');
    // "BF:B5" gives 0xBF and 0xB5. Only the first colon splits, so "BF:B5:1" fails on its second
    // half, "B5:1", which is too long. The manufacturer ID is stored before the second half is
    // checked.
    return colon != std::string::npos && hexByte(id.substr(0, colon), ostrel.manufacturerId) &&
           hexByte(id.substr(colon + 1), ostrel.deviceId);
}

// "ADDR:MASK", each a number as strtoul reads it (0x for hex), inside the 32 KB chip.
bool parseStuckBits(const char* text, OstrelOptions& ostrel) {
    const std::string cell = text;
    const size_t colon = cell.find(':');
    if (colon == std::string::npos) return false;
    unsigned long long address = 0;
    unsigned long long mask = 0;
    // A mask of 0 would hold no bit, so it counts as a bad value.
    if (!parseNumber(cell.substr(0, colon).c_str(), 0x7FFF, address) ||
        !parseNumber(cell.substr(colon + 1).c_str(), 0xFF, mask) || mask == 0) {
        return false;
    }
    // Repeated options add up, and two masks for one address act together, since the cart ORs in
    // each match. With "0x100:0x81", programming 0x00 into the erased cell 256 leaves 0x81.
    ostrel.stuckBits.emplace_back(static_cast<uint16_t>(address), static_cast<uint8_t>(mask));
    return true;
}

// "ADDR[:VALUE]", each a number as strtoul reads it, inside the 32 KB chip; VALUE 0 if not given.
bool parseStuckByte(const char* text, OstrelOptions& ostrel) {
    const std::string cell = text;
    const size_t colon = cell.find(':');
    unsigned long long address = 0;
    unsigned long long value = 0;
    // Without a colon, substr(0, npos) is the whole text and value stays 0. With one, a number
    // must follow: "0x10:" is refused, not read as 0.
    if (!parseNumber(cell.substr(0, colon).c_str(), 0x7FFF, address) ||
        (colon != std::string::npos && !parseNumber(cell.substr(colon + 1).c_str(), 0xFF, value))) {
        return false;
    }
    // The cart applies the entries from first to last, so for a repeated address the last value
    // stays.
    ostrel.stuckBytes.emplace_back(static_cast<uint16_t>(address), static_cast<uint8_t>(value));
    return true;
}

// The cart counts erase polls in a uint32_t, so a higher --erase-polls could never be reached and
// the erase would not end.
constexpr unsigned long long kMaxCount = 0xFFFFFFFFULL;

// "N:COMMAND": the N-th (from 1) command of that trace text or token.
bool parseSignalAt(const char* text, DeviceOptions& device) {
    const std::string point = text;
    const size_t colon = point.find(':');
    if (colon == std::string::npos || colon + 1 >= point.size()) return false;
    // "3:Ex aa" gives the command "Ex aa" and the count 3. The split is at the first colon, so the
    // command may contain more of them.
    device.signalAt = point.substr(colon + 1);
    return setNumber(point.substr(0, colon).c_str(), kMaxCount, device.signalAtCount) &&
           device.signalAtCount > 0;
}

// The --gba-beyond names, in the order of GbaBeyond.
constexpr std::array<const char*, 4> kBeyondNames = {"open-bus", "mirror", "zero", "ff"};
// Checks the length only. Two swapped names would pass, so a change to the enum's order must be
// repeated in the array, or parseBeyond() picks the wrong value.
static_assert(static_cast<size_t>(GbaBeyond::Ff) + 1 == kBeyondNames.size());

// The position of the name is the enum value: "mirror" is at index 1 and becomes GbaBeyond 1. The
// match is exact, and beyond is left alone if nothing matches.
bool parseBeyond(const char* text, GbaBeyond& beyond) {
    for (size_t i = 0; i < kBeyondNames.size(); ++i) {
        if (std::strcmp(text, kBeyondNames[i]) == 0) {
            beyond = static_cast<GbaBeyond>(i);
            return true;
        }
    }
    return false;
}

// One hour in microseconds, 3,600,000,000. Without the ULL factors the product would overflow a
// 32-bit int.
constexpr unsigned long long kMaxUs = 3600ULL * 1000000ULL;
constexpr unsigned long long kMaxLatencyMs = 10000;
constexpr unsigned long long kMaxPacket = 65536;
constexpr unsigned long long kMaxQueue = 65536;

// One row of the table. Its argument does two jobs: --help prints it after the name, and
// parseOptions() takes the next word as a value only if it is set.
struct Option {
    const char* name;
    const char* argument;  // nullptr: a flag
    const char* help;
    // Gets the value, or nullptr for a flag, and returns false if it is bad. Several entries build
    // a std::string from it without a null check, so an entry that reads its value needs a
    // non-null argument. Flags return the result of their assignment, which is true.
    std::function<bool(Config&, const char*)> apply;
};

// Built on the first call and kept until exit, so parseOptions() can hold a pointer to an entry.
// The help lists the rows in this order.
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
             // Repeated options add up here instead of replacing the earlier number; a number
             // given twice is kept twice.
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
                 c.server.device.baudSearch = BaudSearch::Low;
             else if (s == "high")
                 c.server.device.baudSearch = BaudSearch::High;
             else if (s == "both")
                 c.server.device.baudSearch = BaudSearch::Both;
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
                 c.ostrel.unstable = OstrelOptions::Unstable::All;
             else if (s == "tail")
                 c.ostrel.unstable = OstrelOptions::Unstable::Tail;
             else
                 return false;
             return true;
         }},
        {"--stuck-bits", "ADDR:MASK",
         "fault: the flash cell at ADDR keeps the MASK bits at 1 when programmed (a worn cell); "
         "repeat for more cells",
         [](Config& c, const char* v) { return parseStuckBits(v, c.ostrel); }},
        {"--stuck-byte", "ADDR[:VALUE]",
         "fault: the flash cell at ADDR does not erase: it holds VALUE (default 0) from the start "
         "(without --cart) and after every erase; repeat for more cells",
         [](Config& c, const char* v) { return parseStuckByte(v, c.ostrel); }},
        {"--erase-polls", "N",
         "an erase ends on the N-th read of its first address (default: the first)",
         [](Config& c, const char* v) { return setNumber(v, kMaxCount, c.ostrel.erasePolls); }},
        {"--erase-us", "N", "microseconds a chip erase takes (default 0; 100000 with --realistic)",
         [](Config& c, const char* v) {
             // Remembers that a time was given, because the number cannot show it: an explicit 0
             // looks the same as the default 0, for which --realistic has its own time.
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
             // The option is in milliseconds, the setting in microseconds: 16 becomes 16,000. With
             // at most 10,000 ms the product stays small.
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
        {"--rx-queue", "K",
         "keep at most K bytes that come while a read stream's block is still on the line (a "
         "request sent ahead) and drop the rest, traced as dropped <byte>; 0: a device that "
         "reads its line only when idle (default: keep all, as a buffered UART). Replies then "
         "take their time on the line, as with --realistic",
         [](Config& c, const char* v) { return setNumber(v, kMaxQueue, c.server.device.rxQueue); }},
        {"--rx-queue-from-block", "N",
         "--rx-queue's limit holds from the N-th block (from 1) that read streams send, counted "
         "as --flaky-block counts; before it every early byte waits (a device that takes requests "
         "ahead at first and drops them later)",
         [](Config& c, const char* v) {
             return setNumber(v, kMaxCount, c.server.device.rxQueueFromBlock);
         }},
        {"--gb-rom", "FILE",
         "hold a Game Boy cartridge with this ROM (a regular file, at most 8 MB) instead of the "
         "Ostrel cart",
         [](Config& c, const char* v) {
             // Only the path is stored; the file type and size named in the help are not checked
             // during parsing.
             c.gbRom = v;
             return true;
         }},
        {"--gba-rom", "FILE",
         "hold a Game Boy Advance cartridge with this ROM (a regular file, at most 32 MB)",
         [](Config& c, const char* v) {
             c.gbaRom = v;
             return true;
         }},
        {"--gba-beyond", "open-bus|mirror|zero|ff",
         "what the --gba-rom cartridge shows past its ROM: open bus (each 16-bit word the low 16 "
         "bits of its word address, as real carts), the ROM mirrored every power of two at least "
         "its size, 0x00 or 0xFF (default open-bus)",
         [](Config& c, const char* v) {
             // OpenBus is also the default, so the value alone cannot show whether the option was
             // given.
             c.gbaBeyondGiven = true;
             return parseBeyond(v, c.gbaBeyond);
         }},
        {"--save", "KIND[:MM]",
         "save memory of the --gba-rom cartridge: none, eeprom4k, eeprom64k, sram256k, sram512k, "
         "flash64k:BF, flash128k:1F",
         [](Config& c, const char* v) {
             // Kept as raw text, so an unknown kind does not fail here.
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
         "flipped); read again it is right. Every stream counts: the flash cart and Game Boy ROM "
         "banks ('R'), a GBA ROM ('r'), SRAM and Flash saves ('m'), EEPROM saves ('e')",
         [](Config& c, const char* v) {
             return setNumber(v, kMaxCount, c.server.device.flakyBlock);
         }},
        {"--signal-at", "N:COMMAND",
         "test point: at the N-th COMMAND understood (its trace text, \"Ex aa\", or its token, "
         "\"R\"), send --signal-number to the process whose ID --signal-pid-file holds, and "
         "answer only once it has taken it (traced as signal)",
         [](Config& c, const char* v) { return parseSignalAt(v, c.server.device); }},
        {"--signal-pid-file", "FILE", "the file with the process ID for --signal-at",
         [](Config& c, const char* v) {
             c.server.signalPidFile = v;
             return true;
         }},
        {"--signal-number", "SIG", "the signal of --signal-at (default 2, SIGINT)",
         [](Config& c, const char* v) {
             // Signal 0 is refused because kill() would send nothing for it and only test whether
             // the process exists.
             return setNumber(v, 64, c.server.signalNumber) && c.server.signalNumber > 0;
         }},
        {"--garble-replies", nullptr, "fault: replies go out at a wrong rate and arrive as garbage",
         [](Config& c, const char*) { return c.server.device.garbleReplies = true; }},
        {"--help", nullptr, "show this text", [](Config& c, const char*) { return c.help = true; }},
    };
    return table;
}

}  // namespace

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
        // Joined first so that the padding covers both parts: "--port-dir DIR" has 14 characters
        // and is filled up to 28. A longer pair is not cut but pushes its help text to the right.
        std::string left = option.name;
        if (option.argument != nullptr) left += std::string(" ") + option.argument;
        std::printf("  %-28s %s\n", left.c_str(), option.help);
    }
}

// Settings apply from left to right, so a repeated option replaces the earlier value, except where
// it adds to a list (--com, --stuck-bits, --stuck-byte). The first error stops the scan, and what
// was read before it stays in config. Without arguments config is left as it came.
bool parseOptions(int argc, char** argv, Config& config) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            // Copied untouched, so the program's own options are not looked up: "--com 3 -- prog
            // -x" gives the command {prog, -x}. A "--" as the last word leaves an empty range.
            config.command.assign(argv + i + 1, argv + argc);
            if (config.command.empty()) {
                std::fprintf(stderr, "quorvel_rw_emulator: no program after --\n");
                return false;
            }
            return true;
        }
        const Option* found = nullptr;
        for (const auto& option : options()) {
            // Whole words only: "--com=3" matches no name.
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
            // Taken as it is, even if it looks like an option: "--cart --help" names a file
            // "--help". Stepping i keeps the word from being looked up itself.
            value = argv[++i];
        }
        if (!found->apply(config, value)) {
            std::fprintf(stderr, "quorvel_rw_emulator: bad value for %s: %s\n", found->name,
                         value != nullptr ? value : "");
            return false;
        }
    }
    // --help only sets a flag on the way, so a bad option after it still makes the call fail.
    return true;
}

}  // namespace emu
