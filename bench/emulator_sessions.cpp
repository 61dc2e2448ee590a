// Random sessions through the emulator's interpreter, for comparing two builds of it.
//
// Each session draws device options (faults included), a cartridge (the Ostrel cart, a banked
// Game Boy ROM or a Game Boy Advance ROM with a save) and a stream of commands, noise and cut
// commands, fed in chunks of random size at random line rates and times. It prints one line per
// session: the seed and a hash of every reply (time and bytes), every trace line and the
// device's state at the end. With --dump SEED it prints that session in full instead.
//
// Built against the emulator sources of each tree by compare_emulator_sessions.sh; it uses
// only the interpreter's public interface, so older and newer trees take the same driver.
//
// usage: emulator_sessions FIRST COUNT | emulator_sessions --dump SEED
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "carts.h"
#include "device.h"
#include "trace.h"

namespace {

// The writer's and eraser's sequences, so that the chip programs and erases.
constexpr char kSetup[] = "E5555\0aa\0002aaa\00055\0005555\0a0\0";
// The octal escapes are written out to three digits where a digit follows: "\00055" is a NUL and
// then the text 55, while "\055" would be a single character.
constexpr char kChipErase[] =
    "F5555\0aa\0F2aaa\00055\0F5555\00080\0F5555\0aa\0F2aaa\00055\0F5555\00010\0";

// All choices come from one generator, so the order of the draws is part of what a seed means:
// adding, removing or moving one pick changes everything drawn after it. How the standard
// distributions map generator output to values is left to each library, so seeds compare only
// between builds that use the same one.
class Session {
 public:
  explicit Session(uint32_t seed) : random_(seed) {}

  // Options, cartridge and the whole stream are drawn before the first byte is fed; chunk sizes,
  // rates and times are drawn as the loop goes. Call it once per Session, because out_ is never
  // cleared and the generator moves on.
  std::string run() {
    emu::DeviceOptions options = drawOptions();
    std::string error;
    std::unique_ptr<emu::Cartridge> cart = drawCart(error);
    // A cartridge that cannot be made becomes the session's text, so it is hashed and compared
    // like any other outcome.
    if (!cart) return "cart: " + error + "\n";
    emu::Device device(options, std::move(cart));
    const std::vector<uint8_t> stream = drawStream();
    uint64_t now = 0;
    size_t done = 0;
    while (done < stream.size()) {
      // One chunk in four may have up to 200 bytes, the others up to 8, so commands get split at
      // arbitrary places. The lower bound of 1 keeps the loop moving, and min stops at the end:
      // with 5 bytes left, a draw of 150 gives 5.
      const size_t chunk =
          std::min<size_t>(stream.size() - done, pick(1, pick(0, 3) == 0 ? 200 : 8));
      // Time never goes back. Short steps of at most 100 us can land while the device is still
      // busy, long ones of up to 200 ms can outlast an erase.
      now += pick(0, 3) == 0 ? pick(0, 200000) : pick(0, 100);
      const uint32_t baud = drawBaud();
      out_ += "in " + std::to_string(now) + " " + std::to_string(baud) + " " +
              emu::traceHexBytes(stream.data() + done, chunk) + "\n";
      // The time of each reply is printed too, so a build that sends the same bytes at another
      // moment gets another hash.
      for (const auto& reply : device.receive(stream.data() + done, chunk, baud, now)) {
        out_ += "out " + std::to_string(reply.notBeforeUs) + " " +
                emu::traceHexBytes(reply.bytes.data(), reply.bytes.size()) + "\n";
      }
      done += chunk;
      // Pushes an outside event into the trace after about one chunk in 41, since 0 to 40 are 41
      // values.
      if (pick(0, 40) == 0) device.note(pick(0, 1) != 0 ? "open" : "close", now);
    }
    for (const auto& entry : device.trace()) out_ += emu::formatTraceLine(entry, 1) + "\n";
    out_ += "state baud " + std::to_string(device.baud()) + " powered " +
            std::to_string(device.powered()) + " address " + std::to_string(device.address()) +
            " done " + std::to_string(device.doneLed()) + " error " +
            std::to_string(device.errorLed()) + " board " + std::to_string(device.boardAwake()) +
            " mask " + std::to_string(device.ledMask()) + " blink " +
            std::to_string(device.blinkPosition()) + " idle " + std::to_string(device.ledIdle()) +
            " erases " + std::to_string(device.eraseAnimations()) + " blocks " +
            std::to_string(device.blocksReceived()) + " unplugged " +
            std::to_string(device.unplugged()) + " muted " + std::to_string(device.muted()) + "\n";
    for (const auto& [address, data] : device.programSequence()) {
      out_ += "sequence " + emu::traceHex(address) + " " + emu::traceHex(data) + "\n";
    }
    // Reads 32 addresses, 0x400 apart, straight from the cartridge at the last session time. This
    // shows the effect of writes and erases even when no command read the contents back.
    for (uint32_t a = 0; a < 0x8000; a += 0x400) {
      out_ += "gb " + std::to_string(device.cartridge().gbRead(static_cast<uint16_t>(a), now));
    }
    out_ += "\n";
    return out_;
  }

 private:
  // Both ends are included, so an array index needs size - 1 as high. low must not exceed high.
  uint32_t pick(uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(random_);
  }
  // True once in inN draws on average; inN must be at least 1.
  bool chance(uint32_t inN) { return pick(1, inN) == 1; }

  // Each fault is drawn on its own, so several can meet in one session. Those behind an if keep
  // the default of DeviceOptions when their draw fails.
  emu::DeviceOptions drawOptions() {
    emu::DeviceOptions o;
    static const uint8_t kPcbs[] = {1, 2, 4, 5, 20, 89, 90, 100, 101};
    o.pcbCode = kPcbs[pick(0, sizeof kPcbs - 1)];
    o.firmware = static_cast<uint8_t>(pick(0, 40));
    o.mode = chance(4) ? static_cast<int>(pick(0, 3)) : -1;
    o.powerAnswer = static_cast<uint8_t>(chance(3) ? pick(0, 255) : 0);
    o.baudSearch = static_cast<emu::BaudSearch>(pick(0, 2));
    o.anyBaud = chance(8);
    o.programUsPerByte = chance(3) ? pick(0, 40) : 0;
    if (chance(6)) o.unplugAfterCommands = pick(1, 120);
    if (chance(8)) o.unplugAtBlock = pick(1, 6);
    o.unplugDuringErase = chance(10);
    if (chance(6)) o.strayBytes = pick(1, 9);
    if (chance(6)) o.muteAfterCommands = pick(1, 120);
    o.garbleReplies = chance(12);
    if (chance(6)) o.corruptBlock = pick(1, 4);
    return o;
  }

  std::unique_ptr<emu::Cartridge> drawCart(std::string& error) {
    const uint32_t kind = pick(0, 2);
    if (kind == 0) {
      emu::OstrelOptions o;
      o.ignoreIdEntry = chance(8);
      // The factor 0 or 1 turns the drawn enumerator into None in three of four cases: a 2 gives
      // Tail when chance(4) hits and None when it does not.
      o.unstable = static_cast<emu::OstrelOptions::Unstable>(pick(0, 2) * (chance(4) ? 1 : 0));
      o.chipEraseUs = chance(3) ? pick(0, 300000) : 0;
      o.sectorEraseUs = chance(3) ? pick(0, 50000) : 0;
      o.erasePolls = chance(3) ? pick(0, 5) : 0;
      if (chance(5)) {
        // The address stays inside the 32 KB chip, and the mask starts at 1 so that at least one
        // bit is stuck.
        o.stuckBits.emplace_back(static_cast<uint16_t>(pick(0, 0x7FFF)),
                                 static_cast<uint8_t>(pick(1, 255)));
      }
      return emu::makeOstrelCart(o, error);
    }
    if (kind == 1) {
      // Values for header byte 0x147, the cartridge type that tells the mapper. It is set after
      // the fill loop, which would overwrite it.
      static const uint8_t kTypes[] = {0x00, 0x01, 0x03, 0x05, 0x06, 0x0F, 0x13, 0x19, 0x1E, 0x22};
      // 32 KB to 2 MB, which is 2 to 128 banks of 16 KB.
      auto rom = std::make_shared<std::vector<uint8_t>>(size_t{0x4000} << pick(1, 7));
      // The bank number goes into every byte, so a read from the wrong bank shows: offset 0 holds
      // 37 in bank 1 and 74 in bank 2. As 37 is odd, no two of the 128 possible banks start alike.
      for (size_t i = 0; i < rom->size(); ++i) {
        (*rom)[i] = static_cast<uint8_t>((i >> 14) * 37 + (i & 0xFF));
      }
      (*rom)[0x147] = kTypes[pick(0, sizeof kTypes - 1)];
      return emu::makeGbRomCart(rom);
    }
    static const char* const kSaves[] = {"",         "none",     "eeprom4k",    "eeprom64k",
                                         "sram256k", "sram512k", "flash64k:BF", "flash128k:1F",
                                         "flash128k"};
    auto rom = std::make_shared<std::vector<uint8_t>>(size_t{0x10000} << pick(0, 4));
    // i * 7 alone repeats every 256 bytes; i >> 9 shifts the pattern every 512, so byte 0 is 0 and
    // byte 0x200 is 1.
    for (size_t i = 0; i < rom->size(); ++i) (*rom)[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    // 8 is the last index of kSaves and has to follow when the list changes.
    return emu::makeGbaCart(rom, kSaves[pick(0, 8)], error);
  }

  // Drawn anew for each chunk without regard to the rate the device listens at, so whole chunks
  // can end as badrate entries in the trace.
  uint32_t drawBaud() {
    if (chance(25)) return chance(2) ? 38400 : 0;
    return chance(2) ? emu::kBaudLow : emu::kBaudHigh;
  }

  // Lower case matters, because isHexDigit refuses capitals. The result has at least one digit and
  // no NUL; callers append that themselves.
  std::string hex(uint32_t max) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", pick(0, max));
    return text;
  }

  // One command, mostly well formed; now and then cut short or with a wrong byte inside.
  std::string drawCommand() {
    static const char kLetters[] = "015ChV]>!/.=?Gi";
    static const char kNumbers[] = "ASks#";
    std::string c;
    switch (pick(0, 19)) {
      case 0:
      case 1:
        // sizeof counts the literal's NUL, so the last letter is at sizeof - 2.
        c = std::string(1, kLetters[pick(0, sizeof kLetters - 2)]);
        break;
      case 2:
        c = std::string("P") + static_cast<char>(pick(0, 255));
        break;
      case 3: {
        c = "E";
        const uint32_t values = pick(0, 7);
        // Goes past both limits on purpose: up to seven values where kEValues is 6, and now and
        // then five digits where kMaxEDigits is 4.
        for (uint32_t i = 0; i < values; ++i) c += hex(chance(6) ? 0xFFFFF : 0xFFFF) + '\0';
        break;
      }
      case 4:
      case 5:
        c = std::string(1, kNumbers[pick(0, sizeof kNumbers - 2)]) +
            hex(chance(6) ? 0xFFFFFFFF : 0x7FFF) + '\0';
        break;
      case 6:
        // These digits are kLedBoardGuard in lower case. The LED command has to follow directly,
        // since the board's meaning of a letter holds for the next byte only.
        c = std::string("#51564c42") + '\0';
        c += drawLedCommand();
        break;
      case 7:
      case 8:
        c = "F" + hex(0x7FFF) + '\0' + hex(0xFF) + '\0';
        break;
      case 9:
        // The second step of 'n' and 'B' opens with the letter again, while that of 'F' is just
        // digits.
        c = "n" + hex(0xFFFFFF) + '\0' + "n" + hex(0xFFFF) + '\0';
        break;
      case 10:
        // The bank is sent in decimal, and more than half of the draws exceed the byte that gbBank
        // takes.
        c = "B" + hex(0x7FFF) + '\0' + "B" + std::to_string(pick(0, 600)) + '\0';
        break;
      case 11:
        c = "T";
        for (int i = 0; i < 64; ++i) c += static_cast<char>(pick(0, 3) == 0 ? 0xFF : pick(0, 255));
        break;
      case 12:
        c = std::string("o") + static_cast<char>(pick(0, 255));
        break;
      case 13:
      case 14: {
        static const char kStreams[] = "Rrme";
        // Without the closing '0' the stream is left open, and the next command's first byte
        // arrives inside it.
        c = std::string(1, kStreams[pick(0, 3)]) + std::string(pick(0, 6), '1') +
            (chance(2) ? "0" : "");
        break;
      }
      case 15:
        c = chance(2) ? "M0" : "M1";
        break;
      case 16: {
        static const char kTexts[] = "OHL";
        c = std::string(1, kTexts[pick(0, 2)]) + static_cast<char>('A' + pick(0, 25)) + "C0x" +
            hex(0xFF) + '\0';
        break;
      }
      case 17:
        // The length is passed explicitly because a string built from the pointer alone would end
        // at the first NUL. The - 1 drops the literal's own terminator.
        c = chance(2) ? std::string(kSetup, sizeof kSetup - 1)
                      : std::string(kChipErase, sizeof kChipErase - 1);
        break;
      case 18:
        c = std::string(pick(1, 5), '\0');
        for (auto& b : c) b = static_cast<char>(pick(0, 255));
        break;
      default:
        // 0x7FC0 is the last start from which a 64-byte block still fits below 0x8000.
        c = "A" + hex(0x7FC0) + '\0' + "R1111110";
        break;
    }
    // Keeps at least the first byte and drops at least the last: a command of 4 bytes is cut to 1,
    // 2 or 3.
    if (chance(12) && c.size() > 1) c.resize(pick(1, static_cast<uint32_t>(c.size()) - 1));
    // 'Z' is no hex digit and starts no command in either context, but raw data and pin bytes
    // accept it.
    if (chance(20) && !c.empty()) c[pick(0, static_cast<uint32_t>(c.size()) - 1)] = 'Z';
    return c;
  }

  std::string drawLedCommand() {
    switch (pick(0, 4)) {
      case 0:
        return "L" + hex(0xFFFFFFF) + '\0';
      case 1:
        // Positions 29 and 30 lie above kBlinkMax.
        return std::string("B") + static_cast<char>(pick(0, 30));
      case 2:
        return "I";
      case 3:
        return "O";
      default:
        return "E";
    }
  }

  std::vector<uint8_t> drawStream() {
    // The '/' at the end of this opening switches slot power on. Streams without it can send
    // cartridge commands to an unpowered slot.
    std::string text = chance(2) ? "0Ch>V5/" : "";
    const uint32_t commands = pick(1, 120);
    for (uint32_t i = 0; i < commands; ++i) text += drawCommand();
    return std::vector<uint8_t>(text.begin(), text.end());
  }

  std::mt19937 random_;
  std::string out_;
};

// Xors each byte in, then multiplies, wrapping modulo 2^64. The cast keeps a byte such as 0xFF
// from being sign-extended into the upper bits where char is signed.
uint64_t fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ULL;
  for (const char c : text) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the count check, because both forms have three arguments. Base 0 lets a
  // seed be written in decimal or as 0x hex.
  if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) {
    std::fputs(Session(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0))).run().c_str(),
               stdout);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FIRST COUNT | %s --dump SEED\n", argv[0], argv[0]);
    return 2;
  }
  const auto first = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0));
  const auto count = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
  // A new Session for each seed keeps sessions independent, so --dump with one seed rebuilds
  // exactly the text hashed here.
  for (uint32_t seed = first; seed < first + count; ++seed) {
    const std::string session = Session(seed).run();
    std::printf("%u %016llx %zu\n", seed, static_cast<unsigned long long>(fnv1a(session)),
                session.size());
  }
  return 0;
}
