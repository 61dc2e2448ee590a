// Program-start values of the device library's state, restored before each input.
#include <cstring>

#include "../common/cart_description.h"
#include "fuzz_env.h"
#include "setup.h"

namespace fuzz {

void reset_library_state() {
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
  reset_cart_description();
}

}  // namespace fuzz
