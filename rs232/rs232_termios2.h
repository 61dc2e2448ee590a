// Line settings through the Linux termios2 interface, which takes any baud rate (BOTHER).
// Kept apart because <asm/termbits.h> and <termios.h> cannot meet in one translation unit.
#pragma once

// Result of rs232_termios2_apply.
enum Rs232Termios2Result {
  RS232_TERMIOS2_OK = 0,
  RS232_TERMIOS2_GET_FAILED = 1,  // the current settings could not be read
  RS232_TERMIOS2_SET_FAILED = 2,  // the new settings were not taken
};

// Raw line at exactly baudrate with the given frame, no flow control, reads that return at
// once (VMIN 0, VTIME 0). parity is 'n', 'e' or 'o'.
Rs232Termios2Result rs232_termios2_apply(int fd, int baudrate, int dataBits, char parity,
                                         int stopBits);
