// Serial ports addressed by index: 0 is COM1, 29 is COM30.
// One header for every platform; each back end lives in its own source file.
#pragma once

constexpr int RS232_PORTNR = 30;
// One slot past the table for a port named by its path (RS232_NamePort). Without a name it is
// an index like any other outside the table.
constexpr int RS232_NAMED_PORT = RS232_PORTNR;
constexpr int RS232_SLOTS = RS232_PORTNR + 1;
// Longest path RS232_NamePort takes, terminator included.
constexpr int RS232_PATH_MAX = 4096;

// Port names as the user sees them ("\\.\COM1" ... "\\.\COM30"); RS232_GetPortnr works on these.
extern const char* const comports[RS232_PORTNR];
// Settings text built by the last RS232_OpenComport, e.g. "baud=1000000 data=8 parity=n stop=1
// dtr=on rts=on".
extern char mode_str[128];

int RS232_OpenComport(int comport_number, int baudrate, const char* mode);
int RS232_PollComport(int comport_number, unsigned char* buf, int size);
int RS232_SendByte(int comport_number, unsigned char byte);
int RS232_SendBuf(int comport_number, unsigned char* buf, int size);
void RS232_CloseComport(int comport_number);
// Gives the port up for a reopen at other settings (the baud switch) without letting it go: the
// line stays open underneath, with its lock and its exclusive flag, so no other program gets it
// in between. The next RS232_OpenComport of the index takes the line back (it fails as an open
// does when the device has gone meanwhile, and drops what came in); RS232_CloseComport ends it.
// Nothing is to be sent on the index before that open. Like every open line, it ends with the
// process: nothing of it outlives a crash.
void RS232_CloseComportHeld(int comport_number);
void RS232_cputs(int comport_number, const char* text);
int RS232_IsDCDEnabled(int comport_number);
int RS232_IsCTSEnabled(int comport_number);
int RS232_IsDSREnabled(int comport_number);
void RS232_enableDTR(int comport_number);
void RS232_disableDTR(int comport_number);
void RS232_enableRTS(int comport_number);
void RS232_disableRTS(int comport_number);
void RS232_flushRX(int comport_number);
void RS232_flushTX(int comport_number);
void RS232_flushRXTX(int comport_number);
int RS232_drain(int comport_number);
int RS232_GetPortnr(const char* devname);
// 1 once the port of the index is gone (the adapter was unplugged): a read or write failed in a
// way that no retry mends, or the line hung up. Nothing can arrive on it any more. The other
// operations still return what they always return; the next open of the index clears it.
int RS232_IsPortLost(int comport_number);
// Blocks until a byte can be read from the port, for at most timeoutMs milliseconds, without
// spinning: 1 when one can, 0 when none came in time, the port is lost or the index is bad, -1
// when it woke before its time without one: a signal came first (signals the caller blocks
// elsewhere are let in during the wait), or on Windows, where a console event cannot cut a read
// short, a long wait ended its slice of 100 ms so that the caller can look for one.
int RS232_WaitForInput(int comport_number, int timeoutMs);

// Why the last open of the index failed at the device (not at the checks of its arguments).
enum Rs232OpenRefusal {
  RS232_REFUSAL_NONE = 0,      // it did not fail there, or for no reason told apart below
  RS232_REFUSAL_DENIED = 1,    // no permission to open it
  RS232_REFUSAL_BUSY = 2,      // another program holds it
  RS232_REFUSAL_MISSING = 3,   // there is no such device
  RS232_REFUSAL_NOT_PORT = 4,  // it opened, but its line cannot be set: no serial port
};
int RS232_OpenRefusal(int comport_number);
// The latency timer of the USB serial adapter behind an open index, in milliseconds, when it
// is above 1 even after the open asked the driver for low latency and this user cannot lower
// it; 0 otherwise (also on a pseudo-terminal or a bad index).
int RS232_StuckLatencyMs(int comport_number);
// Writes the path of the device behind the index; 0 when there is none, else 1.
int RS232_DevicePath(int comport_number, char* path, int pathSize);
// Puts the device at path behind RS232_NAMED_PORT, which RS232_OpenComport then opens like a
// table port; on Windows COMn (n up to 255) is the device \\.\COMn. 0 when path is empty or
// longer than RS232_PATH_MAX allows (the slot is left without a name), else 1.
int RS232_NamePort(const char* path);
// 0: RS232_OpenComport prints nothing when the device cannot be opened or set up (the caller
// reports the port itself, RS232_OpenRefusal says why); its argument checks still print. 1, the
// default: it prints as always. Returns the setting it replaces.
int RS232_SetOpenMessages(int on);
