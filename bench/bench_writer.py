#!/usr/bin/env python3
"""Benchmark of the ROM writer, read_rom and verify against the emulator in --realistic mode.

Runs each program (32 KB sample ROM) several times and prints, per run and as medians: wall
time, the program's CPU time (user + sys), the floor, and the ratios wall/floor and CPU/wall.

The floor is what a program's path cannot avoid: the fixed waits the code spends on it (for
the PCB code used) plus the time the line needs for every byte exchanged (10 bits a byte at
the line's rate) and the time the emulated chip needs to program every byte. It is derived
from the code path, command by command, in benchlib.py. The writer reads the whole cart twice (before
writing, to check that it can take the ROM, and after, to verify); read_rom and verify read it
once.

usage: bench/bench_writer.py [--build DIR] [--writer EXE] [--runs N] [--pcb CODE] [--program-us N]
"""
import argparse
import os
import statistics
import sys
import tempfile

from benchlib import (BAUD_HIGH, BAUD_LOW, BLOCK_SIZE, ROOT, emulator_exe, make_rom, read_path,
                      remember_port, run_timed, start_emulator, stop_emulator, writer_path,
                      writer_program_s)


def run_program(name, exe, argument, work):
    wall, cpu, code = run_timed([exe, argument], work, output=os.path.join(work, name + ".out"))
    if code != 0:
        with open(os.path.join(work, name + ".out")) as f:
            sys.exit(f"{name} failed:\n" + f.read())
    return wall, cpu


def analyse(trace_path, program_us):
    """Where the last run spent time beyond the floor, from the emulator's trace."""
    entries = []
    with open(trace_path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 3 and fields[0].isdigit():
                entries.append((int(fields[0]), fields[2]))
    if not entries:
        return
    print("Where the last run's time went (emulator trace):")
    # Each '1' of a read stream asks for the next block: 1 byte out, 64 in.
    continuations = [t for t, token in entries if token == "1"]
    ideal_read = (1 + BLOCK_SIZE) * 10 / BAUD_HIGH * 1e6
    read_gaps = [b - a for a, b in zip(continuations, continuations[1:]) if b - a < 100000]
    if read_gaps:
        excess = sum(max(0, g - ideal_read) for g in read_gaps) / 1000
        print(f"  read stream '1' to '1': median {statistics.median(read_gaps):.0f} us, ideal "
              f"{ideal_read:.0f} us; {excess:.1f} ms over the ideal in {len(read_gaps)} gaps")
    blocks = [t for t, token in entries if token == "T"]
    ideal_block = ((1 + BLOCK_SIZE + 1) * 10 / BAUD_HIGH * 1e6) + BLOCK_SIZE * program_us
    gaps = [b - a for a, b in zip(blocks, blocks[1:])]
    if gaps:
        excess = sum(max(0, g - ideal_block) for g in gaps) / 1000
        print(f"  'T' block to block: median {statistics.median(gaps):.0f} us, ideal "
              f"{ideal_block:.0f} us; {excess:.1f} ms over the ideal in {len(gaps)} gaps")
    # An answer that misses request_value's first poll costs one 10 ms wait.
    missed = 0
    for (t, token), (t_next, _) in zip(entries, entries[1:]):
        if token in ("C", "h", "V", "]") and 5000 < t_next - t < 20000:
            missed += 1
    print(f"  answers that came after request_value's first poll: {missed} "
          f"(about {missed * 10} ms)")
    span = (entries[-1][0] - entries[0][0]) / 1000
    print(f"  port open to close: {span:.1f} ms")


def print_floor(name, path, program_s, program_us):
    print(f"Floor of {name}:")
    for what, ms in path.fixed_ms.items():
        print(f"  {what:40s} {ms:8.1f} ms")
    for baud in (BAUD_LOW, BAUD_HIGH):
        out_n, in_n = path.bytes_out[baud], path.bytes_in[baud]
        if out_n or in_n:
            print(f"  line at {baud:>9,} baud: {out_n:6d} bytes out, {in_n:5d} in "
                  f"{(out_n + in_n) * 10 / baud * 1000:8.1f} ms")
    for stream, (out_n, in_n, baud) in path.streams.items():
        print(f"    of which the read stream ({stream}): {out_n:4d} out, {in_n:5d} in "
              f"{(out_n + in_n) * 10 / baud * 1000:8.1f} ms")
    if program_s:
        print(f"  {'programming 32,768 bytes at %.0f us' % program_us:40s} "
              f"{program_s * 1000:8.1f} ms")
    print(f"  {'floor':40s} {path.floor(program_s) * 1000:8.1f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--writer", help="writer executable (default: BUILD/tools/...)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--pcb", type=int, default=5, help="PCB revision code (default 5, v1.4)")
    parser.add_argument("--program-us", type=int, default=20,
                        help="the emulator's programming time per byte (default 20, --realistic's)")
    options = parser.parse_args()

    tools = os.path.join(options.build, "tools")
    writer = options.writer or os.path.join(tools, "quorvel_rw_ostrel_flasher_v1.1")
    program_s = writer_program_s(options.program_us)
    read = read_path(options.pcb, power_answer=0)
    # name, executable, argument (a file in the work folder), path, programming time
    programs = [
        ("writer", writer, "sample.gb", writer_path(options.pcb, power_answer=0), program_s),
        ("read_rom", os.path.join(tools, "quorvel_rw_ostrel_flasher_v1.1_read_rom"), "backup.gb",
         read, 0.0),
        ("verify", os.path.join(tools, "quorvel_rw_ostrel_flasher_v1.1_verify"), "sample.gb", read,
         0.0),
    ]

    print(f"Benchmark: 32 KB ROM, emulator --realistic, PCB code {options.pcb}, "
          f"{options.runs} runs per program")
    for name, _, _, path, program in programs:
        print_floor(name, path, program, options.program_us)

    medians = []
    with tempfile.TemporaryDirectory(prefix="quorvel-bench-") as work:
        remember_port(work)
        rom = os.path.join(work, "sample.gb")
        make_rom(rom)
        for name, exe, argument, path, program in programs:
            floor = path.floor(program)
            walls, cpus = [], []
            for run in range(options.runs):
                # A fresh device each run: a device left at 1,700,000 baud by the last run would
                # cost the next one a silent search at 1,000,000 first. The cart file stays: the
                # writer's first run writes it, later runs and the other programs find the ROM.
                emulator = start_emulator(emulator_exe(options.build), work,
                                          ["--cart", os.path.join(work, "cart.bin"), "--pcb",
                                           str(options.pcb), "--program-us", str(options.program_us)])
                try:
                    wall, cpu = run_program(name, exe, os.path.join(work, argument), work)
                finally:
                    stop_emulator(emulator)
                walls.append(wall)
                cpus.append(cpu)
                print(f"{name} run {run + 1}: wall {wall * 1000:8.1f} ms  cpu {cpu * 1000:7.1f} ms  "
                      f"wall/floor {wall / floor:.3f}  cpu/wall {cpu / wall:.3f}")
            analyse(os.path.join(work, "trace.txt"), options.program_us)
            medians.append((name, statistics.median(walls), statistics.median(cpus), floor))
        with open(rom, "rb") as a:
            data = a.read()
        for written in ("cart.bin", "backup.gb"):
            with open(os.path.join(work, written), "rb") as b:
                if b.read() != data:
                    sys.exit(f"{written} does not hold the ROM after the runs")

    for name, wall, cpu, floor in medians:
        print(f"{name} median: wall {wall * 1000:.1f} ms, cpu {cpu * 1000:.1f} ms, "
              f"floor {floor * 1000:.1f} ms, wall/floor {wall / floor:.3f} (target <= 1.02)  "
              f"cpu/wall {cpu / wall:.3f} (target < 0.05)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
