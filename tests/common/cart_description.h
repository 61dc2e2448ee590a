// The cartridge description's program-start values, for tests and fuzz targets that run the
// probing operations again and again in one process.
#pragma once

#include <cstring>

#include "setup.h"

inline void reset_cart_description() {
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
