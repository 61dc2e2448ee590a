// The emulator's command line: its settings, and the one table of options that drives both
// the parsing and --help.
#pragma once

#include <string>
#include <vector>

#include "carts.h"
#include "server.h"

namespace emu {

struct Config {
    ServerOptions server;
    OstrelOptions ostrel;
    bool programUsGiven = false;
    bool chipEraseGiven = false;
    bool sectorEraseGiven = false;
    bool usbPacketGiven = false;
    std::string gbRom;
    std::string gbaRom;
    GbaBeyond gbaBeyond = GbaBeyond::OpenBus;
    bool gbaBeyondGiven = false;
    std::string save;
    std::string saveFile;
    bool help = false;
    std::vector<std::string> command;  // after "--": run it against the devices, then stop
};

// Reads the options into config; false with a message on standard error.
bool parseOptions(int argc, char** argv, Config& config);
void printHelp();

}  // namespace emu
