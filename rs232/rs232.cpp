// The serial-port module's public operations, once for every platform: the checks and
// messages, the index check and the lost-port record, over the raw operations of the back end
// linked in (rs232_backend.h).
#include "rs232.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "rs232_backend.h"

// An entry's position is its port index, one less than its COM number. RS232_GetPortnr returns
// that position, so the order must stay and the entries must keep their exact prefix and upper
// case.
const char* const comports[RS232_PORTNR] = {
    "\\\\.\\COM1",  "\\\\.\\COM2",  "\\\\.\\COM3",  "\\\\.\\COM4",  "\\\\.\\COM5",  "\\\\.\\COM6",
    "\\\\.\\COM7",  "\\\\.\\COM8",  "\\\\.\\COM9",  "\\\\.\\COM10", "\\\\.\\COM11", "\\\\.\\COM12",
    "\\\\.\\COM13", "\\\\.\\COM14", "\\\\.\\COM15", "\\\\.\\COM16", "\\\\.\\COM17", "\\\\.\\COM18",
    "\\\\.\\COM19", "\\\\.\\COM20", "\\\\.\\COM21", "\\\\.\\COM22", "\\\\.\\COM23", "\\\\.\\COM24",
    "\\\\.\\COM25", "\\\\.\\COM26", "\\\\.\\COM27", "\\\\.\\COM28", "\\\\.\\COM29", "\\\\.\\COM30"};

// One buffer shared by every port, rebuilt at each open. A refused index or baud rate leaves the
// previous text; a bad mode leaves the part built before the bad character.
char mode_str[128];

namespace {

// Per index: the port was lost since it was last opened.
std::array<bool, RS232_SLOTS> portLost{};
// Per index: why its last open failed at the device.
std::array<Rs232OpenRefusal, RS232_SLOTS> openRefusal{};
// Per index: closed by RS232_CloseComportHeld, its line still open underneath.
std::array<bool, RS232_SLOTS> portHeld{};

// Empty means that RS232_NAMED_PORT has no device, and rs232_index_ok then refuses that index.
char namedPath[RS232_PATH_MAX];
bool openMessages = true;

// A device that could not be opened or set up; the argument checks always print.
void rs232_open_message(const char* message) {
  if (openMessages) {
    printf("%s", message);
  }
}

// An index outside the table would reach past the back end's handle table, so every
// operation does nothing with one; the named slot counts once it has a path.
bool rs232_index_ok(int comport_number) {
  if (comport_number == RS232_NAMED_PORT) {
    return namedPath[0] != '\0';
  }
  // One comparison covers both ends: a negative index turns into a huge unsigned value, so -1
  // fails just as 31 does.
  return static_cast<unsigned>(comport_number) < static_cast<unsigned>(RS232_PORTNR);
}

// Call it only after rs232_index_ok: it checks nothing itself, and its result indexes arrays of
// RS232_SLOTS entries. The named port, 30, takes the last one.
size_t rs232_slot(int comport_number) {
  return static_cast<size_t>(comport_number);
}

// Passes a back end's result on, recording a lost port.
Rs232Status rs232_note(int comport_number, Rs232Status status) {
  // The flag is only set here; a later success does not clear it, the next open does.
  if (status == Rs232Status::lost) {
    portLost[rs232_slot(comport_number)] = true;
  }
  return status;
}

struct StepMessage {
  Rs232ConfigStep step;
  const char* message;
};

constexpr std::array<StepMessage, 3> configMessages = {{
    {Rs232ConfigStep::settings, "unable to set comport dcb settings\n"},
    {Rs232ConfigStep::apply, "unable to set comport cfg settings\n"},
    {Rs232ConfigStep::timeouts, "unable to set comport time-out settings\n"},
}};

struct BaudText {
  int rate;
  const char* text;
};

// Only these exact rates are accepted; 14400, for example, finds no entry, and the open is refused
// before the device is touched.
constexpr std::array<BaudText, 16> baudTable = {{
    {110, "baud=110"},
    {300, "baud=300"},
    {600, "baud=600"},
    {1200, "baud=1200"},
    {2400, "baud=2400"},
    {4800, "baud=4800"},
    {9600, "baud=9600"},
    {19200, "baud=19200"},
    {38400, "baud=38400"},
    {57600, "baud=57600"},
    {115200, "baud=115200"},
    {128000, "baud=128000"},
    {256000, "baud=256000"},
    {500000, "baud=500000"},
    {1000000, "baud=1000000"},
    {1700000, "baud=1700000"},
}};

struct ParityText {
  char upper;
  char lower;
};

constexpr std::array<ParityText, 3> parityTable = {{{'N', 'n'}, {'E', 'e'}, {'O', 'o'}}};

// Longest text: "baud=1000000 data=8 parity=n stop=1 dtr=on rts=on" (49 characters).
static_assert(sizeof(mode_str) > 49, "mode_str must hold the longest settings text");

const char* rs232_baud_text(int baudrate) {
  const auto* entry = std::find_if(baudTable.begin(), baudTable.end(),
                                   [baudrate](const BaudText& e) { return e.rate == baudrate; });
  return entry == baudTable.end() ? nullptr : entry->text;
}

// The lower-case parity letter of a mode character, or 0 when it is none.
char rs232_parity_letter(char modeChar) {
  const auto* entry = std::find_if(
      parityTable.begin(), parityTable.end(),
      [modeChar](const ParityText& e) { return modeChar == e.upper || modeChar == e.lower; });
  return entry == parityTable.end() ? '\0' : entry->lower;
}

void rs232_mode_append(const char* text) {
  // Appends at the current terminator; the remaining size includes room for a new one, so a text
  // that is too long gets cut instead of overrunning the buffer.
  const size_t used = strlen(mode_str);
  snprintf(mode_str + used, sizeof(mode_str) - used, "%s", text);
}

}  // namespace

namespace {

// Builds mode_str from the arguments; false, after its message, when one is no setting.
bool rs232_mode_text(int baudrate, const char* mode) {
  const char* baudText = rs232_baud_text(baudrate);
  if (baudText == nullptr) {
    printf("invalid baudrate\n");
    return false;
  }
  snprintf(mode_str, sizeof(mode_str), "%s", baudText);

  if (mode == nullptr || strlen(mode) != 3) {
    printf("invalid mode \"%s\"\n", mode == nullptr ? "" : mode);
    return false;
  }

  const char dataChar = mode[0];
  if (dataChar < '5' || dataChar > '8') {
    printf("invalid number of data-bits '%c'\n", dataChar);
    return false;
  }
  char text[16];
  snprintf(text, sizeof(text), " data=%c", dataChar);
  rs232_mode_append(text);

  const char parity = rs232_parity_letter(mode[1]);
  if (parity == 0) {
    printf("invalid parity '%c'\n", mode[1]);
    return false;
  }
  snprintf(text, sizeof(text), " parity=%c", parity);
  rs232_mode_append(text);

  const char stopChar = mode[2];
  if (stopChar != '1' && stopChar != '2') {
    printf("invalid number of stop bits '%c'\n", stopChar);
    return false;
  }
  snprintf(text, sizeof(text), " stop=%c", stopChar);
  rs232_mode_append(text);

  rs232_mode_append(" dtr=on rts=on");
  return true;
}

// Ends a held close: the line is let go at last.
void rs232_let_go(int comport_number) {
  portHeld[rs232_slot(comport_number)] = false;
  rs232Backend.lowLatency(comport_number, false);
  rs232Backend.close(comport_number);
}

}  // namespace

int RS232_OpenComport(int comport_number, int baudrate, const char* mode) {
  if (!rs232_index_ok(comport_number)) {
    printf("illegal comport number\n");
    return 1;
  }
  const size_t slot = rs232_slot(comport_number);
  const bool held = portHeld[slot];
  if (!rs232_mode_text(baudrate, mode)) {
    if (held) {
      rs232_let_go(comport_number);
    }
    return 1;
  }

  // A new handle: whatever happened to the old one says nothing about it.
  portLost[slot] = false;
  portHeld[slot] = false;
  Rs232OpenRefusal refusal = RS232_REFUSAL_NONE;
  const Rs232Status opened = held ? rs232Backend.reopen(comport_number, &refusal)
                                  : rs232Backend.open(comport_number, &refusal);
  if (opened != Rs232Status::ok) {
    openRefusal[slot] = refusal;
    if (held) {
      rs232_let_go(comport_number);
    }
    rs232_open_message("unable to open comport\n");
    return 1;
  }
  openRefusal[slot] = RS232_REFUSAL_NONE;

  const Rs232Line line{baudrate, mode[0] - '0', rs232_parity_letter(mode[1]), mode[2] - '0',
                       mode_str};
  Rs232ConfigStep failedStep = Rs232ConfigStep::settings;
  if (rs232Backend.configure(comport_number, line, &failedStep) != Rs232Status::ok) {
    openRefusal[slot] = RS232_REFUSAL_NOT_PORT;
    for (const StepMessage& entry : configMessages) {
      if (entry.step == failedStep) {
        rs232_open_message(entry.message);
      }
    }
    if (held) {
      rs232_let_go(comport_number);
    } else {
      rs232Backend.close(comport_number);
    }
    return 1;
  }
  // Replies leave a USB adapter as soon as they are there, not when its timer runs out.
  rs232Backend.lowLatency(comport_number, true);
  return 0;
}

// A result of 0 covers a bad argument, a quiet line and a failed read alike; RS232_IsPortLost
// tells a lost port from a quiet one.
int RS232_PollComport(int comport_number, unsigned char* buf, int size) {
  if (!rs232_index_ok(comport_number) || buf == nullptr || size <= 0) {
    return 0;
  }
  int got = 0;
  // A failed read counts as one that found nothing; a hung-up line may still hand over the
  // bytes that came before.
  if (rs232_note(comport_number, rs232Backend.read(comport_number, buf, size, &got)) ==
      Rs232Status::failed) {
    return 0;
  }
  return got > 0 ? got : 0;
}

// Returns the count the back end reports as sent, or -1 for bad arguments or any status but ok.
// The count of a failed write is dropped, so -1 does not prove that nothing went out.
int RS232_SendBuf(int comport_number, unsigned char* buf, int size) {
  if (!rs232_index_ok(comport_number) || buf == nullptr || size < 0) {
    return -1;
  }
  int sent = 0;
  if (rs232_note(comport_number, rs232Backend.write(comport_number, buf, size, &sent)) !=
      Rs232Status::ok) {
    return -1;
  }
  return sent;
}

// Returns 0 whatever happens; a caller that needs to know about a failure uses RS232_SendBuf, or
// RS232_IsPortLost for a lost port.
int RS232_SendByte(int comport_number, unsigned char byte) {
  RS232_SendBuf(comport_number, &byte, 1);
  return 0;
}

void RS232_CloseComport(int comport_number) {
  if (rs232_index_ok(comport_number)) {
    rs232_let_go(comport_number);
  }
}

void RS232_CloseComportHeld(int comport_number) {
  if (rs232_index_ok(comport_number)) {
    portHeld[rs232_slot(comport_number)] = true;
  }
}

void RS232_cputs(int comport_number, const char* text) {
  if (text == nullptr) {
    return;
  }
  // Each character is a write of its own and failures are ignored, so the loop runs on to the
  // terminator, which is not sent.
  while (*text != '\0') {
    RS232_SendByte(comport_number, static_cast<unsigned char>(*text));
    text++;
  }
}

namespace {

int rs232_modem_bit(int comport_number, int bit) {
  if (!rs232_index_ok(comport_number)) {
    return 0;
  }
  return (rs232Backend.modemStatus(comport_number) & bit) != 0 ? 1 : 0;
}

void rs232_set_output(int comport_number, Rs232Output line, bool on) {
  if (rs232_index_ok(comport_number)) {
    rs232Backend.setOutput(comport_number, line, on);
  }
}

void rs232_flush(int comport_number, Rs232Flush what) {
  if (rs232_index_ok(comport_number)) {
    // The caller gets no result, but a port found lost here is still recorded.
    rs232_note(comport_number, rs232Backend.flush(comport_number, what));
  }
}

}  // namespace

int RS232_IsDCDEnabled(int comport_number) {
  return rs232_modem_bit(comport_number, RS232_LINE_DCD);
}

int RS232_IsCTSEnabled(int comport_number) {
  return rs232_modem_bit(comport_number, RS232_LINE_CTS);
}

int RS232_IsDSREnabled(int comport_number) {
  return rs232_modem_bit(comport_number, RS232_LINE_DSR);
}

void RS232_enableDTR(int comport_number) {
  rs232_set_output(comport_number, Rs232Output::dtr, true);
}

void RS232_disableDTR(int comport_number) {
  rs232_set_output(comport_number, Rs232Output::dtr, false);
}

void RS232_enableRTS(int comport_number) {
  rs232_set_output(comport_number, Rs232Output::rts, true);
}

void RS232_disableRTS(int comport_number) {
  rs232_set_output(comport_number, Rs232Output::rts, false);
}

void RS232_flushRX(int comport_number) {
  rs232_flush(comport_number, Rs232Flush::input);
}

void RS232_flushTX(int comport_number) {
  rs232_flush(comport_number, Rs232Flush::output);
}

void RS232_flushRXTX(int comport_number) {
  RS232_flushRX(comport_number);
  RS232_flushTX(comport_number);
}

int RS232_drain(int comport_number) {
  if (!rs232_index_ok(comport_number)) {
    return 0;
  }
  return rs232_note(comport_number, rs232Backend.drain(comport_number)) == Rs232Status::ok ? 1 : 0;
}

int RS232_GetPortnr(const char* devname) {
  if (devname == nullptr) {
    return -1;
  }
  // "\\.\" plus at most 16 characters of the name.
  char name[4 + 16 + 1];
  // Takes the bare name: "COM3" becomes "\\.\COM3" and matches index 2. The comparison is
  // case-sensitive, so "com3" gives -1.
  snprintf(name, sizeof(name), "\\\\.\\%.16s", devname);
  for (int i = 0; i < RS232_PORTNR; i++) {
    if (strcmp(comports[i], name) == 0) {
      return i;
    }
  }
  return -1;
}

// A named port whose name has been removed counts as a bad index and gives 0, whatever was
// recorded.
int RS232_IsPortLost(int comport_number) {
  return rs232_index_ok(comport_number) && portLost[rs232_slot(comport_number)] ? 1 : 0;
}

int RS232_WaitForInput(int comport_number, int timeoutMs) {
  if (!rs232_index_ok(comport_number)) {
    return 0;
  }
  const long timeoutUs = timeoutMs > 0 ? static_cast<long>(timeoutMs) * 1000L : 0L;
  const Rs232Status status =
      rs232_note(comport_number, rs232Backend.waitReadable(comport_number, timeoutUs));
  if (status == Rs232Status::interrupted) {
    return -1;
  }
  return status == Rs232Status::ok ? 1 : 0;
}

int RS232_OpenRefusal(int comport_number) {
  // Holds the result of the last open that reached the device; one stopped by its argument checks
  // leaves the earlier value.
  return rs232_index_ok(comport_number) ? openRefusal[rs232_slot(comport_number)]
                                        : RS232_REFUSAL_NONE;
}

int RS232_StuckLatencyMs(int comport_number) {
  return rs232_index_ok(comport_number) ? rs232Backend.stuckLatencyMs(comport_number) : 0;
}

int RS232_DevicePath(int comport_number, char* path, int pathSize) {
  if (!rs232_index_ok(comport_number) || path == nullptr || pathSize <= 0) {
    return 0;
  }
  return rs232Backend.devicePath(comport_number, path, static_cast<size_t>(pathSize)) ? 1 : 0;
}

// The pointer is to the module's own buffer, so the next RS232_NamePort changes the text behind
// it.
const char* rs232_named_path() {
  return namedPath[0] != '\0' ? namedPath : nullptr;
}

int RS232_NamePort(const char* path) {
  // A line held for the old path is no line of the new one.
  if (portHeld[rs232_slot(RS232_NAMED_PORT)]) {
    rs232_let_go(RS232_NAMED_PORT);
  }
  namedPath[0] = '\0';
  if (path == nullptr || path[0] == '\0' || strlen(path) >= sizeof(namedPath)) {
    return 0;
  }
  snprintf(namedPath, sizeof(namedPath), "%s", path);
  return 1;
}

// Pass the returned value back in to restore the earlier setting.
int RS232_SetOpenMessages(int on) {
  const bool before = openMessages;
  openMessages = on != 0;
  return before ? 1 : 0;
}
