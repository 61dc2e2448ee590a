/*
 * Maps a byte that may start a command to the rule for reading and carrying out that command. The
 * key is the letter together with its context, which lets 'L', 'B', 'O' and 'E' mean one thing to
 * the device and another to the LED board. A lookup hands out a pointer into the constant table,
 * which lives as long as the program, so the caller can keep it while the command's other bytes
 * arrive. Two helpers turn collected digits into numbers and pin bytes into trace text.
 */
#include "commands.h"

#include <algorithm>
#include <iterator>

#include "trace.h"

namespace emu {
namespace {

// Every command the device understands. Bytes that start none of these are noise.
constexpr CommandRule kCommands[] = {
    {Context::Device, '0', Framing::Letter, Action::None},
    {Context::Device, '1', Framing::Letter, Action::None},
    {Context::Device, '5', Framing::Letter, Action::None},
    {Context::Device, 'C', Framing::Letter, Action::Mode},
    {Context::Device, 'h', Framing::Letter, Action::Pcb},
    {Context::Device, 'V', Framing::Letter, Action::Firmware},
    {Context::Device, ']', Framing::Letter, Action::PowerAnswer},
    {Context::Device, '>', Framing::Letter, Action::BaudUp},
    {Context::Device, '!', Framing::Letter, Action::Wake},
    {Context::Device, '/', Framing::Letter, Action::PowerOn},
    {Context::Device, '.', Framing::Letter, Action::PowerOff},
    {Context::Device, '=', Framing::Letter, Action::DoneLed},
    {Context::Device, '?', Framing::Letter, Action::ErrorLed},
    {Context::Device, 'G', Framing::Letter, Action::GameBoy},
    {Context::Device, 'i', Framing::Letter, Action::SaveId},
    {Context::Device, 'P', Framing::Pin, Action::None},
    {Context::Device, 'E', Framing::HexValues, Action::None},
    {Context::Device, 'A', Framing::Number, Action::Address},
    {Context::Device, 'S', Framing::Number, Action::EepromSetup},
    {Context::Device, 'k', Framing::Number, Action::SaveBank},
    {Context::Device, 's', Framing::Number, Action::SectorErase},
    {Context::Device, '#', Framing::Number, Action::LedGuard},
    {Context::Device, 'F', Framing::TwoStep, Action::GbWrite},
    {Context::Device, 'n', Framing::TwoStep, Action::GbaWrite},
    {Context::Device, 'B', Framing::TwoStep, Action::GbBank},
    {Context::Device, 'T', Framing::Block, Action::Program, 64},
    {Context::Device, 'o', Framing::Block, Action::SaveWrite, 1},
    {Context::Device, 'R', Framing::Stream, Action::ReadGb, 64, 64},    // byte address
    {Context::Device, 'r', Framing::Stream, Action::ReadGba, 64, 32},   // word address
    {Context::Device, 'm', Framing::Stream, Action::ReadSave, 64, 64},  // byte address
    {Context::Device, 'e', Framing::Stream, Action::ReadEeprom, 8, 1},  // block number
    {Context::Device, 'M', Framing::ModeText, Action::SaveText},
    {Context::Device, 'O', Framing::Text, Action::SaveText},
    {Context::Device, 'H', Framing::Text, Action::SaveText},
    {Context::Device, 'L', Framing::Text, Action::SaveText},
    {Context::LedBoard, 'L', Framing::Number, Action::LedMask},
    {Context::LedBoard, 'B', Framing::Blink, Action::LedBlink},
    {Context::LedBoard, 'I', Framing::Letter, Action::LedIdleOn},
    {Context::LedBoard, 'O', Framing::Letter, Action::LedIdleOff},
    {Context::LedBoard, 'E', Framing::Letter, Action::LedErase},
};

// Compares each pair of rows once, with j starting behind i, while the program is being compiled.
// A duplicate would otherwise go unnoticed, because the search stops at the first match and the
// later row would never be used.
constexpr bool commandsUnique() {
    for (size_t i = 0; i < std::size(kCommands); ++i) {
        for (size_t j = i + 1; j < std::size(kCommands); ++j) {
            // The context is part of the test, so 'B' may appear once for the device and once for
            // the LED board.
            if (kCommands[i].context == kCommands[j].context &&
                kCommands[i].letter == kCommands[j].letter) {
                return false;
            }
        }
    }
    return true;
}
static_assert(commandsUnique(), "a letter has one meaning in each context");

}  // namespace

// A nullptr for the LED board is not final: startCommand then asks again with the device context,
// and only a second miss makes the byte noise.
const CommandRule* findCommand(Context context, uint8_t byte) {
    const auto* found =
        std::find_if(std::begin(kCommands), std::end(kCommands), [context, byte](const auto& c) {
            return c.context == context && static_cast<uint8_t>(c.letter) == byte;
        });
    return found == std::end(kCommands) ? nullptr : found;
}

// Digits must be checked before the call: std::stoul throws on an empty string or one that starts
// with no digit. Up to kMaxDigits digits fit, as ffffffff is the largest 32-bit value, so the cast
// loses nothing. The text 10 gives 16 in base 16 and 10 in base 10.
uint32_t parseDigits(const std::string& digits, int base) {
    return static_cast<uint32_t>(std::stoul(digits, nullptr, base));
}

// Space (0x20) and DEL (0x7F) lie just outside the range and are written in hex, so an argument is
// never invisible in the trace.
std::string pinArg(uint8_t byte) {
    if (byte > 0x20 && byte < 0x7F) return std::string(1, static_cast<char>(byte));
    return "0x" + traceHex(byte);
}

}  // namespace emu
