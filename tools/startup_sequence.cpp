// The start-up both programs share: banner, device search, identification and the gates.
#include "startup_sequence.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "rs232.h"
#include "setup.h"

namespace {

// The ranges are inclusive and do not overlap, so a code matches at most one entry: 42 falls in 5
// to 89 and is v1.4. Codes 0, 3, 91 to 99 and 102 up match none. A new entry must keep the ranges
// apart, since the search takes the first match.
constexpr std::array<PcbRevision, 7> PCB_REVISIONS{{
    {1, 1, "v1.0", false, false},
    {2, 2, "v1.1/v1.2", false, false},
    {4, 4, "v1.3", false, true},
    {5, 89, "v1.4", true, true},
    {90, 90, "LUMO", false, true},
    {100, 100, "Kest", false, false},
    {101, 101, "Kest v1.1", true, false},
}};

constexpr uint8_t PCB_CODE_V10 = 1;
constexpr uint8_t MIN_FIRMWARE = 9;
constexpr int BAUD_HIGH = 1700000;
constexpr int LABEL_SIZE = 32;
constexpr uint16_t POWER_COMMAND_WAIT_MS = 500;
// Both tools prepare the Ostrel cart's chip with the 0x5555/0x2AAA command addresses.
constexpr uint8_t FLASH_TYPE_OSTREL = 4;

}  // namespace

const PcbRevision* pcb_revision(uint8_t code) {
  const auto* found = std::find_if(PCB_REVISIONS.begin(), PCB_REVISIONS.end(), [code](const PcbRevision& revision) {
    return code >= revision.first && code <= revision.last;
  });
  // Points into the constant table, so the result stays valid for the whole run and is not the
  // caller's to free.
  return found != PCB_REVISIONS.end() ? found : nullptr;
}

void pcb_label(uint8_t code, char* out, size_t outSize) {
  const PcbRevision* revision = pcb_revision(code);
  if (revision != nullptr) {
    snprintf(out, outSize, "%s", revision->label);
  } else {
    snprintf(out, outSize, "unknown (code %d)", code);
  }
}

// A code outside the table counts as a revision without the command.
bool pcb_sends_power_command(uint8_t code) {
  const PcbRevision* revision = pcb_revision(code);
  return revision != nullptr && revision->powerCommand;
}

void print_banner() {
  printf("Quorvel RW Ostrel Flasher v1.1 by Vantorix\n");
  printf("##################################################\n");
}

bool run_startup_sequence() {
  read_config();

  if (!com_test_port()) {
    printf("Device not connected and couldn't be auto detected. Please make sure the COM port isn't "
           "open elsewhere. If you are using Linux/Mac, make sure you use \"sudo\".\n");
    read_one_letter();
    return false;
  }
  // cport_nr counts from 0, the printed port number from 1.
  printf("Connected on COM port: %i at ", cport_nr + 1);

  set_mode('0');
  // Drops bytes received before this point, so they are not taken for the answer to the first
  // request.
  RS232_flushRX(cport_nr);
  cartridgeMode = static_cast<uint8_t>(request_value('C'));
  quorvelPcbVersion = static_cast<uint8_t>(request_value('h'));
  lumo_wake_up();

  const PcbRevision* revision = pcb_revision(quorvelPcbVersion);
  if (revision != nullptr && revision->fastBaud) {
    // The switch command has to go out at the old rate, before the port is closed and reopened at
    // the new one. Codes outside the table stay at the first rate.
    set_mode('>');
    RS232_CloseComport(cport_nr);
    delay_ms(200);
    // A failed reopen has printed its own message; the firmware gate stops the run.
    if (RS232_OpenComport(cport_nr, BAUD_HIGH, "8N1") == 0) {
      printf("1.7M Baud\n");
    }
  } else {
    printf("1M Baud\n");
  }

  char label[LABEL_SIZE];
  pcb_label(quorvelPcbVersion, label, sizeof label);
  // Asked only after the baud switch, so on the fast revisions this is the first request at the
  // new rate.
  quorvelFirmwareVersion = static_cast<uint8_t>(request_value('V'));
  printf("PCB version: %s, Firmware version: %i\n", label, quorvelFirmwareVersion);

  // Only code 1 is refused here; a code outside the table goes on to the firmware gate.
  if (quorvelPcbVersion == PCB_CODE_V10) {
    printf("\nPCB v1.0 is not supported for this function.");
    read_one_letter();
    return false;
  }
  // Version 8 stops here, 9 passes.
  if (quorvelFirmwareVersion < MIN_FIRMWARE) {
    printf("Firmware R9 or higher is required for this functionality.\n");
    read_one_letter();
    return false;
  }
  return true;
}

void power_up_cartridge() {
  // Relies on the PCB version that the start-up sequence stored, so that must have run first.
  if (pcb_sends_power_command(quorvelPcbVersion)) {
    set_mode('5');
    delay_ms(POWER_COMMAND_WAIT_MS);
  }
  qvl_cart_power_up();
  RS232_flushRX(cport_nr);
}

void prepare_flash_chip() {
  set_mode('G');
  gb_flash_pin_setup('A');
  // The program set-up and the ID check must be given the same flash type.
  gb_flash_program_setup(FLASH_TYPE_OSTREL);
  gb_check_change_flash_id(FLASH_TYPE_OSTREL);
}

int stop_device_stopped_answering() {
  printf("\nThe Quorvel RW device stopped answering.\nPlease reconnect it and run the program again.\n");
  read_one_letter();
  return 1;
}
