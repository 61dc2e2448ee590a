// The link's calls that only the library makes: the serial-port module's calls on the port in
// use as link.cpp passes them on (link.cpp being the one way to the port), the block read and the
// stop that the read streams build on, and the framings and waits no program calls. Not part of
// the library's interface.
#pragma once

#include <cstdint>
#include <cstdio>

#include "setup.h"

// The most one poll takes.
constexpr int POLL_SIZE = 64;
// A block read gives up after this much silence in all: what 20000 idle polls of 50 us stood
// for. It sleeps in the kernel through it, waking for each byte.
constexpr long IDLE_LIMIT_US = 1000000;

// Where a block goes: a file, or memory with room for size bytes.
struct BlockTarget {
  FILE* file;
  uint8_t* buffer;
  int size;
};

// One block of count bytes into the target; Short with what came when the device went quiet.
LinkStatus read_block(const BlockTarget& target, int count, int& received);
// A failed exchange to the program's stop; true when it went through or only came short.
bool went_through(LinkStatus status);

// On the port in use: sleeps until input comes, for at most timeoutMs (1: it came, 0: it did
// not, -1: woke early without it); sends a text as it is; waits until what was sent has gone.
int com_wait_for_input(int timeoutMs);
void com_put_letter(const char* letter);
int com_drain();

// Hands a failed status to the installed stop; returns when there is none (or for Ok).
void link_stop(LinkStatus status);
// The number in decimal ("%c%d") and a NUL: the bank step of 'B'.
int set_number_decimal(uint8_t number, char command);
// Text command: the text unchanged, a NUL after it when withNul, then the drain.
int com_send_text(const char* text, bool withNul);
// com_wait_for_ack for the probes, which must end on a silent device: false after the idle polls.
bool com_wait_for_ack_bounded();
// One poll for up to size bytes: what has arrived, 0 when nothing had.
int com_poll(uint8_t* buffer, int size);
// com_wait_for_bytes_status with the program's stop for a failure.
void com_wait_for_bytes(int count);

// A window that must close before the run may stop (the save write test: the user's byte back
// first): a stop signal in it waits; at its end (false) it is the program's stop.
void interrupt_hold(bool hold);
// Before a console read: false when a stop signal came first (the read would wait past it).
bool interrupt_wait_for_console();
