// The dump program: its run under its own name.
#include "cart_dump.h"

int main(int argc, char* argv[]) {
  return cart_dump_run(argc, argv);
}
