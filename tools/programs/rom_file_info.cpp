// The report of a ROM file's header: the library's decoding of a cart's header, fed from a file.
#include "programs/rom_file_info.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "programs/cart_info.h"
#include "common/display_name.h"
#include "common/header_checks.h"
#include "common/json_writer.h"
#include "common/options.h"
#include "setup.h"
#include "common/startup_sequence.h"

namespace {

// The file goes through in pieces of this size; the tools keep no heap.
constexpr size_t PIECE_SIZE = 0x10000;
// Every fread overwrites this buffer, so whatever is needed later has to be taken from a piece
// before the next one is read.
uint8_t piece[PIECE_SIZE];

struct RomFile {
  uint8_t header[CART_HEADER_MAX] = {};  // zeros past the end of a shorter file
  // Bytes read so far, which during the read is also the file offset of the piece in hand.
  uint64_t size = 0;
  uint16_t globalSum = 0;
};

enum class RomKind : uint8_t { Neither, Gb, Gba };

struct FlagText {
  uint8_t value;
  const char* text;
};

// The CGB flag's values, and the SGB flag's; any other value is "plain" Game Boy.
constexpr FlagText cgbFlags[] = {{GB_CGB_BOTH, "Game Boy Color functions, runs on both"},
                                 {GB_CGB_ONLY, "Game Boy Color only"}};
constexpr FlagText sgbFlags[] = {{0x03, "Super Game Boy functions"}};

// N is deduced from the table, so tables of different lengths share this lookup; a value not
// listed, such as an SGB flag of 0x00, gives "none".
template <size_t N>
const char* flag_text(const FlagText (&flags)[N], uint8_t value) {
  for (const FlagText& flag : flags) {
    if (flag.value == value) {
      return flag.text;
    }
  }
  return "none";
}

bool read_rom_file(FILE* file, RomFile& rom) {
  size_t got = 0;
  while ((got = fread(piece, 1, sizeof piece, file)) > 0) {
    // The bound is on the file offset, not on the piece: the header fills correctly even from
    // short pieces, and once size has reached its length nothing more is copied.
    for (size_t i = 0; i < got && rom.size + i < sizeof rom.header; i++) {
      rom.header[rom.size + i] = piece[i];
    }
    // The sum is given the piece's offset, so size may only advance after this call: the second
    // full piece goes in at 0x10000.
    rom.globalSum = gb_global_sum_add(rom.globalSum, rom.size, piece, got);
    rom.size += got;
  }
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
  return ferror(file) == 0;
}

// By the logos first; a damaged logo still tells its kind by the header's own check, the Game
// Boy's with a file of the size its ROM size code gives.
RomKind rom_kind(const RomFile& rom) {
  // The logo checks take no argument and work on the shared cartHeader, so the copy comes before
  // them. After a match it stays in place for the report.
  memcpy(cartHeader, rom.header, sizeof rom.header);
  cartHeaderSize = sizeof rom.header;
  // Tested against the real file size, because the zeros that pad a short file's header would
  // otherwise be judged as its content.
  const bool gbHeader = rom.size >= GB_HEADER_BYTES;
  const bool gbaHeader = rom.size >= GBA_HEADER_BYTES;
  if (gbHeader && gb_header_logo_ok()) {
    return RomKind::Gb;
  }
  if (gbaHeader && gba_header_logo_ok()) {
    return RomKind::Gba;
  }
  // A one-byte checksum matches by chance once in 256, hence the size condition too. A trimmed or
  // padded file with a damaged logo therefore fails here.
  if (gbHeader && gb_header_checksum(rom.header) == rom.header[GB_HEADER_CHECKSUM] &&
      gb_rom_size_bytes(rom.header[GB_ROM_SIZE_CODE]) == rom.size) {
    return RomKind::Gb;
  }
  if (gbaHeader && rom.header[GBA_FIXED_VALUE] == GBA_FIXED &&
      gba_header_complement(rom.header) == rom.header[GBA_COMPLEMENT]) {
    return RomKind::Gba;
  }
  cartHeaderSize = 0;
  return RomKind::Neither;
}

// A code field as text: its printable ASCII, '.' for any other byte.
void print_code(const char* label, const uint8_t* field, size_t length) {
  printf("%s: ", label);
  for (size_t i = 0; i < length; i++) {
    // Printable means 0x20 to 0x7E, so the bytes 41 42 00 00 come out as "AB..".
    putchar(field[i] >= 0x20 && field[i] < 0x7F ? field[i] : '.');
  }
  printf("\n");
}

// The header report runs first, since cartridgeType, which picks the mapper, is shared state that
// nothing here sets.
void report_gb(const RomFile& rom, HeaderCheck (&checks)[2]) {
  gb_report_header(rom.header);
  const GbMapper* mapper = gb_rom_mapper(cartridgeType);
  printf("Mapper: %s\n", mapper != nullptr ? mapper->name : "not supported");
  printf("CGB flag: 0x%02X (%s)\n", static_cast<unsigned int>(rom.header[GB_CGB_FLAG]),
         flag_text(cgbFlags, rom.header[GB_CGB_FLAG]));
  printf("SGB flag: 0x%02X (%s)\n", static_cast<unsigned int>(rom.header[GB_SGB_FLAG]),
         flag_text(sgbFlags, rom.header[GB_SGB_FLAG]));
  const int count = header_checks_gb(rom.header, rom.globalSum, checks);
  for (int i = 0; i < count; i++) {
    print_header_check(stdout, checks[i]);
  }
}

// Only checks[0] is used for this kind, here and in the JSON, which reads checks[1] for Game Boy
// files alone.
void report_gba(const RomFile& rom, HeaderCheck (&checks)[2]) {
  gba_take_header(rom.header);
  printf("Game title: %s\n", gameTitle);
  printf("Logo check: %s\n", gba_header_logo_ok() ? "OK" : "Failed");
  print_code("Game code", &rom.header[GBA_GAME_CODE], 4);
  print_code("Maker code", &rom.header[GBA_MAKER_CODE], 2);
  header_checks_gba(rom.header, checks);
  print_header_check(stdout, checks[0]);
}

// The cart_json calls get no ROM and rely on the shared state the report has set up, so this must
// follow report_gb or report_gba.
void write_json(RomKind kind, const RomFile& rom, const HeaderCheck (&checks)[2],
                const char* path) {
  JsonWriter json;
  json_begin(json, data_output());
  json_object_begin(json, nullptr);
  if (kind == RomKind::Gb) {
    cart_json_gb(json);
    json_bool(json, "global_checksum_ok", checks[1].computed == checks[1].stored);
  } else {
    cart_json_gba_header(json);
    json_int(json, "rom_size", static_cast<long long>(rom.size));
  }
  json_string(json, "file", path);
  json_int(json, "file_size", static_cast<long long>(rom.size));
  json_end(json);
}

int refuse(const char* path, const char* why) {
  print_file_text(path, why);
  read_one_letter();
  return 1;
}

}  // namespace

int rom_file_info(const char* path) {
  FILE* file = os_open_regular_file(path, "rb");
  if (file == nullptr) {
    return refuse(path, "File not found");
  }
  static RomFile rom;
  // A static is initialised only once; without this reset a second call would add to the previous
  // file's size and sum.
  rom = RomFile{};
  // The result is held until the file is closed, so that a failed read does not leave it open
  // during the pause in refuse.
  const bool read = read_rom_file(file, rom);
  fclose(file);
  if (!read) {
    return refuse(path, "File could not be read");
  }
  const RomKind kind = rom_kind(rom);
  if (kind == RomKind::Neither) {
    return refuse(path,
                  "Not a Game Boy or Game Boy Advance ROM: no logo or header check of either");
  }
  HeaderCheck checks[2];
  printf("\n");
  if (kind == RomKind::Gb) {
    report_gb(rom, checks);
  } else {
    report_gba(rom, checks);
  }
  printf("File size: %llu bytes\n", static_cast<unsigned long long>(rom.size));
  if (toolOptions.json) {
    write_json(kind, rom, checks, path);
  }
  return 0;
}
