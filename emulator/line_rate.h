// The baud rate a program has set on a pseudo-terminal, seen from the master side.
// Kept apart because <asm/termbits.h> and <termios.h> cannot meet in one translation unit.
#pragma once

#include <cstdint>

namespace emu {

// Linux answers TCGETS2 on a pty master with the slave's settings, so this is the rate the
// program asked for (any rate, through BOTHER). 0 when it cannot be read.
uint32_t lineRate(int masterFd);

}  // namespace emu
