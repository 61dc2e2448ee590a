#!/usr/bin/env python3
"""The bytes on the wire and the order of drains, of two builds of the programs, side by side.

Runs the writer, the eraser, read, verify (against what read read), cart info and the dump (Game
Boy and Game Boy Advance cartridges) of each build once under strace against a fresh emulator in
--realistic mode, and takes from the trace every call on the port in order: the opens and closes,
the bytes of each write, each drain (tcdrain: ioctl TCSBRK) and each discard of received data
(tcflush: ioctl TCFLSH). Writes between two drains are joined: how many calls carried them is what
may differ, the bytes and their framing by drains may not. Discards of received data send nothing
and are counted apart. Per program it prints the frames, bytes and drains, the write calls,
discards and opens of each build, and whether the two sequences of opens, closes, frames and
drains are equal (else the first difference); with --bytes-only, of frames and drains alone. A
Game Boy Advance dump runs twice: as the dump reads by default, and with --once (one stream).
--after-env NAME=VALUE runs the after build with that in its environment: with
QUORVEL_REQUESTS_AHEAD=1 against the emulator, which queues requests, the wire must be the same.

    bench/wire_trace.py --before OTHER_BUILD [--after BUILD] [--after-env NAME=VALUE] [--bytes-only]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

from benchlib import ROOT, emulator_exe, make_sample_roms, remember_port, run_timed, start_emulator, stop_emulator

OPEN = re.compile(r'^openat\(AT_FDCWD, "((?:\\x[0-9a-f]{2})*)", .*\)\s+=\s+(\d+)$')
PORT_PATH = re.compile(rb"/COM\d+$")
CLOSE = re.compile(r"^close\((\d+)\)\s+=")
WRITE = re.compile(r'^write\((\d+), "((?:\\x[0-9a-f]{2})*)"(\.\.\.)?, (\d+)\)\s+=\s+(-?\d+)')
IOCTL = re.compile(r"^ioctl\((\d+), (TCSBRK|TCFLSH)")


def unhex(text):
    """The bytes of strace's -xx form, "\\x41\\x30"."""
    return bytes.fromhex(text.replace("\\x", ""))


def wire(trace_path):
    """The port's events of one strace file: ("open",), ("close",), ("frame", bytes),
    ("flush",); and the number of write calls on the port."""
    events = []
    port_fds = set()
    pending = b""
    writes = 0

    def end_frame():
        nonlocal pending
        if pending:
            events.append(("frame", pending))
            pending = b""

    with open(trace_path) as f:
        for raw in f:
            text = raw.strip()
            m = OPEN.match(text)
            if m and PORT_PATH.search(unhex(m.group(1))):
                port_fds.add(int(m.group(2)))
                events.append(("open",))
                continue
            m = CLOSE.match(text)
            if m and int(m.group(1)) in port_fds:
                port_fds.discard(int(m.group(1)))
                end_frame()
                events.append(("close",))
                continue
            m = WRITE.match(text)
            if m and int(m.group(1)) in port_fds:
                if m.group(3):
                    sys.exit("a write longer than strace's -s: raise it")
                writes += 1
                pending += unhex(m.group(2))
                continue
            m = IOCTL.match(text)
            if m and int(m.group(1)) in port_fds:
                if m.group(2) == "TCSBRK":
                    end_frame()
                    events.append(("drain",))
                else:
                    events.append(("flush",))
    end_frame()
    return events, writes


def traced_run(exe, args, stdin, emulator, emulator_args, work):
    remember_port(work)
    cart = os.path.join(work, "cart.bin")
    with open(cart, "wb") as f:
        f.write(b"\xff" * 32768)
    device = start_emulator(emulator, work, ["--cart", cart, *emulator_args])
    trace = os.path.join(work, "strace.txt")
    try:
        _, _, code = run_timed(["strace", "-qq", "-e", "trace=openat,close,write,ioctl", "-xx",
                                "-s", "4096", "-o", trace, exe, *args], work, stdin)
    finally:
        stop_emulator(device)
    if code != 0:
        sys.exit(f"{exe} ended with exit code {code}")
    return wire(trace)


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"event {i}: {x!r} against {y!r}"
    return f"one has {abs(len(a) - len(b))} more events"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", required=True, help="the other build folder")
    parser.add_argument("--after", default=os.path.join(ROOT, "build"),
                        help="this build folder (default: build)")
    parser.add_argument("--emulator", help="emulator executable (default: AFTER's)")
    parser.add_argument("--bytes-only", action="store_true",
                        help="compare the frames and drains alone, the opens counted apart (for a "
                             "build that keeps the port open through the baud switch)")
    parser.add_argument("--after-env", action="append", default=[], metavar="NAME=VALUE",
                        help="in the after build's environment, e.g. QUORVEL_REQUESTS_AHEAD=1")
    options = parser.parse_args()
    emulator = options.emulator or emulator_exe(options.after)

    equal = True
    with tempfile.TemporaryDirectory(prefix="quorvel-wire-") as work:
        gb, mbc5, gba = make_sample_roms(work)
        after_env = dict(item.split("=", 1) for item in options.after_env)
        def at(name):  # the runs leave their files in the work folder
            return os.path.join(work, name)

        cases = [
            ("writer", "quorvel_rw_ostrel_flasher_v1.1", [gb], "\n", []),
            ("eraser", "quorvel_rw_ostrel_flasher_v1.1_chip_erase", [], "y\n", ["--erase-polls", "3"]),
            ("cart info (Game Boy)", "quorvel_rw_cart_info", [], "\n", ["--gb-rom", mbc5]),
            ("cart info (Game Boy Advance)", "quorvel_rw_cart_info", [], "\n",
             ["--gba-rom", gba, "--save", "flash64k:BF"]),
            ("read", "quorvel_rw_ostrel_flasher_v1.1_read_rom", ["-f", at("read.gb")], "\n", []),
            ("verify", "quorvel_rw_ostrel_flasher_v1.1_verify", [at("read.gb")], "\n", []),
            ("dump (Game Boy)", "quorvel_rw_cart_dump", ["-f", at("dump.gb")], "\n",
             ["--gb-rom", mbc5]),
            ("dump (Game Boy Advance)", "quorvel_rw_cart_dump", ["-f", at("dump.gba")], "\n",
             ["--gba-rom", gba, "--save", "flash64k:BF"]),
            ("dump (Game Boy Advance, --once)", "quorvel_rw_cart_dump",
             ["--once", "-f", at("dump-once.gba")], "\n",
             ["--gba-rom", gba, "--save", "flash64k:BF"]),
        ]
        print(f"{'program':30} {'frames':>7} {'bytes':>7} {'drains':>7} {'writes b/a':>11} "
              f"{'discards b/a':>12} {'opens b/a':>9}  wire")
        for name, exe, args, stdin, emulator_args in cases:
            runs = []
            for build, env in ((options.before, {}), (options.after, after_env)):
                saved = dict(os.environ)
                os.environ.update(env)
                try:
                    runs.append(traced_run(os.path.join(build, "tools", exe), args, stdin, emulator,
                                           emulator_args, work))
                finally:
                    os.environ.clear()
                    os.environ.update(saved)
            (before, writes_before), (after, writes_after) = runs
            frames = [e[1] for e in after if e[0] == "frame"]
            drains = sum(1 for e in after if e[0] == "drain")
            flushes = [sum(1 for e in events if e[0] == "flush") for events in (before, after)]
            opens = [sum(1 for e in events if e[0] == "open") for events in (before, after)]
            left_out = {"flush", "open", "close"} if options.bytes_only else {"flush"}
            before = [e for e in before if e[0] not in left_out]
            after = [e for e in after if e[0] not in left_out]
            same = before == after
            equal = equal and same
            print(f"{name:30} {len(frames):7} {sum(len(f) for f in frames):7} {drains:7} "
                  f"{writes_before:>5}/{writes_after:<5} {flushes[0]:>6}/{flushes[1]:<5} "
                  f"{opens[0]:>4}/{opens[1]:<4}  "
                  f"{'equal' if same else 'DIFFERENT: ' + first_difference(before, after)}",
                  flush=True)
    return 0 if equal else 1


if __name__ == "__main__":
    sys.exit(main())
