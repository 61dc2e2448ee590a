// The device library: link state and command protocol, cartridge power and LEDs,
// flash chip commands, start-up helpers and cartridge probing.
// Plain procedural code over module-level state, one instance per process.
#pragma once

#include <cstdint>
#include <cstdio>

// ---- Link state and command protocol (link.cpp) ----
constexpr int READ_BUFFER_SIZE = 257;
constexpr int WRITE_BUFFER_SIZE = 257;

extern int cport_nr;                 // 0-based port index, 7 (COM8) until set
extern int bdrate;                   // baud rate of the device search
extern uint8_t cartridgeMode;        // answer to 'C'
extern uint32_t currAddr;
extern uint32_t endAddr;
extern uint8_t quorvelPcbVersion;    // answer to 'h'
extern uint8_t quorvelFirmwareVersion;  // answer to 'V'
extern uint8_t readBuffer[READ_BUFFER_SIZE];
extern uint8_t writeBuffer[WRITE_BUFFER_SIZE];
extern uint8_t flashID[8];

int set_mode(char command);
int set_number(uint32_t number, char command);
int send_hex_wait_ack(uint16_t value);
int com_wait_for_ack();
int request_value(char command);
int read_cartridge_mode();
int com_read_bytes(FILE* file, int count);
// Calls of com_read_bytes that ended with fewer bytes than asked (the device went quiet within
// the idle polls): what such a block left in readBuffer or the file is not the cart's data.
uint32_t com_short_block_count();
void com_reset_short_block_count();
void com_read_cont();
void com_read_stop();
void lumo_wake_up();
int com_write_bytes_from_file(char command, FILE* file, int count);
// Ends the program when the port in cport_nr is lost (RS232_IsPortLost): nothing can arrive any
// more, so a wait for the device would never end. Prints why, pauses, exit code 1.
void com_exit_if_port_lost();

// ---- Cartridge power, status LEDs and LED board (power_leds.cpp) ----
// Sent with '#' ahead of every LED-board command; the board ignores commands without it.
constexpr uint32_t LUMO_GUARD_NUMBER = 0x51564C42u;

extern uint32_t ledStatus;
extern uint32_t ledCountLeft;
extern uint32_t ledCountRight;
extern uint8_t ledSegment;
extern uint8_t ledBlinking;
extern uint8_t ledProgress;
extern uint32_t bytesReadPrevious;

void qvl_cart_power_up();
void qvl_cart_power_down();
void qvl_set_done_led();
void qvl_set_error_led();
void lumo_reset_values();
void lumo_set_leds(uint32_t mask);
void lumo_blink_led(uint8_t position);
void lumo_idle_on();
void lumo_idle_off();
void lumo_chip_erase_animation();
void lumo_setup(uint32_t firstThreshold);
void led_progress_percent(uint32_t progress, uint32_t step);

// ---- Start-up helpers (startup.cpp) ----
void read_config();
void write_config();
bool com_test_port();
void delay_ms(uint16_t ms);
int read_one_letter();
void print_progress_percent(uint32_t bytesDone, uint32_t step);
// Builds "<profile folder><separator><fileName>" into out; false when there is no profile folder
// or the result does not fit.
bool profile_file_path(char* out, size_t outSize, const char* fileName);
// Reads one number as "%d" does (leading white space, an optional sign, digits) for the small
// text files. A number outside the range of an int counts as one that could not be read.
// False when nothing was read; the value is then left as it was.
bool read_file_int(FILE* file, int* value);

// ---- Flash chip command layer (flash.cpp) ----
int gb_flash_pin_setup(char pin);
int gb_flash_program_setup(uint8_t flashType);
int gb_flash_write_address_byte(uint16_t address, uint8_t data);
int gba_flash_write_address_byte(uint32_t address, uint16_t data);
void gb_check_change_flash_id(uint8_t flashType);
void flash_4k_sector_erase(uint8_t sector);
void wait_for_flash_sector_ff(uint16_t address);
void wait_for_flash_chip_erase_ff(uint8_t printDots);

// ---- Cartridge description and Game Boy header (gb_header.cpp) ----
extern uint16_t cartridgeType;
extern uint16_t romSize;
extern uint16_t romBanks;
extern uint32_t romEndAddr;
extern int32_t ramSize;
extern uint16_t ramBanks;
extern uint32_t ramEndAddress;
extern int32_t eepromSize;
extern uint16_t eepromEndAddress;
extern int32_t hasFlashSave;
extern int32_t flashCartType;
extern char gameTitle[32];
extern const uint8_t nintendoLogo[48];
extern const uint8_t nintendoLogoGBA[156];

void read_gb_header();
void read_gb_title();
void set_bank(uint16_t address, uint8_t bank);
void mbc2_fix();

// ---- Cartridge info files (info_files.cpp) ----
extern const uint8_t flashCartList[30];

void load_cart_ram_info();
void write_cart_ram_info();
void write_flash_config(int32_t selection);
void read_config_flash();

// ---- Game Boy Advance detection and report (gba.cpp) ----
int gba_check_rom_size();
uint8_t gba_check_eeprom();
uint8_t gba_check_sram_flash();
uint8_t gba_test_sram_flash_write();
void read_gba_header();
void gba_read_gametitle();
