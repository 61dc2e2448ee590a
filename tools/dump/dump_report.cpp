// The dump's summary lines and its --json object.
#include "dump/dump_report.h"

#include <cstdio>

#include "common/display_name.h"
#include "common/json_writer.h"
#include "common/startup_sequence.h"

// Puts the facts of a dump into words: plain lines on standard output for a person, and one JSON
// object on data_output() for scripts. The printing functions work from their arguments alone,
// while dump_write_json takes everything from a DumpSummary, apart from the title, which it reads
// from the global gameTitle. The ROM and the save share dump_json_digest, so their digests carry
// the same member names.
bool dump_print_checks(const HeaderCheck* results, int count) {
  bool allOk = true;
  for (int i = 0; i < count; i++) {
    // The call stands left of the && so that the remaining checks are still printed after one has
    // failed.
    allOk = print_header_check(stdout, results[i]) && allOk;
  }
  if (!allOk) {
    printf(
        "A mismatch usually means a dirty contact: clean the cartridge's contacts and dump "
        "again.\n");
  }
  return allOk;
}

namespace {

void write_checks(JsonWriter& json, const HeaderCheck* results, int count) {
  json_array_begin(json, "checks");
  for (int i = 0; i < count; i++) {
    json_object_begin(json, nullptr);
    json_string(json, "name", results[i].name);
    json_bool(json, "ok", results[i].computed == results[i].stored);
    json_int(json, "computed", results[i].computed);
    json_int(json, "header", results[i].stored);
    json_object_end(json);
  }
  json_array_end(json);
}

}  // namespace

void dump_json_digest(JsonWriter& json, const DumpDigest& digest) {
  char text[SHA1_TEXT_SIZE];
  // Padded to eight digits, so a CRC of 0x1a2b is written as 00001a2b.
  snprintf(text, sizeof text, "%08x", static_cast<unsigned int>(digest.crc32));
  json_string(json, "crc32", text);
  // Without a SHA-1 the member is left out, so scripts must not count on it.
  if (digest.hasSha1) {
    digest_sha1_text(digest, text, sizeof text);
    json_string(json, "sha1", text);
  }
}

void dump_write_json(const DumpSummary& summary) {
  // plan and digest are followed without a null test, and so is save once savePath is set: the
  // caller must fill them in.
  const RomPlan& plan = *summary.plan;
  JsonWriter json;
  json_begin(json, data_output());
  json_object_begin(json, nullptr);
  // The mapper pointer alone tells the two kinds apart: with one the object gets "mapper", without
  // one it gets "rom_end".
  json_string(json, "kind", plan.mapper != nullptr ? "gb" : "gba");
  json_string(json, "title", gameTitle);
  if (plan.mapper != nullptr) {
    json_string(json, "mapper", plan.mapper->name);
  }
  json_string(json, "file", summary.outPath);
  json_int(json, "size", static_cast<long long>(summary.digest->size));
  if (plan.mapper == nullptr) {
    json_string(json, "rom_end", gba_rom_end_json(plan.end));
  }
  write_checks(json, summary.results, summary.count);
  dump_json_digest(json, *summary.digest);
  if (summary.savePath != nullptr) {
    json_object_begin(json, "save");
    json_string(json, "kind", summary.save->id);
    json_int(json, "size", summary.save->bytes);
    json_string(json, "file", summary.savePath);
    json_bool(json, "written", summary.saveWritten);
    // A save that was not written still gets its object, with "written" false and no digest
    // members.
    if (summary.saveWritten && summary.saveDigest != nullptr) {
      dump_json_digest(json, *summary.saveDigest);
    }
    json_object_end(json);
  }
  json_bool(json, "twice", summary.twice);
  json_int(json, "reread_blocks", summary.rereadBlocks);
  json_end(json);
}

void dump_print_digest(const DumpDigest& digest, bool showRereads, uint32_t rereadBlocks) {
  char sha1[SHA1_TEXT_SIZE];
  digest_sha1_text(digest, sha1, sizeof sha1);
  // The text in sha1 is used only when hasSha1 is set.
  printf("Size: %llu bytes\nCRC32: %08x\nSHA-1: %s\n", static_cast<unsigned long long>(digest.size),
         static_cast<unsigned int>(digest.crc32), digest.hasSha1 ? sha1 : "not available");
  if (showRereads) {
    printf("Re-read blocks: %u\n", static_cast<unsigned int>(rereadBlocks));
  }
}

void dump_print_reading(const char* what, const char* path) {
  printf("\nReading %s to ", what);
  print_name(stdout, path);
  printf("\n");
}

void dump_print_saved(uint32_t bytes, const char* path) {
  printf("Saved %u bytes to ", static_cast<unsigned int>(bytes));
  print_name(stdout, path);
  printf("\n");
}
