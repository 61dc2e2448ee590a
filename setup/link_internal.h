// What the link's sources share: the serial-port module's calls on the port in use as link.cpp
// passes them on (link.cpp being the one way to the port), and the block read and the stop that
// the read streams build on. Not part of the library's interface.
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
