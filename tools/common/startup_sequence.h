// What the programs share: banner, device search, identification and the gates, then the
// cartridge power-up and the flash chip preparation.
#pragma once

#include <cstdio>

#include "setup.h"

// How every program begins: begin_program, then checkFile when given (false, after its message
// and pause, ends the run with program_failure_exit_code() before any port is opened), then
// find_device.
[[nodiscard]] bool start_program(const char* usage, int& exitCode, bool (*checkFile)() = nullptr);

// With --json, start_program gives the standard output to the JSON alone and the console text
// goes to the standard error; this is the stream for the JSON (stdout without --json).
FILE* data_output();
// The same split for binary data, before start_program: read_rom's image with "-" as OUTFILE.
// False when the standard streams could not be kept open (keep_standard_streams): the run ends
// with exit code 1.
[[nodiscard]] bool take_data_output_binary();

// What start_program does first: descriptors 0 to 2 kept open, SIGPIPE ignored, the program's
// stop installed for the library. False when a closed descriptor could not be given the null
// device: the run ends with exit code 1, before anything is printed.
[[nodiscard]] bool keep_standard_streams();

// The port a run uses instead of the search: the -p option's, else QUORVEL_PORT when it is set
// and not empty, else nullptr (the search).
const char* named_port(const char* optionPort);

// Descriptors 0 to 2 kept open (so no port or file can take one), SIGPIPE ignored, the JSON
// stream taken with --json, the console set as the options say, the banner; for a program that
// takes a file (usage not null), the usage line and the pause when the command line named none
// (toolOptions.file). False after the usage, with exitCode 0.
[[nodiscard]] bool begin_program(const char* usage, int& exitCode);

// The settings file, device search, identification, baud switch and the PCB and firmware gates.
// True with the port open when the program goes on; false, after the message and the pause, with
// exitCode set to program_failure_exit_code().
[[nodiscard]] bool find_device(int& exitCode);

// '5' on the revisions that want it, the cartridge power-up, then whatever the port received
// meanwhile is dropped.
void power_up_cartridge();
// power_up_cartridge, then the report of the header for the cartridge mode (none for a mode
// other than Game Boy and Game Boy Advance). Short when a block came short: nothing built on it
// was printed.
LinkStatus power_up_and_read_header();

// The Ostrel cart's flash chip (flash type 4): 'G', pin and program set-up, the flash ID check.
// False when a block of the ID check came short: the check ended there, and the caller stops
// with stop_device_stopped_answering.
[[nodiscard]] bool prepare_flash_chip();

// The stop of every program that acts on data read from the device once a block came short
// (a LinkStatus::Short): the error LED and the power-down (a device that went quiet may still
// hear them), the text and the pause. Returns the exit code main returns,
// program_failure_exit_code().
int stop_device_stopped_answering();

// The end of a run that read or wrote the cart: done LED, power-down, the port closed.
void end_cart_run();
// A run that found the cart wrong or could not keep what it read: error LED and power-down; the
// caller says why and pauses.
void fail_cart_run();
