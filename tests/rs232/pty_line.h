// The line settings a pseudo-terminal's master sees of its slave, read through termios2.
#pragma once

struct PtyLineSettings {
  unsigned inputSpeed = 0;
  unsigned outputSpeed = 0;
  int dataBits = 0;
  bool parity = false;
  bool oddParity = false;
  bool stickParity = false;  // CMSPAR: mark or space instead of odd or even
  bool twoStopBits = false;
  bool hardwareFlowControl = false;
  bool localAndRead = false;         // CLOCAL and CREAD both set
  bool exactRate = false;            // BOTHER in both directions
  bool softwareFlowControl = false;  // IXON, IXOFF or IXANY
  bool inputTranslation = false;     // ICRNL, INLCR, IGNCR, ISTRIP, PARMRK
  bool outputProcessing = false;     // OPOST
  bool echo = false;
  bool canonical = false;
  bool signals = false;
  unsigned vmin = 99;
  unsigned vtime = 99;
};

// False when the settings cannot be read.
bool pty_line_settings(int masterFd, PtyLineSettings* out);
// Leaves the line in stick parity, as another program may have left a real port.
bool pty_set_stick_parity(int masterFd);
