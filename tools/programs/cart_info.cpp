// Cartridge info: tells the user what cartridge sits in the device by reading its header and,
// for a Game Boy Advance cartridge, measuring its ROM and save memory; or, given a ROM file, what
// its header says (rom_file_info.cpp).
#include "programs/cart_info.h"

#include <cstdio>
#include <cstring>

#include "common/header_checks.h"
#include "common/json_writer.h"
#include "common/options.h"
#include "programs/programs.h"
#include "programs/rom_file_info.h"
#include "setup.h"
#include "common/startup_sequence.h"

namespace {

constexpr uint32_t GBA_MBYTE = 1u << 20;

static_assert(GB_HEADER_BYTES <= CART_HEADER_MAX && GBA_HEADER_BYTES <= CART_HEADER_MAX,
              "both headers fit the kept one");

// The text of a report line without its line end.
void json_report_text(JsonWriter& json, const char* key, const char* text) {
  const size_t length = strlen(text);
  json_bytes(json, key, reinterpret_cast<const uint8_t*>(text),
             length > 0 && text[length - 1] == '\n' ? length - 1 : length);
}

void json_header_bytes(JsonWriter& json, const char* key, size_t offset, size_t length) {
  json_bytes(json, key, &cartHeader[offset], length);
}

// The header from the entry point on, as hex: a front end draws the logo from the very bytes the
// cart holds, so a dirty contact shows as a broken logo.
constexpr size_t GB_ENTRY_POINT = 0x100;

void json_header_hex(JsonWriter& json, const char* key) {
  char hex[2 * (GB_HEADER_BYTES - GB_ENTRY_POINT) + 1];
  for (size_t at = GB_ENTRY_POINT; at < GB_HEADER_BYTES; at++) {
    snprintf(&hex[2 * (at - GB_ENTRY_POINT)], 3, "%02x", cartHeader[at]);
  }
  json_string(json, key, hex);
}

}  // namespace

void cart_json_gb(JsonWriter& json) {
  json_string(json, "kind", "gb");
  json_string(json, "title", gameTitle);
  json_object_begin(json, "header");
  json_header_bytes(json, "title_field", GB_TITLE_OFFSET, GB_CGB_FLAG - GB_TITLE_OFFSET);
  json_int(json, "cgb_flag", cartHeader[GB_CGB_FLAG]);
  json_header_bytes(json, "new_licensee", GB_NEW_LICENSEE, 2);
  json_int(json, "sgb_flag", cartHeader[GB_SGB_FLAG]);
  json_int(json, "cartridge_type", cartridgeType);
  json_report_text(json, "cartridge_type_text", gb_cartridge_type_text(cartridgeType));
  json_int(json, "rom_size_code", romSize);
  json_report_text(json, "rom_size_text", gb_rom_size_text(romSize, cartridgeType));
  json_int(json, "ram_size_code", ramSize);
  json_report_text(json, "ram_size_text", gb_ram_size_text(ramSize, cartridgeType));
  json_int(json, "destination", cartHeader[GB_DESTINATION]);
  json_int(json, "old_licensee", cartHeader[GB_OLD_LICENSEE]);
  json_int(json, "version", cartHeader[GB_VERSION]);
  json_int(json, "header_checksum", cartHeader[GB_HEADER_CHECKSUM]);
  json_int(json, "global_checksum",
           cartHeader[GB_GLOBAL_CHECKSUM] << 8 | cartHeader[GB_GLOBAL_CHECKSUM + 1]);
  json_object_end(json);
  if (const GbMapper* mapper = gb_rom_mapper(cartridgeType)) {
    json_string(json, "mapper", mapper->name);
  }
  json_header_hex(json, "header_hex");
  json_bool(json, "logo_ok", gb_header_logo_ok());
  json_bool(json, "header_checksum_ok",
            gb_header_checksum(cartHeader) == cartHeader[GB_HEADER_CHECKSUM]);
  // The real size of the code, where the report keeps the system's texts.
  json_int(json, "rom_size", gb_rom_size_bytes(romSize));
  json_int(json, "rom_banks", gb_rom_bank_count(romSize));
  json_object_begin(json, "save");
  const uint32_t ramBytes = gb_ram_size_bytes(ramSize, cartridgeType);
  json_string(json, "kind", ramBytes == 0 ? "none" : "sram");
  json_int(json, "size", ramBytes);
  json_object_end(json);
}

void cart_json_gba_header(JsonWriter& json) {
  json_string(json, "kind", "gba");
  json_string(json, "title", gameTitle);
  json_object_begin(json, "header");
  json_header_bytes(json, "title_field", GBA_TITLE_OFFSET, GBA_TITLE_LENGTH);
  json_header_bytes(json, "game_code", GBA_GAME_CODE, 4);
  json_header_bytes(json, "maker_code", GBA_MAKER_CODE, 2);
  json_int(json, "fixed_value", cartHeader[GBA_FIXED_VALUE]);
  json_int(json, "unit_code", cartHeader[GBA_UNIT_CODE]);
  json_int(json, "version", cartHeader[GBA_VERSION]);
  json_int(json, "complement", cartHeader[GBA_COMPLEMENT]);
  json_object_end(json);
  json_bool(json, "logo_ok", gba_header_logo_ok());
  json_bool(json, "header_checksum_ok",
            gba_header_complement(cartHeader) == cartHeader[GBA_COMPLEMENT]);
}

namespace {

void write_gba_json(JsonWriter& json) {
  cart_json_gba_header(json);
  json_int(json, "rom_size", static_cast<long long>(romSize) * GBA_MBYTE);
  const GbaSave save = gba_found_save();
  json_object_begin(json, "save");
  json_string(json, "kind", save.id);
  json_int(json, "size", save.bytes);
  json_object_end(json);
}

// The report as one object; a cartridge mode of neither kind has only its kind.
void write_cart_json() {
  JsonWriter json;
  json_begin(json, data_output());
  json_object_begin(json, nullptr);
  if (cartridgeMode == CART_MODE_GB && cartHeaderSize >= GB_HEADER_BYTES) {
    cart_json_gb(json);
  } else if (cartridgeMode == CART_MODE_GBA && cartHeaderSize >= GBA_HEADER_BYTES) {
    write_gba_json(json);
  } else {
    json_string(json, "kind", "unknown");
  }
  json_end(json);
}

}  // namespace

int cart_info_run(int argc, char* argv[]) {
  int exitCode = 0;
  if (!parse_tool_options(argc, argv, tool_program(TOOL_ID_CART_INFO), exitCode)) {
    return exitCode;
  }
  // A ROM file's header instead of a cart's: no port is opened.
  if (toolOptions.file != nullptr) {
    return begin_program(nullptr, exitCode) ? rom_file_info(toolOptions.file) : exitCode;
  }
  if (!start_program(nullptr, exitCode)) {
    return exitCode;
  }

  // Same power-up as the writer, so the cartridge is read under the same conditions. The reports
  // stop at a block that came short and print nothing built on it.
  if (power_up_and_read_header() != LinkStatus::Ok) {
    return stop_device_stopped_answering();
  }

  qvl_cart_power_down();
  if (toolOptions.json) {
    write_cart_json();
  }
  return 0;
}
