// quorvel-rw list: every serial port of the table that exists and the port named with -p, each
// with what answers there. It asks only what the device search asks, and changes nothing.
#include <array>
#include <cstdio>
#include <cstdlib>

#include "common/events.h"
#include "common/json_writer.h"
#include "common/options.h"
#include "programs/programs.h"
#include "setup.h"
#include "common/startup_sequence.h"

namespace {

constexpr int LABEL_SIZE = 32;
constexpr int LINE_SIZE = 128;

struct FindingName {
  PortFinding finding;
  const char* name;  // the value of "found" in the JSON list
};

constexpr std::array<FindingName, 8> findingNames = {{
    {PortFinding::Device, "device"},
    {PortFinding::Stopped, "stopped_answering"},
    {PortFinding::Silent, "silent"},
    {PortFinding::Missing, "missing"},
    {PortFinding::Denied, "denied"},
    {PortFinding::Busy, "busy"},
    {PortFinding::NotPort, "not_a_port"},
    {PortFinding::Unopened, "unopened"},
}};

const char* finding_name(PortFinding finding) {
  for (const FindingName& entry : findingNames) {
    if (entry.finding == finding) {
      return entry.name;
    }
  }
  return "unopened";
}

struct ListState {
  JsonWriter json;
  bool asJson;
  int ports;
};

// What the line says after the path.
void finding_text(const PortProbe& probe, char* out, size_t outSize) {
  if (probe.finding != PortFinding::Device) {
    snprintf(out, outSize, "%s", com_finding_text(probe.finding));
    return;
  }
  char label[LABEL_SIZE];
  pcb_label(probe.pcbCode, label, sizeof label);
  snprintf(out, outSize, "Quorvel RW, PCB %s, firmware %d, %d baud", label, probe.firmware,
           probe.baud);
}

void list_port(const char* path, const PortProbe& probe, void* context) {
  ListState& state = *static_cast<ListState*>(context);
  state.ports++;
  char text[LINE_SIZE];
  finding_text(probe, text, sizeof text);
  if (!state.asJson) {
    printf("%s: %s\n", path, text);
    return;
  }
  JsonWriter& json = state.json;
  json_object_begin(json, nullptr);
  json_string(json, "port", path);
  json_string(json, "found", finding_name(probe.finding));
  json_string(json, "text", text);
  if (probe.finding == PortFinding::Stopped) {
    json_int(json, "baud", probe.baud);
  }
  if (probe.finding == PortFinding::Device) {
    char label[LABEL_SIZE];
    pcb_label(probe.pcbCode, label, sizeof label);
    json_string(json, "pcb", label);
    json_int(json, "pcb_code", probe.pcbCode);
    json_int(json, "firmware", probe.firmware);
    json_int(json, "baud", probe.baud);
  }
  json_object_end(json);
}

}  // namespace

int list_run(int argc, char* argv[]) {
  int exitCode = 0;
  if (!parse_tool_options(argc, argv, tool_program(TOOL_ID_LIST), exitCode)) {
    return exitCode;
  }
  if (!keep_standard_streams()) {
    return 1;
  }
  if (!toolOptions.json) {
    // With --json the standard output is the array alone, no console text.
    events_console_begin(false);
  }
  const char* port = named_port(toolOptions.port);
  if (port != nullptr) {
    com_use_port(port);
  }

  ListState state{};
  state.asJson = toolOptions.json;
  if (state.asJson) {
    json_begin(state.json, stdout);
    json_array_begin(state.json, nullptr);
  }
  com_list_ports(list_port, &state);
  if (state.asJson) {
    json_end(state.json);
  } else if (state.ports == 0) {
    printf("No serial port found.\n");
  }
  return 0;
}
