// What each PCB revision code means, for all 256 codes, against the rules as the device's
// revisions state them.
#include <gtest/gtest.h>

#include <string>

#include "setup.h"

namespace {

// Builds the expected row for a code from rules written out here and holds the label, the revision
// lookup and each capability flag to it, one code at a time. A code that no rule matches keeps the
// null label, and the test then expects no revision entry, no capability and a label that spells
// out the number, such as "unknown (code 3)".
struct Expected {
  const char* label;  // nullptr: a code outside the table
  bool baudSwitch;
  bool powerCommand;
  bool cartPower;
  bool ledBoard;
  bool splitBus;
  bool refused;
};

Expected expected_for(unsigned code) {
  Expected row{nullptr, false, false, false, false, false, false};
  if (code == 1) row = {"v1.0", false, false, false, false, false, true};
  if (code == 2) row = {"v1.1/v1.2", false, false, false, false, true, false};
  if (code == 4) row = {"v1.3", false, true, false, false, false, false};
  // The cast wraps codes below 5 to high values, so one comparison checks both ends: 5 gives 0 and
  // 89 gives 84, while 4 gives 255 and 90 gives 85.
  if (static_cast<uint8_t>(code - 5) <= 84) row = {"v1.4", true, true, true, false, false, false};
  if (code == 90) row = {"LUMO", false, true, false, true, false, false};
  if (code == 100) row = {"Kest", false, false, false, false, false, false};
  if (code == 101) row = {"Kest v1.1", true, false, false, false, false, false};
  return row;
}

TEST(PcbTable, EveryCodeHasItsLabelAndCapabilities) {
  // The counter is wider than the code, since a uint8_t could never exceed 255 and end the loop.
  for (unsigned code = 0; code <= 255; code++) {
    const Expected row = expected_for(code);
    const auto pcb = static_cast<uint8_t>(code);
    char label[32];
    pcb_label(pcb, label, sizeof label);
    EXPECT_EQ(label,
              std::string(row.label != nullptr ? row.label
                                               : "unknown (code " + std::to_string(code) + ")"))
        << code;
    EXPECT_EQ(pcb_revision(pcb) != nullptr, row.label != nullptr) << code;
    EXPECT_EQ(pcb_has(pcb, PCB_BAUD_SWITCH), row.baudSwitch) << code;
    EXPECT_EQ(pcb_has(pcb, PCB_POWER_COMMAND), row.powerCommand) << code;
    EXPECT_EQ(pcb_has(pcb, PCB_CART_POWER), row.cartPower) << code;
    EXPECT_EQ(pcb_has(pcb, PCB_LED_BOARD), row.ledBoard) << code;
    EXPECT_EQ(pcb_has(pcb, PCB_SPLIT_BUS), row.splitBus) << code;
    EXPECT_EQ(pcb_has(pcb, PCB_REFUSED), row.refused) << code;
  }
}

}  // namespace
