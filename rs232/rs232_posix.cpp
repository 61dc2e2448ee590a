// POSIX back end of the serial-port module (termios). Index i is the device COM<i+1> in the
// folder named by QUORVEL_PORT_DIR, or else a USB serial device from rs232_devices.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>
#include <array>
#include <ctime>

#include "rs232.h"
#include "rs232_backend.h"
#include "rs232_termios2.h"

namespace {

// Descriptors by index; -1 when not open. A closed descriptor's number is reused by the next
// file the process opens, so a close stores -1: a stray call on a closed index then fails
// instead of reading or writing someone else's file.
constexpr std::array<int, RS232_PORTNR> rs232_closed_ports()
{
  std::array<int, RS232_PORTNR> handles{};
  for (int& handle : handles) {
    handle = -1;
  }
  return handles;
}

std::array<int, RS232_PORTNR> Cport = rs232_closed_ports();

// Without QUORVEL_PORT_DIR: COM1..COM15 are ttyUSB0..14, COM16..COM30 are ttyACM0..14.
struct DeviceRange {
  int firstIndex;
  int lastIndex;
  const char* prefix;
};

constexpr std::array<DeviceRange, 2> rs232_devices = {{
    {0, 14, "/dev/ttyUSB"},
    {15, 29, "/dev/ttyACM"},
}};

// Writes the device path of the index; false when there is none or it does not fit.
bool rs232_device_path(int comport_number, char* path, size_t pathSize)
{
  const char* portDir = getenv("QUORVEL_PORT_DIR");
  int written = -1;
  if (portDir != nullptr) {
    written = snprintf(path, pathSize, "%s/COM%d", portDir, comport_number + 1);
  } else {
    for (const DeviceRange& range : rs232_devices) {
      if (comport_number >= range.firstIndex && comport_number <= range.lastIndex) {
        written = snprintf(path, pathSize, "%s%d", range.prefix, comport_number - range.firstIndex);
      }
    }
  }
  return written > 0 && static_cast<size_t>(written) < pathSize;
}

// Errors that mean the device behind the descriptor is gone: a hung-up or removed tty.
bool rs232_errno_means_lost(int error)
{
  return error == EIO || error == ENXIO || error == ENODEV;
}

void rs232_close_index(int comport_number)
{
  // Retrying close after EINTR is wrong on Linux: the descriptor is gone either way.
  close(Cport[comport_number]);
  Cport[comport_number] = -1;
}

int rs232_modem_bits(int comport_number)
{
  if (!rs232_index_ok(comport_number)) {
    return 0;
  }
  int status = 0;
  if (ioctl(Cport[comport_number], TIOCMGET, &status) != 0) {
    return 0;
  }
  return status;
}

void rs232_modem_change(int comport_number, unsigned long request, int bits)
{
  if (rs232_index_ok(comport_number)) {
    ioctl(Cport[comport_number], request, &bits);
  }
}

}  // namespace

int rs232_backend_open(int comport_number, int baudrate, int dataBits, char parity, int stopBits)
{
  char path[PATH_MAX];
  if (!rs232_device_path(comport_number, path, sizeof(path))) {
    Cport[comport_number] = -1;
    printf("unable to open comport\n");
    return 1;
  }

  // O_NONBLOCK only so the open does not wait for a carrier; cleared again below.
  int fd = -1;
  do {
    fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  Cport[comport_number] = fd;
  if (fd < 0) {
    printf("unable to open comport\n");
    return 1;
  }
  // No sharing with other openers. TIOCEXCL would not stop root, an advisory lock does
  // stop every program that asks for it the same way.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    rs232_close_index(comport_number);
    printf("unable to open comport\n");
    return 1;
  }

  switch (rs232_termios2_apply(fd, baudrate, dataBits, parity, stopBits)) {
    case RS232_TERMIOS2_OK:
      break;
    case RS232_TERMIOS2_GET_FAILED:
      printf("unable to set comport dcb settings\n");
      rs232_close_index(comport_number);
      return 1;
    case RS232_TERMIOS2_SET_FAILED:
      printf("unable to set comport cfg settings\n");
      rs232_close_index(comport_number);
      return 1;
  }

  // Writes block until the driver has the bytes, with no time limit; reads return at once
  // through VMIN 0 / VTIME 0.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    printf("unable to set comport time-out settings\n");
    rs232_close_index(comport_number);
    return 1;
  }

  // Lines without modem control (a pseudo-terminal) refuse this; that is not an error.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);
  // The default 50 microsecond timer slack would double the short first-byte wait of every
  // empty poll; the programs are single-threaded, so this only tightens that wait.
  prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
  return 0;
}

int RS232_PollComport(int comport_number, unsigned char* buf, int size)
{
  if (!rs232_index_ok(comport_number) || buf == nullptr || size <= 0) {
    return 0;
  }
  const int fd = Cport[comport_number];
  // Wait up to 50 microseconds for a first byte: idle polling loops then neither spin a
  // core nor finish before a USB adapter's latency has passed.
  pollfd pfd{fd, POLLIN, 0};
  const timespec firstByteWait{0, 50000};
  const int ready = ppoll(&pfd, 1, &firstByteWait, nullptr);
  if (ready <= 0) {
    return 0;
  }
  // A hung-up line can still hold bytes that arrived before; they are read first.
  if ((pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    rs232_note_port_lost(comport_number);
  }
  if ((pfd.revents & POLLIN) == 0) {
    return 0;
  }
  ssize_t got = -1;
  do {
    got = read(fd, buf, static_cast<size_t>(size));
  } while (got < 0 && errno == EINTR);
  if (got < 0 && rs232_errno_means_lost(errno)) {
    rs232_note_port_lost(comport_number);
  }
  return got > 0 ? static_cast<int>(got) : 0;
}

int RS232_SendBuf(int comport_number, unsigned char* buf, int size)
{
  if (!rs232_index_ok(comport_number) || buf == nullptr || size < 0) {
    return -1;
  }
  const int fd = Cport[comport_number];
  int sent = 0;
  while (sent < size) {
    const ssize_t n = write(fd, buf + sent, static_cast<size_t>(size - sent));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (n < 0 && rs232_errno_means_lost(errno)) {
        rs232_note_port_lost(comport_number);
      }
      return -1;
    }
    sent += static_cast<int>(n);
  }
  return sent;
}

int RS232_SendByte(int comport_number, unsigned char byte)
{
  RS232_SendBuf(comport_number, &byte, 1);
  return 0;
}

void RS232_CloseComport(int comport_number)
{
  if (rs232_index_ok(comport_number) && Cport[comport_number] >= 0) {
    rs232_close_index(comport_number);
  }
}

int RS232_IsDCDEnabled(int comport_number)
{
  return (rs232_modem_bits(comport_number) & TIOCM_CAR) != 0 ? 1 : 0;
}

int RS232_IsCTSEnabled(int comport_number)
{
  return (rs232_modem_bits(comport_number) & TIOCM_CTS) != 0 ? 1 : 0;
}

int RS232_IsDSREnabled(int comport_number)
{
  return (rs232_modem_bits(comport_number) & TIOCM_DSR) != 0 ? 1 : 0;
}

void RS232_enableDTR(int comport_number)
{
  rs232_modem_change(comport_number, TIOCMBIS, TIOCM_DTR);
}

void RS232_disableDTR(int comport_number)
{
  rs232_modem_change(comport_number, TIOCMBIC, TIOCM_DTR);
}

void RS232_enableRTS(int comport_number)
{
  rs232_modem_change(comport_number, TIOCMBIS, TIOCM_RTS);
}

void RS232_disableRTS(int comport_number)
{
  rs232_modem_change(comport_number, TIOCMBIC, TIOCM_RTS);
}

void RS232_flushRX(int comport_number)
{
  if (rs232_index_ok(comport_number)) {
    tcflush(Cport[comport_number], TCIFLUSH);
  }
}

void RS232_flushTX(int comport_number)
{
  if (rs232_index_ok(comport_number)) {
    tcflush(Cport[comport_number], TCOFLUSH);
  }
}

int RS232_drain(int comport_number)
{
  if (!rs232_index_ok(comport_number)) {
    return 0;
  }
  int result = 0;
  do {
    result = tcdrain(Cport[comport_number]);
  } while (result != 0 && errno == EINTR);
  if (result != 0 && rs232_errno_means_lost(errno)) {
    rs232_note_port_lost(comport_number);
  }
  return result == 0 ? 1 : 0;
}
