// Program-start values of the device library's state, restored before each input.
#include <cstring>

#include "fuzz_env.h"
#include "setup.h"

namespace fuzz {

void reset_library_state()
{
  cport_nr = 7;
  bdrate = 1000000;
  cartridgeMode = 1;
  currAddr = 0;
  endAddr = 0x7FFF;
  quorvelPcbVersion = 0;
  quorvelFirmwareVersion = 0;
  memset(readBuffer, 0, sizeof readBuffer);
  memset(writeBuffer, 0, sizeof writeBuffer);
  memset(flashID, 0, sizeof flashID);
  cartridgeType = 0;
  romSize = 0;
  romBanks = 0;
  romEndAddr = 0;
  ramSize = 0;
  ramBanks = 0;
  ramEndAddress = 0;
  eepromSize = 0;
  eepromEndAddress = 0;
  hasFlashSave = 0;
  flashCartType = 0;
  memset(gameTitle, 0, sizeof gameTitle);
}

}  // namespace fuzz
