// Only kernel headers here: the glibc termios declarations would clash with these.
#include "rs232_termios2.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace {

int rs232_ioctl_retry(int fd, unsigned long request, termios2* tio) {
  int result = 0;
  do {
    result = ioctl(fd, request, tio);
  } while (result != 0 && errno == EINTR);
  return result;
}

constexpr tcflag_t rs232_size_flag(int dataBits) {
  return dataBits == 5 ? CS5 : dataBits == 6 ? CS6 : dataBits == 7 ? CS7 : CS8;
}

}  // namespace

Rs232Termios2Result rs232_termios2_apply(int fd, int baudrate, int dataBits, char parity,
                                         int stopBits) {
  termios2 tio{};
  if (rs232_ioctl_retry(fd, TCGETS2, &tio) != 0) {
    return RS232_TERMIOS2_GET_FAILED;
  }

  // Bytes pass unchanged: no input or output processing, no echo, no signals, no
  // canonical line editing (so no EOF character), no software flow control.
  tio.c_iflag = 0;
  tio.c_oflag = 0;
  tio.c_lflag = 0;

  // No hardware flow control; ignore modem control lines for carrier; keep DTR up on close
  // so the device sees no drop while the port is closed and reopened for the baud switch.
  // Stick parity left on by an earlier user would turn even or odd into space or mark.
  tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT) | CSIZE | PARENB | PARODD |
                                        CMSPAR | CSTOPB | CRTSCTS | HUPCL);
  tio.c_cflag |= CLOCAL | CREAD | BOTHER | (BOTHER << IBSHIFT) | rs232_size_flag(dataBits);
  if (parity == 'e') {
    tio.c_cflag |= PARENB;
  } else if (parity == 'o') {
    tio.c_cflag |= PARENB | PARODD;
  }
  if (stopBits == 2) {
    tio.c_cflag |= CSTOPB;
  }
  tio.c_ispeed = static_cast<speed_t>(baudrate);
  tio.c_ospeed = static_cast<speed_t>(baudrate);

  // A read returns at once with what has arrived, possibly nothing.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;

  if (rs232_ioctl_retry(fd, TCSETS2, &tio) != 0) {
    return RS232_TERMIOS2_SET_FAILED;
  }
  return RS232_TERMIOS2_OK;
}
