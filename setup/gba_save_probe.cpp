// Game Boy Advance save probing: EEPROM, SRAM or Flash, and the journal of the write test.
// Sizes are found by sampling and counting bytes, never by trusting the header.
#include <algorithm>
#include <array>
#include <cstring>

#include "link_internal.h"
#include "probing_internal.h"
#include "setup.h"
#include "table_checks.h"

namespace {

// EEPROM: 64 steps of 8 bytes, then 1 KB to see whether the content repeats after 512 bytes.
constexpr int EEPROM_FIRST_RUN_STEPS = 64;
constexpr int EEPROM_SECOND_RUN_STEPS = 128;
constexpr int EEPROM_HALF = 512;
constexpr uint16_t EEPROM_BLANK_ALL = 512;
constexpr uint16_t EEPROM_REPEAT_4K = 300;

// SRAM and Flash: one block per KB of the first 32 KB.
constexpr uint32_t SAVE_STEP = 0x400;
constexpr uint32_t SAVE_HALF = 0x8000;
constexpr int SAVE_ROUNDS = 32;
constexpr uint16_t SAVE_MOSTLY_SAME = 2000;
constexpr int SAVE_BLANK_BLOCKS = static_cast<int>(SAVE_HALF) / GBA_BLOCK_SIZE;
constexpr int SAVE_DOT_EVERY = 10;

constexpr uint8_t WRITE_TEST_BYTE = 0x91;
constexpr uint8_t WRITE_TEST_BYTE_ALT = 0xA6;
constexpr uint8_t FLASH_MAKER_1MBIT_BANKED = 0x1F;
constexpr std::array<uint8_t, 5> flashIdCodes = {{0xBF, 0x1F, 0xC2, 0x32, 0x62}};

// Text commands that take the Flash chip out of ID mode.
struct TextCommand {
  const char* text;
  bool withNul;
  uint16_t pauseMs;
};

constexpr std::array<TextCommand, 4> idExitHead = {{
    {"G", false, 5},
    {"M0", false, 5},
    {"OC0xFF", true, 5},
    {"HC0xF0", true, 5},
}};
constexpr std::array<TextCommand, 4> idExitSplitBus = {{
    {"LD0x40", true, 5},
    {"LE0x04", true, 5},
    {"HD0x40", true, 5},
    {"HE0x04", true, 5},
}};
constexpr std::array<TextCommand, 2> idExitOther = {{
    {"LD0x90", true, 5},
    {"HD0x90", true, 5},
}};
constexpr uint16_t ID_EXIT_SETTLE_MS = 50;
constexpr TextCommand idExitTail = {"M1", false, 0};

static_assert(table_keys_unique(flashIdCodes, [](uint8_t code) { return code; }),
              "Flash maker codes listed once");

void gba_send_text_command(const TextCommand& command) {
  com_send_text(command.text, command.withNul);
  if (command.pauseMs > 0) {
    delay_ms(command.pauseMs);
  }
}

void gba_flash_exit_id_mode() {
  for (const TextCommand& command : idExitHead) {
    gba_send_text_command(command);
  }
  if (pcb_has(quorvelPcbVersion, PCB_SPLIT_BUS)) {
    for (const TextCommand& command : idExitSplitBus) {
      gba_send_text_command(command);
    }
  } else {
    for (const TextCommand& command : idExitOther) {
      gba_send_text_command(command);
    }
  }
  delay_ms(ID_EXIT_SETTLE_MS);
  gba_send_text_command(idExitTail);
}

bool gba_read_save_block(uint32_t address) {
  return gba_read_one_block(address, 'm');
}

bool gba_count_zeros_of_block(const uint8_t* block, uint32_t, void* context) {
  uint16_t& zeros = *static_cast<uint16_t*>(context);
  zeros = static_cast<uint16_t>(zeros + gba_count_zero_bytes(block, GBA_BLOCK_SIZE));
  return true;
}

uint16_t gba_count_same_bytes(const uint8_t* first, const uint8_t* second, int length) {
  uint16_t count = 0;
  for (int i = 0; i < length; i++) {
    if (first[i] == second[i]) {
      count++;
    }
  }
  return count;
}

// False when no acknowledgement came within the idle polls.
bool gba_write_save_byte_zero(uint8_t value) {
  set_number(0, 'A');
  com_send_block('o', &value, 1);
  return com_wait_for_ack_bounded();
}

bool gba_is_flash_id_code(uint8_t value) {
  return std::any_of(flashIdCodes.begin(), flashIdCodes.end(),
                     [value](uint8_t code) { return code == value; });
}

// The test byte for a save byte that holds value: it always differs from it.
uint8_t gba_test_byte_for(uint8_t value) {
  return value == WRITE_TEST_BYTE ? WRITE_TEST_BYTE_ALT : WRITE_TEST_BYTE;
}

// The save byte the write test changed and has not put back yet, while it has not.
struct OpenTestWrite {
  bool open;
  bool told;
  bool journaled;  // this run wrote the journal
  uint8_t oldValue;
};
OpenTestWrite openTestWrite = {false, false, false, 0};

// A run that ends between the test write and its restore (the device lost or silent) says so.
void gba_tell_open_test_write() {
  if (!openTestWrite.open || openTestWrite.told) {
    return;
  }
  openTestWrite.told = true;
  printf(
      "\n*** The save's byte at 0x0000 was changed by the SRAM/Flash test and not put back: it "
      "held 0x%02X.%s ***\n",
      openTestWrite.oldValue,
      openTestWrite.journaled ? " The next cart info run with this cart puts it back." : "");
  fflush(stdout);
}

// Before the test write: the journal says what to put back should the run end before the
// restore. Without a journal (no profile folder, or another cart's journal still waiting for
// that cart) the test runs as it always has.
void gba_open_test_write(uint8_t oldValue) {
  char title[sizeof gameTitle];
  uint32_t address = 0;
  uint8_t waiting = 0;
  const bool otherJournal = save_journal_read(title, sizeof title, &address, &waiting);
  const bool journaled = !otherJournal && save_journal_write(gameTitle, 0, oldValue);
  openTestWrite = {true, false, journaled, oldValue};
  // A stop signal from here waits until the byte is back (or its change told).
  interrupt_hold(true);
}

// The byte was put back, or the write did not take.
void gba_close_test_write() {
  if (openTestWrite.journaled) {
    save_journal_remove();
  }
  openTestWrite.open = false;
  interrupt_hold(false);
}

// The write test ended with the byte changed: it is told, and a stop signal may end the run.
void gba_end_test_write_told() {
  gba_tell_open_test_write();
  interrupt_hold(false);
}

}  // namespace

// Short when the journal's byte could not be looked at or put back.
LinkStatus gba_restore_journal() {
  char title[sizeof gameTitle] = {};
  uint32_t address = 0;
  uint8_t oldValue = 0;
  // Another cart's journal waits for that cart.
  if (!save_journal_read(title, sizeof title, &address, &oldValue) || address != 0 ||
      strcmp(title, gameTitle) != 0) {
    return LinkStatus::Ok;
  }
  if (!gba_read_save_block(0)) {
    return LinkStatus::Short;
  }
  if (readBuffer[0] != gba_test_byte_for(oldValue)) {
    // Put back already, or changed since: not the test's byte any more.
    save_journal_remove();
    return LinkStatus::Ok;
  }
  if (!gba_write_save_byte_zero(oldValue)) {
    return LinkStatus::Short;
  }
  save_journal_remove();
  printf(
      "The save's byte at 0x0000 still held the test value 0x%02X of an interrupted run: its "
      "old value 0x%02X is back.\n",
      gba_test_byte_for(oldValue), oldValue);
  return LinkStatus::Ok;
}

namespace {

// What the EEPROM's first steps show: bytes like step 0's, and blank bytes.
struct EepromSample {
  uint8_t reference[GBA_EEPROM_STEP_SIZE];
  uint16_t repeats;
  uint16_t blanks;
};

bool gba_take_eeprom_sample(const uint8_t* step, uint32_t index, void* context) {
  EepromSample& sample = *static_cast<EepromSample*>(context);
  if (index == 0) {
    memcpy(sample.reference, step, sizeof sample.reference);
  } else {
    sample.repeats = static_cast<uint16_t>(
        sample.repeats + gba_count_same_bytes(sample.reference, step, GBA_EEPROM_STEP_SIZE));
  }
  for (int i = 0; i < GBA_EEPROM_STEP_SIZE; i++) {
    if (step[i] == 0x00 || step[i] == 0xFF) {
      sample.blanks++;
    }
  }
  return true;
}

bool gba_take_eeprom_content(const uint8_t* step, uint32_t index, void* context) {
  memcpy(&static_cast<uint8_t*>(context)[size_t{index} * GBA_EEPROM_STEP_SIZE], step,
         GBA_EEPROM_STEP_SIZE);
  return true;
}

}  // namespace

LinkStatus gba_probe_eeprom(uint8_t& code) {
  code = 0;
  set_number(2, 'S');
  uint8_t step[GBA_EEPROM_STEP_SIZE];
  EepromSample sample = {};
  const ReadStreamRequest first{
      0, 'e', GBA_EEPROM_STEP_SIZE, EEPROM_FIRST_RUN_STEPS, step, gba_take_eeprom_sample, &sample};
  if (com_read_stream_or_stop(first) != LinkStatus::Ok) {
    return LinkStatus::Short;
  }
  if (sample.blanks >= EEPROM_BLANK_ALL) {
    return LinkStatus::Ok;
  }
  code = 1;
  if (sample.repeats >= EEPROM_REPEAT_4K) {
    return LinkStatus::Ok;
  }

  // A 4 Kbit part that wraps its addresses instead shows its 512 bytes again in the second half.
  uint8_t content[EEPROM_SECOND_RUN_STEPS * GBA_EEPROM_STEP_SIZE];
  const ReadStreamRequest second{
      0,      'e', GBA_EEPROM_STEP_SIZE, EEPROM_SECOND_RUN_STEPS, step, gba_take_eeprom_content,
      content};
  if (com_read_stream_or_stop(second) != LinkStatus::Ok) {
    code = 0;
    return LinkStatus::Short;
  }
  code = memcmp(content, &content[EEPROM_HALF], EEPROM_HALF) == 0 ? 1 : 2;
  return LinkStatus::Ok;
}

namespace {

// The first rounds: whether anything but zeros answers, and, when mostly zeros, whether the
// whole first half is. empty: no save found.
LinkStatus gba_probe_save_present(bool& empty) {
  empty = true;
  if (!gba_read_save_block(0)) {
    return LinkStatus::Short;
  }
  uint16_t zeros = 0;
  for (int round = 0; round < SAVE_ROUNDS; round++) {
    if (!gba_read_save_block(static_cast<uint32_t>(round) * SAVE_STEP)) {
      return LinkStatus::Short;
    }
    zeros = static_cast<uint16_t>(zeros + gba_count_zero_bytes(readBuffer, GBA_BLOCK_SIZE));
    if (round % SAVE_DOT_EVERY == 0) {
      gba_print_now(".");
    }
  }
  if (zeros >= SAVE_MOSTLY_SAME) {
    endAddr = SAVE_HALF;
    uint8_t block[GBA_BLOCK_SIZE];
    uint16_t blankZeros = 0;
    const ReadStreamRequest stream{
        0, 'm', GBA_BLOCK_SIZE, SAVE_BLANK_BLOCKS, block, gba_count_zeros_of_block, &blankZeros};
    if (com_read_stream_or_stop(stream) != LinkStatus::Ok) {
      return LinkStatus::Short;
    }
    if (blankZeros == SAVE_HALF) {
      return LinkStatus::Ok;
    }
  }
  empty = false;
  return LinkStatus::Ok;
}

// Whether the second 32 KB mirror the first: a 256 Kbit SRAM.
LinkStatus gba_probe_save_mirrored(bool& mirroredSave) {
  mirroredSave = false;
  uint16_t mirrored = 0;
  for (int round = 0; round < SAVE_ROUNDS; round++) {
    const uint32_t address = static_cast<uint32_t>(round) * SAVE_STEP;
    uint8_t low[GBA_BLOCK_SIZE];
    if (!gba_read_save_block(address)) {
      return LinkStatus::Short;
    }
    memcpy(low, readBuffer, sizeof low);
    if (!gba_read_save_block(address + SAVE_HALF)) {
      return LinkStatus::Short;
    }
    mirrored =
        static_cast<uint16_t>(mirrored + gba_count_same_bytes(low, readBuffer, GBA_BLOCK_SIZE));
    if (round % SAVE_DOT_EVERY == 0) {
      gba_print_now(".");
    }
  }
  mirroredSave = mirrored >= SAVE_MOSTLY_SAME;
  return LinkStatus::Ok;
}

// A Flash's second 64 KB bank: code 2 for 512 Kbit (the banks alike), 3 for 1 Mbit.
LinkStatus gba_probe_flash_banks(uint8_t& code) {
  code = 0;
  gba_print_now("Testing for 512Kbit or 1Mbit Flash... ");
  uint16_t sameInBanks = 0;
  for (int round = 0; round < SAVE_ROUNDS; round++) {
    const uint32_t address = static_cast<uint32_t>(round) * SAVE_STEP;
    uint8_t firstBank[GBA_BLOCK_SIZE];
    if (!gba_read_save_block(address)) {
      return LinkStatus::Short;
    }
    memcpy(firstBank, readBuffer, sizeof firstBank);
    set_number(1, 'k');
    const bool whole = gba_read_save_block(address);
    set_number(0, 'k');
    if (!whole) {
      return LinkStatus::Short;
    }
    sameInBanks = static_cast<uint16_t>(
        sameInBanks + gba_count_same_bytes(firstBank, readBuffer, GBA_BLOCK_SIZE));
  }
  code = sameInBanks >= SAVE_MOSTLY_SAME ? 2 : 3;
  gba_print_now(code == 2 ? "512Kbit\n" : "1Mbit\n");
  return LinkStatus::Ok;
}

// The user's byte back after the test; Short when its write was not acknowledged.
LinkStatus gba_put_back_test_byte(uint8_t original) {
  if (gba_write_save_byte_zero(original)) {
    gba_close_test_write();
    return LinkStatus::Ok;
  }
  gba_end_test_write_told();
  return LinkStatus::Short;
}

// After "Flash found": the chip's ID mode tells the maker.
LinkStatus gba_probe_flash_maker(uint8_t& found) {
  found = 1;
  gba_print_now("Flash found\n");
  set_mode('i');
  if (com_read_bytes(nullptr, 2) < 2) {
    return LinkStatus::Short;
  }
  const uint8_t manufacturer = readBuffer[0];
  if (!gba_read_save_block(0)) {
    return LinkStatus::Short;
  }
  if (gba_is_flash_id_code(readBuffer[0])) {
    gba_flash_exit_id_mode();
  }
  if (manufacturer == FLASH_MAKER_1MBIT_BANKED) {
    found = 3;
  } else if (gba_is_flash_id_code(manufacturer)) {
    found = 2;
  }
  return LinkStatus::Ok;
}

// found: 1 for SRAM (or nothing known), 2 for a Flash of a known maker, 3 for the banked one.
LinkStatus gba_probe_save_write(uint8_t& found) {
  found = 1;
  gba_print_now("Testing for SRAM or Flash presence... ");
  if (!gba_read_save_block(0)) {
    return LinkStatus::Short;
  }
  const uint8_t original = readBuffer[0];
  const uint8_t testByte = gba_test_byte_for(original);

  gba_open_test_write(original);
  if (!gba_write_save_byte_zero(testByte)) {
    gba_end_test_write_told();
    return LinkStatus::Short;
  }
  if (!gba_read_save_block(0)) {
    // Whether the write took is not known: the user's byte goes back either way.
    gba_put_back_test_byte(original);
    return LinkStatus::Short;
  }
  if (readBuffer[0] == testByte) {
    gba_print_now("SRAM found\n");
    return gba_put_back_test_byte(original);
  }
  gba_close_test_write();
  return gba_probe_flash_maker(found);
}

bool gba_is_unprobed_title() {
  return memcmp(gameTitle, "CHUCHU ROCKE", GBA_TITLE_LENGTH) == 0 ||
         memcmp(gameTitle, "CHUCHUROCKET", GBA_TITLE_LENGTH) == 0;
}

}  // namespace

LinkStatus gba_probe_sram_flash(uint8_t& code) {
  code = 0;
  hasFlashSave = 0;
  // This title's save chip must not be probed.
  if (gba_is_unprobed_title()) {
    code = 2;
    return LinkStatus::Ok;
  }
  bool none = true;
  if (gba_probe_save_present(none) != LinkStatus::Ok) {
    return LinkStatus::Short;
  }
  if (none) {
    return LinkStatus::Ok;
  }
  bool mirrored = false;
  if (gba_probe_save_mirrored(mirrored) != LinkStatus::Ok) {
    return LinkStatus::Short;
  }
  if (mirrored) {
    code = 1;
    return LinkStatus::Ok;
  }
  printf("\n");
  uint8_t found = 1;
  const LinkStatus tested = gba_probe_save_write(found);
  hasFlashSave = found;
  if (tested != LinkStatus::Ok) {
    return LinkStatus::Short;
  }
  if (hasFlashSave == 1) {
    code = 2;
    return LinkStatus::Ok;
  }
  return gba_probe_flash_banks(code);
}

void gba_tell_unrestored_save_byte() {
  gba_tell_open_test_write();
}

uint8_t gba_check_eeprom() {
  uint8_t code = 0;
  gba_probe_eeprom(code);
  return code;
}

uint8_t gba_check_sram_flash() {
  uint8_t code = 0;
  gba_probe_sram_flash(code);
  return code;
}

uint8_t gba_test_sram_flash_write() {
  uint8_t found = 1;
  gba_probe_save_write(found);
  return found;
}
