// What the emulated device reaches through its cartridge slot.
//
// The interpreter (device.h) knows the wire protocol; a Cartridge knows only the buses. Every
// call carries the device clock in microseconds so that chips with busy times (erase, program)
// need no clock of their own, and so that tests can drive time by hand.
//
// The device never calls a cartridge while the slot is unpowered: it answers reads with 0x00
// itself and drops writes. Every default below is an empty slot: reads float high (0xFF),
// writes do nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace emu {

class Cartridge {
public:
    Cartridge() = default;
    Cartridge(const Cartridge&) = delete;
    Cartridge& operator=(const Cartridge&) = delete;
    Cartridge(Cartridge&&) = delete;
    Cartridge& operator=(Cartridge&&) = delete;
    virtual ~Cartridge() = default;

    // The device's answer to 'C' for this cartridge: 1 Game Boy, 2 Game Boy Advance.
    // (--mode overrides it.)
    [[nodiscard]] virtual uint8_t mode() const = 0;

    // Slot power switched by the device ('/' on, '.' off). Power-up puts the chips back into
    // their reset state (read mode).
    virtual void power(bool on, uint64_t nowUs) {
        (void)on;
        (void)nowUs;
    }

    // ---- Game Boy bus: 'R' streams, 'F' command writes, the 'T' programming sequence ----
    virtual uint8_t gbRead(uint16_t address, uint64_t nowUs) {
        (void)address;
        (void)nowUs;
        return 0xFF;
    }
    virtual void gbWrite(uint16_t address, uint8_t data, uint64_t nowUs) {
        (void)address;
        (void)data;
        (void)nowUs;
    }
    // 'B': bank register write; address and bank as sent (set_bank).
    virtual void gbBank(uint16_t address, uint8_t bank, uint64_t nowUs) {
        (void)address;
        (void)bank;
        (void)nowUs;
    }
    // 's': erase 4 KB sector n of the flash chip on the Game Boy bus.
    virtual void sectorErase(uint32_t sector, uint64_t nowUs) {
        (void)sector;
        (void)nowUs;
    }

    // ---- Game Boy Advance bus: addresses count 16-bit words ('r' streams, 'n' writes) ----
    virtual uint16_t gbaRead(uint32_t wordAddress, uint64_t nowUs) {
        (void)wordAddress;
        (void)nowUs;
        return 0xFFFF;
    }
    virtual void gbaWrite(uint32_t wordAddress, uint16_t data, uint64_t nowUs) {
        (void)wordAddress;
        (void)data;
        (void)nowUs;
    }

    // ---- Save memory ----
    // 'm' reads and 'o' writes, byte addresses within the bank chosen by 'k'.
    virtual uint8_t saveRead(uint32_t address, uint64_t nowUs) {
        (void)address;
        (void)nowUs;
        return 0xFF;
    }
    virtual void saveWrite(uint32_t address, uint8_t data, uint64_t nowUs) {
        (void)address;
        (void)data;
        (void)nowUs;
    }
    virtual void saveBank(uint32_t bank, uint64_t nowUs) {
        (void)bank;
        (void)nowUs;
    }
    // 'S': EEPROM addressing as sent ("S2"); 'e' then reads 8-byte blocks by block number.
    virtual void eepromSetup(uint32_t kind, uint64_t nowUs) {
        (void)kind;
        (void)nowUs;
    }
    virtual std::array<uint8_t, 8> eepromRead(uint32_t block, uint64_t nowUs) {
        (void)block;
        (void)nowUs;
        std::array<uint8_t, 8> empty{};
        empty.fill(0xFF);
        return empty;
    }
    // 'i': the flash save chip's ID, manufacturer first.
    virtual std::array<uint8_t, 2> flashSaveId(uint64_t nowUs) {
        (void)nowUs;
        return {0xFF, 0xFF};
    }
    // Text commands exactly as received, without the NUL: "G", "M0", "M1", "OC0xFF", "HC0xF0",
    // "LD0x40", ... (the save chip's ID-mode exit).
    virtual void textCommand(const std::string& text, uint64_t nowUs) {
        (void)text;
        (void)nowUs;
    }

    // True while the flash chip on the Game Boy bus erases (chip or sector erase).
    [[nodiscard]] virtual bool erasing(uint64_t nowUs) const {
        (void)nowUs;
        return false;
    }

    // ---- Persistence ----
    // Called by the server after every batch of commands; writes what changed since the last
    // call (a cart file), if anything. False with a message when that fails.
    virtual bool persist(std::string& error) {
        (void)error;
        return true;
    }
    // Whether persist() has anything to write.
    [[nodiscard]] virtual bool unsaved() const { return false; }
};

}  // namespace emu
