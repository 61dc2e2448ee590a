// Small fixtures for the interpreter tests: a device fed at a chosen rate, and a cartridge
// that answers from the address and records every call.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "carts.h"
#include "device.h"

namespace qtest {

inline std::vector<uint8_t> bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::string repeat(const std::string& text, size_t times) {
    std::string result;
    for (size_t i = 0; i < times; ++i) result += text;
    return result;
}

class FakeCart final : public emu::Cartridge {
public:
    [[nodiscard]] uint8_t mode() const override { return 2; }
    void power(bool on, uint64_t /*nowUs*/) override { powerChanges.push_back(on); }
    uint8_t gbRead(uint16_t address, uint64_t /*nowUs*/) override {
        gbReads.push_back(address);
        return static_cast<uint8_t>(address & 0xFF);
    }
    void gbWrite(uint16_t address, uint8_t data, uint64_t /*nowUs*/) override {
        gbWrites.emplace_back(address, data);
    }
    void gbBank(uint16_t address, uint8_t bank, uint64_t /*nowUs*/) override {
        banks.emplace_back(address, bank);
    }
    uint16_t gbaRead(uint32_t wordAddress, uint64_t /*nowUs*/) override {
        return static_cast<uint16_t>(0x8000U | (wordAddress & 0x7FFFU));
    }
    void gbaWrite(uint32_t wordAddress, uint16_t data, uint64_t /*nowUs*/) override {
        gbaWrites.emplace_back(wordAddress, data);
    }
    uint8_t saveRead(uint32_t address, uint64_t /*nowUs*/) override {
        return static_cast<uint8_t>((address & 0xFF) ^ 0x5A);
    }
    void saveWrite(uint32_t address, uint8_t data, uint64_t /*nowUs*/) override {
        saveWrites.emplace_back(address, data);
    }
    void saveBank(uint32_t bank, uint64_t /*nowUs*/) override { lastSaveBank = bank; }
    void eepromSetup(uint32_t kind, uint64_t /*nowUs*/) override { eepromKind = kind; }
    std::array<uint8_t, 8> eepromRead(uint32_t block, uint64_t /*nowUs*/) override {
        return {static_cast<uint8_t>(block), 1, 2, 3, 4, 5, 6, 7};
    }
    std::array<uint8_t, 2> flashSaveId(uint64_t /*nowUs*/) override { return {0xBF, 0xD4}; }
    void textCommand(const std::string& text, uint64_t /*nowUs*/) override {
        texts.push_back(text);
    }

    std::vector<bool> powerChanges;
    std::vector<uint16_t> gbReads;
    std::vector<std::pair<uint16_t, uint8_t>> gbWrites;
    std::vector<std::pair<uint16_t, uint8_t>> banks;
    std::vector<std::pair<uint32_t, uint16_t>> gbaWrites;
    std::vector<std::pair<uint32_t, uint8_t>> saveWrites;
    uint32_t lastSaveBank = 0;
    uint32_t eepromKind = 0;
    std::vector<std::string> texts;
};

// Options for tests: a PCB without power switching, so the cart is powered from the start.
inline emu::DeviceOptions rigOptions() {
    emu::DeviceOptions options;
    options.pcbCode = 2;
    return options;
}

class DeviceRig {
public:
    explicit DeviceRig(const emu::DeviceOptions& options = rigOptions(),
                       std::unique_ptr<emu::Cartridge> cart = nullptr)
        : device_(options, cart ? std::move(cart) : ostrel()) {}

    // Sends bytes at a line rate at the rig's clock (1 ms on per call); returns all replies.
    std::string send(const std::string& text, uint32_t baud = emu::kBaudLow) {
        nowUs_ += 1000;
        std::string reply;
        for (const auto& r : device_.receive(bytes(text), baud, nowUs_)) {
            reply.append(r.bytes.begin(), r.bytes.end());
        }
        return reply;
    }

    // "token args" of every trace entry.
    [[nodiscard]] std::vector<std::string> traceTexts() const {
        std::vector<std::string> result;
        for (const auto& entry : device_.trace()) {
            std::string line = entry.token;
            for (const auto& arg : entry.args) line += " " + arg;
            result.push_back(line);
        }
        return result;
    }

    emu::Device& device() { return device_; }
    [[nodiscard]] uint64_t now() const { return nowUs_; }
    void advance(uint64_t us) { nowUs_ += us; }

private:
    static std::unique_ptr<emu::Cartridge> ostrel() {
        std::string error;
        return emu::makeOstrelCart(emu::OstrelOptions{}, error);
    }

    emu::Device device_;
    uint64_t nowUs_ = 0;
};

}  // namespace qtest
