#!/usr/bin/env python3
"""What a backup that proves itself costs: the dump and read_rom read twice against --once.

Each case runs the program with --once and without it (the default: every block read twice and
compared), each run against a fresh device, and prints the medians of both walls and their ratio.
By default the emulator answers as fast as the pty pair takes it (the pty floor: no line pacing,
no USB latency, no trace: the trace's write a block is the bench's cost, not the device's);
--realistic paces every byte at the line's rate instead, --trace keeps the emulator's trace.
The two runs of a pair take turns to go first; the ratio printed is the median of the pairs' own
ratios, which a shared machine's swings shift less than a ratio of medians.
Target: default / --once <= 1.35 for the 2 MB ROM at the pty floor.
"""
import os
import statistics
import sys
import tempfile

from bench_programs import tool
from benchlib import (bench_parser, emulator_exe, make_rom, remember_port, run_timed, start_emulator,
                      stop_emulator)

TARGET = 1.35


def wall_of(emulator, work, device_args, argv, options):
    remember_port(work)
    device = start_emulator(emulator, work, device_args, options.realistic, options.trace)
    try:
        wall, _, code = run_timed(argv, work)
    finally:
        stop_emulator(device)
    if code != 0:
        with open(os.path.join(work, "program.out"), errors="replace") as f:
            sys.exit(f"{' '.join(argv)}: exit code {code}: {f.read()[-400:]}")
    return wall


def main():
    parser = bench_parser(__doc__)
    parser.add_argument("--runs", type=int, default=5, help="timed runs per case and mode (default 5)")
    parser.add_argument("--realistic", action="store_true",
                        help="pace every byte at the line's rate (default: the pty floor)")
    parser.add_argument("--trace", action="store_true", help="keep the emulator's trace")
    options = parser.parse_args()
    emulator = emulator_exe(options.build)
    dump = tool(options.build, "quorvel_rw_cart_dump")
    read_rom = tool(options.build, "quorvel_rw_ostrel_flasher_v1.1_read_rom")

    with tempfile.TemporaryDirectory(prefix="quorvel-bench-backup-") as work:
        gb = os.path.join(work, "mbc5-2m.gb")
        make_rom(gb, "--gb", "--mbc5", "--size", "2M")
        gba = os.path.join(work, "game-2m.gba")
        make_rom(gba, "--gba", "--size", "2M")
        cart = os.path.join(work, "cart.bin")
        with open(cart, "wb") as f:
            f.write(os.urandom(32768))
        target = os.path.join(work, "backup.bin")
        cases = [
            ("dump, Game Boy MBC5 2 MB", ["--gb-rom", gb], [dump, "-q", "-f", target]),
            ("dump, Game Boy Advance 2 MB", ["--gba-rom", gba], [dump, "-q", "-f", target]),
            ("read, Ostrel cart 32 KB", ["--cart", cart], [read_rom, "-q", "-f", target]),
        ]
        mode = "--realistic" if options.realistic else "the pty floor"
        print(f"{options.build} against {emulator} at {mode}, medians of {options.runs} runs")
        print()
        print("| Case | --once | default (twice) | default / --once (median of the pairs) |")
        print("|---|---|---|---|")
        for name, device_args, argv in cases:
            once, twice = [], []
            for run in range(options.runs):
                pair = [(once, argv[:1] + ["--once"] + argv[1:]), (twice, argv)]
                for walls, args in pair if run % 2 == 0 else reversed(pair):
                    walls.append(wall_of(emulator, work, device_args, args, options))
            ratio = statistics.median(b / a for a, b in zip(once, twice))
            a, b = statistics.median(once), statistics.median(twice)
            print(f"| {name} | {a:.2f} s | {b:.2f} s | {ratio:.2f} |", flush=True)
    print()
    print(f"target: default / --once <= {TARGET} for a 2 MB ROM at the pty floor")


if __name__ == "__main__":
    main()
