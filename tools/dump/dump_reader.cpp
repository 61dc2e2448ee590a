// Read streams for the dump, once or twice.
#include "dump/dump_reader.h"

#include <array>
#include <cstring>

#include "dump/dump_progress.h"
#include "common/program_stop.h"
#include "setup.h"

namespace {

constexpr int MAX_BLOCK_SIZE = 64;
constexpr int READS_KEPT = 2 + DUMP_MORE_READS;

static_assert(MAX_BLOCK_SIZE <= READ_BUFFER_SIZE, "a block fits in readBuffer");

std::array<uint8_t, DUMP_PIECE_SIZE> piece;
// The second read of the piece, compared with the first once the stream is closed (while it is
// open nothing but '1' and '0' may go out).
std::array<uint8_t, DUMP_PIECE_SIZE> secondPiece;

void stop_stream_if_interrupted() {
  if (interrupt_pending()) {
    com_read_stop();
    interrupt_stop_if_pending();
  }
}

// A block of the stream, given to take(block, index), which false stops with what it returns in
// result.
template <typename Take>
struct StreamTaking {
  Take& take;
  DumpRead result;
};

template <typename Take>
bool take_stream_block(const uint8_t* block, uint32_t index, void* context) {
  StreamTaking<Take>& taking = *static_cast<StreamTaking<Take>*>(context);
  taking.result = taking.take(block, index);
  return taking.result == DumpRead::Done;
}

// The stream's blocks through take(block, index) (in readBuffer, or held with requests ahead).
template <typename Take>
DumpRead read_stream(const DumpStream& stream, Take take) {
  StreamTaking<Take> taking{take, DumpRead::Done};
  const ReadStreamRequest request{stream.address, stream.letter,     stream.blockSize,
                                  stream.blocks,  readBuffer,        take_stream_block<Take>,
                                  &taking,        stream.addressStep};
  return com_read_stream_or_stop(request) == LinkStatus::Ok ? taking.result : DumpRead::Short;
}

// One block alone, into readBuffer. Its stream is closed before the caller looks for a stop
// signal, so it is no call of com_read_stream (which looks before it closes).
bool read_block_alone(const DumpStream& stream, uint32_t block) {
  set_number(stream.address + block * stream.addressStep, 'A');
  set_mode(stream.letter);
  int received = 0;
  const LinkStatus status =
      com_read_bytes_status(nullptr, static_cast<int>(stream.blockSize), received);
  // An interrupted wait has closed the stream already.
  if (status == LinkStatus::Lost || status == LinkStatus::Interrupted) {
    program_stop(status);
  }
  com_read_stop();
  return status == LinkStatus::Ok;
}

// Reads block again until two of its reads agree; the agreed one ends up in the piece.
DumpRead settle_block(const DumpStream& stream, uint32_t block, const uint8_t* secondRead) {
  uint8_t reads[READS_KEPT][MAX_BLOCK_SIZE];
  const size_t size = stream.blockSize;
  uint8_t* inPiece = &piece[size_t{block} * size];
  memcpy(reads[0], inPiece, size);
  memcpy(reads[1], secondRead, size);
  for (int count = 2; count < READS_KEPT; count++) {
    if (!read_block_alone(stream, block)) {
      return DumpRead::Short;
    }
    stop_stream_if_interrupted();
    memcpy(reads[count], readBuffer, size);
    for (int earlier = 0; earlier < count; earlier++) {
      if (memcmp(reads[earlier], reads[count], size) == 0) {
        memcpy(inPiece, reads[count], size);
        return DumpRead::Done;
      }
    }
  }
  return DumpRead::Unstable;
}

// One piece of a save read twice; an unstable block's offset counted from the save's start.
DumpRead read_save_piece(const DumpStream& stream, uint32_t offset, DumpSink sink,
                         DumpReadStats& stats) {
  const DumpRead result = dump_read_twice(stream, sink, stats);
  if (result == DumpRead::Unstable) {
    stats.unstableOffset += offset;
  }
  return result;
}

}  // namespace

DumpRead dump_read_once(const DumpStream& stream, DumpSink sink) {
  return read_stream(stream, [&stream, sink](const uint8_t* block, uint32_t) {
    if (!sink(block, stream.blockSize)) {
      return DumpRead::Unwritten;
    }
    stream.progress(stream.blockSize);
    return DumpRead::Done;
  });
}

DumpRead dump_read_twice(const DumpStream& stream, DumpSink sink, DumpReadStats& stats) {
  const size_t size = stream.blockSize;
  if (size > MAX_BLOCK_SIZE || stream.blocks * size > DUMP_PIECE_SIZE) {
    return DumpRead::Oversize;
  }
  for (std::array<uint8_t, DUMP_PIECE_SIZE>* into : {&piece, &secondPiece}) {
    const DumpRead result =
        read_stream(stream, [&stream, size, into](const uint8_t* block, uint32_t index) {
          memcpy(&(*into)[size_t{index} * size], block, size);
          stream.progress(stream.blockSize);
          return DumpRead::Done;
        });
    if (result != DumpRead::Done) {
      return result;
    }
  }
  for (uint32_t block = 0; block < stream.blocks; block++) {
    const uint8_t* second = &secondPiece[size_t{block} * size];
    if (memcmp(&piece[size_t{block} * size], second, size) == 0) {
      continue;
    }
    stats.rereadBlocks++;
    const DumpRead result = settle_block(stream, block, second);
    if (result != DumpRead::Done) {
      stats.unstableOffset = block * stream.blockSize;
      return result;
    }
  }
  return sink(piece.data(), stream.blocks * stream.blockSize) ? DumpRead::Done
                                                              : DumpRead::Unwritten;
}

DumpRead dump_read_save(const GbaSave& save, DumpSink sink, DumpReadStats& stats) {
  if (save.banks == 0 || save.blockSize == 0) {
    return DumpRead::Done;
  }
  const uint32_t perBank = save.bytes / save.banks;
  const uint32_t blocks = perBank / save.blockSize;
  const uint32_t pieceBlocks = DUMP_PIECE_SIZE / save.blockSize;
  // The EEPROM's address counts its 8-byte steps.
  const uint32_t addressStep = save.kind == GbaSaveKind::Eeprom ? 1 : save.blockSize;
  gba_save_stream_setup(save);
  DumpRead result = DumpRead::Done;
  for (uint8_t bank = 0; bank < save.banks && result == DumpRead::Done; bank++) {
    gba_select_save_bank(save, bank);
    const uint32_t bankOffset = bank * perBank;
    if (save.addressShift == 0) {
      for (uint32_t first = 0; first < blocks && result == DumpRead::Done; first += pieceBlocks) {
        const uint32_t count = blocks - first < pieceBlocks ? blocks - first : pieceBlocks;
        result = read_save_piece(
            {save.readLetter, first * addressStep, addressStep, save.blockSize, count},
            bankOffset + first * save.blockSize, sink, stats);
      }
      continue;
    }
    for (uint32_t block = 0; block < blocks && result == DumpRead::Done; block++) {
      result = read_save_piece(
          {save.readLetter, block << save.addressShift, addressStep, save.blockSize, 1},
          bankOffset + block * save.blockSize, sink, stats);
    }
  }
  gba_save_reads_done(save);
  return result;
}
