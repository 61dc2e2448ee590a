// Reading a cartridge's memory for a dump: read streams whose blocks go on as they come, and
// for a dump that can be trusted, each piece read twice and compared block by block.
#pragma once

#include <cstdint>

#include "dump_progress.h"
#include "setup.h"

// One read stream over some of a cartridge's memory, as the device reads it: 'A' with address,
// the read letter, blocks of blockSize bytes; the device's address grows by addressStep a block
// (the Game Boy Advance ROM is addressed in 16-bit words, the EEPROM in 8-byte steps).
// Each block read counts on the stream's progress (the dump's bar, or read_rom's marks).
using DumpProgress = void (*)(uint32_t bytes);

struct DumpStream {
  char letter;
  uint32_t address;
  uint32_t addressStep;
  uint32_t blockSize;
  uint32_t blocks;
  DumpProgress progress = dump_progress_add;
};

// Where each block goes, in order: the file and whatever is computed over it.
using DumpSink = bool (*)(const uint8_t* data, uint32_t size);

// The most a piece read twice may hold: the Ostrel cart's 32 KB, two Game Boy banks.
constexpr uint32_t DUMP_PIECE_SIZE = 0x8000;
// Two reads that differ, then at most this many more of the block alone until two agree.
constexpr int DUMP_MORE_READS = 4;

enum class DumpRead : uint8_t {
  Done,
  Short,      // a block came short: the device stopped answering
  Unstable,   // a block read differently every time
  Unwritten,  // the sink could not take a block
  Oversize    // a programming error: the stream does not fit a piece read twice
};

struct DumpReadStats {
  uint32_t rereadBlocks = 0;    // blocks that differed between two reads
  uint32_t unstableOffset = 0;  // for Unstable: the block's offset in the stream
};

// The stream once, each block to sink as it arrives. Progress and a stop signal are looked at
// between blocks (an interrupted read ends the run there).
DumpRead dump_read_once(const DumpStream& stream, DumpSink sink);
// The stream twice (at most DUMP_PIECE_SIZE bytes, blocks of at most 64; Oversize with nothing
// read for a larger one), compared block by block; a block that differs is read alone again, at
// most DUMP_MORE_READS more times, until two reads agree. The agreed piece then goes to sink.
DumpRead dump_read_twice(const DumpStream& stream, DumpSink sink, DumpReadStats& stats);
// A Game Boy Advance save, every bank, in pieces each read twice as dump_read_twice reads them
// (a save cannot be read again once its battery is dead, so it is never read once), each agreed
// piece to sink in order. Unstable with the block's offset from the save's start.
DumpRead dump_read_save(const GbaSave& save, DumpSink sink, DumpReadStats& stats);
