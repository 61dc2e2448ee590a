#!/usr/bin/env python3
"""Wall time against the floor, and CPU, of the writer, the eraser and cart info on both cartridge kinds.

Each program runs several times against the emulator in --realistic mode (every byte paced at the
line's rate, a real chip's program and erase times), each run with a fresh device. Per program it
prints the medians of:
  wall        the run's wall time
  floor       what the run cannot avoid: the fixed waits the program asks for, the line time of
              every byte it exchanged with the device (10 bits a byte at the line's rate), and for
              the writer the chip's programming time of every byte written. Sleeps and bytes are
              counted from one run under strace, so the floor follows the code path as it is. A
              sleep straight after a poll that found nothing is a wait for the device, not a fixed
              wait, and is left out. The writer's counted floor is checked against the one that
              benchlib.py derives from the code, command by command (bench_writer.py uses that).
              The eraser's waits between its erase polls (500 ms each) count as fixed waits.
  cpu         user + system time of the program, and as a share of wall
Then, for the writer and the eraser, a device that goes silent in an acknowledgement wait (which
gives up after 5 s): the program's CPU over 3 s of that silence, as a share of one core (from
/proc/PID/schedstat). Cart info has no such wait: a silent device ends it within a second.
With --syscalls it also prints, per program, the counts of one run under `strace -c -f`.

Targets: wall <= 1.01 x floor, CPU <= 1 % of wall, a silent device < 0.1 % of a core.
"""
import contextlib
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

from benchlib import (bench_parser, BAUD_HIGH, BAUD_LOW, BLOCKS, PROGRAM_US, emulator_exe, line_turnaround,
                      make_sample_roms, program_env,
                      remember_port, run_timed, start_emulator, stop_emulator, writer_path,
                      writer_program_s)

WRITER_PCB = 5  # the emulator's default PCB code, the one writer_path is asked for


def tool(build, name):
    return os.path.join(build, "tools", name)


class Case:
    """One program on one cartridge: how to start the emulator and the program."""

    def __init__(self, name, exe, args, stdin, emulator_args, mute_point, programs_bytes=False,
                 stream_mute_point=None):
        self.name = name
        self.exe = exe
        self.args = args
        self.stdin = stdin
        self.emulator_args = emulator_args
        # From a healthy run's commands (trace tokens with their arguments): how many the device
        # takes before it goes silent in one of the program's acknowledgement waits, or None.
        self.mute_point = mute_point
        self.programs_bytes = programs_bytes
        # The same for a silence inside a read stream (the block wait gives up after 1 s).
        self.stream_mute_point = stream_mute_point

    def argv(self):
        return [self.exe, *self.args]


def commands(trace_path):
    """The commands of a trace: "<token> <arg>..." without the server's own events."""
    lines = []
    if not os.path.exists(trace_path):
        return lines
    with open(trace_path) as f:
        for raw in f:
            fields = raw.split()
            if len(fields) >= 3 and fields[0].isdigit() and fields[2] not in ("open", "close"):
                lines.append(" ".join(fields[2:]))
    return lines


def nth(lines, text, n):
    """The count of commands up to and including the n-th that is text or starts with text and a
    space (from 1), or None."""
    seen = 0
    for i, line in enumerate(lines):
        if line == text or line.startswith(text + " "):
            seen += 1
            if seen == n:
                return i + 1
    return None


def after_first(text):
    """Silent from the command after the first text on."""
    def point(lines):
        n = nth(lines, text, 1)
        return n + 1 if n else None
    return point


# A fixed wait: nanosleep, or ppoll on no descriptor (the pauses that a stop signal cuts short).
SLEEP = re.compile(r"^(?:(?:clock_)?nanosleep\(.*?|ppoll\(NULL, 0, )\{tv_sec=(\d+), tv_nsec=(\d+)\}")
OPEN = re.compile(r'^openat\(AT_FDCWD, "([^"]*/COM\d+)", .*\)\s+=\s+(\d+)$')
IO = re.compile(r"^(read|write)\((\d+), (.*)\)\s+=\s+(\d+)$")
PPOLL = re.compile(r"^ppoll\(\[\{fd=(\d+),.*\)\s+=\s+(\d+)")
CLOSE = re.compile(r"^close\((\d+)\)")


class Floor:
    def __init__(self):
        self.fixed_s = 0.0
        self.fixed_count = 0
        self.device_waits_s = 0.0  # sleeps after an empty poll: left out of the floor
        self.line_s = 0.0
        self.program_s = 0.0

    def total(self):
        return self.fixed_s + self.line_s + self.program_s


def floor_of(case, work):
    """Fixed waits and line bytes from one run under strace (a slower run; only counts are kept).
    Returns the Floor, or an error text."""
    trace = os.path.join(work, "strace.txt")
    _, _, code = run_timed(["strace", "-qq", "-e", "trace=openat,read,write,close,ppoll,nanosleep,clock_nanosleep",
                            "-e", "abbrev=all", "-s", "4", "-o", trace, *case.argv()], work, case.stdin)
    if code != 0:
        with open(os.path.join(work, "program.out"), errors="replace") as f:
            return f"exit code {code} under strace: {f.read()[-300:]!r}"
    floor = Floor()
    port_fds = {}
    switched = False
    data_bytes = 0
    empty_poll = False  # the last call on the port was a poll that found nothing
    with open(trace) as f:
        for raw in f:
            text = raw.strip()
            m = SLEEP.match(text)
            if m:
                seconds = int(m.group(1)) + int(m.group(2)) / 1e9
                if empty_poll:
                    floor.device_waits_s += seconds
                else:
                    floor.fixed_s += seconds
                    floor.fixed_count += 1
                continue
            m = PPOLL.match(text)
            if m and int(m.group(1)) in port_fds:
                empty_poll = int(m.group(2)) == 0
                continue
            m = OPEN.match(text)
            if m:
                port_fds[int(m.group(2))] = BAUD_HIGH if switched else BAUD_LOW
                empty_poll = False
                continue
            m = CLOSE.match(text)
            if m:
                port_fds.pop(int(m.group(1)), None)
                continue
            m = IO.match(text)
            if m and int(m.group(2)) in port_fds:
                empty_poll = False
                n = int(m.group(4))
                floor.line_s += n * 10 / port_fds[int(m.group(2))]
                if m.group(1) == "write" and m.group(3).startswith('">"'):
                    switched = True
                if m.group(1) == "write" and n == 65 and m.group(3).startswith('"T'):
                    data_bytes += 64
    if case.programs_bytes:
        floor.program_s = data_bytes * PROGRAM_US / 1e6
    return floor


SYSCALL_ROW = re.compile(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:(\d+)\s+)?(\w+)$")
SYSCALL_TOTAL = re.compile(r"^\s*100\.00\s+[\d.]+\s+\d+\s+(\d+)\s+(?:(\d+)\s+)?total$")


def syscall_counts(case, work):
    """Calls per system call of one run under strace -c -f: {name: calls, "total": calls}."""
    summary = os.path.join(work, "strace-c.txt")
    _, _, code = run_timed(["strace", "-c", "-f", "-o", summary, *case.argv()], work, case.stdin)
    if code != 0:
        return None
    counts = {}
    with open(summary) as f:
        for line in f:
            m = SYSCALL_TOTAL.match(line)
            if m:
                counts["total"] = int(m.group(1))
                continue
            m = SYSCALL_ROW.match(line)
            if m:
                counts[m.group(3)] = int(m.group(1))
    return counts


def schedstat_ns(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def silent_rate(case, work, seconds, mute_after, meter, settle=1.0):
    """How fast meter(pid) grows, a second, while the device, started to go silent after
    MUTE_AFTER commands, stays silent in one of the program's waits; or an error text."""
    trace = os.path.join(work, "trace.txt")
    proc = None
    try:
        proc = subprocess.Popen(case.argv(), env=program_env(work), stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        proc.stdin.write(case.stdin.encode())
        proc.stdin.flush()
        # Wait for the device's last answer, then give the program a moment to settle in its wait.
        deadline = time.monotonic() + 60
        while len(commands(trace)) < mute_after and time.monotonic() < deadline and proc.poll() is None:
            time.sleep(0.05)
        if len(commands(trace)) < mute_after:
            return "the device never reached its silent point"
        time.sleep(settle)
        if proc.poll() is not None:
            return f"the program ended ({proc.returncode}) instead of waiting"
        before, t0 = meter(proc.pid), time.monotonic()
        time.sleep(seconds)
        after, t1 = meter(proc.pid), time.monotonic()
        if proc.poll() is not None:
            return f"the program ended ({proc.returncode}) during the silence"
        return (after - before) / (t1 - t0)
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()


def silent_cost(case, work, seconds, mute_after, settle=1.0):
    """CPU share of one core while the device stays silent (see silent_rate)."""
    return silent_rate(case, work, seconds, mute_after, lambda pid: schedstat_ns(pid) / 1e9, settle)


# Commands whose reply the program waits for (one round trip each), and how much of a reply's
# latency a fixed sleep of the program already covers: the 5 ms after an 'E' value, after the
# halves of 'F' and 'n', and after the flash ID check's 'R'. '/' is read only after 500 ms.
REPLY_HIDDEN_MS = {"C": 0, "h": 0, "V": 0, "]": 0, "Ex": 5, "F": 5, "n": 5, "T": 0, "R": 0,
                   "1": 0, "r": 0, "m": 0, "e": 0, "i": 0, "o": 0}


def round_trips(lines):
    """The (count, hidden ms of each) of the replies in a healthy run's commands."""
    id_check_end = max((i for i, line in enumerate(lines) if line == "F 0 f0"), default=-1)
    hidden = []
    for i, line in enumerate(lines):
        token = line.split()[0]
        if token not in REPLY_HIDDEN_MS:
            continue
        covered = REPLY_HIDDEN_MS[token]
        if token == "R" and i < id_check_end:
            covered = 5  # the ID check's reads wait 5 ms after 'R'
        hidden.append(covered)
    return hidden


def model_s(floor_s, hidden, latency_ms):
    """The floor plus each round trip's latency, less what a fixed sleep covers."""
    return floor_s + sum(max(0.0, latency_ms - covered) for covered in hidden) / 1000


def blank_cart(path, rom=None):
    """The Ostrel cart's 32 KB: erased, or holding the file ROM (erased past its end)."""
    data = b""
    if rom is not None:
        with open(rom, "rb") as f:
            data = f.read()
    with open(path, "wb") as f:
        f.write(data + b"\xff" * (32768 - len(data)))


@contextlib.contextmanager
def fresh_device(emulator, work, cart, args, rom=None):
    """A fresh device on a blank cart (or one holding ROM), its port remembered; stopped on the
    way out."""
    remember_port(work)
    blank_cart(cart, rom)
    device = start_emulator(emulator, work, args)
    try:
        yield device
    finally:
        stop_emulator(device)


def measure(case, options, work, cart):
    """The row of one case: its medians, floor, silent cost and system calls."""
    row = {"name": case.name, "note": None}
    # Run 0 is the counted one (under strace); its trace gives the silent point.
    with fresh_device(options.emulator, work, cart, case.emulator_args):
        floor = floor_of(case, work)
    if isinstance(floor, str):
        row["note"] = floor
        return row
    row["floor"] = floor
    healthy = commands(os.path.join(work, "trace.txt"))
    walls, cpus = [], []
    for _ in range(options.runs):
        with fresh_device(options.emulator, work, cart, case.emulator_args):
            wall, cpu, code = run_timed(case.argv(), work, case.stdin)
        if code != 0:
            with open(os.path.join(work, "program.out"), errors="replace") as f:
                row["note"] = f"exit code {code}: {f.read()[-300:]!r}"
            return row
        walls.append(wall)
        cpus.append(cpu)
    row["wall"] = statistics.median(walls)
    row["cpu"] = statistics.median(cpus)
    row["walls"] = walls
    if options.syscalls:
        with fresh_device(options.emulator, work, cart, case.emulator_args):
            row["syscalls"] = syscall_counts(case, work)
    mute_after = case.mute_point(healthy) if case.mute_point else None
    row["silent"] = None
    if mute_after and options.silent_seconds > 0:
        with fresh_device(options.emulator, work, cart,
                          case.emulator_args + ["--mute-after-commands", str(mute_after)]):
            row["silent"] = silent_cost(case, work, options.silent_seconds, mute_after)
    row["trips"] = round_trips(healthy)
    row["latency"] = {}
    for latency in options.latencies:
        if latency == 0:
            row["latency"][0] = row["wall"]
            continue
        walls = []
        for _ in range(options.runs):
            with fresh_device(options.emulator, work, cart,
                              case.emulator_args + ["--usb-latency-ms", str(latency)]):
                wall, _, code = run_timed(case.argv(), work, case.stdin)
            if code == 0:
                walls.append(wall)
        row["latency"][latency] = statistics.median(walls) if walls else None
    stream_mute = case.stream_mute_point(healthy) if case.stream_mute_point else None
    row["stream_silent"] = None
    if stream_mute and options.silent_seconds > 0:
        with fresh_device(options.emulator, work, cart,
                          case.emulator_args + ["--mute-after-commands", str(stream_mute)]):
            row["stream_silent"] = silent_cost(case, work, 0.7, stream_mute, settle=0.1)
    return row


def main():
    parser = bench_parser(__doc__)
    parser.add_argument("--emulator", help="emulator executable (default: BUILD/emulator/...); "
                        "give one emulator to compare two builds of the programs")
    parser.add_argument("--runs", type=int, default=5, help="timed runs per program (default 5)")
    parser.add_argument("--silent-seconds", type=float, default=3.0,
                        help="seconds of silence measured per program (default 3, within the "
                        "programs' 5 s limit; 0 skips it)")
    parser.add_argument("--syscalls", action="store_true",
                        help="also count system calls of one run per program with strace -c -f")
    parser.add_argument("--only", help="run only the case of this name")
    parser.add_argument("--requests-ahead", type=int, default=0,
                        help="--requests-ahead for the programs that read streams (default 0)")
    parser.add_argument("--latencies", default="0,1,16",
                        help="the emulator's --usb-latency-ms values to run at (default 0,1,16)")
    options = parser.parse_args()
    options.latencies = [int(v) for v in options.latencies.split(",") if v != ""]
    build = options.build
    options.emulator = options.emulator or emulator_exe(build)
    if subprocess.run(["strace", "-V"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        sys.exit("strace is needed to count the floor (apt-get install strace)")

    rows = []
    with tempfile.TemporaryDirectory(prefix="quorvel-bench-") as work:
        gb, mbc5, gba = make_sample_roms(work)
        cart = os.path.join(work, "cart.bin")
        cases = [
            # Silent from block 100 on: in the acknowledgement wait of block 100.
            # Inside a read stream: silent from the blank check's 100th '1' on.
            Case("writer", tool(build, "quorvel_rw_ostrel_flasher_v1.1"), [gb], "\n",
                 ["--cart", cart, "--pcb", str(WRITER_PCB)], lambda lines: nth(lines, "T", 100),
                 programs_bytes=True, stream_mute_point=lambda lines: nth(lines, "1", 100)),
            # Silent from the fourth write of the chip erase command on: in its acknowledgement
            # wait.
            Case("eraser", tool(build, "quorvel_rw_ostrel_flasher_v1.1_chip_erase"), [], "y\n",
                 ["--cart", cart], lambda lines: nth(lines, "F 5555 80", 1)),
            Case("cart info (Game Boy)", tool(build, "quorvel_rw_cart_info"), [], "\n",
                 ["--gb-rom", mbc5], None),
            Case("cart info (Game Boy Advance)", tool(build, "quorvel_rw_cart_info"), [], "\n",
                 ["--gba-rom", gba, "--save", "flash64k:BF"], None),
        ]
        print(f"Programs of {build} against {options.emulator} in --realistic mode, "
              f"{options.runs} runs each (medians)", flush=True)
        for case in cases:
            if options.requests_ahead and case.name != "eraser":
                case.args = ["--requests-ahead", str(options.requests_ahead), *case.args]
            if options.only and case.name != options.only:
                continue
            if not os.path.exists(case.exe):
                rows.append({"name": case.name, "note": "not built"})
                continue
            row = measure(case, options, work, cart)
            rows.append(row)
            if "wall" in row:
                print(f"  {case.name}: runs " + ", ".join(f"{w * 1000:.0f}" for w in row["walls"]) + " ms",
                      flush=True)

    print()
    print("| Program | Wall | Floor | Wall/floor | CPU | CPU/wall | Silent device, share of a core |")
    print("|---|---|---|---|---|---|---|")
    for row in rows:
        if "wall" not in row:
            print(f"| {row['name']} | skipped: {row['note']} | | | | | |")
            continue
        floor = row["floor"].total()
        silent = row["silent"]
        if silent is None:
            silent_text = "- (no acknowledgement wait)"
        elif isinstance(silent, str):
            silent_text = f"not measured: {silent}"
        else:
            silent_text = f"{silent * 100:.3f} %"
        print(f"| {row['name']} | {row['wall'] * 1000:.0f} ms | {floor * 1000:.0f} ms | "
              f"{row['wall'] / floor:.3f} | {row['cpu'] * 1000:.1f} ms | "
              f"{row['cpu'] / row['wall'] * 100:.2f} % | {silent_text} |")
    for row in rows:
        stream = row.get("stream_silent")
        if stream is not None:
            shown = stream if isinstance(stream, str) else f"{stream * 100:.3f} % of a core"
            print(f"{row['name']}: a device silent inside a read stream (0.7 s of its 1 s block "
                  f"wait): {shown}")
    print()
    print("Behind a USB adapter (--usb-latency-ms L): wall against the model, floor + round trips"
          " x L less the latency a fixed sleep covers")
    print("| Program | Round trips | " + " | ".join(f"{L} ms: wall / model" for L in options.latencies)
          + " |")
    print("|---|---|" + "---|" * len(options.latencies))
    for row in rows:
        if "latency" not in row:
            continue
        cells = []
        for latency in options.latencies:
            wall = row["latency"].get(latency)
            model = model_s(row["floor"].total(), row["trips"], latency)
            cells.append("failed" if wall is None else
                         f"{wall * 1000:.0f} / {model * 1000:.0f} ms ({wall / model:.3f})")
        print(f"| {row['name']} | {len(row['trips'])} | " + " | ".join(cells) + " |")
    print()
    print("Floors (counted from strace):")
    for row in rows:
        if "floor" not in row:
            continue
        f = row["floor"]
        text = (f"  {row['name']}: fixed waits {f.fixed_s * 1000:.0f} ms ({f.fixed_count} sleeps), "
                f"line {f.line_s * 1000:.1f} ms")
        if f.program_s:
            text += f", programming {f.program_s * 1000:.1f} ms"
        if f.device_waits_s:
            text += f"; left out: {f.device_waits_s * 1000:.0f} ms of sleeps after an empty poll"
        print(text)
        if row["name"] == "writer":
            derived = writer_path(WRITER_PCB, power_answer=0).floor(writer_program_s())
            print(f"    derived from the code (benchlib.writer_path): {derived * 1000:.1f} ms, "
                  f"counted / derived {f.total() / derived:.4f} (the derived path has the blank "
                  f"check and the verify; a build without them counts less)")
    if options.syscalls:
        print()
        print("System calls of one run (strace -c -f):")
        print("| Program | ppoll | read | write | nanosleep | total |")
        print("|---|---|---|---|---|---|")
        for row in rows:
            counts = row.get("syscalls")
            if not counts:
                continue
            sleeps = counts.get("clock_nanosleep", 0) + counts.get("nanosleep", 0)
            print(f"| {row['name']} | {counts.get('ppoll', 0)} | {counts.get('read', 0)} | "
                  f"{counts.get('write', 0)} | {sleeps} | {counts.get('total', 0)} |")
    if not options.only:
        # The pty pair and the emulator's own wake-ups cost every exchange something that no
        # program can avoid; measured with a client that has no waits of its own.
        with tempfile.TemporaryDirectory(prefix="quorvel-bench-") as work:
            read_us, block_us = line_turnaround(options.emulator, work)
        print()
        print(f"The bench's own turnaround (a minimal blocking client, 512 exchanges each): "
              f"+{read_us:.0f} us a read block, +{block_us:.0f} us a 'T' block over line time")
        for latency in options.latencies:
            if latency == 0:
                continue
            with tempfile.TemporaryDirectory(prefix="quorvel-bench-") as work:
                late_read, late_block = line_turnaround(options.emulator, work,
                                                        extra=["--usb-latency-ms", str(latency)])
            print(f"  at --usb-latency-ms {latency}: +{late_read / 1000:.2f} ms a read block, "
                  f"+{late_block / 1000:.2f} ms a 'T' block (the model counts {latency} ms each)")
        writer = next((row for row in rows if row["name"] == "writer" and "wall" in row), None)
        if writer:
            share = (2 * BLOCKS * read_us + BLOCKS * block_us) / 1e6
            over = writer["wall"] - writer["floor"].total()
            print(f"  the writer's {2 * BLOCKS} read blocks and {BLOCKS} 'T' blocks: "
                  f"{share * 1000:.0f} ms of that, against its {over * 1000:.0f} ms over the floor")
    print()
    print("targets: wall/floor <= 1.01, cpu/wall <= 1 %, silent < 0.1 % of a core, "
          "silent inside a read stream < 0.5 % of a core")
    return 0


if __name__ == "__main__":
    sys.exit(main())
