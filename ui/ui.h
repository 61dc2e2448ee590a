// quorvel-rw ui: a page on the user's own machine that runs the programs as child processes.
#pragma once

// Runs the window until Ctrl+C. argv[0] is the command's name, the options follow;
// jobProgram is the program each job runs (quorvel-rw itself).
int ui_run(int argc, char* argv[], const char* jobProgram);
