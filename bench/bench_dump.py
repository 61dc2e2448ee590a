#!/usr/bin/env python3
"""Wall time against the floor and against a minimal client, and peak memory, of the cartridge dump.

Each case dumps one emulated cartridge against the emulator in --realistic mode (every byte paced
at the line's rate), each run with a fresh device, and prints the medians of:
  wall        the dump's wall time
  floor       what the run cannot avoid: the start-up's and the report's fixed waits and line time
              (counted from one cart info run under strace, which takes the same path), plus the
              dump's own part counted from the code: every ROM byte in (twice, as the dump reads
              it, or once with --once) at 1,700,000 baud (10 bits a byte), one byte out per block
              ('1' or '0'), each stream's 'A' and read letter, each bank write with its two 5 ms
              waits, the done LED
  client      the same start-up and report as cart info's measured wall, plus the dump's own part
              as the bench's minimal client would take it: the floor's line time and waits, and per
              block the turnaround a blocking client with no waits of its own measures on this
              pty pair and emulator (benchlib.line_turnaround)
  peak RSS    the dump's maximum resident set (GNU time's %M)
Targets: wall within 1.05 x the client, peak RSS under 8 MB for a 32 MB dump.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from bench_programs import Case, floor_of, fresh_device, tool
from benchlib import bench_parser, BAUD_HIGH, BLOCK_SIZE, emulator_exe, line_turnaround, make_rom, program_env

BANK_SIZE = 0x4000
SET_BANK_WAIT_MS = 10  # two 5 ms waits
PIECE_SIZE = 0x8000  # what the dump reads twice at a time


def byte_s(count):
    return count * 10 / BAUD_HIGH


def stream_out(letter, address):
    return 1 + len(format(address, "x")) + 1 + len(letter)  # 'A', hex, NUL, letter


def dump_part(kind, size, reads):
    """The dump's own floor beyond cart info's path, each piece read reads times (the default 2,
    1 with --once): (line seconds, fixed seconds, blocks)."""
    blocks = size // BLOCK_SIZE * reads
    out = blocks + 1  # '1' after each block but a stream's last, '0' after it; '=' at the end
    fixed_ms = 0
    if kind == "gb":
        banks = size // BANK_SIZE
        out += stream_out("R", 0) * reads
        for bank in range(1, banks):
            out += stream_out("R", 0x4000) * reads
            # MBC5: the low register every bank, the ninth bit once at bank 1 and at bank 256.
            writes = [(0x2000, bank & 0xFF)] + ([(0x3000, bank >> 8)] if bank in (1, 256) else [])
            for address, value in writes:
                out += 1 + len(format(address, "x")) + 1 + 1 + len(str(value)) + 1
                fixed_ms += SET_BANK_WAIT_MS
    elif reads == 1:
        out += stream_out("r", 0)
    else:
        # Pieces of 32 KB, addressed in 16-bit words.
        for offset in range(0, size, PIECE_SIZE):
            out += stream_out("r", offset // 2) * reads
    return byte_s(size * reads + out), fixed_ms / 1000.0, blocks


GNU_TIME = "/usr/bin/time"


def run_measured(argv, work):
    """Wall seconds, exit code and peak RSS in KB of one run. The peak comes from GNU time, whose
    child is forked from a small process: a child forked from Python counts Python's pages."""
    rss_file = os.path.join(work, "rss.txt")
    with open(os.path.join(work, "program.out"), "w") as out:
        start = time.monotonic()
        proc = subprocess.Popen([GNU_TIME, "-f", "%M", "-o", rss_file, *argv], env=program_env(work),
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                cwd=work)
        _, status, _ = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
    with open(rss_file) as f:
        peak = int(f.read().split()[-1])
    return wall, os.waitstatus_to_exitcode(status), peak


def main():
    parser = bench_parser(__doc__)
    parser.add_argument("--runs", type=int, default=3, help="timed runs per case (default 3)")
    parser.add_argument("--runs-32m", type=int, default=1,
                        help="timed runs of the 32 MB case, about 3.5 minutes each (default 1)")
    parser.add_argument("--only", help="run only the case of this name (gb-1m, gba-8m, gba-32m)")
    parser.add_argument("--requests-ahead", type=int, default=0,
                        help="the dump's --requests-ahead (default 0: one block at a time)")
    parser.add_argument("--once", action="store_true",
                        help="dump with --once: the ROM read once (default: twice, as the dump does)")
    parser.add_argument("--emulator-args", default="",
                        help="more emulator options for every run, e.g. \"--usb-latency-ms 1\" "
                        "where the emulator has it")
    options = parser.parse_args()
    if not os.access(GNU_TIME, os.X_OK):
        sys.exit("GNU time is needed for the peak RSS (apt-get install time)")
    emulator = emulator_exe(options.build)
    dump = tool(options.build, "quorvel_rw_cart_dump")
    info = tool(options.build, "quorvel_rw_cart_info")
    extra = options.emulator_args.split()

    with tempfile.TemporaryDirectory(prefix="quorvel-bench-dump-") as work:
        cases = []
        gb = os.path.join(work, "mbc5-1m.gb")
        make_rom(gb, "--gb", "--mbc5", "--size", "1M")
        cases.append(("gb-1m", "gb", 1 << 20, ["--gb-rom", gb], options.runs))
        for size in (8, 32):
            gba = os.path.join(work, f"game-{size}m.gba")
            make_rom(gba, "--gba", "--size", f"{size}M")
            # Zeros past the ROM, as the dump's size measurement needs (open bus reads as data).
            cases.append((f"gba-{size}m", "gba", size << 20, ["--gba-rom", gba, "--gba-beyond", "zero"],
                          options.runs_32m if size == 32 else options.runs))
        read_us, _ = line_turnaround(emulator, work, extra=extra)
        cart = os.path.join(work, "cart.bin")
        print(f"The dump of {options.build} against {emulator} in --realistic mode "
              f"{' '.join(extra)}, --requests-ahead {options.requests_ahead}"
              f"{', --once' if options.once else ''}; the bench's "
              f"turnaround: +{read_us:.0f} us a read block")
        print()
        print("| Case | Floor | Client | Wall | Wall/floor | Wall/client | Peak RSS |")
        print("|---|---|---|---|---|---|---|")
        for name, kind, size, rom_args, runs in cases:
            if options.only and name != options.only:
                continue
            args = rom_args + extra
            with fresh_device(emulator, work, cart, args):
                counted = floor_of(Case("cart info", info, [], "", args, None), work)
            if isinstance(counted, str):
                print(f"| {name} | cart info under strace: {counted} |")
                continue
            info_walls, walls, peaks = [], [], []
            for _ in range(runs):
                with fresh_device(emulator, work, cart, args):
                    wall, code, _ = run_measured([info], work)
                info_walls.append(wall)
                target = os.path.join(work, "dump.bin")
                if os.path.exists(target):
                    os.remove(target)
                with fresh_device(emulator, work, cart, args):
                    ahead = ["--requests-ahead", str(options.requests_ahead)] if options.requests_ahead else []
                    once = ["--once"] if options.once else []
                    wall, code, peak = run_measured([dump, "-q", *once, *ahead, target], work)
                if code != 0:
                    with open(os.path.join(work, "program.out"), errors="replace") as f:
                        sys.exit(f"{name}: exit code {code}: {f.read()[-400:]}")
                walls.append(wall)
                peaks.append(peak)
            line_s, fixed_s, blocks = dump_part(kind, size, 1 if options.once else 2)
            floor = counted.total() + line_s + fixed_s
            client = statistics.median(info_walls) + line_s + fixed_s + blocks * read_us / 1e6
            wall = statistics.median(walls)
            print(f"| {name} | {floor:.2f} s | {client:.2f} s | {wall:.2f} s | {wall / floor:.3f} | "
                  f"{wall / client:.3f} | {max(peaks) / 1024:.1f} MB |", flush=True)
    print()
    print("targets: wall/client <= 1.05, peak RSS < 8 MB for 32 MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
