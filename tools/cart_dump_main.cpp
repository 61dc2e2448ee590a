// The dump program: its run under its own name.
#include "programs.h"

int main(int argc, char* argv[]) {
  return cart_dump_run(argc, argv);
}
