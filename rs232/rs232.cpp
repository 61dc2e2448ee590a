// Platform-independent part of the serial-port module: the port names, the settings text
// and the checks of RS232_OpenComport, and the operations built on the back end's.
#include "rs232.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "rs232_backend.h"

const char* const comports[RS232_PORTNR] = {
    "\\\\.\\COM1",  "\\\\.\\COM2",  "\\\\.\\COM3",  "\\\\.\\COM4",  "\\\\.\\COM5",
    "\\\\.\\COM6",  "\\\\.\\COM7",  "\\\\.\\COM8",  "\\\\.\\COM9",  "\\\\.\\COM10",
    "\\\\.\\COM11", "\\\\.\\COM12", "\\\\.\\COM13", "\\\\.\\COM14", "\\\\.\\COM15",
    "\\\\.\\COM16", "\\\\.\\COM17", "\\\\.\\COM18", "\\\\.\\COM19", "\\\\.\\COM20",
    "\\\\.\\COM21", "\\\\.\\COM22", "\\\\.\\COM23", "\\\\.\\COM24", "\\\\.\\COM25",
    "\\\\.\\COM26", "\\\\.\\COM27", "\\\\.\\COM28", "\\\\.\\COM29", "\\\\.\\COM30"};

char mode_str[128];

namespace {

// Per index: the port was lost since it was last opened.
std::array<bool, RS232_PORTNR> portLost{};

struct BaudText {
  int rate;
  const char* text;
};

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

const char* rs232_baud_text(int baudrate)
{
  const auto* entry = std::find_if(baudTable.begin(), baudTable.end(),
                                   [baudrate](const BaudText& e) { return e.rate == baudrate; });
  return entry == baudTable.end() ? nullptr : entry->text;
}

// The lower-case parity letter of a mode character, or 0 when it is none.
char rs232_parity_letter(char modeChar)
{
  const auto* entry = std::find_if(parityTable.begin(), parityTable.end(), [modeChar](const ParityText& e) {
    return modeChar == e.upper || modeChar == e.lower;
  });
  return entry == parityTable.end() ? '\0' : entry->lower;
}

void rs232_mode_append(const char* text)
{
  const size_t used = strlen(mode_str);
  snprintf(mode_str + used, sizeof(mode_str) - used, "%s", text);
}

}  // namespace

int RS232_OpenComport(int comport_number, int baudrate, const char* mode)
{
  if (!rs232_index_ok(comport_number)) {
    printf("illegal comport number\n");
    return 1;
  }

  const char* baudText = rs232_baud_text(baudrate);
  if (baudText == nullptr) {
    printf("invalid baudrate\n");
    return 1;
  }
  snprintf(mode_str, sizeof(mode_str), "%s", baudText);

  if (mode == nullptr || strlen(mode) != 3) {
    printf("invalid mode \"%s\"\n", mode == nullptr ? "" : mode);
    return 1;
  }

  const char dataChar = mode[0];
  if (dataChar < '5' || dataChar > '8') {
    printf("invalid number of data-bits '%c'\n", dataChar);
    return 1;
  }
  char text[16];
  snprintf(text, sizeof(text), " data=%c", dataChar);
  rs232_mode_append(text);

  const char parity = rs232_parity_letter(mode[1]);
  if (parity == 0) {
    printf("invalid parity '%c'\n", mode[1]);
    return 1;
  }
  snprintf(text, sizeof(text), " parity=%c", parity);
  rs232_mode_append(text);

  const char stopChar = mode[2];
  if (stopChar != '1' && stopChar != '2') {
    printf("invalid number of stop bits '%c'\n", stopChar);
    return 1;
  }
  snprintf(text, sizeof(text), " stop=%c", stopChar);
  rs232_mode_append(text);

  rs232_mode_append(" dtr=on rts=on");

  // A new handle: whatever happened to the old one says nothing about it.
  portLost[static_cast<size_t>(comport_number)] = false;
  return rs232_backend_open(comport_number, baudrate, dataChar - '0', parity, stopChar - '0');
}

void RS232_cputs(int comport_number, const char* text)
{
  if (text == nullptr) {
    return;
  }
  while (*text != '\0') {
    RS232_SendByte(comport_number, static_cast<unsigned char>(*text));
    text++;
  }
}

void RS232_flushRXTX(int comport_number)
{
  RS232_flushRX(comport_number);
  RS232_flushTX(comport_number);
}

int RS232_GetPortnr(const char* devname)
{
  if (devname == nullptr) {
    return -1;
  }
  // "\\.\" plus at most 16 characters of the name.
  char name[4 + 16 + 1];
  snprintf(name, sizeof(name), "\\\\.\\%.16s", devname);
  for (int i = 0; i < RS232_PORTNR; i++) {
    if (strcmp(comports[i], name) == 0) {
      return i;
    }
  }
  return -1;
}

void rs232_note_port_lost(int comport_number)
{
  if (rs232_index_ok(comport_number)) {
    portLost[static_cast<size_t>(comport_number)] = true;
  }
}

int RS232_IsPortLost(int comport_number)
{
  return rs232_index_ok(comport_number) && portLost[static_cast<size_t>(comport_number)] ? 1 : 0;
}
