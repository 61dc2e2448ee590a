#include "program_run.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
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

// Copies text onto the end of a message being built in buffer; async-signal-safe.
size_t appendText(char* buffer, size_t used, size_t size, const char* text) {
    while (*text != '\0' && used + 1 < size) buffer[used++] = *text++;
    return used;
}

// In the forked child, where only async-signal-safe calls are allowed: the group, the
// terminal's foreground, the signal state the program would have alone, then the program.
[[noreturn]] void becomeProgram(const Launch& launch, const Signals& signals, int terminal) {
    // Both sides set the group and the foreground, so neither order of the two can lose.
    // SIGTTOU is still blocked here, so the foreground can be taken from the background.
    setpgid(0, 0);
    if (terminal >= 0) tcsetpgrp(terminal, getpid());
    sigprocmask(SIG_SETMASK, &signals.original, nullptr);
    struct sigaction pipeDefault {};
    pipeDefault.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &pipeDefault, nullptr);
    if (launch.path.empty()) {
        errno = ENOENT;
    } else {
        execve(launch.path.c_str(), launch.argv.data(), launch.envp.data());
    }
    char message[512];
    size_t used = appendText(message, 0, sizeof message, launch.cannotRun.c_str());
    used = appendText(message, used, sizeof message, strerrordesc_np(errno));
    used = appendText(message, used, sizeof message, "\n");
    [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, message, used);
    _exit(127);
}

// Starts the program in a process group of its own, in the terminal's foreground if terminal
// is one; -1 if it cannot be started.
pid_t startProgram(const Launch& launch, const Signals& signals, int terminal) {
    const pid_t child = fork();
    if (child < 0) {
        std::perror("quorvel_rw_emulator: fork");
        return -1;
    }
    if (child == 0) becomeProgram(launch, signals, terminal);
    setpgid(child, child);
    if (terminal >= 0) tcsetpgrp(terminal, child);
    return child;
}

// Where execvp would find name: itself if it has a slash, else the first executable file of
// that name on PATH; empty if there is none.
std::string findOnPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end == start ? "." : dirs.substr(start, end - start);
        std::string candidate = dir;
        candidate += '/';
        candidate += name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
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

void prepareLaunch(const std::vector<std::string>& command, const std::string& portDir,
                   Launch& launch) {
    launch.args = command;
    launch.path = findOnPath(command.at(0));
    launch.cannotRun = "quorvel_rw_emulator: cannot run " + command.at(0) + ": ";
    const std::string portDirVariable = "QUORVEL_PORT_DIR=";
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        // A port named in the caller's environment would take the program past the emulated ones.
        if (entry.rfind("QUORVEL_PORT=", 0) == 0 || entry.rfind(portDirVariable, 0) == 0) continue;
        launch.env.push_back(entry);
    }
    launch.env.push_back(portDirVariable + portDir);
    for (auto& arg : launch.args) launch.argv.push_back(arg.data());
    launch.argv.push_back(nullptr);
    for (auto& entry : launch.env) launch.envp.push_back(entry.data());
    launch.envp.push_back(nullptr);
}

int runProgram(const Launch& launch, const Signals& signals, Server& server) {
    const int terminal = foregroundTerminal();
    const pid_t child = startProgram(launch, signals, terminal);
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
