// The versioned program: its run under its own name.
#include "programs/programs.h"

int main(int argc, char* argv[]) {
  return save_write_run(argc, argv);
}
