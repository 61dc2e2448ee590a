// The window's server for its tests, running jobs with the built quorvel-rw.
#include "ui.h"

int main(int argc, char* argv[]) {
  return ui_run(argc, argv, QUORVEL_RW);
}
