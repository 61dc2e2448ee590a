// ROM writer: writes a ROM file of up to 32 KB into the Ostrel flash cart.
#include <cstdio>

#include "setup.h"
#include "startup_sequence.h"

int main(int argc, char* argv[]) {
  (void)argv;
  print_banner();
  if (argc < 2) {
    printf("Please drag and drop your ROM file to this program in Windows explorer or with a command "
           "line: quorvel_rw_morvash_flasher_vxxx <ROM file>\n");
    read_one_letter();
    printf("\n");
    return 0;
  }
  if (!run_startup_sequence()) {
    return 1;
  }
  return 0;
}
