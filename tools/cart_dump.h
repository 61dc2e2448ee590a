// The dump program's run, for its own main and for quorvel-rw's dump subcommand.
#pragma once

int cart_dump_run(int argc, char* argv[]);
