// What each platform back end of the serial-port module provides beside the public
// operations it implements itself. rs232.cpp holds the parts that are the same everywhere.
#pragma once

#include "rs232.h"

// The index checks of the public operations other than RS232_OpenComport: an index outside
// the table would reach past the handle table, so those calls do nothing instead.
constexpr bool rs232_index_ok(int comport_number)
{
  return static_cast<unsigned>(comport_number) < static_cast<unsigned>(RS232_PORTNR);
}

// Steps 8 to 11 of RS232_OpenComport: open the device of the index and apply the settings
// already checked and written to mode_str. Prints its own message; 0 on success, 1 on failure.
// dataBits is 5..8, parity is 'n', 'e' or 'o', stopBits is 1 or 2.
int rs232_backend_open(int comport_number, int baudrate, int dataBits, char parity, int stopBits);

// Records that the port of the index is gone (see RS232_IsPortLost). Back ends call it when a
// read or write fails because the device is no longer there, or the line reports a hang-up.
void rs232_note_port_lost(int comport_number);
