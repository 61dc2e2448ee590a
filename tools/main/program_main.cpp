// Every program's main, built once per executable with its run as QUORVEL_RUN (the table of
// programs names it): the run, then the end every run shares.
#include "common/program_stop.h"
#include "programs/programs.h"

#ifndef QUORVEL_RUN
#error "QUORVEL_RUN names the program's run"
#endif

int main(int argc, char* argv[]) {
  os_console_run_begin();
  return program_finish(QUORVEL_RUN(argc, argv));
}
