// The cartridge models on their own: what detection relies on, and the option errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "carts.h"
#include "device_rig.h"
#include "temp_dir.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;
using qtest::TempHome;

// For the save memory tests: an empty ROM is refused, its contents do not matter.
const std::string kAnyRom(4, '\0');

// Writes the ROM to a file first, because this overload of makeGbaCart takes a path. A refusal is
// only recorded by EXPECT and null is still returned, so callers must ASSERT on the pointer before
// using it. A second call with the same home overwrites rom.gba.
std::unique_ptr<emu::Cartridge> gbaCart(const TempHome& home, const std::string& rom,
                                        const std::string& save) {
    qtest::write_file(home.file("rom.gba"), rom);
    std::string error;
    auto cart = emu::makeGbaCart(home.file("rom.gba"), save, error);
    EXPECT_NE(cart, nullptr) << error;
    return cart;
}

TEST(CartModels, BadSaveOptionsAreRefusedWithAReason) {
    TempHome home;
    // The ROM file exists and is not empty, so a null cartridge below can only come from the
    // option text.
    qtest::write_file(home.file("rom.gba"), "x");
    // One unknown kind, two Flash maker ids that are not hex bytes (one of them empty), and two
    // kinds that take no id at all.
    for (const char* option :
         {"bogus", "flash64k:XYZ", "flash64k:", "sram256k:1F", "eeprom4k:BF"}) {
        SCOPED_TRACE(option);
        // Declared inside the loop so that each option has to produce its own message; text left
        // from the option before cannot satisfy the check.
        std::string error;
        EXPECT_EQ(emu::makeGbaCart(home.file("rom.gba"), option, error), nullptr);
        EXPECT_NE(error, "");
    }
    std::string error;
    // Here the option is valid and the path is not, so the message has to name the file.
    EXPECT_EQ(emu::makeGbaCart(home.file("missing.gba"), "none", error), nullptr);
    EXPECT_NE(error.find("missing.gba"), std::string::npos);
    EXPECT_EQ(emu::makeGbRomCart(home.file("missing.gb"), error), nullptr);
    EXPECT_NE(error.find("missing.gb"), std::string::npos);
}

TEST(CartModels, GbaRomPastItsEndShowsWhatItsBusDoes) {
    TempHome home;
    qtest::write_file(home.file("rom.gba"), "\x11\x22\x33");  // the last word half ROM
    const struct {
        emu::GbaBeyond beyond;
        std::vector<uint16_t> words;  // at word addresses 1, 2, 3, 0x12345, 0xFFFFFFFF
    } cases[] = {
        // Open bus: each word the low 16 bits of its own address.
        {emu::GbaBeyond::OpenBus, {0x0033, 0x0002, 0x0003, 0x2345, 0xFFFF}},
        // Mirrored every 4 bytes, the smallest power of two that holds the 3.
        {emu::GbaBeyond::Mirror, {0x0033, 0x2211, 0x0033, 0x0033, 0x0033}},
        {emu::GbaBeyond::Zero, {0x0033, 0x0000, 0x0000, 0x0000, 0x0000}},
        {emu::GbaBeyond::Ff, {0xFF33, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.beyond));
        std::string error;
        auto cart = emu::makeGbaCart(home.file("rom.gba"), "none", error, c.beyond);
        ASSERT_NE(cart, nullptr) << error;
        EXPECT_EQ(cart->mode(), 2);
        EXPECT_EQ(cart->gbaRead(0, 0), 0x2211);
        std::vector<uint16_t> words;
        for (const uint32_t address : {1u, 2u, 3u, 0x12345u, 0xFFFFFFFFu}) {
            words.push_back(cart->gbaRead(address, 0));
        }
        EXPECT_EQ(words, c.words);
    }
    // The default is open bus, as real carts show.
    auto cart = gbaCart(home, "\x11\x22", "none");
    ASSERT_NE(cart, nullptr);
    EXPECT_EQ(cart->gbaRead(0x80000, 0), 0x0000);
    EXPECT_EQ(cart->gbaRead(0x80001, 0), 0x0001);
}

// What the eraser finds on a Game Boy Advance cart: data, which no chip erase changes.
TEST(CartModels, GbaCartShowsItsBytesOnTheGameBoyBusAndTakesNoFlashCommand) {
    TempHome home;
    auto cart = gbaCart(home, "\x11\x22\x33", "none");
    ASSERT_NE(cart, nullptr);
    const auto bytes = [&cart] {
        std::vector<int> out;
        for (const uint16_t address : {0, 1, 2, 3, 4, 0x7FFF})
            out.push_back(cart->gbRead(address, 0));
        return out;
    };
    // The ROM's bytes, then the open bus's: word 2 reads 0x0002, word 0x3FFF reads 0x3FFF.
    const std::vector<int> expected = {0x11, 0x22, 0x33, 0x00, 0x02, 0x3F};
    EXPECT_EQ(bytes(), expected);
    // The six cycles of the chip erase.
    const std::vector<std::pair<uint16_t, uint8_t>> chipErase = {{0x5555, 0xAA}, {0x2AAA, 0x55},
                                                                 {0x5555, 0x80}, {0x5555, 0xAA},
                                                                 {0x2AAA, 0x55}, {0x5555, 0x10}};
    for (const auto& [address, data] : chipErase) cart->gbWrite(address, data, 0);
    EXPECT_FALSE(cart->erasing(0));
    EXPECT_EQ(bytes(), expected);
}

TEST(CartModels, GbaRomMirrorRepeatsAPowerOfTwoRom) {
    TempHome home;
    const std::string rom = qtest::rom_bytes(128 * 1024, 7);
    qtest::write_file(home.file("rom.gba"), rom);
    std::string error;
    auto cart = emu::makeGbaCart(home.file("rom.gba"), "none", error, emu::GbaBeyond::Mirror);
    ASSERT_NE(cart, nullptr) << error;
    for (const uint32_t word : {0u, 0x1234u, 0xFFFFu}) {
        SCOPED_TRACE(word);
        const uint16_t inRom = cart->gbaRead(word, 0);
        EXPECT_EQ(inRom, static_cast<uint8_t>(rom[word * 2]) |
                             (static_cast<uint8_t>(rom[word * 2 + 1]) << 8));
        EXPECT_EQ(cart->gbaRead(word + 0x10000, 0), inRom);   // the next 128 KB
        EXPECT_EQ(cart->gbaRead(word + 0xF70000, 0), inRom);  // near the top of 32 MB
    }
}

TEST(CartModels, SmallEepromDecodesTheTopAddressBitsOfWideAddressing) {
    TempHome home;
    auto small = gbaCart(home, kAnyRom, "eeprom4k");
    auto large = gbaCart(home, kAnyRom, "eeprom64k");
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    // Its own addressing: 64 blocks, then round again.
    EXPECT_EQ(small->eepromRead(3, 0), small->eepromRead(3 + 64, 0));
    // Neighbouring blocks must differ, or a part that returned one block for every address would
    // pass the check above.
    EXPECT_NE(small->eepromRead(3, 0), small->eepromRead(4, 0));
    const auto block0 = small->eepromRead(0, 0);
    const auto block1 = small->eepromRead(1, 0);
    // The checks below tell which block was read by comparing with these two, which works only if
    // their contents differ.
    ASSERT_NE(block0, block1);

    // 14-bit addresses: the small part sees only the first six bits sent, the top ones.
    small->eepromSetup(2, 0);
    // The top six of 14 bits are the block number shifted right by 8, so 1, 63, 64 and 255 all
    // become 0, and 256 is the first to become 1.
    for (uint32_t block : {1u, 63u, 64u, 255u}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(small->eepromRead(block, 0), block0);
    }
    EXPECT_EQ(small->eepromRead(256, 0), block1);
    small->power(true, 0);  // the addressing is the device's, not the chip's
    // Still block 0, because 3 >> 8 is 0. Had the power cycle brought back the narrow addressing,
    // this would read block 3.
    EXPECT_EQ(small->eepromRead(3, 0), block0);

    large->eepromSetup(2, 0);
    // The large part tells 3 from 67, which the small part with its 64 blocks cannot do.
    EXPECT_NE(large->eepromRead(3, 0), large->eepromRead(3 + 64, 0));
    EXPECT_NE(large->eepromRead(0, 0), large->eepromRead(1, 0));
    // 8192 bytes are 1024 blocks of 8, so block 1027 comes round to block 3.
    EXPECT_EQ(large->eepromRead(3, 0), large->eepromRead(3 + 1024, 0));
}

TEST(CartModels, FlashStaysInIdModeUntilTheWholeExitSequence) {
    TempHome home;
    auto cart = gbaCart(home, kAnyRom, "flash64k:1F");
    ASSERT_NE(cart, nullptr);
    // Taken before ID mode is entered; it is the reference for deciding later whether the chip is
    // back to reading its array.
    const uint8_t stored = cart->saveRead(0x10, 0);
    // The first byte is the maker id given in the option after the colon. The call leaves the chip
    // in ID mode, so the save read below gives that id instead of the stored byte.
    EXPECT_EQ(cart->flashSaveId(0), (std::array<uint8_t, 2>{0x1F, 0xD4}));
    EXPECT_EQ(cart->saveRead(0x10, 0), 0x1F);

    for (const char* text : {"G", "M0", "OC0xFF", "LD0x90", "HD0x90", "M1"}) {  // "HC0xF0" missing
        cart->textCommand(text, 0);
    }
    EXPECT_EQ(cart->saveRead(0x10, 0), 0x1F);

    // The same commands with the missing one put back. Only now do reads return stored data again.
    for (const char* text : {"G", "M0", "OC0xFF", "HC0xF0", "LD0x90", "HD0x90", "M1"}) {
        cart->textCommand(text, 0);
    }
    EXPECT_EQ(cart->saveRead(0x10, 0), stored);

    // Enters ID mode once more, so that the power cycle has something to undo.
    cart->flashSaveId(0);
    cart->power(true, 0);  // a power cycle resets the chip as well
    EXPECT_EQ(cart->saveRead(0x10, 0), stored);
}

TEST(CartModels, SaveBusMirrorsAndBanks) {
    TempHome home;
    auto sram = gbaCart(home, kAnyRom, "sram256k");
    auto flash = gbaCart(home, kAnyRom, "flash128k:C2");
    ASSERT_NE(sram, nullptr);
    ASSERT_NE(flash, nullptr);
    // 32 KB is 0x8000 bytes, so 0x8005 lands on the same cell as 0x0005.
    sram->saveWrite(0x8005, 0x42, 0);
    EXPECT_EQ(sram->saveRead(0x0005, 0), 0x42);

    const uint8_t before = flash->saveRead(5, 0);
    // The XOR changes every bit, so the value surely differs from the stored one and an accepted
    // write would show.
    flash->saveWrite(5, static_cast<uint8_t>(before ^ 0xFF),
                     0);  // plain writes do not program Flash
    EXPECT_EQ(flash->saveRead(5, 0), before);
    uint32_t differing = 0;
    // Reads the same 256 addresses in both banks. If the bank were ignored the count would be 0;
    // the limit of 200 leaves room for bytes that happen to be equal.
    for (uint32_t address = 0; address < 256; address++) {
        flash->saveBank(0, 0);
        const uint8_t low = flash->saveRead(address, 0);
        flash->saveBank(1, 0);
        differing += low != flash->saveRead(address, 0) ? 1 : 0;
    }
    EXPECT_GT(differing, 200u);
}

// 'A' and 'o' as a save write sends them: SRAM takes the byte, Flash and EEPROM acknowledge it
// and keep what they held, as their chips do with a plain write.
TEST(CartModels, SaveWritesReachSramOnly) {
    const struct {
        const char* save;
        bool takes;
        uint32_t mirror;  // an address that shows the same cell, or 0
    } cases[] = {
        {"sram256k", true, 0xFFFF}, {"sram512k", true, 0},  {"flash64k", false, 0},
        {"flash128k", false, 0},    {"eeprom4k", false, 0}, {"eeprom64k", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.save);
        std::string error;
        auto made =
            emu::makeGbaCart(std::make_shared<const std::vector<uint8_t>>(4, 0), c.save, error);
        ASSERT_NE(made, nullptr) << error;
        qtest::DeviceRig rig(qtest::rigOptions(), std::move(made));
        const auto saveBytes = [&rig] {
            std::string bytes = rig.send("A7fc0\0m"s) + rig.send("0Affc0\0m"s);
            return bytes + rig.send("0S2\0A0\0e"s) + rig.send("0");  // the EEPROM's first block
        };
        const std::string before = saveBytes();
        EXPECT_EQ(rig.send("A7fff\0o\x42"s), "1");
        const std::string after = saveBytes();
        std::string expected = before;
        if (c.takes) {
            expected[63] = '\x42';
            if (c.mirror != 0) expected[127] = '\x42';
        }
        EXPECT_EQ(after, expected);
        const auto trace = rig.traceTexts();
        EXPECT_EQ(std::count(trace.begin(), trace.end(), "o 7fff 42"), 1);
    }
}

// Every bank of a Game Boy ROM read through its mapper's bank register as the published
// mapper behaviour has it, the way a dump reads it: bank 0 at 0x0000, each further one at 0x4000.
TEST(CartModels, EveryBankOfEachMapperReadsAsTheRom) {
    // Which register writes select a bank; the type byte in the ROM header is what selects the
    // model's mapper.
    enum class Writes { None, Mbc1, Mbc2, Mbc3, Mbc5 };
    const struct {
        const char* name;
        uint8_t type;
        size_t kilobytes;
        Writes writes;
    } cases[] = {
        {"ROM only 32 KB", 0x00, 32, Writes::None}, {"MBC1 1 MB", 0x01, 1024, Writes::Mbc1},
        {"MBC1 2 MB", 0x03, 2048, Writes::Mbc1},    {"MBC2 256 KB", 0x05, 256, Writes::Mbc2},
        {"MBC3 2 MB", 0x13, 2048, Writes::Mbc3},    {"MBC5 4 MB", 0x19, 4096, Writes::Mbc5},
        {"MBC5 8 MB", 0x1B, 8192, Writes::Mbc5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = qtest::rom_bytes(c.kilobytes * 1024, c.type);
        // The cartridge type lives at 0x147 of the header. It has to be set before the copy below,
        // since that copy is both what the cartridge gets and what the dump is compared with.
        text[0x147] = static_cast<char>(c.type);
        auto rom = std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end());
        auto cart = emu::makeGbRomCart(rom);
        cart->power(true, 0);
        // A bank is 0x4000 bytes, so 1 MB gives 64 banks and 8 MB gives 512.
        const size_t banks = rom->size() / 0x4000;
        std::vector<uint8_t> dump;
        for (size_t bank = 0; bank < banks; ++bank) {
            const auto low = static_cast<uint8_t>(bank);
            switch (c.writes) {
            case Writes::None:
                break;
            case Writes::Mbc1:
                // Banks 0x20, 0x40 and 0x60 show only at 0x0000, in mode 1.
                cart->gbBank(0x6000, bank > 0 && (bank & 0x1F) == 0 ? 1 : 0, 0);
                // The bank number is split into five low bits and the bits above: bank 0x45 is
                // written as 5 here and 2 at 0x4000.
                cart->gbBank(0x2000, low & 0x1F, 0);
                cart->gbBank(0x4000, static_cast<uint8_t>(bank >> 5), 0);
                break;
            case Writes::Mbc2:
                // Address bit 8 must be set for MBC2 to take the value as a bank. 256 KB is 16
                // banks, which fits its 4-bit register.
                cart->gbBank(0x2100, low, 0);
                break;
            case Writes::Mbc3:
                cart->gbBank(0x2000, low, 0);
                break;
            case Writes::Mbc5:
                cart->gbBank(0x2000, low, 0);
                // The ninth bit has its own register: bank 0x1FF is 0xFF at 0x2000 and 1 here.
                cart->gbBank(0x3000, static_cast<uint8_t>(bank >> 8), 0);
                break;
            }
            // Bank 0 is read at 0x0000 for all mappers, since MBC1 and MBC3 turn a 0 in the bank
            // register into 1. For MBC1 the same happens to each bank whose low five bits are 0.
            const bool lower = bank == 0 || (c.writes == Writes::Mbc1 && (bank & 0x1F) == 0);
            const uint16_t base = lower ? 0x0000 : 0x4000;
            for (uint32_t i = 0; i < 0x4000; ++i) {
                dump.push_back(cart->gbRead(static_cast<uint16_t>(base + i), 0));
            }
        }
        // Compares length as well as contents, so a skipped or doubled bank fails too.
        EXPECT_TRUE(dump == *rom);
    }
}

TEST(CartModels, GameBoyBankZeroAndTheUpperBits) {
    // 8 MB is 512 banks, enough for the nine-bit MBC5 cases. The other mappers use the same image
    // with only the type byte changed.
    std::string text = qtest::rom_bytes(8192 * 1024, 1);
    const struct {
        uint8_t type;
        // Register writes as address and value, applied in this order after power on.
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        size_t bank;  // what the range at `at` then shows
        // Most cases look at the switchable window; those about the lower one override this with
        // 0x0000.
        uint16_t at = 0x4000;
    } cases[] = {
        {0x01, {{0x2000, 0}}, 1},                          // MBC1: 0 selects 1
        {0x01, {{0x4000, 1}, {0x2000, 0}}, 0x21},          // ...in the low 5 bits only
        {0x01, {{0x2000, 0x3F}}, 0x1F},                    // 5 bits
        {0x01, {{0x4000, 2}}, 0, 0x0000},                  // mode 0: 0x0000 shows bank 0
        {0x01, {{0x6000, 1}, {0x4000, 2}}, 0x40, 0x0000},  // mode 1: the upper bits' bank
        {0x05, {{0x2000, 3}}, 1},                   // MBC2: address bit 8 clear is not the bank
        {0x05, {{0x2100, 0x13}}, 3},                // 4 bits
        {0x13, {{0x2000, 0}}, 1},                   // MBC3: 0 selects 1
        {0x13, {{0x2000, 0xFF}}, 0x7F},             // 7 bits
        {0x19, {{0x2000, 0}}, 0},                   // MBC5: bank 0 is bank 0
        {0x19, {{0x3000, 1}, {0x2000, 2}}, 0x102},  // the ninth bit
        {0x19, {{0x2FFF, 5}, {0x3FFF, 1}}, 0x105},  // anywhere in each range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.bank));
        text[0x147] = static_cast<char>(c.type);
        auto rom = std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end());
        auto cart = emu::makeGbRomCart(rom);
        cart->power(true, 0);
        for (const auto& [address, value] : c.writes) cart->gbBank(address, value, 0);
        // The first two bytes and the last byte of the bank. For bank 0x21 the expected bytes
        // start at ROM offset 0x84000.
        for (uint32_t i : {0U, 1U, 0x3FFFU}) {
            EXPECT_EQ(cart->gbRead(static_cast<uint16_t>(c.at + i), 0), (*rom)[c.bank * 0x4000 + i])
                << i;
        }
    }
}

// A save file's contents are what the save memory holds, bank by bank and block by block.
TEST(CartModels, SaveFileFillsTheSaveAndFollowsItsWrites) {
    const struct {
        const char* kind;
        size_t bytes;
    } cases[] = {{"eeprom4k", 512},   {"eeprom64k", 8192},    {"sram256k", 32768},
                 {"sram512k", 65536}, {"flash64k:BF", 65536}, {"flash128k:1F", 131072}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        TempHome home;
        const std::string path = home.file("save.bin");
        const std::string contents = qtest::rom_bytes(c.bytes, 9);
        qtest::write_file(path, contents);
        auto rom = std::make_shared<const std::vector<uint8_t>>(4, 0);
        std::string error;
        auto cart = emu::makeGbaCart(rom, c.kind, error, path);
        ASSERT_NE(cart, nullptr) << error;
        std::string read;
        const bool eeprom = std::string(c.kind).compare(0, 6, "eeprom") == 0;
        if (eeprom) {
            // With the wide setting, the 512-byte part would answer block 0 for the first 256
            // block numbers, and the comparison would fail.
            cart->eepromSetup(c.bytes == 512 ? 1 : 2, 0);  // the part's own addressing
            // A block is 8 bytes: 64 blocks for eeprom4k, 1024 for eeprom64k.
            for (uint32_t block = 0; block < c.bytes / 8; ++block) {
                const auto data = cart->eepromRead(block, 0);
                read.append(data.begin(), data.end());
            }
        } else {
            // The save bus shows 64 KB at a time, so only flash128k needs a second bank.
            for (uint32_t bank = 0; bank * 0x10000 < c.bytes; ++bank) {
                cart->saveBank(bank, 0);
                // The limit stops sram256k at 0x8000; beyond that the bus mirrors and the same
                // bytes would be appended again.
                for (uint32_t a = 0; a < std::min<size_t>(c.bytes, 0x10000); ++a) {
                    read.push_back(static_cast<char>(cart->saveRead(a, 0)));
                }
            }
        }
        EXPECT_TRUE(read == contents);

        // An SRAM write reaches the file; Flash and EEPROM take none.
        cart->saveBank(0, 0);
        // Inverting the byte guarantees a value different from the file's. Bank 0 is selected
        // first because the loop leaves flash128k on bank 1.
        cart->saveWrite(5, static_cast<uint8_t>(~contents[5]), 0);
        ASSERT_TRUE(cart->persist(error)) << error;
        const bool sram = std::string(c.kind).compare(0, 4, "sram") == 0;
        // After persist, byte 5 of the file must have changed for the two SRAM kinds and be
        // untouched for the others.
        EXPECT_EQ(qtest::read_file(path)[5] != contents[5], sram);
    }
}

TEST(CartModels, SaveFileOfTheWrongSizeOrKindIsRefused) {
    TempHome home;
    auto rom = std::make_shared<const std::vector<uint8_t>>(4, 0);
    std::string error;
    // One byte too few here and one too many below, so both sides of the exact size are covered.
    qtest::write_file(home.file("short.bin"), std::string(32767, 'x'));
    EXPECT_EQ(emu::makeGbaCart(rom, "sram256k", error, home.file("short.bin")), nullptr);
    EXPECT_NE(error.find("is not the 32768 bytes of a sram256k save"), std::string::npos) << error;
    qtest::write_file(home.file("long.bin"), std::string(513, 'x'));
    EXPECT_EQ(emu::makeGbaCart(rom, "eeprom4k", error, home.file("long.bin")), nullptr);
    EXPECT_NE(error.find("is not the 512 bytes of a eeprom4k save"), std::string::npos) << error;
    // The kind "none" has no save memory, so giving it a file is an error in itself.
    EXPECT_EQ(emu::makeGbaCart(rom, "none", error, home.file("x.bin")), nullptr);
    EXPECT_NE(error, "");
    // The path is the directory itself, which must be refused by what it is and not by its size.
    EXPECT_EQ(emu::makeGbaCart(rom, "sram256k", error, home.path()), nullptr);
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;

    // A missing file is made with the contents the save has without one.
    auto made = emu::makeGbaCart(rom, "flash64k", error, home.file("new.bin"));
    ASSERT_NE(made, nullptr) << error;
    // Same kind without a file: the reference for what a newly made file should hold.
    auto plain = emu::makeGbaCart(rom, "flash64k", error);
    ASSERT_NE(plain, nullptr) << error;
    const std::string file = qtest::read_file(home.file("new.bin"));
    ASSERT_EQ(file.size(), 65536U);
    for (uint32_t a : {0U, 1U, 0xFFFFU}) {
        EXPECT_EQ(static_cast<uint8_t>(file[a]), plain->saveRead(a, 0)) << a;
    }
}

TEST(CartModels, GameBoyBankRegisters) {
    TempHome home;
    // 1 MB of zeros in which each bank starts with its own number, so one read at the start of a
    // window tells which bank it shows.
    std::string rom(64 * 0x4000, '\0');
    for (int bank = 0; bank < 64; bank++) {
        rom[static_cast<size_t>(bank) * 0x4000] = static_cast<char>(bank);
    }
    rom[0x147] = 0x01;  // MBC1
    qtest::write_file(home.file("rom.gb"), rom);
    std::string error;
    auto cart = emu::makeGbRomCart(home.file("rom.gb"), error);
    ASSERT_NE(cart, nullptr) << error;
    EXPECT_EQ(cart->mode(), 1);
    // Before any register write the upper window already shows bank 1.
    EXPECT_EQ(cart->gbRead(0x4000, 0), 1);
    cart->gbBank(0x2000, 0, 0);  // MBC1 turns bank 0 into 1
    EXPECT_EQ(cart->gbRead(0x4000, 0), 1);
    cart->gbBank(0x2000, 7, 0);
    cart->gbBank(0x4000, 1, 0);  // upper bits
    // The two registers combine as (1 << 5) | 7, which is bank 39.
    EXPECT_EQ(cart->gbRead(0x4000, 0), 32 + 7);
    cart->gbBank(0x4000, 3, 0);  // bank 0x67 of a 64-bank ROM: its address lines mirror 0x27
    EXPECT_EQ(cart->gbRead(0x4000, 0), 32 + 7);
    // The upper bits are still 3, but the mode register was never written, so the lower window
    // stays on bank 0.
    EXPECT_EQ(cart->gbRead(0x0000, 0), 0);
    // Nothing answers in the cartridge RAM range of this type, so the read gives 0xFF.
    EXPECT_EQ(cart->gbRead(0xA000, 0), 0xFF);
}

}  // namespace
