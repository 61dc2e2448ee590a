// What an emulated device is: its answers, the rates it listens at, its timing and its faults.
#pragma once

#include <cstdint>
#include <string>

namespace emu {

constexpr uint32_t kBaudLow = 1000000;
constexpr uint32_t kBaudHigh = 1700000;
constexpr uint32_t kRxQueueAll = 0xFFFFFFFFU;  // every early byte waits its turn

// Which line rates the device listens at before '>'.
enum class BaudSearch {
    Low,   // 1,000,000 only (then 1,700,000 after '>')
    High,  // 1,700,000 only, from the start
    Both,  // either, until '>'
};

struct DeviceOptions {
    uint8_t pcbCode = 5;
    uint8_t firmware = 31;
    int mode = -1;            // answer to 'C'; -1: the cartridge's own
    uint8_t powerAnswer = 0;  // answer to ']'
    BaudSearch baudSearch = BaudSearch::Both;
    bool anyBaud = false;           // understand bytes at whatever rate the line runs
    uint64_t programUsPerByte = 0;  // device time to program one byte of a 'T' block
    bool keepTrace = true;          // keep every trace entry for trace(); a server that only
                                    // streams them to its file keeps none (its memory stays flat)
    // Bytes that arrive while a stream's block is still on the line wait in a receive queue of
    // this many; the rest are dropped. kRxQueueAll: a buffered UART, 0: a device that reads its
    // line only when idle.
    uint32_t rxQueue = kRxQueueAll;
    // The rxQueue limit holds from this read block on (1-based, of all read streams since the
    // start); before it every early byte waits. 0: from the start.
    uint32_t rxQueueFromBlock = 0;

    // Faults. 0 means off for every count.
    uint32_t unplugAfterCommands = 0;  // line drops once this many commands are answered, as
                                       // the next byte arrives (so the answer got through)
    uint32_t unplugAtBlock = 0;        // line drops when this 'T' block has arrived (1-based),
                                       // before it is programmed or acknowledged
    bool unplugDuringErase = false;    // line drops at the first read while the chip erases
    uint32_t strayBytes = 0;           // bytes other than '1' sent before every acknowledgement
    uint32_t muteAfterCommands = 0;    // after this many commands nothing is answered any more
    bool garbleReplies = false;        // replies go out at a wrong rate: the program gets garbage
    uint32_t corruptBlock = 0;         // 'T' block (1-based) that stray bytes land in: "AT\r\n"
                                       // is taken as its first 4 bytes, its last 4 are lost
    uint32_t flakyBlock = 0;           // the block (1-based, of all read streams since the start)
                                       // that reads wrong, once: a read of it again is right
    // The command (its trace text, "Ex aa", or its token alone, "R") whose signalAtCount-th
    // time (1-based) a signal goes to the program, before the answer (ServerOptions says whom).
    std::string signalAt;
    uint32_t signalAtCount = 0;
};

}  // namespace emu
