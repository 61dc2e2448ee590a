// Cartridge power, the device's status LEDs and the LUMO LED board.
// Every operation first looks at the PCB code and leaves boards without the feature alone.
#include <cstdint>

#include "link_internal.h"
#include "setup.h"

uint32_t ledStatus = 0;
uint8_t ledBlinking = 0;
uint8_t ledProgress = 0;
uint32_t bytesReadPrevious = 0;

namespace {

// Sent with '#' ahead of every LED-board command; the board ignores commands without it.
constexpr uint32_t LUMO_GUARD_NUMBER = 0x51564C42u;

uint32_t ledCountLeft = 0;
uint32_t ledCountRight = 0;
uint8_t ledSegment = 0;

// Switchable cartridge power and the done and error LEDs come together.
bool pcb_has_cart_power() {
  return pcb_has(quorvelPcbVersion, PCB_CART_POWER);
}

bool pcb_has_led_board() {
  return pcb_has(quorvelPcbVersion, PCB_LED_BOARD);
}

// The board only acts on a command that follows '0' and the guard number.
void lumo_begin_command() {
  set_mode('0');
  delay_ms(5);
  set_number(LUMO_GUARD_NUMBER, '#');
  delay_ms(5);
}

void lumo_send_letter(char command) {
  lumo_begin_command();
  set_mode(command);
  delay_ms(5);
}

// Blink positions alternate between the low half (1 to 14) and the high half (15 to 28).
constexpr uint8_t LED_HALF = 14;
// Bit number where the high group of progress LEDs starts.
constexpr uint32_t LED_RIGHT_FIRST_BIT = 14;
// Blinks stop after this many progress steps (counted from 0).
constexpr uint8_t LED_LAST_BLINKING_STEP = 26;

}  // namespace

void qvl_cart_power_up() {
  if (!pcb_has_cart_power()) {
    return;
  }
  // A board that already powers the cart answers non-zero; silence counts as 0.
  if (request_value(']') != 0) {
    return;
  }
  set_mode('/');
  delay_ms(500);
  uint8_t dropped[64];
  com_poll(dropped, static_cast<int>(sizeof dropped));
}

void qvl_cart_power_down() {
  if (!pcb_has_cart_power()) {
    return;
  }
  set_mode('.');
  delay_ms(500);
}

void qvl_set_done_led() {
  if (pcb_has_cart_power()) {
    set_mode('=');
  }
}

void qvl_set_error_led() {
  if (pcb_has_cart_power()) {
    set_mode('?');
  }
}

void lumo_reset_values() {
  ledStatus = 0;
  ledCountLeft = 0;
  ledCountRight = 0;
  bytesReadPrevious = 0;
  ledSegment = 0;
  ledProgress = 0;
  ledBlinking = 0;
}

void lumo_set_leds(uint32_t mask) {
  lumo_begin_command();
  set_number(mask, 'L');
  delay_ms(5);
}

void lumo_blink_led(uint8_t position) {
  lumo_begin_command();
  set_mode('B');
  set_mode(static_cast<char>(position));
  delay_ms(5);
}

void lumo_idle_on() {
  if (pcb_has_led_board()) {
    lumo_send_letter('I');
  }
}

void lumo_idle_off() {
  lumo_send_letter('O');
}

void lumo_chip_erase_animation() {
  if (pcb_has_led_board()) {
    lumo_send_letter('E');
  }
}

void lumo_setup(uint32_t firstThreshold) {
  if (!pcb_has_led_board()) {
    return;
  }
  lumo_wake_up();
  lumo_reset_values();
  lumo_idle_off();
  lumo_set_leds(0);
  ledBlinking = 1;
  lumo_blink_led(ledBlinking);
  bytesReadPrevious = firstThreshold;
}

void led_progress_percent(uint32_t progress, uint32_t step) {
  if (!pcb_has_led_board()) {
    return;
  }
  if (bytesReadPrevious > progress) {
    return;
  }
  bytesReadPrevious += step;

  if (ledSegment == 0) {
    ledStatus |= 1u << (ledCountLeft % 32u);
    ledSegment = 1;
    ledCountLeft++;
  } else {
    ledSegment = 0;
    ledStatus |= 1u << ((ledCountRight + LED_RIGHT_FIRST_BIT) % 32u);
    ledCountRight++;
  }
  lumo_set_leds(ledStatus);

  if (ledBlinking <= LED_HALF) {
    ledBlinking = static_cast<uint8_t>(ledBlinking + LED_HALF);
  } else {
    ledBlinking = static_cast<uint8_t>(ledBlinking - (LED_HALF - 1));
  }
  if (ledProgress <= LED_LAST_BLINKING_STEP) {
    lumo_blink_led(ledBlinking);
  }
  ledProgress = static_cast<uint8_t>(ledProgress + 1);
}
