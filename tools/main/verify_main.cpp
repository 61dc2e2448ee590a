// The versioned program: its run under its own name.
#include "common/program_stop.h"
#include "programs/programs.h"

int main(int argc, char* argv[]) {
  os_console_run_begin();
  return program_finish(verify_run(argc, argv));
}
