// Win32 back end of the serial-port module: a thin layer over the Windows serial-port API.
#include <windows.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rs232_backend.h"

namespace {

// Handles by index, invalid until opened. The open stores what CreateFileA returned, valid
// or not. Windows reuses the value of a closed handle for the next object the process opens,
// so every close stores INVALID_HANDLE_VALUE: a stray call on a closed index then fails
// instead of acting on someone else's file.
std::array<HANDLE, RS232_SLOTS> Cport = [] {
  std::array<HANDLE, RS232_SLOTS> handles{};
  handles.fill(INVALID_HANDLE_VALUE);
  return handles;
}();

static_assert(sizeof(DCB) == 28, "the device control block is 28 bytes");

HANDLE win_handle(int index) {
  return Cport[static_cast<size_t>(index)];
}

// A synchronous handle cannot wait for input without reading, so the wait reads what has come,
// up to a block, and keeps it here for the next reads: a block that has come whole costs one
// ReadFile, and the reads that take it none.
constexpr int HELD_SIZE = 64;

struct HeldBytes {
  std::array<unsigned char, HELD_SIZE> bytes;
  int start;
  int end;
};

std::array<HeldBytes, RS232_SLOTS> held{};

void win_drop_held(int index) {
  HeldBytes& h = held[static_cast<size_t>(index)];
  h.start = 0;
  h.end = 0;
}

// A console event (Ctrl+C) cannot cut a ReadFile short, so a longer wait sleeps this long and
// ends as interrupted: the caller looks for the event and waits again for the rest.
constexpr long WAIT_SLICE_MS = 100;

// Which read time-outs the handle has now: the wait's, which block until a first byte or the
// time-out, or 0: reads that return at once. Only a plain read with nothing held switches back,
// so a read stream sets them once.
std::array<DWORD, RS232_SLOTS> readWaitMs{};

bool win_set_read_wait(int index, DWORD waitMs) {
  const size_t slot = static_cast<size_t>(index);
  if (readWaitMs[slot] == waitMs) {
    return true;
  }
  // Both at MAXDWORD with a constant: ReadFile returns as soon as a byte is there, or empty
  // after the constant. All 0 but the interval: it returns at once.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = waitMs == 0 ? 0 : MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = waitMs;
  if (!SetCommTimeouts(win_handle(index), &timeouts)) {
    return false;
  }
  readWaitMs[slot] = waitMs;
  return true;
}

void win_close(int index) {
  const size_t slot = static_cast<size_t>(index);
  if (Cport[slot] != INVALID_HANDLE_VALUE) {
    CloseHandle(Cport[slot]);
    Cport[slot] = INVALID_HANDLE_VALUE;
  }
  win_drop_held(index);
}

// What ReadFile, WriteFile and FlushFileBuffers fail with once a USB serial adapter has been
// unplugged and the handle can never work again. Not among them: ERROR_OPERATION_ABORTED, which
// a healthy port gives after PurgeComm's abort, and ERROR_INVALID_HANDLE, which a port that
// failed to reopen gives and which must stay a silent port.
constexpr DWORD ERROR_NO_SUCH_DEVICE_CODE = 433;  // not in every SDK's headers
constexpr std::array<DWORD, 7> portGoneErrors{{
    ERROR_ACCESS_DENIED,
    ERROR_NOT_READY,
    ERROR_BAD_COMMAND,
    ERROR_GEN_FAILURE,
    ERROR_DEVICE_NOT_CONNECTED,
    ERROR_DEVICE_REMOVED,
    ERROR_NO_SUCH_DEVICE_CODE,
}};

// Called right after a failed call, while GetLastError still holds its reason.
Rs232Status win_failure() {
  const DWORD error = GetLastError();
  for (const DWORD gone : portGoneErrors) {
    if (error == gone) {
      return Rs232Status::lost;
    }
  }
  return Rs232Status::failed;
}

constexpr unsigned long HIGHEST_COM_NUMBER = 255;

// COMn with n from 1 to 255, in any case: a name the device path \\.\COMn reaches.
bool win_is_com_name(const char* name) {
  if (strlen(name) < 4 || toupper(static_cast<unsigned char>(name[0])) != 'C' ||
      toupper(static_cast<unsigned char>(name[1])) != 'O' ||
      toupper(static_cast<unsigned char>(name[2])) != 'M' || name[3] == '0') {
    return false;
  }
  for (const char* digit = name + 3; *digit != '\0'; digit++) {
    if (isdigit(static_cast<unsigned char>(*digit)) == 0) {
      return false;
    }
  }
  return strlen(name) <= 6 && strtoul(name + 3, nullptr, 10) <= HIGHEST_COM_NUMBER;
}

// The path CreateFileA opens for the index: the table's, or the named one, COMn made
// \\.\COMn (only that form reaches COM10 and above).
bool win_device_path(int index, char* path, size_t pathSize) {
  const char* name = index == RS232_NAMED_PORT ? rs232_named_path() : comports[index];
  const bool addPrefix = index == RS232_NAMED_PORT && win_is_com_name(name);
  const int written = snprintf(path, pathSize, "%s%s", addPrefix ? "\\\\.\\" : "", name);
  return written > 0 && static_cast<size_t>(written) < pathSize;
}

Rs232Status win_open(int index, Rs232OpenRefusal* refusal) {
  const size_t slot = static_cast<size_t>(index);
  Cport[slot] = INVALID_HANDLE_VALUE;
  win_drop_held(index);
  readWaitMs[slot] = 0;
  char path[RS232_PATH_MAX + 4];
  if (!win_device_path(index, path, sizeof(path))) {
    *refusal = RS232_REFUSAL_MISSING;
    return Rs232Status::failed;
  }
  Cport[slot] =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (Cport[slot] == INVALID_HANDLE_VALUE) {
    // Windows gives ERROR_ACCESS_DENIED for a port held by another program and for one we may
    // not use; nothing tells them apart, so no reason is reported for it.
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    *refusal = missing ? RS232_REFUSAL_MISSING : RS232_REFUSAL_NONE;
    return Rs232Status::failed;
  }
  return Rs232Status::ok;
}

// The handle a held close kept is the port: Windows lets no one else open it meanwhile. A port
// whose adapter went away refuses the purge.
Rs232Status win_reopen(int index, Rs232OpenRefusal* refusal) {
  win_drop_held(index);
  if (win_handle(index) == INVALID_HANDLE_VALUE ||
      !PurgeComm(win_handle(index), PURGE_RXABORT | PURGE_RXCLEAR)) {
    *refusal = RS232_REFUSAL_MISSING;
    return Rs232Status::failed;
  }
  return Rs232Status::ok;
}

Rs232Status win_configure(int index, const Rs232Line& line, Rs232ConfigStep* failedStep) {
  DCB port_settings{};
  port_settings.DCBlength = sizeof(port_settings);
  if (!BuildCommDCBA(line.settings, &port_settings)) {
    *failedStep = Rs232ConfigStep::settings;
    return Rs232Status::failed;
  }
  if (!SetCommState(win_handle(index), &port_settings)) {
    *failedStep = Rs232ConfigStep::apply;
    return Rs232Status::failed;
  }

  // Reads return at once with what has arrived, possibly nothing; writes have no time limit.
  COMMTIMEOUTS Cptimeouts{};
  Cptimeouts.ReadIntervalTimeout = MAXDWORD;
  Cptimeouts.ReadTotalTimeoutMultiplier = 0;
  Cptimeouts.ReadTotalTimeoutConstant = 0;
  Cptimeouts.WriteTotalTimeoutMultiplier = 0;
  Cptimeouts.WriteTotalTimeoutConstant = 0;
  if (!SetCommTimeouts(win_handle(index), &Cptimeouts)) {
    *failedStep = Rs232ConfigStep::timeouts;
    return Rs232Status::failed;
  }
  readWaitMs[static_cast<size_t>(index)] = 0;
  return Rs232Status::ok;
}

// What the last wait read comes first, and alone; with nothing held, one ReadFile that returns
// at once. ReadFile's waits are whole milliseconds, far longer than an idle poll may take.
Rs232Status win_read(int index, unsigned char* buf, int size, int* got) {
  HeldBytes& h = held[static_cast<size_t>(index)];
  if (h.end > h.start) {
    const int n = h.end - h.start < size ? h.end - h.start : size;
    memcpy(buf, &h.bytes[static_cast<size_t>(h.start)], static_cast<size_t>(n));
    h.start += n;
    *got = n;
    return Rs232Status::ok;
  }
  *got = 0;
  if (!win_set_read_wait(index, 0)) {
    return win_failure();
  }
  DWORD n = 0;
  if (!ReadFile(win_handle(index), buf, static_cast<DWORD>(size), &n, nullptr)) {
    return win_failure();
  }
  *got = static_cast<int>(n);
  return Rs232Status::ok;
}

// ReadFile with the wait's time-outs returns as soon as a byte is there, with every byte that
// has come (up to HELD_SIZE); they are held for the reads.
Rs232Status win_wait(int index, long timeoutUs) {
  HeldBytes& h = held[static_cast<size_t>(index)];
  if (h.end > h.start) {
    return Rs232Status::ok;
  }
  // Whole milliseconds, rounded up, and never 0, which would mean no wait at all.
  const long roundedMs = timeoutUs <= 0 ? 1 : (timeoutUs + 999) / 1000;
  const bool sliced = roundedMs > WAIT_SLICE_MS;
  if (!win_set_read_wait(index, static_cast<DWORD>(sliced ? WAIT_SLICE_MS : roundedMs))) {
    return win_failure();
  }
  DWORD n = 0;
  if (!ReadFile(win_handle(index), h.bytes.data(), HELD_SIZE, &n, nullptr)) {
    return win_failure();
  }
  if (n == 0) {
    return sliced ? Rs232Status::interrupted : Rs232Status::failed;
  }
  h.start = 0;
  h.end = static_cast<int>(n);
  return Rs232Status::ok;
}

Rs232Status win_write(int index, const unsigned char* buf, int size, int* sent) {
  DWORD n = 0;
  *sent = 0;
  if (!WriteFile(win_handle(index), buf, static_cast<DWORD>(size), &n, nullptr)) {
    return win_failure();
  }
  *sent = static_cast<int>(n);
  return Rs232Status::ok;
}

Rs232Status win_drain(int index) {
  return FlushFileBuffers(win_handle(index)) ? Rs232Status::ok : win_failure();
}

Rs232Status win_flush(int index, Rs232Flush what) {
  if (what == Rs232Flush::input) {
    win_drop_held(index);
  }
  const DWORD flags =
      what == Rs232Flush::input ? PURGE_RXABORT | PURGE_RXCLEAR : PURGE_TXABORT | PURGE_TXCLEAR;
  return PurgeComm(win_handle(index), flags) ? Rs232Status::ok : Rs232Status::failed;
}

struct ModemBit {
  DWORD status;
  int line;
};

constexpr std::array<ModemBit, 3> modemBits = {{
    {MS_RLSD_ON, RS232_LINE_DCD},
    {MS_CTS_ON, RS232_LINE_CTS},
    {MS_DSR_ON, RS232_LINE_DSR},
}};

int win_modem_status(int index) {
  DWORD status = 0;
  if (!GetCommModemStatus(win_handle(index), &status)) {
    return 0;
  }
  int lines = 0;
  for (const ModemBit& bit : modemBits) {
    if ((status & bit.status) != 0) {
      lines |= bit.line;
    }
  }
  return lines;
}

void win_set_output(int index, Rs232Output line, bool on) {
  const DWORD function = line == Rs232Output::dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
  EscapeCommFunction(win_handle(index), function);
}

// Windows has no portable low-latency request: the adapter's setting lives in its driver's
// port properties (see README).
void win_low_latency(int, bool) {}

int win_stuck_latency_ms(int) {
  return 0;
}

}  // namespace

const Rs232Backend rs232Backend = {
    win_open,        win_reopen,           win_configure,  win_read,  win_write, win_drain,
    win_flush,       win_modem_status,     win_set_output, win_close, win_wait,  win_device_path,
    win_low_latency, win_stuck_latency_ms,
};
