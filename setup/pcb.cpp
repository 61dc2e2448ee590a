// What each PCB revision code means: its label and what the board can do. Every check of a
// code in the library and the programs comes from this one table.
#include <algorithm>
#include <array>
#include <cstdio>

#include "setup.h"
#include "table_checks.h"

namespace {

constexpr uint8_t NONE = 0;

constexpr std::array<PcbRevision, 7> pcbRevisions = {{
    {1, 1, "v1.0", PCB_REFUSED},
    {2, 2, "v1.1/v1.2", PCB_SPLIT_BUS},
    {4, 4, "v1.3", PCB_POWER_COMMAND},
    {5, 89, "v1.4", PCB_BAUD_SWITCH | PCB_POWER_COMMAND | PCB_CART_POWER},
    {90, 90, "LUMO", PCB_POWER_COMMAND | PCB_LED_BOARD},
    {100, 100, "Kest", NONE},
    {101, 101, "Kest v1.1", PCB_BAUD_SWITCH},
}};

// The lookup takes the first range that holds a code: ranges must be in order and apart.
constexpr bool ranges_sorted_and_apart() {
  for (size_t i = 0; i < pcbRevisions.size(); i++) {
    if (pcbRevisions[i].first > pcbRevisions[i].last) {
      return false;
    }
    if (i > 0 && pcbRevisions[i - 1].last >= pcbRevisions[i].first) {
      return false;
    }
  }
  return true;
}

static_assert(ranges_sorted_and_apart(), "PCB code ranges sorted and not overlapping");
static_assert(table_entries_all(pcbRevisions,
                                [](const PcbRevision& revision) {
                                  return revision.label != nullptr && revision.label[0] != '\0';
                                }),
              "every PCB revision has a label");

}  // namespace

const PcbRevision* pcb_revision(uint8_t code) {
  const auto* found =
      std::find_if(pcbRevisions.begin(), pcbRevisions.end(), [code](const PcbRevision& revision) {
        return code >= revision.first && code <= revision.last;
      });
  return found != pcbRevisions.end() ? found : nullptr;
}

bool pcb_has(uint8_t code, PcbCapability capability) {
  const PcbRevision* revision = pcb_revision(code);
  return revision != nullptr && (revision->capabilities & capability) != 0;
}

void pcb_label(uint8_t code, char* out, size_t outSize) {
  const PcbRevision* revision = pcb_revision(code);
  if (revision != nullptr) {
    snprintf(out, outSize, "%s", revision->label);
  } else {
    snprintf(out, outSize, "unknown (code %d)", code);
  }
}
