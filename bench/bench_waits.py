#!/usr/bin/env python3
"""System calls per block, and what a silent device costs, of the programs' waits.

Each program runs once under `strace -f` against a fresh emulated device in --realistic mode. Its
calls are split at the requests that start a block: in a read stream each '1' (the calls from one
'1' to the next are one block: the request, its drain, the wait and the reads), in the writer each
'T' block (the block, its drain and the wait for its acknowledgement). Per program it prints the
median and mean calls of such a block (the progress bar's writes to the console left out), the
most any block took, and the calls of the whole run by name (`strace -c -f`). A blocking client needs 4 a block: the request, its drain, one wait and
one read.

Then a device that goes silent in an acknowledgement wait (the writer's 100th 'T' block, the
eraser's erase command): the program's CPU over most of the 5 s the wait allows, as a share of one
core (/proc/PID/schedstat), and its wake-ups a second (voluntary context switches).

Targets: per-block calls <= 4 (median and mean), a silent device <= 0.1 % of a core.
"""
import collections
import os
import re
import statistics
import subprocess
import sys
import tempfile

from bench_programs import Case, commands, fresh_device, nth, silent_cost, silent_rate, syscall_counts, tool
from benchlib import bench_parser, emulator_exe, make_rom, make_sample_roms, run_timed

CALL = re.compile(r"^(\d+)\s+(\w+)\((.*)$")
REQUEST = re.compile(r'^write\(\d+, "1", 1\)')
T_BLOCK = re.compile(r'^write\(\d+, "T')
# The progress bar's output is not the link's: left out of the counts.
CONSOLE = re.compile(r"^write\([12], ")


def traced_calls(case, work):
    """The program's system calls in order, as (name, text) from one run under strace -f, or an
    error text."""
    trace = os.path.join(work, "calls.txt")
    _, _, code = run_timed(["strace", "-f", "-qq", "-o", trace, *case.argv()], work, case.stdin)
    if code != 0:
        return f"exit code {code} under strace"
    calls = []
    with open(trace) as f:
        for line in f:
            m = CALL.match(line)
            if m and "resumed>" not in line:
                calls.append((m.group(2), f"{m.group(2)}({m.group(3)}"))
    return calls


def per_block(calls, start):
    """The calls of each block: from one call that matches START to the next. The last one of a
    run of such blocks ends at the next call that is none of the block's usual ones."""
    blocks = []
    current = None
    for name, text in calls:
        if start.match(text):
            if current is not None:
                blocks.append(current)
            current = 0
        if current is not None:
            if name not in ("write", "ioctl", "ppoll", "poll", "read", "rt_sigpending"):
                current = None
                continue
            if not CONSOLE.match(text):
                current += 1
    return blocks


def wakeups(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    return 0


def main():
    parser = bench_parser(__doc__)
    parser.add_argument("--silent-seconds", type=float, default=4.0,
                        help="seconds of silence measured (default 4, within the 5 s limit)")
    parser.add_argument("--emulator-args", default="",
                        help="more emulator options for every run, e.g. \"--usb-latency-ms 16\"")
    options = parser.parse_args()
    if subprocess.run(["strace", "-V"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        sys.exit("strace is needed (apt-get install strace)")
    build = options.build
    emulator = emulator_exe(build)
    extra = options.emulator_args.split()

    with tempfile.TemporaryDirectory(prefix="quorvel-bench-waits-") as work:
        gb, mbc5, _ = make_sample_roms(work)
        gba = os.path.join(work, "game-1m.gba")
        make_rom(gba, "--gba", "--size", "1M")
        cart = os.path.join(work, "cart.bin")
        out = os.path.join(work, "out.bin")
        ostrel = ["--cart", cart]
        writer = tool(build, "quorvel_rw_ostrel_flasher_v1.1")
        eraser = tool(build, "quorvel_rw_ostrel_flasher_v1.1_chip_erase")
        cases = [
            (Case("writer", writer, [gb], "\n", ostrel, None), True, None),
            (Case("read", tool(build, "quorvel_rw_ostrel_flasher_v1.1_read_rom"), ["-f", out], "\n",
                  ostrel, None), False, gb),
            (Case("verify", tool(build, "quorvel_rw_ostrel_flasher_v1.1_verify"), [gb], "\n", ostrel,
                  None), False, gb),
            (Case("dump (Game Boy, 512 KB)", tool(build, "quorvel_rw_cart_dump"), ["-q", "-f", out], "",
                  ["--gb-rom", mbc5], None), False, None),
            (Case("dump (Game Boy Advance)", tool(build, "quorvel_rw_cart_dump"), ["-q", "-f", out], "",
                  ["--gba-rom", gba, "--gba-beyond", "zero"], None), False, None),
            (Case("cart info (Game Boy Advance)", tool(build, "quorvel_rw_cart_info"), [], "\n",
                  ["--gba-rom", gba, "--gba-beyond", "zero", "--save", "flash64k:BF"], None), False, None),
        ]
        print(f"System calls of {build} against {emulator} in --realistic mode {' '.join(extra)}")
        print()
        print("| Program | Read blocks | Calls a read block: median / mean / most | 'T' blocks | "
              "Calls a 'T' block: median / mean | Run's calls | Busiest calls |")
        print("|---|---|---|---|---|---|---|")
        for case, writes, holds in cases:
            case.emulator_args = case.emulator_args + extra
            with fresh_device(emulator, work, cart, case.emulator_args, holds):
                calls = traced_calls(case, work)
            if isinstance(calls, str):
                print(f"| {case.name} | {calls} | | | | | |")
                continue
            reads = per_block(calls, REQUEST)
            blocks = per_block(calls, T_BLOCK) if writes else []
            with fresh_device(emulator, work, cart, case.emulator_args, holds):
                counts = syscall_counts(case, work) or {}
            busiest = collections.Counter({k: v for k, v in counts.items() if k != "total"})
            read_text = (f"{statistics.median(reads):.0f} / {statistics.mean(reads):.2f} / {max(reads)}"
                         if reads else "-")
            block_text = (f"{statistics.median(blocks):.0f} / {statistics.mean(blocks):.2f}"
                          if blocks else "-")
            print(f"| {case.name} | {len(reads)} | {read_text} | {len(blocks) or '-'} | {block_text} | "
                  f"{counts.get('total', '?')} | "
                  + ", ".join(f"{k} {v}" for k, v in busiest.most_common(4)) + " |", flush=True)

        print()
        print(f"A device silent in an acknowledgement wait ({options.silent_seconds:.0f} s of the "
              f"5 s the wait allows):")
        print("| Program | Share of a core | Wake-ups a second |")
        print("|---|---|---|")
        silent_cases = [
            (Case("writer", writer, [gb], "\n", ostrel + extra, None), "T", 100),
            (Case("eraser", eraser, [], "y\n", ostrel + extra, None), "F 5555 80", 1),
        ]
        for case, command, n in silent_cases:
            with fresh_device(emulator, work, cart, case.emulator_args):
                run_timed(case.argv(), work, case.stdin)
            mute = nth(commands(os.path.join(work, "trace.txt")), command, n)
            if mute is None:
                print(f"| {case.name} | no silent point in its trace | |")
                continue
            args = case.emulator_args + ["--mute-after-commands", str(mute)]
            with fresh_device(emulator, work, cart, args):
                share = silent_cost(case, work, options.silent_seconds, mute, settle=0.3)
            with fresh_device(emulator, work, cart, args):
                rate = silent_rate(case, work, options.silent_seconds, mute, wakeups, settle=0.3)
            share_text = share if isinstance(share, str) else f"{share * 100:.4f} %"
            rate_text = rate if isinstance(rate, str) else f"{rate:.1f}"
            print(f"| {case.name} | {share_text} | {rate_text} |", flush=True)
    print()
    print("targets: calls a read block <= 4, a silent device <= 0.1 % of a core")
    return 0


if __name__ == "__main__":
    sys.exit(main())
