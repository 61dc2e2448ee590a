// The device's command table: which letter starts which command, how its bytes follow
// (its framing) and what it does once complete (its action). The interpreter's own.
#pragma once

#include <cstdint>
#include <string>

namespace emu {

// How a command's bytes follow its letter. Each framing has its handler in the interpreter.
enum class Framing {
    Letter,     // the letter alone
    Pin,        // the letter, then the pin letter
    HexValues,  // 'E', then hex values, each + NUL and acknowledged
    Number,     // letter + lower-case hex digits + NUL
    TwoStep,    // letter + hex digits + NUL, then a second step (the kinds below)
    Block,      // letter + raw data bytes
    Stream,     // letter, then 64- or 8-byte blocks while '1' comes
    Text,       // 'O', 'H' or 'L' + an upper-case letter + text up to NUL
    ModeText,   // 'M' + '0' or '1'
    Blink,      // LED board 'B', then the position byte
};

// What a command does once its bytes are complete.
enum class Action {
    None,  // traced, nothing else
    Mode,
    Pcb,
    Firmware,
    PowerAnswer,  // one-byte answers
    BaudUp,
    Wake,
    PowerOn,
    PowerOff,
    DoneLed,
    ErrorLed,
    GameBoy,  // 'G', also the first text command of the save test
    SaveId,
    Address,
    EepromSetup,
    SaveBank,
    SectorErase,
    LedGuard,  // number commands
    GbWrite,
    GbaWrite,
    GbBank,  // two-step commands
    Program,
    SaveWrite,  // data blocks
    ReadGb,
    ReadGba,
    ReadSave,
    ReadEeprom,  // read streams
    LedMask,
    LedIdleOn,
    LedIdleOff,
    LedErase,
    LedBlink,  // LED board
    SaveText,
};

// Where a letter means the command: always, or only right after '#' with the guard number.
enum class Context { Device, LedBoard };

struct CommandRule {
    Context context;
    char letter;
    Framing framing;
    Action action;
    uint32_t size = 0;  // Block: data bytes; Stream: bytes per block
    uint32_t step = 0;  // Stream: how far the device address moves per block
};

// The command a byte starts in a context, or nullptr: the byte is noise there.
const CommandRule* findCommand(Context context, uint8_t byte);

// The device's own copy of the number that opens the LED board's commands after '#'. The
// programs keep theirs; the tests catch a mismatch.
constexpr uint32_t kLedBoardGuard = 0x51564C42U;

constexpr size_t kTextMax = 16;
constexpr size_t kEValues = 6;
constexpr size_t kMaxDigits = 8;
constexpr size_t kMaxEDigits = 4;
constexpr uint8_t kBlinkMax = 28;
constexpr uint8_t kAck = '1';

constexpr bool isHexDigit(uint8_t b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f');
}
constexpr bool isDecDigit(uint8_t b) {
    return b >= '0' && b <= '9';
}
uint32_t parseDigits(const std::string& digits, int base);
// The pin letter as the trace shows it: a printable byte as itself, else 0x<hex>.
std::string pinArg(uint8_t byte);

}  // namespace emu
