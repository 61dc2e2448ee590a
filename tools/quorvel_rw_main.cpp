// quorvel-rw: one command for every program; the table of programs dispatches.
#include "programs.h"

int main(int argc, char* argv[]) {
  return quorvel_rw_run(argc, argv);
}
