// Start-up helpers: the settings file and the device search. The search opens the ports by
// index through the link layer, as everything it sends goes.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "link_ports.h"
#include "platform.h"
#include "setup.h"

namespace {

constexpr const char* CONFIG_FILE_NAME = "quorvel-config.ini";
constexpr int PATH_BUFFER_SIZE = 256;
constexpr int CONFIG_TEXT_SIZE = 32;

struct RefusalText {
  const char* reason;
  int refusal;
  PortFinding finding;
  bool afterSearch;  // named after a search that found nothing; the others only for one port
};

constexpr RefusalText refusalTexts[] = {
    {"Permission denied (add yourself to the dialout group, see README)", COM_REFUSAL_DENIED,
     PortFinding::Denied, true},
    {"in use by another program", COM_REFUSAL_BUSY, PortFinding::Busy, true},
    {"no such port", COM_REFUSAL_MISSING, PortFinding::Missing, false},
    {"not a serial port", COM_REFUSAL_NOT_PORT, PortFinding::NotPort, false},
    {"cannot be opened", COM_REFUSAL_NONE, PortFinding::Unopened, false},
};
constexpr const char* SILENT_TEXT = "opens but no device answers";
constexpr const char* STOPPED_TEXT = "Quorvel RW, stopped answering";

// The one port of com_use_port, as the user wrote it (cut to fit when it is too long to be one).
char portName[PORT_PATH_MAX];
bool portNamed = false;
// The name can be no port: empty, or too long for a path.
bool portUnusable = false;
// Whether the last try_port opened the port at either rate.
bool portOpened = false;

const char* profile_folder() {
  const char* folder = getenv("USERPROFILE");
  if (folder == nullptr || folder[0] == '\0') {
    folder = getenv("HOME");
  }
  if (folder == nullptr || folder[0] == '\0') {
    return nullptr;
  }
  return folder;
}

// A device is there when, after '0', it reports a cartridge mode of 1 or 2.
bool device_answers(bool flushFirst) {
  set_mode('0');
  if (flushFirst) {
    com_drop_received();
  }
  const int mode = request_value('C');
  // A stop signal in the search ends it here, after the answer.
  interrupt_stop_if_pending();
  deviceFound = mode == 1 || mode == 2;
  return deviceFound;
}

// The remembered-port step: the port at the low rate and, if it opened but did not answer, at
// the high rate. A port that does not open at the low rate is not tried at the high one.
bool try_port(int index) {
  portOpened = false;
  bdrate = BAUD_LOW;
  if (com_open_port(index, bdrate) != 0) {
    return false;
  }
  portOpened = true;
  if (device_answers(true)) {
    return true;
  }
  com_hold_port(index);
  bdrate = BAUD_HIGH;
  if (com_open_port(index, bdrate) == 0) {
    if (device_answers(true)) {
      return true;
    }
    com_close_port(index);
  }
  bdrate = BAUD_LOW;
  return false;
}

const RefusalText& refusal_text(int refusal) {
  for (const RefusalText& text : refusalTexts) {
    if (text.refusal == refusal) {
      return text;
    }
  }
  return refusalTexts[std::size(refusalTexts) - 1];
}

// What is on the port of the index; it is closed again afterwards.
PortProbe probe_port(int index) {
  PortProbe probe{};
  cport_nr = index;
  if (try_port(index)) {
    probe.baud = bdrate;
    // A device that falls silent after 'C' has no revision to show: none is made up.
    const int pcbCode = request_value_or_none('h');
    const int firmware = pcbCode < 0 ? -1 : request_value_or_none('V');
    probe.finding = firmware < 0 ? PortFinding::Stopped : PortFinding::Device;
    probe.pcbCode = static_cast<uint8_t>(pcbCode < 0 ? 0 : pcbCode);
    probe.firmware = static_cast<uint8_t>(firmware < 0 ? 0 : firmware);
    com_close_port(index);
  } else {
    probe.finding =
        portOpened ? PortFinding::Silent : refusal_text(com_port_refusal(index)).finding;
  }
  // The next port is a new search: a port lost there must not end the run.
  deviceFound = false;
  return probe;
}

}  // namespace

bool profile_file_path(char* out, size_t outSize, const char* fileName) {
  const char* folder = profile_folder();
  if (folder == nullptr || out == nullptr || outSize == 0) {
    return false;
  }
  const int len = snprintf(out, outSize, "%s%c%s", folder, os_path_separator(), fileName);
  if (len < 0 || static_cast<size_t>(len) >= outSize) {
    // A path cut to fit would name a file in another folder.
    flush_stdout_before_stderr();
    fprintf(stderr, "%s skipped: the path of the profile folder is too long\n", fileName);
    return false;
  }
  return true;
}

bool read_file_int(FILE* file, int* value) {
  int c = fgetc(file);
  while (c != EOF && isspace(c) != 0) {
    c = fgetc(file);
  }
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = fgetc(file);
  }
  if (c == EOF || isdigit(c) == 0) {
    return false;
  }
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long magnitude = 0;
  bool overflow = false;
  while (c != EOF && isdigit(c) != 0) {
    // Past the limit the digits are still taken, as "%d" takes them, but the value is lost.
    if (!overflow) {
      magnitude = magnitude * 10 + (c - '0');
      overflow = magnitude > limit;
    }
    c = fgetc(file);
  }
  if (c != EOF) {
    ungetc(c, file);
  }
  if (overflow) {
    return false;
  }
  *value = static_cast<int>(negative ? -magnitude : magnitude);
  return true;
}

void read_config() {
  char path[PROFILE_PATH_SIZE];
  FILE* file = nullptr;
  if (profile_file_path(path, sizeof path, CONFIG_FILE_NAME)) {
    file = os_open_regular_file(path, "r");
  }
  if (file == nullptr) {
    flush_stdout_before_stderr();
    fprintf(stderr, "Config file not found\n");
    return;
  }
  // Two numbers as "%d\n%d" reads them: the white space between them is skipped by the second.
  int port = 0;
  int baud = 0;
  int got = 0;
  if (read_file_int(file, &port)) {
    got = read_file_int(file, &baud) ? 2 : 1;
  }
  if (got >= 1) {
    // The file counts ports from 1, cport_nr from 0.
    cport_nr = port > INT_MIN ? port - 1 : port;
  }
  if (got == 2) {
    bdrate = baud;
  } else {
    flush_stdout_before_stderr();
    fprintf(stderr, "Config file is corrupt\n");
  }
  fclose(file);
}

void write_config() {
  char path[PROFILE_PATH_SIZE];
  if (!profile_file_path(path, sizeof path, CONFIG_FILE_NAME)) {
    return;
  }
  char text[CONFIG_TEXT_SIZE];
  snprintf(text, sizeof text, "%d\n%d\n", cport_nr + 1, bdrate);
  // A failed write (a full disk) leaves the old file as it was.
  os_replace_file(path, text);
}

void com_report_refused_ports() {
  flush_stdout_before_stderr();
  for (int index = 0; index < COM_PORT_COUNT; index++) {
    const int refusal = com_port_refusal(index);
    char path[PATH_BUFFER_SIZE];
    for (const RefusalText& text : refusalTexts) {
      if (text.afterSearch && text.refusal == refusal &&
          com_port_device_path(index, path, sizeof path) != 0) {
        fprintf(stderr, "%s: %s\n", path, text.reason);
      }
    }
  }
}

bool com_use_port(const char* port) {
  portNamed = true;
  snprintf(portName, sizeof portName, "%s", port == nullptr ? "" : port);
  portUnusable = port == nullptr || port[0] == '\0' || strlen(port) >= sizeof portName;
  if (portUnusable) {
    // No path is empty or that long: the run ends with "no such port".
    cport_nr = COM_NAMED_PORT;
    com_name_port(nullptr);
    return false;
  }
  // COMn of the table, and a table port's own path, stay that port: it is shown by its number.
  cport_nr = com_port_index(port);
  for (int index = 0; index < COM_PORT_COUNT && cport_nr < 0; index++) {
    char path[PORT_PATH_MAX];
    if (com_port_device_path(index, path, sizeof path) != 0 && strcmp(path, port) == 0) {
      cport_nr = index;
    }
  }
  if (cport_nr < 0) {
    cport_nr = COM_NAMED_PORT;
    return com_name_port(port) != 0;
  }
  return true;
}

bool com_port_named() {
  return portNamed;
}

const char* com_port_path() {
  return portNamed && cport_nr == COM_NAMED_PORT ? portName : nullptr;
}

void com_report_port_not_found() {
  fflush(stdout);
  if (portOpened) {
    printf("No Quorvel RW device answers on %s.\n", portName);
    return;
  }
  const int refusal = portUnusable ? COM_REFUSAL_MISSING : com_port_refusal(cport_nr);
  fprintf(stderr, "%s: %s\n", portName, refusal_text(refusal).reason);
}

const char* com_finding_text(PortFinding finding) {
  if (finding == PortFinding::Silent) {
    return SILENT_TEXT;
  }
  if (finding == PortFinding::Stopped) {
    return STOPPED_TEXT;
  }
  for (const RefusalText& text : refusalTexts) {
    if (text.finding == finding) {
      return text.reason;
    }
  }
  return "";
}

void com_list_ports(PortListed listed, void* context) {
  const int messages = com_set_open_messages(0);
  const int named = portNamed ? cport_nr : -1;
  for (int index = 0; index < COM_PORT_COUNT; index++) {
    const PortProbe probe = probe_port(index);
    char path[PORT_PATH_MAX];
    // A table port that is not there is no port of this computer; a named one is still listed.
    if ((probe.finding != PortFinding::Missing || index == named) &&
        com_port_device_path(index, path, sizeof path) != 0) {
      listed(path, probe, context);
    }
  }
  if (named == COM_NAMED_PORT) {
    const PortProbe probe = portUnusable ? PortProbe{} : probe_port(named);
    listed(portName, probe, context);
  }
  com_set_open_messages(messages);
}

bool com_test_port() {
  // A named port is the only one tried, and the settings file stays as it is.
  if (portNamed) {
    return !portUnusable && try_port(cport_nr);
  }

  // The remembered port first, at both rates.
  if (try_port(cport_nr)) {
    return true;
  }

  // The settings file always remembers the low rate, whichever rate answered.
  for (int index = 0; index < COM_PORT_COUNT; index++) {
    if (com_open_port(index, bdrate) != 0) {
      continue;
    }
    cport_nr = index;
    if (device_answers(false)) {
      write_config();
      return true;
    }
    com_hold_port(index);
    if (com_open_port(index, BAUD_HIGH) != 0) {
      continue;
    }
    if (device_answers(false)) {
      write_config();
      return true;
    }
    com_close_port(index);
  }
  return false;
}
