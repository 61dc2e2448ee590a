// --signal-at: a stop signal to the program at a command, and the wait until it has taken it,
// so that a test knows where in the run the signal landed.
#pragma once

#include <atomic>
#include <string>

namespace emu {

// Sends signal to the process whose ID pidFile holds, then waits until it is no longer pending
// there (the process took it, or ended), at most a few seconds, or until stopping.
void signalProgramAndWait(const std::string& pidFile, int signal,
                          const std::atomic<bool>& stopping);

}  // namespace emu
