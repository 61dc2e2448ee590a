// The emulator's run: its stop signals, serving until one comes, and the -- PROGRAM mode.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "server.h"

namespace emu {

struct Signals {
    int fd = -1;        // the stop signals and SIGCHLD, read by the main thread
    sigset_t handled;   // what fd takes
    sigset_t original;  // the mask the emulator started with, which a program gets back
};

// Blocks the stop signals and SIGCHLD for every thread (the serving threads inherit the mask)
// and opens the descriptor they are read from. False with a message if that fails.
bool takeSignals(Signals& signals);

// Prints "ready" and serves until a stop signal (0) or a serving failure (1).
int serveUntilStopped(const Signals& signals, Server& server);

// Runs command against the ports in portDir (QUORVEL_PORT_DIR) and returns its exit code, or 1
// after a serving failure. The program runs in a process group of its own, in the foreground of
// the emulator's terminal, if it has one: a Ctrl+C there reaches the program once, and the
// emulator serves on until the program has ended, as a shell waits for its job. A stop signal
// sent to the emulator goes on to the program's group, which gets a grace time to end; then,
// or at a second signal or a serving failure, the whole group is killed.
int runProgram(const std::vector<std::string>& command, const std::string& portDir,
               const Signals& signals, Server& server);

}  // namespace emu
