// The serial ports by index, for the device search and the list of ports: the serial module's
// calls as the link layer passes them on, link.cpp being the one way to the port, and the port
// the user named. Not part of the library's interface.
#pragma once

// The table's ports, and the slot past it for a port named by its path (com_name_port).
constexpr int COM_PORT_COUNT = 30;
constexpr int COM_NAMED_PORT = COM_PORT_COUNT;
// Room for a port's path, as the serial-port module takes it.
constexpr int PORT_PATH_MAX = 4096;

// Why the last open of a port failed.
enum ComRefusal : int {
  COM_REFUSAL_NONE = 0,  // it did not fail there, or for no reason told apart below
  COM_REFUSAL_DENIED,    // no permission to open it
  COM_REFUSAL_BUSY,      // another program holds it
  COM_REFUSAL_MISSING,   // there is no such device
  COM_REFUSAL_NOT_PORT,  // it opened, but its line cannot be set: no serial port
};

// 0 when the port opened at baud in LINE_MODE.
int com_open_port(int index, int baud);
void com_close_port(int index);
// Closes the port for a reopen at the other rate but keeps it from every other program; the next
// com_open_port of the index takes it back, com_close_port lets it go.
void com_hold_port(int index);
int com_port_refusal(int index);
// Non-zero with the device path of the index in path.
int com_port_device_path(int index, char* path, int pathSize);
// Puts the device at path behind COM_NAMED_PORT (nullptr: no name); 0 for a path too long.
int com_name_port(const char* path);
// The index of a port name of the table ("COM3" and the like), else -1.
int com_port_index(const char* name);
// Whether each failed open prints its line; gives the setting before.
int com_set_open_messages(int on);
// Whether com_use_port named the only port the device search tries (startup.cpp).
bool com_port_named();
