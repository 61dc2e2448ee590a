// Win32 back end of the serial-port module: a thin layer over the Windows serial-port API.
#include <windows.h>

#include <array>
#include <cstdio>

#include "rs232.h"
#include "rs232_backend.h"

namespace {

// Handles by index, invalid until opened. The open stores what CreateFileA returned, valid
// or not. Windows reuses the value of a closed handle for the next object the process opens,
// so every close stores INVALID_HANDLE_VALUE: a stray call on a closed index then fails
// instead of acting on someone else's file.
std::array<HANDLE, RS232_PORTNR> Cport = [] {
  std::array<HANDLE, RS232_PORTNR> handles{};
  handles.fill(INVALID_HANDLE_VALUE);
  return handles;
}();

void rs232_close_index(int comport_number)
{
  CloseHandle(Cport[comport_number]);
  Cport[comport_number] = INVALID_HANDLE_VALUE;
}

static_assert(sizeof(DCB) == 28, "the device control block is 28 bytes");

int rs232_modem_status(int comport_number)
{
  DWORD status = 0;
  if (!rs232_index_ok(comport_number) || !GetCommModemStatus(Cport[comport_number], &status)) {
    return 0;
  }
  return static_cast<int>(status);
}

void rs232_escape(int comport_number, DWORD function)
{
  if (rs232_index_ok(comport_number)) {
    EscapeCommFunction(Cport[comport_number], function);
  }
}

void rs232_purge(int comport_number, DWORD flags)
{
  if (rs232_index_ok(comport_number)) {
    PurgeComm(Cport[comport_number], flags);
  }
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
void rs232_note_if_gone(int comport_number)
{
  const DWORD error = GetLastError();
  for (const DWORD gone : portGoneErrors) {
    if (error == gone) {
      rs232_note_port_lost(comport_number);
      return;
    }
  }
}

}  // namespace

int rs232_backend_open(int comport_number, int /*baudrate*/, int /*dataBits*/, char /*parity*/, int /*stopBits*/)
{
  Cport[comport_number] = CreateFileA(comports[comport_number], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  if (Cport[comport_number] == INVALID_HANDLE_VALUE) {
    printf("unable to open comport\n");
    return 1;
  }

  DCB port_settings{};
  port_settings.DCBlength = sizeof(port_settings);
  if (!BuildCommDCBA(mode_str, &port_settings)) {
    printf("unable to set comport dcb settings\n");
    rs232_close_index(comport_number);
    return 1;
  }

  if (!SetCommState(Cport[comport_number], &port_settings)) {
    printf("unable to set comport cfg settings\n");
    rs232_close_index(comport_number);
    return 1;
  }

  // Reads return at once with what has arrived, possibly nothing; writes have no time limit.
  COMMTIMEOUTS Cptimeouts{};
  Cptimeouts.ReadIntervalTimeout = MAXDWORD;
  Cptimeouts.ReadTotalTimeoutMultiplier = 0;
  Cptimeouts.ReadTotalTimeoutConstant = 0;
  Cptimeouts.WriteTotalTimeoutMultiplier = 0;
  Cptimeouts.WriteTotalTimeoutConstant = 0;
  if (!SetCommTimeouts(Cport[comport_number], &Cptimeouts)) {
    printf("unable to set comport time-out settings\n");
    rs232_close_index(comport_number);
    return 1;
  }

  return 0;
}

int RS232_PollComport(int comport_number, unsigned char* buf, int size)
{
  if (!rs232_index_ok(comport_number) || buf == nullptr || size <= 0) {
    return 0;
  }
  // No short wait for a first byte here, unlike the termios back end: with these time-outs
  // ReadFile returns at once, the only read wait a synchronous handle offers is whole
  // milliseconds (ReadTotalTimeoutConstant), and WaitCommEvent with a time-out needs an
  // overlapped handle.
  DWORD n = 0;
  // A failed read counts as one that found nothing.
  if (!ReadFile(Cport[comport_number], buf, static_cast<DWORD>(size), &n, nullptr)) {
    rs232_note_if_gone(comport_number);
    return 0;
  }
  return static_cast<int>(n);
}

int RS232_SendByte(int comport_number, unsigned char byte)
{
  if (rs232_index_ok(comport_number)) {
    DWORD n = 0;
    if (!WriteFile(Cport[comport_number], &byte, 1, &n, nullptr)) {
      rs232_note_if_gone(comport_number);
    }
  }
  return 0;
}

int RS232_SendBuf(int comport_number, unsigned char* buf, int size)
{
  if (!rs232_index_ok(comport_number) || buf == nullptr || size < 0) {
    return -1;
  }
  DWORD n = 0;
  if (!WriteFile(Cport[comport_number], buf, static_cast<DWORD>(size), &n, nullptr)) {
    rs232_note_if_gone(comport_number);
    return -1;
  }
  return static_cast<int>(n);
}

void RS232_CloseComport(int comport_number)
{
  if (rs232_index_ok(comport_number) && Cport[comport_number] != INVALID_HANDLE_VALUE) {
    rs232_close_index(comport_number);
  }
}

int RS232_IsDCDEnabled(int comport_number)
{
  return (rs232_modem_status(comport_number) & MS_RLSD_ON) != 0 ? 1 : 0;
}

int RS232_IsCTSEnabled(int comport_number)
{
  return (rs232_modem_status(comport_number) & MS_CTS_ON) != 0 ? 1 : 0;
}

int RS232_IsDSREnabled(int comport_number)
{
  return (rs232_modem_status(comport_number) & MS_DSR_ON) != 0 ? 1 : 0;
}

void RS232_enableDTR(int comport_number)
{
  rs232_escape(comport_number, SETDTR);
}

void RS232_disableDTR(int comport_number)
{
  rs232_escape(comport_number, CLRDTR);
}

void RS232_enableRTS(int comport_number)
{
  rs232_escape(comport_number, SETRTS);
}

void RS232_disableRTS(int comport_number)
{
  rs232_escape(comport_number, CLRRTS);
}

void RS232_flushRX(int comport_number)
{
  rs232_purge(comport_number, PURGE_RXABORT | PURGE_RXCLEAR);
}

void RS232_flushTX(int comport_number)
{
  rs232_purge(comport_number, PURGE_TXABORT | PURGE_TXCLEAR);
}

int RS232_drain(int comport_number)
{
  if (!rs232_index_ok(comport_number)) {
    return 0;
  }
  if (!FlushFileBuffers(Cport[comport_number])) {
    rs232_note_if_gone(comport_number);
    return 0;
  }
  return 1;
}
