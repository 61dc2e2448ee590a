// Chip eraser: erases the whole flash chip of the Ostrel flash cart.
#include "startup_sequence.h"

int main() {
  print_banner();
  if (!run_startup_sequence()) {
    return 1;
  }
  return 0;
}
