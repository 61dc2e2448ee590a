// Kernel headers only: glibc's <termios.h> would clash with termios2.
#include "pty_line.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

// If the ioctl fails, out is left as it was.
bool pty_line_settings(int masterFd, PtyLineSettings* out) {
  termios2 tio{};
  if (ioctl(masterFd, TCGETS2, &tio) != 0) {
    return false;
  }
  out->inputSpeed = tio.c_ispeed;
  out->outputSpeed = tio.c_ospeed;
  // The character size is a field of several bits, so it is masked and compared as a whole.
  switch (tio.c_cflag & CSIZE) {
    case CS5:
      out->dataBits = 5;
      break;
    case CS6:
      out->dataBits = 6;
      break;
    case CS7:
      out->dataBits = 7;
      break;
    default:
      out->dataBits = 8;
      break;
  }
  out->parity = (tio.c_cflag & PARENB) != 0;
  out->oddParity = (tio.c_cflag & PARODD) != 0;
  out->stickParity = (tio.c_cflag & CMSPAR) != 0;
  out->twoStopBits = (tio.c_cflag & CSTOPB) != 0;
  out->hardwareFlowControl = (tio.c_cflag & CRTSCTS) != 0;
  out->localAndRead = (tio.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD);
  // The input rate has its own field, IBSHIFT bits above the output rate. Both must hold BOTHER,
  // the mark for a rate given as a plain number, such as 1700000, instead of by one of the fixed
  // rate constants.
  out->exactRate = (tio.c_cflag & CBAUD) == BOTHER && ((tio.c_cflag >> IBSHIFT) & CBAUD) == BOTHER;
  out->softwareFlowControl = (tio.c_iflag & (IXON | IXOFF | IXANY)) != 0;
  out->inputTranslation = (tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | PARMRK)) != 0;
  out->outputProcessing = (tio.c_oflag & OPOST) != 0;
  out->echo = (tio.c_lflag & (ECHO | ECHONL)) != 0;
  out->canonical = (tio.c_lflag & ICANON) != 0;
  out->signals = (tio.c_lflag & ISIG) != 0;
  out->vmin = tio.c_cc[VMIN];
  out->vtime = tio.c_cc[VTIME];
  return true;
}

bool pty_set_stick_parity(int masterFd) {
  termios2 tio{};
  if (ioctl(masterFd, TCGETS2, &tio) != 0) {
    return false;
  }
  tio.c_cflag |= CMSPAR;
  // TCSETS2 can succeed even if the driver drops a flag it does not support. The settings are
  // therefore read back into tio, and the result depends on what the line really kept.
  return ioctl(masterFd, TCSETS2, &tio) == 0 && ioctl(masterFd, TCGETS2, &tio) == 0 &&
         (tio.c_cflag & CMSPAR) != 0;
}
