// Cartridge description and the Game Boy header: title, cartridge type, ROM and RAM size, logo.
#include <algorithm>
#include <array>
#include <cstring>

#include "link_internal.h"
#include "probing_internal.h"
#include "setup.h"
#include "table_checks.h"

// Reads the first 0x180 bytes of a Game Boy cartridge, decodes them into shared globals and prints
// the report. The header's code bytes are looked up in constant tables, which give the texts, the
// sizes and the mapper that the bank switching asks for. The read goes block by block into a local
// image, and only a complete image reaches gb_report_header, which fills the globals. The logo
// check works on the kept copy in cartHeader, so that copy has to be made first. The Game Boy
// Advance probing fills the same globals, partly in other units.
uint16_t cartridgeType = 0;
// For a Game Boy cartridge this is the raw header code (0x05 for 1 MB); the Game Boy Advance
// report stores megabytes here.
uint16_t romSize = 0;
uint16_t romBanks = 0;
uint32_t romEndAddr = 0;
int32_t ramSize = 0;
uint16_t ramBanks = 0;
// The last RAM address for a Game Boy cartridge, but the bank's size in bytes after a Game Boy
// Advance report.
uint32_t ramEndAddress = 0;
int32_t eepromSize = 0;
uint16_t eepromEndAddress = 0;
int32_t hasFlashSave = 0;
int32_t flashCartType = 0;
char gameTitle[32];
uint8_t cartHeader[CART_HEADER_MAX];
// How many bytes of cartHeader are valid; 0 while no complete header is held, which makes both
// logo checks fail.
size_t cartHeaderSize = 0;

// Game Boy header logo, header bytes 0x104 to 0x133.
const uint8_t nintendoLogo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

// Game Boy Advance header logo, header bytes 0x04 to 0x9F.
const uint8_t nintendoLogoGBA[156] = {
    0x24, 0xFF, 0xAE, 0x51, 0x69, 0x9A, 0xA2, 0x21, 0x3D, 0x84, 0x82, 0x0A, 0x84, 0xE4, 0x09, 0xAD,
    0x11, 0x24, 0x8B, 0x98, 0xC0, 0x81, 0x7F, 0x21, 0xA3, 0x52, 0xBE, 0x19, 0x93, 0x09, 0xCE, 0x20,
    0x10, 0x46, 0x4A, 0x4A, 0xF8, 0x27, 0x31, 0xEC, 0x58, 0xC7, 0xE8, 0x33, 0x82, 0xE3, 0xCE, 0xBF,
    0x85, 0xF4, 0xDF, 0x94, 0xCE, 0x4B, 0x09, 0xC1, 0x94, 0x56, 0x8A, 0xC0, 0x13, 0x72, 0xA7, 0xFC,
    0x9F, 0x84, 0x4D, 0x73, 0xA3, 0xCA, 0x9A, 0x61, 0x58, 0x97, 0xA3, 0x27, 0xFC, 0x03, 0x98, 0x76,
    0x23, 0x1D, 0xC7, 0x61, 0x03, 0x04, 0xAE, 0x56, 0xBF, 0x38, 0x84, 0x00, 0x40, 0xA7, 0x0E, 0xFD,
    0xFF, 0x52, 0xFE, 0x03, 0x6F, 0x95, 0x30, 0xF1, 0x97, 0xFB, 0xC0, 0x85, 0x60, 0xD6, 0x80, 0x25,
    0xA9, 0x63, 0xBE, 0x03, 0x01, 0x4E, 0x38, 0xE2, 0xF9, 0xA2, 0x34, 0xFF, 0xBB, 0x3E, 0x03, 0x44,
    0x78, 0x00, 0x90, 0xCB, 0x88, 0x11, 0x3A, 0x94, 0x65, 0xC0, 0x7C, 0x63, 0x87, 0xF0, 0x3C, 0xAF,
    0xD6, 0x25, 0xE4, 0x8B, 0x38, 0x0A, 0xAC, 0x72, 0x21, 0xD4, 0xF8, 0x07,
};

namespace {

// Six blocks of 64 bytes: the header ends at 0x14F, and five blocks would reach only 0x13F.
constexpr uint32_t GB_HEADER_SIZE = 0x180;
constexpr int GB_BLOCK_SIZE = 64;
constexpr uint16_t GB_LOGO_OFFSET = 0x104;
constexpr uint16_t GB_TYPE_OFFSET = 0x147;
constexpr uint16_t GB_ROM_SIZE_OFFSET = 0x148;
constexpr uint16_t GB_RAM_SIZE_OFFSET = 0x149;
constexpr uint16_t GB_TYPE_MBC2_BATTERY = 0x06;

static_assert(GB_TITLE_LENGTH < static_cast<int>(sizeof gameTitle), "the title keeps a terminator");
static_assert(GB_LOGO_OFFSET + sizeof nintendoLogo == GB_TITLE_OFFSET,
              "logo ends where the title starts");
// take_header_block copies whole blocks, so a size that is not a multiple of 64 would let the last
// copy run past the image.
static_assert(GB_HEADER_SIZE % GB_BLOCK_SIZE == 0, "the header is read in whole blocks");
static_assert(GB_HEADER_SIZE == CART_HEADER_MAX, "the kept header is a Game Boy header's size");

// The cartridge type byte: the report's text and the mapper whose bank registers the type has
// (None: banks this library cannot switch, or no such type).
struct CartridgeType {
  uint8_t code;
  const char* text;  // cppcheck-suppress unusedStructMember
  GbMapperKind mapper;
};

constexpr GbMapperKind ROM = GbMapperKind::RomOnly;
constexpr GbMapperKind MBC1 = GbMapperKind::Mbc1;
constexpr GbMapperKind MBC2 = GbMapperKind::Mbc2;
constexpr GbMapperKind MBC3 = GbMapperKind::Mbc3;
constexpr GbMapperKind MBC5 = GbMapperKind::Mbc5;
constexpr GbMapperKind NONE = GbMapperKind::None;

// Found by search, not by index, so the codes may have gaps. Each text carries its own line end,
// because the report prints it as it stands.
constexpr std::array<CartridgeType, 26> cartridgeTypes = {{
    {0x00, "ROM ONLY\n", ROM},
    {0x01, "MBC1\n", MBC1},
    {0x02, "MBC1+RAM\n", MBC1},
    {0x03, "MBC1+RAM+BATTERY\n", MBC1},
    {0x05, "MBC2\n", MBC2},
    {0x06, "MBC2+BATTERY\n", MBC2},
    {0x08, "ROM+RAM\n", ROM},
    {0x09, "ROM ONLY\n", ROM},
    {0x0B, "MMM01\n", NONE},
    {0x0C, "MMM01+RAM\n", NONE},
    {0x0D, "MMM01+RAM+BATTERY\n", NONE},
    {0x0F, "MBC3+TIMER+BATTERY\n", MBC3},
    {0x10, "MBC3+TIMER+RAM+BATTERY\n", MBC3},
    {0x11, "MBC3\n", MBC3},
    {0x12, "MBC3+RAM\n", MBC3},
    {0x13, "MBC3+RAM+BATTERY\n", MBC3},
    {0x15, "MBC4\n", NONE},
    {0x16, "MBC4+RAM\n", NONE},
    {0x17, "MBC4+RAM+BATTERY\n", NONE},
    {0x19, "MBC5\n", MBC5},
    {0x1A, "MBC5+RAM\n", MBC5},
    {0x1B, "MBC5+RAM+BATTERY\n", MBC5},
    {0x1C, "MBC5+RUMBLE\n", MBC5},
    {0x1D, "MBC5+RUMBLE+RAM\n", MBC5},
    {0x1E, "MBC5+RUMBLE+RAM+BATTERY\n", MBC5},
    {0xFC, "Gameboy Camera\n", NONE},
}};

// The ROM size byte: the ROM's 16 KB banks and the report's text (nullptr: a code the report
// does not list, "Not found", with romBanks 0).
struct RomSizeInfo {
  uint8_t code;
  uint16_t banks;
  const char* text;      // cppcheck-suppress unusedStructMember
  // Changes the wording only, banks stays the full count. The upper window misses bank 0x20 of 64
  // (63 left) and banks 0x20, 0x40 and 0x60 of 128 (125 left); gb_select_rom_bank reads those
  // through the lower window.
  const char* textMbc1;  // MBC1 cannot reach every bank of the larger sizes
};

constexpr std::array<RomSizeInfo, 12> romSizeTable = {{
    {0x00, 2, "32KByte (no ROM banking)\n", nullptr},
    {0x01, 4, "64KByte (4 banks)\n", nullptr},
    {0x02, 8, "128KByte (8 banks)\n", nullptr},
    {0x03, 16, "256KByte (16 banks)\n", nullptr},
    {0x04, 32, "512KByte (32 banks)\n", nullptr},
    {0x05, 64, "1MByte (64 banks)\n", "1MByte (63 banks)\n"},
    {0x06, 128, "2MByte (128 banks)\n", "2MByte (125 banks)\n"},
    {0x07, 256, "4MByte (256 banks)\n", nullptr},
    {0x08, 512, nullptr, nullptr},  // 8 MB, which only MBC5 reaches (its ninth bank bit)
    {0x52, 72, "1.1MByte (72 banks)\n", nullptr},
    {0x53, 80, "1.2MByte (80 banks)\n", nullptr},
    {0x54, 96, "1.5MByte (96 banks)\n", nullptr},
}};

struct RamSizeInfo {
  uint8_t code;
  uint16_t banks;       // RAM_BANKS_BY_TYPE: 1 for MBC2+BATTERY, else 0
  uint32_t endAddress;  // RAM_END_KEEP: left as it was
  const char* text;     // nullptr: "Not found\n"
  uint32_t bytes;
};

// Neither marker can be mistaken for a real value: the largest bank count in the table is 16, and
// cartridge RAM starts at 0xA000, so no end address is 0.
constexpr uint16_t RAM_BANKS_BY_TYPE = 0xFFFF;
constexpr uint32_t RAM_END_KEEP = 0;
// End addresses are inclusive and count from 0xA000: 2 KB ends at 0xA000 + 0x800 - 1 = 0xA7FF, and
// the 512 cells of MBC2 end at 0xA1FF.
constexpr uint32_t RAM_END_SMALL = 0xA7FF;
constexpr uint32_t RAM_END_FULL = 0xBFFF;
constexpr uint32_t RAM_END_MBC2 = 0xA1FF;

// Codes 6 and above behave like the last row.
constexpr std::array<RamSizeInfo, 7> ramSizeTable = {{
    {0, RAM_BANKS_BY_TYPE, RAM_END_KEEP, "None\n", 0},
    {1, RAM_BANKS_BY_TYPE, RAM_END_SMALL, "2 KBytes\n", 0x800},
    {2, 1, RAM_END_FULL, "8 KBytes\n", 0x2000},
    {3, 4, RAM_END_FULL, "32 KBytes (4 banks of 8Kbytes)\n", 0x8000},
    {4, 16, RAM_END_FULL, "128 KBytes (16 banks of 8Kbytes)\n", 0x20000},
    {5, 8, RAM_END_FULL, nullptr, 0x10000},
    {6, RAM_BANKS_BY_TYPE, RAM_END_FULL, nullptr, 0},
}};
// MBC2 has 512 four-bit cells of its own.
constexpr uint32_t MBC2_RAM_BYTES = 512;
constexpr uint32_t GB_ROM_BANK_BYTES = 0x4000;

constexpr const char* NOT_FOUND_TEXT = "Not found\n";

constexpr auto entryCode = [](const auto& entry) { return entry.code; };
// The lookups return the first match, so a second row with the same code would never be found.
static_assert(table_keys_unique(cartridgeTypes, entryCode), "one entry per cartridge type");
static_assert(table_keys_unique(romSizeTable, entryCode), "one entry per ROM size code");
static_assert(table_keys_unique(ramSizeTable, entryCode), "one entry per RAM size code");
static_assert(table_entries_all(romSizeTable,
                                [](const RomSizeInfo& entry) {
                                  return entry.banks >= 2 &&
                                         (entry.text != nullptr || entry.textMbc1 == nullptr);
                                }),
              "every ROM size has its banks, and an MBC1 text only beside a text");

// The whole 16-bit value is compared, so 0x119 does not pass for 0x19. The result points into the
// constant table and is nullptr for an unlisted type.
const CartridgeType* gb_cartridge_type(uint16_t type) {
  const auto* entry = std::find_if(cartridgeTypes.begin(), cartridgeTypes.end(),
                                   [type](const CartridgeType& row) { return row.code == type; });
  return entry != cartridgeTypes.end() ? entry : nullptr;
}

const RomSizeInfo* gb_rom_size_info(uint16_t code) {
  const auto* entry = std::find_if(romSizeTable.begin(), romSizeTable.end(),
                                   [code](const RomSizeInfo& row) { return row.code == code; });
  return entry != romSizeTable.end() ? entry : nullptr;
}

// Never fails: a code without a row, such as 7 or a negative one, gets the last row, with no text
// and 0 bytes.
const RamSizeInfo& gb_ram_size_info(int32_t code) {
  const auto* entry = std::find_if(ramSizeTable.begin(), ramSizeTable.end(),
                                   [code](const RamSizeInfo& row) { return row.code == code; });
  return entry != ramSizeTable.end() ? *entry : ramSizeTable.back();
}

}  // namespace

const char* gb_cartridge_type_text(uint16_t type) {
  const CartridgeType* entry = gb_cartridge_type(type);
  return entry != nullptr ? entry->text : NOT_FOUND_TEXT;
}

// An unlisted type and a listed one without a usable mapper both give None, for which
// gb_rom_mapper finds no row and returns nullptr.
GbMapperKind gb_cartridge_mapper(uint16_t type) {
  const CartridgeType* entry = gb_cartridge_type(type);
  return entry != nullptr ? entry->mapper : GbMapperKind::None;
}

// Code 0x05 reads "63 banks" for type 0x01 and "64 banks" for type 0x19. Code 0x08 has banks but
// no text, so it reads "Not found".
const char* gb_rom_size_text(uint16_t code, uint16_t type) {
  const RomSizeInfo* romInfo = gb_rom_size_info(code);
  if (romInfo == nullptr || romInfo->text == nullptr) {
    return NOT_FOUND_TEXT;
  }
  const bool mbc1 = gb_cartridge_mapper(type) == GbMapperKind::Mbc1;
  return romInfo->textMbc1 != nullptr && mbc1 ? romInfo->textMbc1 : romInfo->text;
}

// MBC2's RAM is inside the mapper chip, so its header says code 0. Type 0x06 is therefore handled
// ahead of the table, here and in gb_ram_size_bytes; the two must agree.
const char* gb_ram_size_text(int32_t code, uint16_t type) {
  if (code == 0 && type == GB_TYPE_MBC2_BATTERY) {
    return "512 bytes (nibbles)\n";
  }
  const RamSizeInfo& ramInfo = gb_ram_size_info(code);
  return ramInfo.text != nullptr ? ramInfo.text : NOT_FOUND_TEXT;
}

// Counts one byte for each four-bit MBC2 cell, so 512 rather than 256.
uint32_t gb_ram_size_bytes(int32_t code, uint16_t type) {
  if (code == 0 && type == GB_TYPE_MBC2_BATTERY) {
    return MBC2_RAM_BYTES;
  }
  return gb_ram_size_info(code).bytes;
}

// Also answers for code 0x08 (512 banks), where the romBanks global stays 0.
uint16_t gb_rom_bank_count(uint16_t code) {
  const RomSizeInfo* romInfo = gb_rom_size_info(code);
  return romInfo != nullptr ? romInfo->banks : 0;
}

// Code 0x05 gives 64 * 0x4000 = 0x100000 bytes; an unknown code gives 0.
uint32_t gb_rom_size_bytes(uint16_t code) {
  return gb_rom_bank_count(code) * GB_ROM_BANK_BYTES;
}

namespace {

// Called for each block of the header stream, with the image as its context. The block's index
// sets where it lands, and currAddr moves on with it.
bool take_header_block(const uint8_t* block, uint32_t index, void* context) {
  uint8_t* image = static_cast<uint8_t*>(context);
  memcpy(&image[size_t{index} * GB_BLOCK_SIZE], block, GB_BLOCK_SIZE);
  currAddr += GB_BLOCK_SIZE;
  return true;
}

}  // namespace

// Used for both kinds of cartridge. The image must have room for end rounded up to whole blocks:
// 0x180 takes 6 blocks, and the Game Boy Advance's 0xBF takes 3, or 192 bytes. On false the image
// may be only partly filled. currAddr and endAddr are overwritten either way.
bool probe_read_header_image(char readLetter, uint32_t end, uint8_t* image) {
  currAddr = 0;
  endAddr = end;
  uint8_t block[GB_BLOCK_SIZE];
  const uint32_t blocks = (end + GB_BLOCK_SIZE - 1) / GB_BLOCK_SIZE;
  const ReadStreamRequest stream{0,     readLetter,        GB_BLOCK_SIZE, blocks,
                                 block, take_header_block, image};
  const LinkStatus status = com_read_stream_or_stop(stream);
  if (status != LinkStatus::Ok) {
    // The block it ended at counts as read, as the address the device moved past.
    currAddr += GB_BLOCK_SIZE;
  }
  return status == LinkStatus::Ok;
}

// The first range runs from '0' to 'Z' and so takes in the signs between digits and capitals, such
// as ':' and '?'. A zero byte or a '-' is refused and ends the title.
bool gb_title_char_accepted(uint8_t value) {
  return (value >= 0x30 && value <= 0x5A) || (value >= 0x61 && value <= 0x7A) || value == '.' ||
         value == '_' || value == ' ';
}

// Clears the full title length even for a shorter source, so nothing of an earlier title stays
// behind. Copying stops at the first refused character: "AB-C" becomes "AB". A title of full
// length gets no terminator here and relies on the zero byte that follows it in gameTitle.
void gb_take_title(const uint8_t* source, int length) {
  memset(gameTitle, 0, GB_TITLE_LENGTH);
  const int count = length < GB_TITLE_LENGTH ? length : GB_TITLE_LENGTH;
  for (int i = 0; i < count; i++) {
    if (!gb_title_char_accepted(source[i])) {
      gameTitle[i] = 0;
      break;
    }
    gameTitle[i] = static_cast<char>(source[i]);
  }
}

// The kept header is given up before the read, so after a short read the logo check cannot pass on
// the previous cartridge's bytes. The other globals then still hold their earlier values, so the
// status has to be looked at before they are used.
LinkStatus read_gb_header_status() {
  uint8_t image[GB_HEADER_SIZE] = {};
  cartHeaderSize = 0;
  // A header that came short is no cartridge's: nothing is decoded or printed from it.
  if (!probe_read_header_image('R', GB_HEADER_SIZE, image)) {
    return LinkStatus::Short;
  }
  gb_report_header(image);
  return LinkStatus::Ok;
}

// The image must hold all GB_HEADER_SIZE bytes. It is copied to cartHeader first because the logo
// check at the end reads that copy, not the image.
void gb_report_header(const uint8_t* image) {
  memcpy(cartHeader, image, GB_HEADER_SIZE);
  cartHeaderSize = GB_HEADER_SIZE;
  gb_take_title(&image[GB_TITLE_OFFSET], GB_TITLE_LENGTH);
  printf("Game title: %s\n", gameTitle);

  cartridgeType = image[GB_TYPE_OFFSET];
  romSize = image[GB_ROM_SIZE_OFFSET];
  ramSize = image[GB_RAM_SIZE_OFFSET];

  // The system's field keeps to the sizes its report lists.
  const RomSizeInfo* romInfo = gb_rom_size_info(romSize);
  romBanks = romInfo != nullptr && romInfo->text != nullptr ? romInfo->banks : 0;

  const bool mbc2Battery = cartridgeType == GB_TYPE_MBC2_BATTERY;
  const RamSizeInfo& ramInfo = gb_ram_size_info(ramSize);
  // Type 0x03 with code 3 gets 4 banks; type 0x06 with code 0 gets 1, and other types with code 0
  // get none.
  if (ramInfo.banks == RAM_BANKS_BY_TYPE) {
    ramBanks = mbc2Battery ? 1 : 0;
  } else {
    ramBanks = ramInfo.banks;
  }
  // The order matters: the MBC2 address is set first and survives only where the table row keeps
  // the address, as code 0 does. With code 2 the row's 0xBFFF replaces it. For other types code 0
  // leaves the earlier address standing, and ramBanks of 0 is what tells that there is no RAM.
  if (mbc2Battery) {
    ramEndAddress = RAM_END_MBC2;
  }
  if (ramInfo.endAddress != RAM_END_KEEP) {
    ramEndAddress = ramInfo.endAddress;
  }

  printf("MBC type: ");
  printf("%s", gb_cartridge_type_text(cartridgeType));

  printf("ROM size: ");
  printf("%s", gb_rom_size_text(romSize, cartridgeType));

  printf("RAM size: ");
  printf("%s", gb_ram_size_text(ramSize, cartridgeType));

  printf("Logo check: ");
  printf("%s", gb_header_logo_ok() ? "OK\n" : "Failed\n");
}

void read_gb_header() {
  read_gb_header_status();
}

bool gb_header_logo_ok() {
  return cartHeaderSize >= GB_HEADER_SIZE &&
         memcmp(&cartHeader[GB_LOGO_OFFSET], nintendoLogo, sizeof nintendoLogo) == 0;
}

// Refreshes only the title: the kept header and the decoded sizes stay as they were, and a short
// read leaves the old title and prints nothing.
void read_gb_title() {
  uint8_t image[GB_HEADER_SIZE] = {};
  if (!probe_read_header_image('R', GB_HEADER_SIZE, image)) {
    return;
  }
  gb_take_title(&image[GB_TITLE_OFFSET], GB_TITLE_LENGTH);
  printf("%s\n", gameTitle);
}

// Address and value go out under the same letter and are told apart by order, each followed by a
// pause. The value is one byte, so a wider bank number takes two calls: for MBC5,
// gb_select_rom_bank shows bank 0x105 by writing 1 to 0x3000, then 5 to 0x2000.
void set_bank(uint16_t address, uint8_t bank) {
  set_number(address, 'B');
  delay_ms(5);
  // The bank number is the one number on the wire written in decimal.
  set_number_decimal(bank, 'B');
  delay_ms(5);
}

// Reads one block from address 0 and ignores its contents. The read is stopped only after the wait
// for the block.
void mbc2_fix() {
  set_number(0, 'A');
  set_mode('R');
  com_wait_for_bytes(GB_BLOCK_SIZE);
  com_read_stop();
}
