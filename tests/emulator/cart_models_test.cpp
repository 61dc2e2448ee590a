// The cartridge models on their own: what detection relies on, and the option errors.
#include <gtest/gtest.h>

#include <string>

#include "carts.h"
#include "temp_dir.h"

namespace {

using qtest::TempHome;

// For the save memory tests: an empty ROM is refused, its contents do not matter.
const std::string kAnyRom(4, '\0');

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
    qtest::write_file(home.file("rom.gba"), "x");
    for (const char* option :
         {"bogus", "flash64k:XYZ", "flash64k:", "sram256k:1F", "eeprom4k:BF"}) {
        SCOPED_TRACE(option);
        std::string error;
        EXPECT_EQ(emu::makeGbaCart(home.file("rom.gba"), option, error), nullptr);
        EXPECT_NE(error, "");
    }
    std::string error;
    EXPECT_EQ(emu::makeGbaCart(home.file("missing.gba"), "none", error), nullptr);
    EXPECT_NE(error.find("missing.gba"), std::string::npos);
    EXPECT_EQ(emu::makeGbRomCart(home.file("missing.gb"), error), nullptr);
    EXPECT_NE(error.find("missing.gb"), std::string::npos);
}

TEST(CartModels, GbaRomReadsZeroPastItsEnd) {
    TempHome home;
    auto cart = gbaCart(home, "\x11\x22\x33", "none");
    ASSERT_NE(cart, nullptr);
    EXPECT_EQ(cart->mode(), 2);
    EXPECT_EQ(cart->gbaRead(0, 0), 0x2211);
    EXPECT_EQ(cart->gbaRead(1, 0), 0x0033);
    EXPECT_EQ(cart->gbaRead(2, 0), 0x0000);
    EXPECT_EQ(cart->gbaRead(0xFFFFFFFFu, 0), 0x0000);
}

TEST(CartModels, SmallEepromDecodesTheTopAddressBitsOfWideAddressing) {
    TempHome home;
    auto small = gbaCart(home, kAnyRom, "eeprom4k");
    auto large = gbaCart(home, kAnyRom, "eeprom64k");
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    // Its own addressing: 64 blocks, then round again.
    EXPECT_EQ(small->eepromRead(3, 0), small->eepromRead(3 + 64, 0));
    EXPECT_NE(small->eepromRead(3, 0), small->eepromRead(4, 0));
    const auto block0 = small->eepromRead(0, 0);
    const auto block1 = small->eepromRead(1, 0);
    ASSERT_NE(block0, block1);

    // 14-bit addresses: the small part sees only the first six bits sent, the top ones.
    small->eepromSetup(2, 0);
    for (uint32_t block : {1u, 63u, 64u, 255u}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(small->eepromRead(block, 0), block0);
    }
    EXPECT_EQ(small->eepromRead(256, 0), block1);
    small->power(true, 0);  // the addressing is the device's, not the chip's
    EXPECT_EQ(small->eepromRead(3, 0), block0);

    large->eepromSetup(2, 0);
    EXPECT_NE(large->eepromRead(3, 0), large->eepromRead(3 + 64, 0));
    EXPECT_NE(large->eepromRead(0, 0), large->eepromRead(1, 0));
    EXPECT_EQ(large->eepromRead(3, 0), large->eepromRead(3 + 1024, 0));
}

TEST(CartModels, FlashStaysInIdModeUntilTheWholeExitSequence) {
    TempHome home;
    auto cart = gbaCart(home, kAnyRom, "flash64k:1F");
    ASSERT_NE(cart, nullptr);
    const uint8_t stored = cart->saveRead(0x10, 0);
    EXPECT_EQ(cart->flashSaveId(0), (std::array<uint8_t, 2>{0x1F, 0xD4}));
    EXPECT_EQ(cart->saveRead(0x10, 0), 0x1F);

    for (const char* text : {"G", "M0", "OC0xFF", "LD0x90", "HD0x90", "M1"}) {  // "HC0xF0" missing
        cart->textCommand(text, 0);
    }
    EXPECT_EQ(cart->saveRead(0x10, 0), 0x1F);

    for (const char* text : {"G", "M0", "OC0xFF", "HC0xF0", "LD0x90", "HD0x90", "M1"}) {
        cart->textCommand(text, 0);
    }
    EXPECT_EQ(cart->saveRead(0x10, 0), stored);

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
    sram->saveWrite(0x8005, 0x42, 0);
    EXPECT_EQ(sram->saveRead(0x0005, 0), 0x42);

    const uint8_t before = flash->saveRead(5, 0);
    flash->saveWrite(5, static_cast<uint8_t>(before ^ 0xFF),
                     0);  // plain writes do not program Flash
    EXPECT_EQ(flash->saveRead(5, 0), before);
    uint32_t differing = 0;
    for (uint32_t address = 0; address < 256; address++) {
        flash->saveBank(0, 0);
        const uint8_t low = flash->saveRead(address, 0);
        flash->saveBank(1, 0);
        differing += low != flash->saveRead(address, 0) ? 1 : 0;
    }
    EXPECT_GT(differing, 200u);
}

TEST(CartModels, GameBoyBankRegisters) {
    TempHome home;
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
    EXPECT_EQ(cart->gbRead(0x4000, 0), 1);
    cart->gbBank(0x2000, 0, 0);  // MBC1 turns bank 0 into 1
    EXPECT_EQ(cart->gbRead(0x4000, 0), 1);
    cart->gbBank(0x2000, 7, 0);
    cart->gbBank(0x4000, 1, 0);  // upper bits
    EXPECT_EQ(cart->gbRead(0x4000, 0), 32 + 7);
    EXPECT_EQ(cart->gbRead(0x0000, 0), 0);
    EXPECT_EQ(cart->gbRead(0xA000, 0), 0xFF);
}

}  // namespace
