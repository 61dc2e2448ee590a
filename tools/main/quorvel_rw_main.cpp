// quorvel-rw: one command for every program; the table of programs dispatches.
#include "common/program_stop.h"
#include "programs/programs.h"

int main(int argc, char* argv[]) {
  os_console_run_begin();
  return program_finish(quorvel_rw_run(argc, argv));
}
