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

// Everything the program's start needs, made before the serving threads start and before the
// fork: a forked child of a threaded process may make only async-signal-safe calls.
struct Launch {
    // argv and envp point into args and env: made in place, never copied or moved.
    Launch() = default;
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;
    Launch(Launch&&) = delete;
    Launch& operator=(Launch&&) = delete;
    ~Launch() = default;

    std::string path;  // the program, looked up on PATH as execvp would; empty: not found
    std::vector<std::string> args;
    std::vector<std::string> env;  // the emulator's, with QUORVEL_PORT_DIR and no QUORVEL_PORT
    std::string cannotRun;         // the message's start if the program cannot be run
    std::vector<char*> argv;       // into args and env, null-terminated
    std::vector<char*> envp;
};

// The launch of command against the ports in portDir.
void prepareLaunch(const std::vector<std::string>& command, const std::string& portDir,
                   Launch& launch);

// Runs the prepared program and returns its exit code (127 if it cannot be run), or 1 after a
// serving failure. The program runs in a process group of its own, in the foreground of
// the emulator's terminal, if it has one: a Ctrl+C there reaches the program once, and the
// emulator serves on until the program has ended, as a shell waits for its job. A stop signal
// sent to the emulator goes on to the program's group, which gets a grace time to end; then,
// or at a second signal or a serving failure, the whole group is killed.
int runProgram(const Launch& launch, const Signals& signals, Server& server);

}  // namespace emu
