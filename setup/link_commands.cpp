// Commands built on the link's framings: numbers, hex values and answers, the LED board's
// wake-up, and the texts of the stops.
#include <cstdio>

#include "link_internal.h"
#include "setup.h"

// Formats numbers as lowercase hex or decimal text, each sent with a closing NUL and drained by
// com_send_text: 0x7FFF with 'A' goes out as "A7fff".
int set_number(uint32_t number, char command) {
  char text[16];
  snprintf(text, sizeof text, "%c%x", command, static_cast<unsigned int>(number));
  return com_send_text(text, true);
}

int set_number_decimal(uint8_t number, char command) {
  char text[8];
  snprintf(text, sizeof text, "%c%d", command, static_cast<int>(number));
  return com_send_text(text, true);
}

// Sends no command letter and drops the send's result: only the acknowledgement decides, 0 when
// the wait failed and the stop returned.
int send_hex_wait_ack(uint16_t value) {
  char text[8];
  snprintf(text, sizeof text, "%x", static_cast<unsigned int>(value));
  com_send_text(text, true);
  delay_ms(5);
  return com_wait_for_ack();
}

// Silence and a real answer of 0 both give 0; request_value_or_none tells them apart.
int request_value(char command) {
  const int answer = request_value_or_none(command);
  return answer < 0 ? 0 : answer;
}

void lumo_wake_up() {
  // The initial code 0 matches no revision, so nothing is sent.
  if (pcb_has(quorvelPcbVersion, PCB_LED_BOARD)) {
    set_mode('!');
    delay_ms(50);
  }
}

void com_print_stopped_answering() {
  printf(
      "\nThe Quorvel RW device stopped answering.\nPlease reconnect it and run the program "
      "again.\n");
}

void com_print_disconnected() {
  printf(
      "\nThe Quorvel RW device was disconnected. Please reconnect it and run the program again.\n");
}
