// Flash chip command layer: JEDEC-style command writes relayed by the device,
// the flash ID check and the waits for erased data.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "link_internal.h"
#include "platform.h"
#include "setup.h"
#include "table_checks.h"

namespace {

// JEDEC command bytes, written after the two unlock cycles.
constexpr uint8_t FLASH_CMD_PROGRAM = 0xA0;
constexpr uint8_t FLASH_CMD_ID_ENTRY = 0x90;
constexpr uint8_t FLASH_CMD_RESET = 0xF0;
constexpr uint8_t FLASH_CMD_ERASE_SETUP = 0x80;
constexpr uint8_t FLASH_CMD_CHIP_ERASE = 0x10;

struct FlashType {
  uint16_t firstCommandAddress;
  uint16_t secondCommandAddress;
  uint8_t firstUnlockByte;
  uint8_t secondUnlockByte;
  bool hasIdEntry;  // whether the ID check sends the ID-entry sequence
};

// Command addresses and unlock bytes, indexed by flash type.
constexpr std::array<FlashType, 6> flashTypes = {{
    {0x555, 0x2AA, 0xAA, 0x55, true},
    {0xAAA, 0x555, 0xAA, 0x55, true},
    {0x555, 0x2AA, 0xA9, 0x56, true},
    {0xAAA, 0x555, 0xA9, 0x56, true},
    {0x5555, 0x2AAA, 0xAA, 0x55, true},
    {0x7AAA, 0x7555, 0xA9, 0x56, false},
}};

// One write of a command sequence: an address and a data byte.
struct FlashCycle {
  uint16_t address;
  uint8_t data;
};

// A JEDEC command: the two unlock cycles, then the command byte at the first command address.
constexpr std::array<FlashCycle, 3> flash_command(const FlashType& type, uint8_t command) {
  return {{{type.firstCommandAddress, type.firstUnlockByte},
           {type.secondCommandAddress, type.secondUnlockByte},
           {type.firstCommandAddress, command}}};
}

// A command sent as command writes, each acknowledged before the next.
void flash_write_command(const FlashType& type, uint8_t command) {
  for (const FlashCycle& cycle : flash_command(type, command)) {
    gb_flash_write_address_byte(cycle.address, cycle.data);
  }
}

// An entry left out of the initializer would be all zeros: command writes to address 0.
static_assert(table_entries_all(flashTypes,
                                [](const FlashType& type) {
                                  return type.firstCommandAddress != 0 &&
                                         type.secondCommandAddress != 0 &&
                                         type.firstCommandAddress != type.secondCommandAddress &&
                                         type.firstUnlockByte != 0 && type.secondUnlockByte != 0;
                                }),
              "every flash type complete");

constexpr uint8_t FLASH_ERASED = 0xFF;
constexpr int FLASH_BLOCK_SIZE = 64;
constexpr int FLASH_ID_SIZE = 8;
constexpr int FLASH_STABILITY_READS = 10;

static_assert(sizeof(flashID) == FLASH_ID_SIZE, "flashID holds the first 8 ID bytes");
static_assert(READ_BUFFER_SIZE >= FLASH_BLOCK_SIZE, "a block read lands in readBuffer");

// One 64-byte read of address 0, paced for a chip that may be switching modes. False when the
// block came short.
bool flash_read_block_at_zero() {
  set_number(0, 'A');
  delay_ms(5);
  set_mode('R');
  delay_ms(5);
  const int received = com_read_bytes(nullptr, FLASH_BLOCK_SIZE);
  com_read_stop();
  return received >= FLASH_BLOCK_SIZE;
}

// One poll of the erase waits; erased once the address reads so. A block that came short is
// the stopped-answering stop: the device acknowledged the erase and then went quiet.
LinkStatus flash_poll_erased(uint32_t address, bool printDot, bool& erased) {
  set_number(address, 'A');
  set_mode('R');
  const int received = com_read_bytes(nullptr, FLASH_BLOCK_SIZE);
  com_read_stop();
  if (received < FLASH_BLOCK_SIZE) {
    // What the user typed while the device went quiet must not answer the pause.
    os_discard_console_input();
    link_stop(LinkStatus::Short);
    return LinkStatus::Short;
  }
  if (printDot) {
    printf(".");
    fflush(stdout);
  }
  erased = readBuffer[0] == FLASH_ERASED;
  return LinkStatus::Ok;
}

// Polls until the address reads erased, pausing between polls; false after ERASE_TIME_LIMIT_S
// (or after a stop the program's stop came back from). addressOf gives each poll's address from
// the one passed (the chip-erase wait reads currAddr).
bool flash_wait_erased(uint32_t (*addressOf)(uint16_t), uint16_t address, bool printDots,
                       uint16_t pauseMs) {
  using Clock = std::chrono::steady_clock;
  const auto limit = Clock::now() + std::chrono::seconds(ERASE_TIME_LIMIT_S);
  readBuffer[0] = 0;
  while (true) {
    interrupt_stop_if_pending();
    if (Clock::now() >= limit || interrupt_pending()) {
      return false;
    }
    bool erased = false;
    if (flash_poll_erased(addressOf(address), printDots, erased) != LinkStatus::Ok) {
      return false;
    }
    if (erased) {
      return true;
    }
    if (!interrupt_delay_ms(pauseMs)) {
      return false;
    }
  }
}

}  // namespace

int gb_flash_pin_setup(char pin) {
  set_mode('P');
  return set_mode(pin);
}

int gb_flash_program_setup(uint8_t flashType) {
  set_mode('E');
  if (flashType >= flashTypes.size()) {
    return 0;
  }
  // The device is handed the byte-program command, to write ahead of every byte it programs:
  // each cycle as its address and its data, every value acknowledged.
  int result = 0;
  for (const FlashCycle& cycle : flash_command(flashTypes[flashType], FLASH_CMD_PROGRAM)) {
    send_hex_wait_ack(cycle.address);
    result = send_hex_wait_ack(cycle.data);
  }
  return result;
}

int gb_flash_write_address_byte(uint16_t address, uint8_t data) {
  set_number(address, 'F');
  delay_ms(5);
  // The data half is a bare hex value with no command letter, acknowledged like the 'E' values.
  return send_hex_wait_ack(data);
}

int gba_flash_write_address_byte(uint32_t address, uint16_t data) {
  // The device addresses 16-bit words; both halves carry 'n' and are told apart by order.
  set_number(address >> 1, 'n');
  delay_ms(5);
  set_number(data, 'n');
  delay_ms(5);
  return com_wait_for_ack();
}

LinkStatus gb_check_change_flash_id_status(uint8_t flashType) {
  uint8_t reference[FLASH_ID_SIZE];

  // Ten reads in data mode; each is compared with the one before it. A block that came short
  // ends the check at once: its bytes are stale, and the acknowledged writes that follow would
  // wait for ever on a silent device.
  if (!flash_read_block_at_zero()) {
    return LinkStatus::Short;
  }
  delay_ms(50);
  memcpy(reference, readBuffer, sizeof reference);
  for (int readNumber = 1; readNumber < FLASH_STABILITY_READS; readNumber++) {
    if (!flash_read_block_at_zero()) {
      return LinkStatus::Short;
    }
    delay_ms(50);
    if (memcmp(reference, readBuffer, sizeof reference) != 0) {
      printf(
          "\n*** The cartridge is changing it's data when being read back.\nPlease re-seat the "
          "cart and power cycle Quorvel. ***\n");
      read_one_letter();
    }
    memcpy(reference, readBuffer, sizeof reference);
  }

  if (flashType < flashTypes.size() && flashTypes[flashType].hasIdEntry) {
    flash_write_command(flashTypes[flashType], FLASH_CMD_ID_ENTRY);
  }

  delay_ms(50);
  if (!flash_read_block_at_zero()) {
    return LinkStatus::Short;
  }
  printf("Flash ID: 0x%X,0x%X,0x%X,0x%X\n", static_cast<unsigned>(readBuffer[0]),
         static_cast<unsigned>(readBuffer[1]), static_cast<unsigned>(readBuffer[2]),
         static_cast<unsigned>(readBuffer[3]));
  memcpy(flashID, readBuffer, sizeof flashID);
  const bool idDiffers = memcmp(flashID, reference, sizeof flashID) != 0;

  gb_flash_write_address_byte(0, FLASH_CMD_RESET);
  delay_ms(5);
  set_number(0, 'A');
  delay_ms(5);

  // A chip in ID mode shows other bytes than in data mode.
  if (!idDiffers) {
    printf(
        "\n*** Flash chip doesn't appear to be responding. Please re-seat the cart and power "
        "cycle Quorvel ***\n");
    read_one_letter();
  }
  return LinkStatus::Ok;
}

void gb_check_change_flash_id(uint8_t flashType) {
  gb_check_change_flash_id_status(flashType);
}

void gb_flash_chip_erase(uint8_t flashType) {
  set_number(currAddr, 'A');
  delay_ms(5);
  if (flashType < flashTypes.size()) {
    flash_write_command(flashTypes[flashType], FLASH_CMD_ERASE_SETUP);
    flash_write_command(flashTypes[flashType], FLASH_CMD_CHIP_ERASE);
  }
}

void flash_4k_sector_erase(uint8_t sector) {
  set_number(sector, 's');
}

bool wait_for_flash_sector_ff(uint16_t address) {
  return flash_wait_erased([](uint16_t given) { return static_cast<uint32_t>(given); }, address,
                           false, 20);
}

bool wait_for_flash_chip_erase_ff(uint8_t printDots) {
  // currAddr is read afresh on every poll.
  return flash_wait_erased([](uint16_t) { return currAddr; }, 0, printDots == 1, 500);
}
