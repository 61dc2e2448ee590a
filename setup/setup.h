// The device library: link state and command protocol, cartridge power and LEDs,
// flash chip commands, start-up helpers and cartridge probing.
// Plain procedural code over module-level state, one instance per process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- Serial line ----
constexpr int BAUD_LOW = 1000000;   // the device search's first rate
constexpr int BAUD_HIGH = 1700000;  // the search's second rate, and the baud switch's
constexpr const char* LINE_MODE = "8N1";

// ---- What a PCB revision code means (pcb.cpp) ----
enum PcbCapability : uint8_t {
  PCB_BAUD_SWITCH = 1u << 0,    // the link moves to BAUD_HIGH after identification
  PCB_POWER_COMMAND = 1u << 1,  // '5' goes out before the cartridge power-up
  PCB_CART_POWER = 1u << 2,     // switchable cartridge power, done and error LEDs
  PCB_LED_BOARD = 1u << 3,      // the LUMO LED board
  PCB_SPLIT_BUS = 1u << 4,      // the Flash ID-mode exit addresses both bus halves
  PCB_REFUSED = 1u << 5,        // the programs stop after printing the label
};

struct PcbRevision {
  uint8_t first;  // codes first..last share the entry
  uint8_t last;
  const char* label;
  uint8_t capabilities;  // PcbCapability flags
};

// The table entry for a code, or nullptr for a code outside the table.
const PcbRevision* pcb_revision(uint8_t code);
// Whether the code's entry has the capability; a code outside the table has none.
bool pcb_has(uint8_t code, PcbCapability capability);
// Writes the printed label of a code into out (also for codes outside the table).
void pcb_label(uint8_t code, char* out, size_t outSize);

// ---- Link state and command protocol (link.cpp) ----
// What an exchange came to. Short: fewer bytes than asked in the idle time; Lost: the port went
// away; Silent: no byte for a wait's silence limit; Interrupted: a stop signal in a phase.
enum class LinkStatus : uint8_t { Ok, Short, Lost, Silent, Interrupted };

// Nothing in this library ends the process. The core returns a LinkStatus (the *_status calls,
// com_read_stream); the calls with no room for one (set_mode, com_wait_for_ack, request_value,
// com_read_bytes, ...) hand Lost, Silent or Interrupted to the program's stop, which does not
// come back (with none installed they return).
using LinkStop = void (*)(LinkStatus status);
void link_set_stop(LinkStop stop);

constexpr int READ_BUFFER_SIZE = 257;
// The cartridge modes the device answers to 'C' with.
constexpr uint8_t CART_MODE_GB = 1;
constexpr uint8_t CART_MODE_GBA = 2;
constexpr int WRITE_BUFFER_SIZE = 257;

extern int cport_nr;           // 0-based port index, 7 (COM8) until set
extern int bdrate;             // baud rate of the device search
extern uint8_t cartridgeMode;  // answer to 'C': one of the CART_MODE_ values
extern uint32_t currAddr;
extern uint32_t endAddr;
extern uint8_t quorvelPcbVersion;       // answer to 'h'
extern uint8_t quorvelFirmwareVersion;  // answer to 'V'
extern uint8_t readBuffer[READ_BUFFER_SIZE];
extern uint8_t writeBuffer[WRITE_BUFFER_SIZE];
extern uint8_t flashID[8];
// Set by the device search once it has found the device: then request_value sees a lost port.
extern bool deviceFound;

int set_mode(char command);
int set_number(uint32_t number, char command);
// Data block command from memory: the command and count data bytes (1 to 256) in one write,
// then the drain. -1 for a count out of range, with nothing sent.
int com_send_block(char command, const uint8_t* data, int count);
int send_hex_wait_ack(uint16_t value);
// Waits for '1', dropping other bytes: Silent after seconds without a byte, Lost, Interrupted.
LinkStatus com_wait_for_ack_status();
// com_wait_for_ack_status with the program's stop for a failure; 1 once '1' came.
int com_wait_for_ack();
int request_value(char command);
// request_value that tells no answer from an answer of 0: -1 when no byte came.
int request_value_or_none(char command);
int read_cartridge_mode();
// count bytes into readBuffer (or the file): Short, with what was received, when the device went
// quiet within the idle polls; Lost; Interrupted (a read stream it is in closed with '0').
LinkStatus com_read_bytes_status(FILE* file, int count, int& received);
// com_read_bytes_status with the program's stop for Lost and Interrupted; the bytes received.
int com_read_bytes(FILE* file, int count);
void com_read_cont();
void com_read_stop();
void lumo_wake_up();
int com_write_bytes_from_file(char command, FILE* file, int count);
// Waits until count bytes have arrived, and drops them; ends as com_wait_for_ack_status does.
LinkStatus com_wait_for_bytes_status(int count);
// Drops whatever the port has received and nobody has read.
void com_drop_received();
// The baud switch: '>', close, 200 ms, reopen at BAUD_HIGH; Lost when the reopen fails.
[[nodiscard]] LinkStatus com_switch_to_high_baud();
void com_close();
// The latency timer of the USB serial adapter in use, in milliseconds, when it holds replies
// longer than 1 ms and this user cannot lower it; 0 otherwise.
int com_stuck_latency_ms();
// ---- Read streams (link_stream.cpp) ----
// Takes block index of a stream, whole, at block (held apart with requests ahead); false closes.
using ReadBlockSink = bool (*)(const uint8_t* block, uint32_t index, void* context);
// Requests ('1') a read stream keeps in flight beyond the block being received (0, the default:
// stop-and-wait). A device that shows it drops them sets it back to 0 for the rest of the run.
void com_set_requests_ahead(uint32_t requests);
uint32_t com_requests_ahead();
// One read stream: 'A' with address, the read letter, blocks of blockSize bytes with '1' between
// them, '0' after the last. A struct: a new option comes as a field with a default.
struct ReadStreamRequest {
  uint32_t address = 0;
  char letter = 0;
  uint32_t blockSize = 0;
  uint32_t blocks = 0;
  uint8_t* buffer = nullptr;     // the caller's room for one block, blockSize bytes
  ReadBlockSink sink = nullptr;  // nullptr: the buffer is all (a stream of one block)
  void* context = nullptr;       // given to sink
  uint32_t addressStep = 0;      // the address's growth a block (0: none, held whole if ahead)
  // Up to this many '1' beyond the block being received: the blocks reach the sink a window at a
  // time once it came whole; a fallback reads on one at a time from the first not handed over.
  uint32_t requestsAhead = com_requests_ahead();
};
// Each whole block to the sink in order. Ok: all came, or the sink closed it (its own reason).
// Short at a short block; Interrupted by a stop signal in a wait or between blocks, before the
// next block is taken. '0' closes it on every end but Lost.
LinkStatus com_read_stream(const ReadStreamRequest& stream);
// com_read_stream with the program's stop for Lost and Interrupted: Ok or Short come back.
LinkStatus com_read_stream_or_stop(const ReadStreamRequest& stream);
// The texts of the stops: the device stopped answering (Silent, Short); the port lost.
void com_print_stopped_answering();
void com_print_disconnected();

// ---- Cartridge power, status LEDs and LED board (power_leds.cpp) ----
extern uint32_t ledStatus;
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

// ---- Console: the wait, the pause and progress marks (console.cpp) ----
void delay_ms(uint16_t ms);
// The pause: waits for a line and gives its first character. With no pauses set it only shows
// what was printed and gives EOF. console_read_char: getchar that a stop signal ends (the stop).
int read_one_letter();
int console_read_char();
void print_progress_percent(uint32_t bytesDone, uint32_t step);
// The same marks on another stream.
void print_progress_percent_to(FILE* out, uint32_t bytesDone, uint32_t step);
// For output meant for another program (--json): a stream on the standard output as it is now,
// while the console text from here on goes to the standard error. Where that cannot be done, the
// standard output itself. binary: for data that must reach it byte for byte.
FILE* console_take_standard_output(bool binary = false);
// Before every message on stderr: what stdout holds goes out first, so a log of both streams
// keeps their order.
void flush_stdout_before_stderr();
// What the command line changes in the console. No pauses: every read_one_letter returns at
// once. Quiet: no progress marks and no "unable to open comport" line per port tried.
void console_set_no_pause(bool noPause);
void console_set_quiet(bool quiet);
bool console_quiet();

// ---- Files and the standard streams (platform_posix.cpp or platform_win32.cpp) ----
// Gives every closed standard stream (input, output, error) the null device, so that no port
// or file opened later takes its place and receives console text. False when it cannot.
[[nodiscard]] bool os_keep_standard_streams_open();
// Windows: UTF-8 console output (for file names) and a 1 ms timer period, until the end.
void os_console_run_begin();
void os_console_run_end();
// Whether standard output is a terminal (a console on Windows), where a progress bar can be
// redrawn in place.
bool os_output_is_terminal();
// Whether anything is at path, a dangling symbolic link included.
bool os_path_exists(const char* path);
// Opens path for reading with mode "r" or "rb", or gives nullptr. Only a regular file will do:
// a FIFO, a device or a folder counts as a file that cannot be opened, and the open never waits
// for a writer.
FILE* os_open_regular_file(const char* path, const char* mode);
// Why a file may not be replaced, found before anything is read for it.
enum class OutputRefusal : uint8_t {
  None,
  NoFolder,           // its folder does not exist
  FolderNotWritable,  // no file can be created in its folder
  Folder,
  Device,
  Fifo,
  Socket,
  NotRegular,  // anything else that is not a regular file
  DanglingLink,
  ReadOnly,  // the file itself may not be written (force replaces it anyway)
};
// What a replacement of path would meet: a regular file or nothing is fine, a symbolic link
// counts as the file it names.
OutputRefusal os_check_output_file(const char* path, bool force);
// A file replaced as os_replace_file replaces one, for data that comes in pieces: the new file
// is written as it comes and takes the old one's place only at the commit; a discard, a failed
// commit or os_pending_discard_all removes it. At most OS_PENDING_FILES are open at a time.
constexpr size_t OS_PATH_SIZE = 4096;
constexpr size_t OS_PENDING_FILES = 4;
struct OsPendingFile {
  FILE* file = nullptr;  // the new file, binary (or text), open for writing and reading back
  int folder = -1;       // where a platform holds the folder open: both below are names in it
  char target[OS_PATH_SIZE] = {};
  char temporary[OS_PATH_SIZE] = {};
};
// Creates the new file in path's folder. False, with nothing created, when it cannot be.
bool os_pending_open(OsPendingFile& pending, const char* path, bool text);
// Flushes the new file to the disk and renames it over the old one; false, the old one left as
// it was, when that fails. keepGoing, when given, is asked once the data is on the disk.
bool os_pending_commit(OsPendingFile& pending, bool (*keepGoing)() = nullptr);
// Two files in place together or neither: first flushed, keepGoing asked, second flushed, then
// both renamed, first's old file put back should second's rename fail. False with the one that
// failed in failed; both are closed.
bool os_pending_commit_pair(OsPendingFile& first, OsPendingFile& second, bool (*keepGoing)(),
                            const OsPendingFile*& failed);
// Removes the new file; the old one stays. Nothing happens for a pending file not open.
void os_pending_discard(OsPendingFile& pending);
// os_pending_discard for every pending file still open: for the program, on every end of a run.
void os_pending_discard_all();

// ---- Start-up helpers: the settings file and the device search (startup.cpp) ----
void read_config();
void write_config();
bool com_test_port();
// Makes the port named by the user (-p PORT or QUORVEL_PORT: a path or COMn) the only one
// com_test_port tries, at both rates and without touching the settings file. COMn of the table
// and a table port's own path are that table port; any other path is the named slot. False
// when the name cannot be a port (empty or too long); com_test_port then finds nothing.
bool com_use_port(const char* port);
// The name given to com_use_port when it is no port of the table, else nullptr: the programs
// show it where they show a table port's number.
const char* com_port_path();
// After com_test_port found nothing on the port of com_use_port: "<PORT>: <reason>" on stderr
// for a port that did not open, or "No Quorvel RW device answers on <PORT>." for one that did.
void com_report_port_not_found();
// After a search that found nothing: one line on stderr per port that exists but could not be
// opened, with its path and why (no permission, held by another program).
void com_report_refused_ports();
// Room for a path in the profile folder.
constexpr size_t PROFILE_PATH_SIZE = 1024;
// Builds "<profile folder><separator><fileName>" into out; false when there is no profile folder
// or the result does not fit (the file is then skipped: a message on stderr says so).
bool profile_file_path(char* out, size_t outSize, const char* fileName);
// Reads one number as "%d" does (leading white space, an optional sign, digits) for the small
// text files. A number outside the range of an int counts as one that could not be read.
// False when nothing was read; the value is then left as it was.
bool read_file_int(FILE* file, int* value);

// ---- The ports and what answers there, for the list of ports (startup.cpp) ----
enum class PortFinding : uint8_t {
  Missing,   // no such port (the default of an empty probe)
  Device,    // a Quorvel RW answered
  Stopped,   // a Quorvel RW answered '0' and 'C', then not 'h' or 'V'
  Silent,    // it opens, but no device answers
  Denied,    // no permission to open it
  Busy,      // another program holds it
  NotPort,   // it opens, but is no serial port
  Unopened,  // it cannot be opened, for no reason told apart
};
struct PortProbe {
  PortFinding finding;
  int baud;          // Device: the rate it answered at
  uint8_t pcbCode;   // Device: its answer to 'h'
  uint8_t firmware;  // Device: its answer to 'V'
};

// What the list says for a finding other than Device ("no such port", "opens but no device
// answers", the refusal reasons com_report_refused_ports prints).
const char* com_finding_text(PortFinding finding);
using PortListed = void (*)(const char* path, const PortProbe& probe, void* context);

// Every port of the table that exists, then the port of com_use_port when it is none of the
// table's (a table port named is listed also when it is missing): each is opened as the search
// opens a port ('0' and 'C' at 1,000,000, then 1,700,000 baud), asked 'h' and 'V' when it
// answered, and closed again, and listed is called with its path and what was found. Nothing else
// goes to any port, nothing is powered, the settings file is left alone, and the serial-port
// module's messages are held back.
void com_list_ports(PortListed listed, void* context);

// ---- Flash chip command layer (flash.cpp) ----
// The flash types: unsigned 8-bit numbers 0 to 5 that select a chip's command addresses and
// unlock bytes (flash.cpp); a type outside them sends nothing past 'E' and has no ID entry.
// The Ostrel cart's chip: flash type 4, with the 0x5555/0x2AAA command addresses.
constexpr uint8_t FLASH_TYPE_OSTREL = 4;
int gb_flash_pin_setup(char pin);
int gb_flash_program_setup(uint8_t flashType);
int gb_flash_write_address_byte(uint16_t address, uint8_t data);
int gba_flash_write_address_byte(uint32_t address, uint16_t data);
// Short when a read of the check came short: the check ended there, its bytes stale.
LinkStatus gb_check_change_flash_id_status(uint8_t flashType);
void gb_check_change_flash_id(uint8_t flashType);
// The chip erase: 'A' with currAddr (where wait_for_flash_chip_erase_ff polls), then the six
// JEDEC cycles, erase set-up and chip erase each after the unlock pair. Nothing past the 'A'
// for a flash type outside the table.
void gb_flash_chip_erase(uint8_t flashType);
void flash_4k_sector_erase(uint8_t sector);
// The erased-data waits: true once the address reads 0xFF; false when it still does not after
// ERASE_TIME_LIMIT_S seconds. A short block is the program's stop with Short.
constexpr int ERASE_TIME_LIMIT_S = 60;
[[nodiscard]] bool wait_for_flash_sector_ff(uint16_t address);
[[nodiscard]] bool wait_for_flash_chip_erase_ff(uint8_t printDots);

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

// The header the last read_gb_header or read_gba_header read whole: 0x180 bytes of a Game Boy
// cartridge from 0, 0xC0 of a Game Boy Advance one; cartHeaderSize is 0 while there is none. The
// titles' places in each.
constexpr size_t CART_HEADER_MAX = 0x180;
constexpr size_t GB_TITLE_OFFSET = 0x134;
constexpr int GB_TITLE_LENGTH = 16;
constexpr size_t GBA_TITLE_OFFSET = 0xA0;
constexpr int GBA_TITLE_LENGTH = 12;
extern uint8_t cartHeader[CART_HEADER_MAX];
extern size_t cartHeaderSize;

// Short when the header came short: nothing was decoded or printed from it.
LinkStatus read_gb_header_status();
void read_gb_header();
// What read_gb_header prints and sets once it has read the header, for a header image of
// CART_HEADER_MAX bytes from anywhere (a ROM file): cartHeader, the title, the codes, the report.
void gb_report_header(const uint8_t* image);
void read_gb_title();
// The report's texts for the Game Boy header's codes, each with its line end ("Not found\n" for
// a code outside the tables).
const char* gb_cartridge_type_text(uint16_t type);
const char* gb_rom_size_text(uint16_t code, uint16_t type);
const char* gb_ram_size_text(int32_t code, uint16_t type);
// The mapper of a cartridge type code; None for the types whose banks cannot be switched here
// (MMM01, MBC4, the camera) and for codes outside the table.
enum class GbMapperKind : uint8_t { None, RomOnly, Mbc1, Mbc2, Mbc3, Mbc5 };
GbMapperKind gb_cartridge_mapper(uint16_t type);
// The ROM a size code stands for, in 16 KB banks and in bytes, for every code of the header
// format (512 banks for 0x08, which the report calls "Not found"; 128 for 2 MB on MBC1, which it
// calls 125); 0 for a code outside it. The sizes the RAM codes stand for, in bytes (0 for none or
// a code outside the table); MBC2's own RAM counts as its 512 cells.
uint16_t gb_rom_bank_count(uint16_t code);
uint32_t gb_rom_size_bytes(uint16_t code);
uint32_t gb_ram_size_bytes(int32_t code, uint16_t type);
// The logo of the header in cartHeader matches the one the console checks.
bool gb_header_logo_ok();
void set_bank(uint16_t address, uint8_t bank);
void mbc2_fix();

// ---- Game Boy ROM banks (gb_banks.cpp) ----
// A bank register: the bank number's bits (bank >> shift) & mask, written at address. A mask of
// 0: no such register.
struct GbBankRegister {
  uint16_t address;
  uint8_t shift;
  uint8_t mask;
};

struct GbMapper {
  GbMapperKind kind;
  const char* name;
  uint16_t maxBanks;  // of 16 KB, as far as its registers reach
  GbBankRegister low;
  GbBankRegister high;
};

// What the bank registers hold during a read of the ROM's banks.
struct GbBanking {
  const GbMapper* mapper = nullptr;
  int high = -1;             // the upper bits last written, -1 before the first
  bool lowerWindow = false;  // MBC1 in mode 1, for one bank
};

// The mapper of a cartridge type code (ROM only, MBC1, MBC2, MBC3, MBC5), or nullptr for a type
// whose banks cannot be read this way (MMM01, the camera, MBC6, MBC7, HuC1, HuC3, unknown codes).
const GbMapper* gb_rom_mapper(uint16_t type);
void gb_banking_begin(GbBanking& banking, const GbMapper& mapper);
// Shows bank to the device with set_bank and gives the bus address to read its 16 KB at (0x0000
// for bank 0 and for MBC1's banks 0x20, 0x40 and 0x60, else 0x4000).
uint16_t gb_select_rom_bank(GbBanking& banking, uint16_t bank);
// After a bank's reads: MBC1 back in mode 0 when the bank needed mode 1.
void gb_release_rom_bank(GbBanking& banking);

// ---- Cartridge info files (info_files.cpp) ----
void load_cart_ram_info();
void write_cart_ram_info();
void write_flash_config(int32_t selection);
void read_config_flash();

// ---- Game Boy Advance detection and report (gba.cpp) ----
int gba_check_rom_size();
uint8_t gba_check_eeprom();
uint8_t gba_check_sram_flash();
uint8_t gba_test_sram_flash_write();
// At the end of a run: the note of a save byte the write test changed and did not put back.
void gba_tell_unrestored_save_byte();
// Short when a phase came short: the report ended there, printing nothing built on it.
LinkStatus read_gba_header_status();
void read_gba_header();
// Short when the header came short: the title is left alone.
LinkStatus gba_read_gametitle_status();
void gba_read_gametitle();
bool gba_header_logo_ok();
// What read_gba_header keeps of the header it read, for a header image of GBA_HEADER_BYTES bytes
// from anywhere: cartHeader and the title. Nothing is printed.
constexpr size_t GBA_HEADER_BYTES = 0xC0;
void gba_take_header(const uint8_t* image);

// ---- The real size of a Game Boy Advance ROM (gba_rom_size.cpp) ----
// What the cart shows past the end of its ROM. Full: no end found below 32 MB.
enum class GbaRomEnd : uint8_t { Full, OpenBus, Mirror, Zeros, Ones };
struct GbaRomExtent {
  uint32_t bytes;  // 1, 2, 4, 8, 16 or 32 MB
  GbaRomEnd end;
};

// After read_gba_header found a ROM: the smallest of 1, 2, 4, 8, 16 MB past which the cart reads
// as open bus (each 16-bit word the low 16 bits of its halfword address), as a mirror of what lies
// below, or all 0x00 or all 0xFF; 32 MB when there is none. Samples each candidate's second half
// with single-block reads. False when a block came short (extent is then left alone).
[[nodiscard]] bool gba_find_rom_extent(GbaRomExtent& extent);
// How the end was found, for the console ("open bus", "a mirror of the ROM below", ...), and the
// word for --json ("open_bus", "mirror", ...).
const char* gba_rom_end_text(GbaRomEnd end);
const char* gba_rom_end_json(GbaRomEnd end);

// ---- Game Boy Advance save memory as the report found it (gba_save.cpp) ----
// SramOrFlash: a 512 Kbit save the write test did not tell apart.
enum class GbaSaveKind : uint8_t { None, Sram, Flash, SramOrFlash, Eeprom };
struct GbaSave {
  GbaSaveKind kind;
  const char* name;      // "SRAM", "Flash", "SRAM/Flash", "EEPROM", "none"
  const char* id;        // the same for --json: "sram", "flash", "sram_or_flash", ...
  const char* sizeText;  // "32 KB", "4 Kbit", ...
  uint32_t bytes;        // in all banks
  uint8_t banks;         // 64 KB banks switched with 'k' (2 for a 1 Mbit Flash), else 1
  char readLetter;       // 'm', or 'e' after 'S'
  uint32_t blockSize;    // 64, or 8 for EEPROM
  // 0: a bank is one read stream from address 0. Else each block is read alone, block n at the
  // address n << addressShift (a 4 Kbit EEPROM under the 14-bit addresses of 'S' 2).
  uint8_t addressShift;
};

// The save after read_gba_header (a cart RAM info file's override included): EEPROM first, then
// SRAM or Flash by ramSize and hasFlashSave. Kind None when there is none. The one answer to
// what save a cart has, for every program.
GbaSave gba_found_save();
// Before the save's read stream: 'S' 2 for EEPROM; for a banked Flash, 'k' with 1 before the
// second bank, and 'k' with 0 after it (the chip back on its first bank).
void gba_save_stream_setup(const GbaSave& save);
void gba_select_save_bank(const GbaSave& save, uint8_t bank);
void gba_save_reads_done(const GbaSave& save);

// ---- Interrupted runs (interrupt.cpp, signals_posix.cpp or signals_win32.cpp) ----
// What was under way, for the stop's message. Start (the port not open yet) and Run (from its
// first command on) are a run's ground: begun once, they last to its end under the others.
enum class InterruptPhase : uint8_t { Write, Erase, Read, SaveWrite, Start, Run };
// At the start of every program: console output that cannot be delivered (a closed pipe) is
// dropped, a file write past the size limit fails as a full disk does, and the run goes on.
void ignore_broken_pipe();
// From here to interrupt_end (the ground's end: the run's), SIGINT, SIGTERM and SIGHUP (on
// Windows Ctrl+C, Ctrl+Break and the closing of the console) are only noted; a second one has
// its default action. Outside they do what they did before (ignored since the start: ignored).
void interrupt_begin(InterruptPhase phase);
void interrupt_end();
// Once a run's result is committed (its files renamed into place): to interrupt_end a stop signal
// is only noted and then forgotten; the run prints its texts and ends as a completed run.
void interrupt_defer();
// Whether a stop signal came during the phase; with _now also one held back outside the waits.
bool interrupt_pending();
bool interrupt_pending_now();
// Between blocks: the program's stop with Interrupted when a stop signal came (the waits give it).
void interrupt_stop_if_pending();
// delay_ms for the pauses between polls: false when a stop signal ends it (after the stop).
bool interrupt_delay_ms(uint16_t ms);
// For the program's stop: the signal's number (the phase left, for the power-down), the phase.
int interrupt_take_stop_signal();
InterruptPhase interrupt_phase();
