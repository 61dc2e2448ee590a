// What the programs share: the start, the cartridge preparation and the ends of a run.
#include "common/startup_sequence.h"

#include <cstdio>
#include <cstdlib>

#include "common/events.h"
#include "common/options.h"
#include "common/program_stop.h"
#include "setup.h"

namespace {

constexpr uint8_t MIN_FIRMWARE = 9;
constexpr int LABEL_SIZE = 32;
constexpr uint16_t POWER_COMMAND_WAIT_MS = 500;

void print_banner() {
  printf("Quorvel RW Ostrel Flasher v1.1 by Vantorix\n");
  printf("##################################################\n");
}

// Once a run, before the job: an adapter that holds every reply for its latency timer makes
// each of the run's round trips that much longer.
void report_stuck_latency() {
  const int latencyMs = com_stuck_latency_ms();
  if (latencyMs <= 0) {
    return;
  }
  fflush(stdout);
  fprintf(stderr,
          "The USB serial adapter holds each reply for up to %d ms (its latency_timer), which "
          "makes the run several times slower. To lower it to 1 ms, see the README: a udev rule "
          "with ATTR{latency_timer}=\"1\", or setserial with low_latency.\n",
          latencyMs);
}

// The settings file or the named port, the search, and the line that says where it answered.
bool connect_device(const char* port) {
  // A named port needs no remembered one.
  if (port != nullptr) {
    com_use_port(port);
  } else {
    read_config();
  }

  if (!com_test_port()) {
    if (port != nullptr) {
      com_report_port_not_found();
    } else {
      printf(
          "Device not connected and couldn't be auto detected. Please make sure the COM port "
          "isn't open elsewhere. If you are using Linux/Mac, make sure you use \"sudo\".\n");
      com_report_refused_ports();
    }
    read_one_letter();
    return false;
  }
  if (com_port_path() != nullptr) {
    printf("Connected on port: %s at ", com_port_path());
  } else {
    printf("Connected on COM port: %i at ", cport_nr + 1);
  }
  return true;
}

// After an exchange that has no wait of its own to look: a stop signal ends the run here.
void stop_if_interrupted() {
  if (interrupt_pending_now()) {
    interrupt_stop_if_pending();
  }
}

bool run_startup_sequence(const char* port) {
  if (!connect_device(port)) {
    return false;
  }
  // From the first command on the port, a stop signal ends the run with the power-down.
  interrupt_begin(InterruptPhase::Run);
  set_mode('0');
  com_drop_received();
  cartridgeMode = static_cast<uint8_t>(request_value('C'));
  stop_if_interrupted();
  // An answer that came too late for the question before must not answer the next one.
  com_drop_received();
  quorvelPcbVersion = static_cast<uint8_t>(request_value('h'));
  stop_if_interrupted();
  lumo_wake_up();

  if (pcb_has(quorvelPcbVersion, PCB_BAUD_SWITCH)) {
    if (com_switch_to_high_baud() != LinkStatus::Ok) {
      program_stop(LinkStatus::Lost);
    }
    stop_if_interrupted();
    printf("1.7M Baud\n");
  } else {
    printf("1M Baud\n");
  }

  char label[LABEL_SIZE];
  pcb_label(quorvelPcbVersion, label, sizeof label);
  com_drop_received();
  const int firmware = request_value_or_none('V');
  stop_if_interrupted();
  if (firmware < 0) {
    // It answered the search and now says nothing: no firmware revision to judge.
    com_print_stopped_answering();
    read_one_letter();
    return false;
  }
  quorvelFirmwareVersion = static_cast<uint8_t>(firmware);
  printf("PCB version: %s, Firmware version: %i\n", label, quorvelFirmwareVersion);

  if (pcb_has(quorvelPcbVersion, PCB_REFUSED)) {
    printf("\nPCB v1.0 is not supported for this function.");
    read_one_letter();
    return false;
  }
  if (quorvelFirmwareVersion < MIN_FIRMWARE) {
    printf("Firmware R9 or higher is required for this functionality.\n");
    read_one_letter();
    return false;
  }
  report_stuck_latency();
  return true;
}

// Where --json writes; stdout until start_program splits it off.
FILE* dataOutput = nullptr;

}  // namespace

const char* named_port(const char* optionPort) {
  if (optionPort != nullptr) {
    return optionPort;
  }
  const char* fromEnvironment = getenv("QUORVEL_PORT");
  return fromEnvironment != nullptr && fromEnvironment[0] != '\0' ? fromEnvironment : nullptr;
}

bool keep_standard_streams() {
  if (!os_keep_standard_streams_open()) {
    return false;
  }
  ignore_broken_pipe();
  program_stop_install();
  // A stop signal before the port is open ends the run with its exit code alone.
  interrupt_begin(InterruptPhase::Start);
  return true;
}

FILE* data_output() {
  return dataOutput != nullptr ? dataOutput : stdout;
}

bool take_data_output_binary() {
  if (!keep_standard_streams()) {
    return false;
  }
  dataOutput = console_take_standard_output(true);
  return true;
}

bool start_program(const char* usage, int& exitCode, bool (*checkFile)()) {
  if (!begin_program(usage, exitCode)) {
    return false;
  }
  if (checkFile != nullptr && !checkFile()) {
    exitCode = program_failure_exit_code();
    return false;
  }
  return find_device(exitCode);
}

bool begin_program(const char* usage, int& exitCode) {
  if (!keep_standard_streams()) {
    // Without them the port could become a standard stream and take console text as commands.
    exitCode = 1;
    return false;
  }
  if (toolOptions.json && dataOutput == nullptr) {
    dataOutput = console_take_standard_output();
  }
  events_console_begin(dataOutput != nullptr);
  console_set_no_pause(toolOptions.noPause);
  console_set_quiet(toolOptions.quiet);
  if (toolOptions.requestsAhead != nullptr) {
    com_set_requests_ahead(static_cast<uint32_t>(strtoul(toolOptions.requestsAhead, nullptr, 10)));
  }
  print_banner();
  if (usage != nullptr && toolOptions.file == nullptr) {
    printf("%s\n", usage);
    read_one_letter();
    printf("\n");
    exitCode = 0;
    return false;
  }
  return true;
}

bool find_device(int& exitCode) {
  exitCode = program_failure_exit_code();
  return run_startup_sequence(named_port(toolOptions.port));
}

void power_up_cartridge() {
  if (pcb_has(quorvelPcbVersion, PCB_POWER_COMMAND)) {
    set_mode('5');
    delay_ms(POWER_COMMAND_WAIT_MS);
  }
  qvl_cart_power_up();
  com_drop_received();
  stop_if_interrupted();
}

LinkStatus power_up_and_read_header() {
  power_up_cartridge();
  if (cartridgeMode == CART_MODE_GB) {
    return read_gb_header_status();
  }
  return cartridgeMode == CART_MODE_GBA ? read_gba_header_status() : LinkStatus::Ok;
}

bool prepare_flash_chip() {
  set_mode('G');
  gb_flash_pin_setup('A');
  gb_flash_program_setup(FLASH_TYPE_OSTREL);
  return gb_check_change_flash_id_status(FLASH_TYPE_OSTREL) == LinkStatus::Ok;
}

int stop_device_stopped_answering() {
  // A device that went quiet may still hear the error LED and the power-down.
  fail_cart_run();
  com_print_stopped_answering();
  read_one_letter();
  return program_failure_exit_code();
}

void end_cart_run() {
  qvl_set_done_led();
  qvl_cart_power_down();
  com_close();
}

void fail_cart_run() {
  qvl_set_error_led();
  qvl_cart_power_down();
}
