// The real size of a Game Boy Advance ROM: the size measurement counts empty probes in 4 MB
// windows, which neither sees a 1 or 2 MB ROM nor the open bus a real cart answers past its ROM.
#include <array>
#include <cstring>

#include "probing_internal.h"
#include "setup.h"
#include "table_checks.h"

namespace {

constexpr uint32_t MB = 0x100000;
constexpr uint32_t BLOCK = GBA_BLOCK_SIZE;
constexpr uint32_t LARGEST = 32 * MB;
// Each candidate's second half is sampled at this many evenly spaced blocks.
constexpr uint32_t SAMPLES = 16;
constexpr std::array<uint32_t, 5> candidates = {{1 * MB, 2 * MB, 4 * MB, 8 * MB, 16 * MB}};

static_assert(candidates.back() * 2 == LARGEST, "the candidates double up to the largest ROM");
static_assert(candidates.front() / SAMPLES >= BLOCK, "samples do not overlap");

struct RomEndInfo {
  GbaRomEnd end;
  const char* text;
  const char* json;
};

constexpr std::array<RomEndInfo, 5> romEnds = {{
    {GbaRomEnd::Full, "no end below 32 MB", "full"},
    {GbaRomEnd::OpenBus, "open bus past it", "open_bus"},
    {GbaRomEnd::Mirror, "a mirror of it past it", "mirror"},
    {GbaRomEnd::Zeros, "all 0x00 past it", "zeros"},
    {GbaRomEnd::Ones, "all 0xFF past it", "ones"},
}};
static_assert(table_keys_unique(romEnds, [](const RomEndInfo& info) { return info.end; }),
              "one text per end");

const RomEndInfo& rom_end_info(GbaRomEnd end) {
  for (const RomEndInfo& info : romEnds) {
    if (info.end == end) {
      return info;
    }
  }
  return romEnds[0];
}

std::array<std::array<uint8_t, BLOCK>, SAMPLES> samples;

// What a cart without ROM there answers: each 16-bit word the low 16 bits of its halfword address.
bool is_open_bus(const uint8_t* data, uint32_t byteOffset) {
  for (uint32_t i = 0; i < BLOCK; i += 2) {
    const uint32_t word = ((byteOffset + i) / 2) & 0xFFFF;
    if (data[i] != (word & 0xFF) || data[i + 1] != (word >> 8)) {
      return false;
    }
  }
  return true;
}

bool is_all(const uint8_t* data, uint8_t value) {
  for (uint32_t i = 0; i < BLOCK; i++) {
    if (data[i] != value) {
      return false;
    }
  }
  return true;
}

uint32_t sample_offset(uint32_t size, uint32_t sample) {
  return sample * (size / SAMPLES);
}

// Whether every sample of [size, 2 * size) shows the same end; false with end Full when not.
// Short: a block came short.
bool candidate_end(uint32_t size, GbaRomEnd& end, bool& shortBlock) {
  shortBlock = false;
  for (uint32_t s = 0; s < SAMPLES; s++) {
    if (!gba_read_rom_block(size + sample_offset(size, s))) {
      shortBlock = true;
      return false;
    }
    memcpy(samples[s].data(), readBuffer, BLOCK);
  }
  const auto all = [size](auto matches) {
    for (uint32_t s = 0; s < SAMPLES; s++) {
      if (!matches(samples[s].data(), size + sample_offset(size, s))) {
        return false;
      }
    }
    return true;
  };
  if (all(is_open_bus)) {
    end = GbaRomEnd::OpenBus;
    return true;
  }
  if (all([](const uint8_t* data, uint32_t) { return is_all(data, 0x00); })) {
    end = GbaRomEnd::Zeros;
    return true;
  }
  if (all([](const uint8_t* data, uint32_t) { return is_all(data, 0xFF); })) {
    end = GbaRomEnd::Ones;
    return true;
  }
  // A mirror: each sample equals the block size bytes below it, read only now.
  for (uint32_t s = 0; s < SAMPLES; s++) {
    if (!gba_read_rom_block(sample_offset(size, s))) {
      shortBlock = true;
      return false;
    }
    if (memcmp(samples[s].data(), readBuffer, BLOCK) != 0) {
      return false;
    }
  }
  end = GbaRomEnd::Mirror;
  return true;
}

}  // namespace

bool gba_find_rom_extent(GbaRomExtent& extent) {
  for (const uint32_t size : candidates) {
    GbaRomEnd end = GbaRomEnd::Full;
    bool shortBlock = false;
    if (candidate_end(size, end, shortBlock)) {
      extent = {size, end};
      return true;
    }
    if (shortBlock) {
      return false;
    }
  }
  extent = {LARGEST, GbaRomEnd::Full};
  return true;
}

const char* gba_rom_end_text(GbaRomEnd end) {
  return rom_end_info(end).text;
}

const char* gba_rom_end_json(GbaRomEnd end) {
  return rom_end_info(end).json;
}
