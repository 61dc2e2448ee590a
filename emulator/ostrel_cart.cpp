// The Ostrel flash cart: one 32 KB JEDEC flash chip on the Game Boy bus.
#include <algorithm>
#include <vector>

#include "carts.h"
#include "contents_file.h"

namespace emu {
namespace {

constexpr uint32_t kChipSize = 0x8000;
constexpr uint32_t kSectorSize = 0x1000;
constexpr uint16_t kCommand1 = 0x5555;
constexpr uint16_t kCommand2 = 0x2AAA;
constexpr uint8_t kUnlock1 = 0xAA;
constexpr uint8_t kUnlock2 = 0x55;
constexpr uint8_t kProgram = 0xA0;
constexpr uint8_t kIdEntry = 0x90;
constexpr uint8_t kEraseSetup = 0x80;
constexpr uint8_t kChipErase = 0x10;
constexpr uint8_t kSectorErase = 0x30;
constexpr uint8_t kReset = 0xF0;
constexpr uint8_t kUnstableBytes = 64;
constexpr uint8_t kStableHead = 8;  // the Tail fault leaves bytes 0 to 7 alone

// Models the chip without a timer: callers pass the current time, and a finished erase is noticed
// at the next gbRead() or gbWrite(). state_ tracks how far a command sequence has come, while
// idMode_ and erasing_ decide what reads show.
class OstrelCart final : public Cartridge {
public:
    explicit OstrelCart(const OstrelOptions& options)
        : options_(options), memory_(kChipSize, 0xFF) {
        // Has to follow the fill of memory_, which would otherwise hide the stuck values.
        keepStuckBytes(0, kChipSize);
    }

    bool load(std::string& error) { return loadContents(file(), memory_, error); }

    [[nodiscard]] uint8_t mode() const override { return 1; }

    void power(bool on, uint64_t nowUs) override {
        (void)nowUs;
        // Power loss aborts an erase (the cells already read erased) and any command.
        (void)on;
        // Runs for on and off alike. memory_ and dirty_ are untouched, so unsaved changes outlive
        // a power cycle.
        state_ = Cmd::Read;
        idMode_ = false;
        erasing_ = false;
    }

    uint8_t gbRead(uint16_t address, uint64_t nowUs) override {
        if (address >= kChipSize) return 0xFF;
        if (erasing_) {
            // Counted before eraseDone() is asked, so the N-th poll can itself return data: with
            // erasePolls 3, two reads show status and the third the cell. Reads of other addresses
            // do not count.
            if (address == eraseStart_) ++erasePollsSeen_;
            if (eraseDone(nowUs)) {
                erasing_ = false;
            } else if (address >= eraseStart_ && address < eraseStart_ + eraseLength_) {
                // Status read: DQ7 shows the complement of the erased bit, DQ6 toggles.
                toggle_ = !toggle_;
                return toggle_ ? 0x40 : 0x00;
            }
        }
        // Address bit 0 picks the ID over the whole chip: 0x0000 gives the manufacturer, 0x0001
        // the device.
        if (idMode_) return (address & 1U) != 0 ? options_.deviceId : options_.manufacturerId;
        uint8_t value = memory_[address];
        if (options_.unstable != OstrelOptions::Unstable::None && address < kUnstableBytes) {
            // A read of address 0 starts a new pass. An erased cell reads 0xFF ^ 1 = 0xFE in the
            // first pass and 0xFD in the second; memory_ itself does not change.
            if (address == 0) ++unstableReads_;
            if (options_.unstable == OstrelOptions::Unstable::All || address >= kStableHead) {
                value = static_cast<uint8_t>(value ^ unstableReads_);
            }
        }
        return value;
    }

    void gbWrite(uint16_t address, uint8_t data, uint64_t nowUs) override {
        if (address >= kChipSize) return;
        if (erasing_) {
            if (!eraseDone(nowUs)) return;  // busy: the chip takes no commands
            erasing_ = false;
        }
        // In the Program state 0xF0 is data for the cell, not a reset.
        if (data == kReset && state_ != Cmd::Program) {
            state_ = Cmd::Read;
            idMode_ = false;
            return;
        }
        switch (state_) {
        case Cmd::Read:
            // A wrong step drops the sequence back to Read and is not tried as a new first step,
            // so the sender must start again at 0xAA.
            state_ = (address == kCommand1 && data == kUnlock1) ? Cmd::Unlocked1 : Cmd::Read;
            return;
        case Cmd::Unlocked1:
            state_ = (address == kCommand2 && data == kUnlock2) ? Cmd::Unlocked2 : Cmd::Read;
            return;
        case Cmd::Unlocked2:
            // The default outcome; program and erase setup override it below. ID mode is a
            // separate flag, so it lasts until a reset, power() or sectorErase().
            state_ = Cmd::Read;
            if (address != kCommand1) return;
            if (data == kProgram) state_ = Cmd::Program;
            if (data == kIdEntry && !options_.ignoreIdEntry) idMode_ = true;
            if (data == kEraseSetup) state_ = Cmd::EraseSetup;
            return;
        case Cmd::Program:
            state_ = Cmd::Read;
            for (const auto& [stuckAddress, mask] : options_.stuckBits) {
                if (stuckAddress == address) data = static_cast<uint8_t>(data | mask);
            }
            // Keeps dirty_ clear when nothing changes, as when 0xFF is written. Programming 0x3C
            // over 0xF0 leaves 0x30.
            if (memory_[address] != (memory_[address] & data)) {
                memory_[address] &= data;  // programming only ever clears bits
                dirty_ = true;
            }
            return;
        case Cmd::EraseSetup:
            state_ = (address == kCommand1 && data == kUnlock1) ? Cmd::EraseUnlocked1 : Cmd::Read;
            return;
        case Cmd::EraseUnlocked1:
            state_ = (address == kCommand2 && data == kUnlock2) ? Cmd::EraseUnlocked2 : Cmd::Read;
            return;
        case Cmd::EraseUnlocked2:
            state_ = Cmd::Read;
            if (address == kCommand1 && data == kChipErase) {
                startErase(0, kChipSize, options_.chipEraseUs, nowUs);
            } else if (data == kSectorErase) {
                // Any address in the sector will do: 0x2ABC is rounded down to 0x2000.
                startErase(address - address % kSectorSize, kSectorSize, options_.sectorEraseUs,
                           nowUs);
            }
            return;
        }
    }

    // Erases without the unlock writes: sector 3 starts at 0x3000. A sector above 7, or a call
    // during a running erase, is ignored.
    void sectorErase(uint32_t sector, uint64_t nowUs) override {
        if (sector >= kChipSize / kSectorSize) return;
        if (erasing_ && !eraseDone(nowUs)) return;
        state_ = Cmd::Read;
        idMode_ = false;
        startErase(sector * kSectorSize, kSectorSize, options_.sectorEraseUs, nowUs);
    }

    [[nodiscard]] bool erasing(uint64_t nowUs) const override {
        // Neither counts a poll nor clears erasing_, so asking here repeatedly cannot finish an
        // erase that still lacks polls.
        return erasing_ && !eraseDone(nowUs);
    }

    bool persist(std::string& error) override {
        if (!unsaved()) return true;
        if (!saveContents(file(), memory_, error)) return false;
        // Cleared only after a successful save, so a failed one can be tried again.
        dirty_ = false;
        return true;
    }
    [[nodiscard]] bool unsaved() const override { return dirty_ && !options_.cartFile.empty(); }

private:
    [[nodiscard]] ContentsFile file() const {
        return ContentsFile{options_.cartFile, "cart file", "the 32 KB flash chip", false};
    }

    enum class Cmd {
        Read,
        Unlocked1,
        Unlocked2,
        Program,
        EraseSetup,
        EraseUnlocked1,
        EraseUnlocked2
    };

    // The cells are cleared when the erase starts; until it ends, reads of them show status.
    void startErase(uint32_t start, uint32_t length, uint64_t durationUs, uint64_t nowUs) {
        // Callers must keep start + length within the chip, as the fill does not check it.
        std::fill(memory_.begin() + start, memory_.begin() + start + length, 0xFF);
        keepStuckBytes(start, length);
        dirty_ = true;
        erasing_ = true;
        eraseStart_ = start;
        eraseLength_ = length;
        // With a duration of 0 only the poll count can hold the erase open.
        eraseEndUs_ = nowUs + durationUs;
        erasePollsSeen_ = 0;
    }

    // Cells that do not erase show their stuck value again.
    void keepStuckBytes(uint32_t start, uint32_t length) {
        for (const auto& [address, value] : options_.stuckBytes) {
            // The first test keeps the unsigned subtraction from wrapping.
            if (address >= start && address - start < length) memory_[address] = value;
        }
    }

    [[nodiscard]] bool eraseDone(uint64_t nowUs) const {
        // Both the time and the polls must be reached.
        return nowUs >= eraseEndUs_ && erasePollsSeen_ >= options_.erasePolls;
    }

    OstrelOptions options_;
    std::vector<uint8_t> memory_;
    Cmd state_ = Cmd::Read;
    bool idMode_ = false;
    bool dirty_ = false;
    bool erasing_ = false;
    bool toggle_ = false;
    uint32_t eraseStart_ = 0;
    uint32_t eraseLength_ = 0;
    uint64_t eraseEndUs_ = 0;
    uint32_t erasePollsSeen_ = 0;
    uint8_t unstableReads_ = 0;
};

}  // namespace

std::unique_ptr<Cartridge> makeOstrelCart(const OstrelOptions& options, std::string& error) {
    auto cart = std::make_unique<OstrelCart>(options);
    if (!cart->load(error)) return nullptr;
    return cart;
}

}  // namespace emu
