// Each program's whole run, called by its own main and by quorvel-rw's subcommands alike.
// argv[0] is the program's (or the subcommand's) name; the options and the file follow.
#pragma once

int writer_run(int argc, char* argv[]);
int eraser_run(int argc, char* argv[]);
int read_rom_run(int argc, char* argv[]);
int verify_run(int argc, char* argv[]);
int cart_info_run(int argc, char* argv[]);
// quorvel-rw list: the ports and what answers on each.
int list_run(int argc, char* argv[]);
int cart_dump_run(int argc, char* argv[]);
