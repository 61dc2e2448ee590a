// The raw operations a platform back end of the serial-port module provides. rs232.cpp
// implements every public RS232_* operation once on top of them: the checks and messages,
// the index check and the lost-port record. Exactly one back end is linked (chosen by CMake):
// rs232_posix.cpp, rs232_win32.cpp, or the tests' fake port.
#pragma once

#include <cstddef>

#include "rs232.h"

// What a raw operation came to. lost: the device behind the index is gone (unplugged, hung
// up) and no retry can mend it; the front records it for RS232_IsPortLost. interrupted: a
// signal ended a wait.
enum class Rs232Status { ok, failed, lost, interrupted };

// The step of the line set-up that failed; each has its own message.
enum class Rs232ConfigStep { settings, apply, timeouts };

enum class Rs232Flush { input, output };

// Modem status bits as the back ends report them.
constexpr int RS232_LINE_DCD = 1;
constexpr int RS232_LINE_CTS = 2;
constexpr int RS232_LINE_DSR = 4;

enum class Rs232Output { dtr, rts };

// The frame checked by RS232_OpenComport: dataBits 5..8, parity 'n', 'e' or 'o', stopBits 1
// or 2. settings is mode_str.
struct Rs232Line {
  int baudrate;
  int dataBits;
  char parity;
  int stopBits;
  const char* settings;
};

// The path given to RS232_NamePort, or nullptr while RS232_NAMED_PORT has none.
const char* rs232_named_path();

// Every operation gets an index 0..29, or RS232_NAMED_PORT once it has a path, checked by the
// front. Nothing here prints.
struct Rs232Backend {
  // Opens the device of the index for exclusive use; on failure *refusal says why
  // (RS232_REFUSAL_NOT_PORT is the front's, after a failed configure).
  Rs232Status (*open)(int index, Rs232OpenRefusal* refusal);
  // Takes back the line a held close kept open: failed, with *refusal as open gives it, when the
  // device behind it has gone (unplugged, hung up, or the path now names another device). What
  // came in meanwhile is dropped, as a closed port drops it. The caller closes it on failure.
  Rs232Status (*reopen)(int index, Rs232OpenRefusal* refusal);
  // Applies the line; on failure *failedStep names the step, and the front closes the index.
  Rs232Status (*configure)(int index, const Rs232Line& line, Rs232ConfigStep* failedStep);
  // One read of at most size bytes that returns at once; *got is 0 when nothing was there.
  Rs232Status (*read)(int index, unsigned char* buf, int size, int* got);
  // Writes all size bytes, blocking with no time limit; *sent counts the bytes taken.
  Rs232Status (*write)(int index, const unsigned char* buf, int size, int* sent);
  // Blocks until every byte written has left.
  Rs232Status (*drain)(int index);
  Rs232Status (*flush)(int index, Rs232Flush what);
  // The RS232_LINE_* bits of the modem status, 0 when it cannot be read.
  int (*modemStatus)(int index);
  void (*setOutput)(int index, Rs232Output line, bool on);
  void (*close)(int index);
  // Blocks until a byte can be read, for at most timeoutUs microseconds, with every signal let
  // in. ok: readable; failed: nothing came in time; interrupted: it woke before its time with
  // nothing (a signal, or the end of a slice of a long wait).
  Rs232Status (*waitReadable)(int index, long timeoutUs);
  // Writes the device path of the index (for the user); false when there is none.
  bool (*devicePath)(int index, char* path, size_t pathSize);
  // on: asks the driver to hand each byte over at once, remembering what it had; off: puts that
  // back. A line without such a setting (a pseudo-terminal) is left as it is, silently.
  void (*lowLatency)(int index, bool on);
  // The adapter's latency timer in milliseconds when it is above 1 and this user cannot lower
  // it; 0 when there is none or it is low.
  int (*stuckLatencyMs)(int index);
};

extern const Rs232Backend rs232Backend;
