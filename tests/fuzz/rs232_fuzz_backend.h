// A serial-port back end for the fuzz targets: the device side is a byte script from the fuzz
// input instead of a line.
//
// Script: a sequence of chunks, each a length byte followed by that many bytes (a short last
// chunk takes what is left). A chunk is what the device sent between two polls: a poll returns
// up to its size from the current chunk, and a chunk of length 0 is one poll that finds nothing.
// Once the script is used up every poll returns '1' bytes, so that each wait for an
// acknowledgement or for a block ends and no run can hang. Writes are dropped.
#pragma once

#include <cstddef>
#include <cstdint>

void rs232_fuzz_set_script(const uint8_t* data, size_t size);
// How many polls the current script has answered (also after it ran out).
size_t rs232_fuzz_polls();
