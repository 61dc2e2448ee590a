// The dump's summary: the checks, the figures and the file lines it prints, and its --json object.
#pragma once

#include <cstdint>

#include "common/header_checks.h"
#include "dump/digest.h"
#include "setup.h"

struct RomPlan {
  const GbMapper* mapper = nullptr;  // Game Boy only
  uint32_t bytes = 0;
  GbaRomEnd end = GbaRomEnd::Full;  // Game Boy Advance only: how its size was found
};

// What the --json object says of one dump whose files are in place.
struct DumpSummary {
  const RomPlan* plan = nullptr;
  const char* outPath = nullptr;
  const HeaderCheck* results = nullptr;
  int count = 0;
  const DumpDigest* digest = nullptr;
  const GbaSave* save = nullptr;
  const DumpDigest* saveDigest = nullptr;  // the save file's figures, once written
  const char* savePath = nullptr;          // nullptr: no --save
  bool saveWritten = false;
  bool twice = false;
  uint32_t rereadBlocks = 0;
};

// The checks, each "OK" or the mismatch; false when one failed.
bool dump_print_checks(const HeaderCheck* results, int count);
// Size, CRC32, SHA-1, and the re-read blocks when showRereads.
void dump_print_digest(const DumpDigest& digest, bool showRereads, uint32_t rereadBlocks);
// "\n<what> to <name>\n" before a read.
void dump_print_reading(const char* what, const char* path);
void dump_print_saved(uint32_t bytes, const char* path);
// --json: the summary as one object, for scripts.
void dump_write_json(const DumpSummary& summary);
// A file's "crc32" and "sha1" (when there is one) as members of the object being written.
struct JsonWriter;
void dump_json_digest(JsonWriter& json, const DumpDigest& digest);
