#include "program_run.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace emu {
namespace {

constexpr int kGraceMs = 3000;  // a stopped program's time to end its run before SIGKILL

// Waits on the signal descriptor and the server's failure descriptor; the signal taken, 0 for
// a serving failure, -1 once timeoutMs (-1: none) passed.
int waitForEvent(int signals, int failure, int timeoutMs) {
    while (true) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {failure, POLLIN, 0}};
        const int ready = poll(fds, 2, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return -1;
        if ((fds[1].revents & POLLIN) != 0) return 0;
        signalfd_siginfo info{};
        if (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            return static_cast<int>(info.ssi_signo);
        }
    }
}

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The terminal the emulator runs in the foreground of, or -1.
int foregroundTerminal() {
    if (isatty(STDIN_FILENO) == 0 || tcgetpgrp(STDIN_FILENO) != getpgrp()) return -1;
    return STDIN_FILENO;
}

// The program's group; its leader if the group is gone already.
void signalGroup(pid_t group, int signal) {
    if (kill(-group, signal) != 0) kill(group, signal);
}

// Starts command in a process group of its own, in the terminal's foreground if terminal is
// one; -1 if it cannot be started.
pid_t startProgram(const std::vector<std::string>& command, const std::string& portDir,
                   const Signals& signals, int terminal) {
    setenv("QUORVEL_PORT_DIR", portDir.c_str(), 1);
    // A port named in the caller's environment would take the program past the emulated ones.
    unsetenv("QUORVEL_PORT");
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("quorvel_rw_emulator: fork");
        return -1;
    }
    if (child == 0) {
        // Both sides set the group and the foreground, so neither order of the two can lose.
        // SIGTTOU is still blocked here, so the foreground can be taken from the background.
        setpgid(0, 0);
        if (terminal >= 0) tcsetpgrp(terminal, getpid());
        pthread_sigmask(SIG_SETMASK, &signals.original, nullptr);
        std::signal(SIGPIPE, SIG_DFL);  // the program gets the disposition it would have alone
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "quorvel_rw_emulator: cannot run %s: %s\n", argv[0],
                     std::strerror(errno));
        _exit(127);
    }
    setpgid(child, child);
    if (terminal >= 0) tcsetpgrp(terminal, child);
    return child;
}

}  // namespace

bool takeSignals(Signals& signals) {
    sigemptyset(&signals.handled);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&signals.handled, signal);
    // SIGTTOU too, but not taken: it would stop the emulator when it hands its terminal's
    // foreground to its program and back.
    sigset_t blocked = signals.handled;
    sigaddset(&blocked, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &blocked, &signals.original);
    std::signal(SIGPIPE, SIG_IGN);
    signals.fd = signalfd(-1, &signals.handled, SFD_CLOEXEC);
    if (signals.fd < 0) std::perror("quorvel_rw_emulator: signalfd");
    return signals.fd >= 0;
}

int serveUntilStopped(const Signals& signals, Server& server) {
    std::printf("ready\n");
    std::fflush(stdout);
    while (true) {
        const int event = waitForEvent(signals.fd, server.failureFd(), -1);
        if (event == SIGCHLD) continue;
        return event == 0 ? 1 : 0;
    }
}

int runProgram(const std::vector<std::string>& command, const std::string& portDir,
               const Signals& signals, Server& server) {
    const int terminal = foregroundTerminal();
    const pid_t child = startProgram(command, portDir, signals, terminal);
    if (child < 0) return 1;
    bool stopping = false;
    int failed = 0;
    int code = 1;
    while (true) {
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            code = failed != 0 ? failed : exitCodeOf(status);
            break;
        }
        if (done < 0 && errno != EINTR) break;
        const int event = waitForEvent(signals.fd, server.failureFd(), stopping ? kGraceMs : -1);
        if (event == SIGCHLD) continue;
        if (event == 0) {
            failed = 1;
            signalGroup(child, SIGKILL);
        } else if (event < 0 || stopping) {
            signalGroup(child, SIGKILL);
        } else {
            signalGroup(child, event);
            stopping = true;
        }
    }
    if (terminal >= 0) tcsetpgrp(terminal, getpgrp());
    return code;
}

}  // namespace emu
