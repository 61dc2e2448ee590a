// POSIX back end of the serial-port module (termios). Index i is the device COM<i+1> in the
// folder named by QUORVEL_PORT_DIR, or else a USB serial device from rs232_devices; the named
// slot is the path it was given.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <array>
#include <csignal>
#include <ctime>

#include "rs232_backend.h"
#include "rs232_termios2.h"

namespace {

// Descriptors by index; -1 when not open. A closed descriptor's number is reused by the next
// file the process opens, so a close stores -1: a stray call on a closed index then fails
// instead of reading or writing someone else's file.
constexpr std::array<int, RS232_SLOTS> rs232_closed_ports() {
  std::array<int, RS232_SLOTS> handles{};
  for (int& handle : handles) {
    handle = -1;
  }
  return handles;
}

std::array<int, RS232_SLOTS> Cport = rs232_closed_ports();

// Per index: the serial flags the driver had before the open asked for low latency, or -1
// when nothing was changed.
std::array<int, RS232_SLOTS> savedSerialFlags = rs232_closed_ports();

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
bool rs232_device_path(int comport_number, char* path, size_t pathSize) {
  const char* portDir = getenv("QUORVEL_PORT_DIR");
  int written = -1;
  if (comport_number == RS232_NAMED_PORT) {
    written = snprintf(path, pathSize, "%s", rs232_named_path());
  } else if (portDir != nullptr) {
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
Rs232Status rs232_failure(int error) {
  return error == EIO || error == ENXIO || error == ENODEV ? Rs232Status::lost
                                                           : Rs232Status::failed;
}

int rs232_fd(int index) {
  return Cport[static_cast<size_t>(index)];
}

// ASYNC_LOW_LATENCY makes a USB serial driver pass each reply on at once (ftdi_sio also sets
// its latency timer to 1 ms then). A pseudo-terminal has no serial flags (ENOTTY, EINVAL): it is
// left alone. The user may set this flag without privileges; the old flags are put back.
void posix_low_latency(int index, bool on) {
  const int fd = rs232_fd(index);
  int& saved = savedSerialFlags[static_cast<size_t>(index)];
  serial_struct serial{};
  if (fd < 0 || (!on && saved < 0) || ioctl(fd, TIOCGSERIAL, &serial) != 0) {
    return;
  }
  if (on) {
    if ((serial.flags & ASYNC_LOW_LATENCY) != 0) {
      return;
    }
    saved = serial.flags;
    serial.flags |= ASYNC_LOW_LATENCY;
  } else {
    serial.flags = (serial.flags & ~ASYNC_LOW_LATENCY) | (saved & ASYNC_LOW_LATENCY);
    saved = -1;
  }
  ioctl(fd, TIOCSSERIAL, &serial);
}

// The sysfs latency timer of the USB serial adapter behind the index (ftdi_sio and others), read
// through the device the path names: /sys/class/tty/<name>/device/latency_timer.
int posix_stuck_latency_ms(int index) {
  char path[PATH_MAX];
  char device[PATH_MAX];
  if (!rs232_device_path(index, path, sizeof path) || realpath(path, device) == nullptr) {
    return 0;
  }
  const char* name = strrchr(device, '/');
  char timer[PATH_MAX];
  const int length = snprintf(timer, sizeof timer, "/sys/class/tty/%s/device/latency_timer",
                              name == nullptr ? device : name + 1);
  if (length < 0 || static_cast<size_t>(length) >= sizeof timer) {
    return 0;
  }
  FILE* file = fopen(timer, "re");
  if (file == nullptr) {
    return 0;
  }
  char text[16] = {};
  const bool read = fgets(text, sizeof text, file) != nullptr;
  fclose(file);
  char* end = nullptr;
  const long ms = read ? strtol(text, &end, 10) : 0;
  if (end == text || ms <= 1 || ms > INT_MAX || access(timer, W_OK) == 0) {
    return 0;
  }
  return static_cast<int>(ms);
}

// TIOCEXCL keeps every other non-root opener out (EBUSY) while we hold the line, also one
// that does not ask for the lock; it is taken off again before each close.
void posix_close(int index) {
  const int fd = rs232_fd(index);
  if (fd < 0) {
    return;
  }
  ioctl(fd, TIOCNXCL);
  // Retrying close after EINTR is wrong on Linux: the descriptor is gone either way.
  close(fd);
  Cport[static_cast<size_t>(index)] = -1;
}

// The eraser and every stop leave the port to the process exit, and a pseudo-terminal's
// line outlives its last opener: the exclusive flag must not stay behind on it, nor the low
// latency on an adapter.
void posix_release_all() {
  for (size_t index = 0; index < Cport.size(); index++) {
    if (Cport[index] >= 0) {
      posix_low_latency(static_cast<int>(index), false);
      ioctl(Cport[index], TIOCNXCL);
    }
  }
}

struct ErrorRefusal {
  int error;
  Rs232OpenRefusal refusal;
};

// ENXIO and ENODEV: a device node with no device behind it. Any other error gives no reason.
constexpr std::array<ErrorRefusal, 9> errorRefusals = {{
    {EACCES, RS232_REFUSAL_DENIED},
    {EPERM, RS232_REFUSAL_DENIED},
    {EBUSY, RS232_REFUSAL_BUSY},
    {EWOULDBLOCK, RS232_REFUSAL_BUSY},
    {ENOENT, RS232_REFUSAL_MISSING},
    {ENOTDIR, RS232_REFUSAL_MISSING},
    {ENXIO, RS232_REFUSAL_MISSING},
    {ENODEV, RS232_REFUSAL_MISSING},
    {EISDIR, RS232_REFUSAL_NOT_PORT},
}};

Rs232OpenRefusal posix_refusal(int error) {
  for (const ErrorRefusal& entry : errorRefusals) {
    if (entry.error == error) {
      return entry.refusal;
    }
  }
  return RS232_REFUSAL_NONE;
}

Rs232Status posix_open(int index, Rs232OpenRefusal* refusal) {
  Cport[static_cast<size_t>(index)] = -1;
  char path[PATH_MAX];
  if (!rs232_device_path(index, path, sizeof(path))) {
    *refusal = RS232_REFUSAL_MISSING;
    return Rs232Status::failed;
  }

  // O_NONBLOCK only so the open does not wait for a carrier; cleared again in configure.
  int fd = -1;
  do {
    fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *refusal = posix_refusal(errno);
    return Rs232Status::failed;
  }
  // No sharing with other openers: the advisory lock stops every program that asks for it,
  // root included; TIOCEXCL stops the others that are not root.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *refusal = posix_refusal(errno);
    close(fd);
    return Rs232Status::failed;
  }
  static const bool releaseAtExit = atexit(posix_release_all) == 0;
  static_cast<void>(releaseAtExit);
  Cport[static_cast<size_t>(index)] = fd;
  ioctl(fd, TIOCEXCL);
  return Rs232Status::ok;
}

constexpr short HUNG_UP = POLLHUP | POLLERR | POLLNVAL;

// The held descriptor keeps the device from going to anyone else (and a pseudo-terminal's number
// from being handed to a new one): the path must still name that device, and its line must not
// have hung up meanwhile.
Rs232Status posix_reopen(int index, Rs232OpenRefusal* refusal) {
  const int fd = rs232_fd(index);
  char path[PATH_MAX];
  struct stat named {};
  struct stat held {};
  *refusal = RS232_REFUSAL_MISSING;
  if (fd < 0 || !rs232_device_path(index, path, sizeof(path)) || fstat(fd, &held) != 0) {
    return Rs232Status::failed;
  }
  if (stat(path, &named) != 0) {
    *refusal = posix_refusal(errno);
    return Rs232Status::failed;
  }
  if (named.st_dev != held.st_dev || named.st_ino != held.st_ino || named.st_rdev != held.st_rdev) {
    return Rs232Status::failed;
  }
  tcflush(fd, TCIFLUSH);
  pollfd pfd{fd, POLLIN, 0};
  if (poll(&pfd, 1, 0) > 0 && (pfd.revents & HUNG_UP) != 0) {
    return Rs232Status::lost;
  }
  *refusal = RS232_REFUSAL_NONE;
  return Rs232Status::ok;
}

Rs232Status posix_configure(int index, const Rs232Line& line, Rs232ConfigStep* failedStep) {
  const int fd = rs232_fd(index);
  switch (rs232_termios2_apply(fd, line.baudrate, line.dataBits, line.parity, line.stopBits)) {
    case RS232_TERMIOS2_OK:
      break;
    case RS232_TERMIOS2_GET_FAILED:
      *failedStep = Rs232ConfigStep::settings;
      return Rs232Status::failed;
    case RS232_TERMIOS2_SET_FAILED:
      *failedStep = Rs232ConfigStep::apply;
      return Rs232Status::failed;
  }

  // Writes block until the driver has the bytes, with no time limit; reads return at once
  // through VMIN 0 / VTIME 0.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *failedStep = Rs232ConfigStep::timeouts;
    return Rs232Status::failed;
  }

  // Lines without modem control (a pseudo-terminal) refuse this; that is not an error.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);
  // The default 50 microsecond timer slack would stretch the short fixed waits between
  // commands; the programs are single-threaded, so this only tightens their own timers.
  prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
  return Rs232Status::ok;
}

// ok: a byte can be read; lost: the line hung up with nothing left to read; interrupted: a
// signal came first. The caller may block its stop signals everywhere else, so that they land
// only in a wait like this one: one ppoll that lets every signal in, so a signal held back since
// the last wait ends it at once, and none can slip in between its last look and the sleep.
Rs232Status posix_wait(int index, long timeoutUs) {
  pollfd pfd{rs232_fd(index), POLLIN, 0};
  const timespec timeout{timeoutUs / 1000000L, (timeoutUs % 1000000L) * 1000L};
  sigset_t everySignal;
  sigemptyset(&everySignal);
  const int ready = ppoll(&pfd, 1, &timeout, &everySignal);
  if (ready < 0) {
    return errno == EINTR ? Rs232Status::interrupted : Rs232Status::failed;
  }
  if (ready == 0) {
    return Rs232Status::failed;
  }
  if ((pfd.revents & POLLIN) != 0) {
    return Rs232Status::ok;
  }
  return (pfd.revents & HUNG_UP) != 0 ? Rs232Status::lost : Rs232Status::failed;
}

// One read that returns at once (VMIN 0, VTIME 0): what has arrived, or nothing. The link waits
// (posix_wait) before it reads bytes it has asked for, so a read mostly finds them. A hung-up
// line also reads as nothing (end of file); only then does a look at the line without waiting
// tell the two apart. Bytes that came before the hang-up are read first.
Rs232Status posix_read(int index, unsigned char* buf, int size, int* got) {
  *got = 0;
  const int fd = rs232_fd(index);
  ssize_t n = -1;
  do {
    n = read(fd, buf, static_cast<size_t>(size));
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    *got = static_cast<int>(n);
    return Rs232Status::ok;
  }
  if (n < 0 && errno != EAGAIN) {
    return rs232_failure(errno);
  }
  pollfd pfd{fd, POLLIN, 0};
  return poll(&pfd, 1, 0) > 0 && (pfd.revents & HUNG_UP) != 0 ? Rs232Status::lost : Rs232Status::ok;
}

Rs232Status posix_write(int index, const unsigned char* buf, int size, int* sent) {
  const int fd = rs232_fd(index);
  *sent = 0;
  while (*sent < size) {
    const ssize_t n = write(fd, buf + *sent, static_cast<size_t>(size - *sent));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n < 0 ? rs232_failure(errno) : Rs232Status::failed;
    }
    *sent += static_cast<int>(n);
  }
  return Rs232Status::ok;
}

Rs232Status posix_drain(int index) {
  int result = 0;
  do {
    result = tcdrain(rs232_fd(index));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? Rs232Status::ok : rs232_failure(errno);
}

Rs232Status posix_flush(int index, Rs232Flush what) {
  return tcflush(rs232_fd(index), what == Rs232Flush::input ? TCIFLUSH : TCOFLUSH) == 0
             ? Rs232Status::ok
             : Rs232Status::failed;
}

struct ModemBit {
  int tiocm;
  int line;
};

constexpr std::array<ModemBit, 3> modemBits = {{
    {TIOCM_CAR, RS232_LINE_DCD},
    {TIOCM_CTS, RS232_LINE_CTS},
    {TIOCM_DSR, RS232_LINE_DSR},
}};

int posix_modem_status(int index) {
  int status = 0;
  if (ioctl(rs232_fd(index), TIOCMGET, &status) != 0) {
    return 0;
  }
  int lines = 0;
  for (const ModemBit& bit : modemBits) {
    if ((status & bit.tiocm) != 0) {
      lines |= bit.line;
    }
  }
  return lines;
}

void posix_set_output(int index, Rs232Output line, bool on) {
  int bits = line == Rs232Output::dtr ? TIOCM_DTR : TIOCM_RTS;
  ioctl(rs232_fd(index), on ? TIOCMBIS : TIOCMBIC, &bits);
}

}  // namespace

const Rs232Backend rs232Backend = {
    posix_open,        posix_reopen,
    posix_configure,   posix_read,
    posix_write,       posix_drain,
    posix_flush,       posix_modem_status,
    posix_set_output,  posix_close,
    posix_wait,        rs232_device_path,
    posix_low_latency, posix_stuck_latency_ms,
};
