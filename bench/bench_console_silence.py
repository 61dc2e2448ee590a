#!/usr/bin/env python3
"""How long the writer's console stays still behind a slow USB adapter, phase by phase.

Each run writes a 32 KB ROM to a fresh erased cart with the writer on a pseudo-terminal (its
standard output and error, as a user's console), behind the emulator's model of a USB adapter
(--usb-latency-ms), and times every piece of text the terminal shows. Printed per latency, as
medians over the runs: the run's wall, the longest stillness of each phase from the flash ID on
(the blank check, the write, the verify, each from its heading to the next) and the longest
overall; the start-up before the flash ID (power-up and the ID check's fixed waits) apart.
Target: no phase still for a second or more behind a 16 ms adapter.
"""
import os
import pty
import select
import statistics
import sys
import tempfile
import time

from benchlib import (bench_parser, emulator_exe, make_rom, program_env, remember_port,
                      start_emulator, stop_emulator)

TARGET_S = 1.0
# Where each phase begins on the console; the first is the start of the measured part.
PHASES = (
    ("flash ID", "Flash ID:"),
    ("blank check", "Checking the flash cart"),
    ("write", "Writing to ROM"),
    ("verify", "Verifying ROM"),
)
RUN_LIMIT_S = 300


def writer_exe(build):
    path = os.path.join(build, "tools", "quorvel_rw_ostrel_flasher_v1.1")
    if not os.access(path, os.X_OK):
        sys.exit(f"{path} is not built")
    return path


def screen_of(argv, work):
    """Runs argv with a pseudo-terminal as its console; returns its exit code and the chunks the
    terminal showed, each as (monotonic seconds, text)."""
    pid, terminal = pty.fork()
    if pid == 0:
        os.execve(argv[0], argv, program_env(work))
    chunks = []
    start = time.monotonic()
    while time.monotonic() - start < RUN_LIMIT_S:
        ready, _, _ = select.select([terminal], [], [], 0.1)
        if not ready:
            continue
        try:
            data = os.read(terminal, 4096)
        except OSError:  # the child's end closed
            break
        if not data:
            break
        chunks.append((time.monotonic(), data.decode(errors="replace")))
    else:
        os.kill(pid, 9)
    _, status = os.waitpid(pid, 0)
    os.close(terminal)
    return os.waitstatus_to_exitcode(status), chunks


def stillness(chunks):
    """The longest gap between two pieces of text, per phase: a gap counts for the phase the
    console showed when it began. The part before the flash ID is "start-up"."""
    longest = {"start-up": 0.0}
    longest.update({name: 0.0 for name, _ in PHASES})
    phase = "start-up"
    for i, (at, text) in enumerate(chunks):
        if i > 0:
            longest[phase] = max(longest[phase], at - chunks[i - 1][0])
        # The last heading in the piece is the phase its following stillness belongs to.
        found = [(text.rfind(mark), name) for name, mark in PHASES if mark in text]
        if found:
            phase = max(found)[1]
    return longest


def main():
    parser = bench_parser(__doc__)
    parser.add_argument("--runs", type=int, default=3, help="runs per latency (default 3)")
    parser.add_argument("--latencies", default="16",
                        help="the adapter's latency timers in ms, comma-separated (default 16)")
    parser.add_argument("--realistic", action="store_true",
                        help="pace every byte at the line's rate too (default: the pty floor)")
    options = parser.parse_args()
    emulator = emulator_exe(options.build)
    writer = writer_exe(options.build)
    names = ["start-up"] + [name for name, _ in PHASES]

    print(f"{writer} behind --usb-latency-ms, medians of {options.runs} runs; the longest "
          "stillness of the console per phase")
    print()
    print("| Latency | Wall | " + " | ".join(names) + " | From the flash ID on |")
    print("|---" * (len(names) + 3) + "|")
    with tempfile.TemporaryDirectory(prefix="quorvel-bench-silence-") as work:
        rom = os.path.join(work, "game.gb")
        make_rom(rom)
        for latency in [int(x) for x in options.latencies.split(",")]:
            walls, figures = [], {name: [] for name in names + ["after"]}
            for _ in range(options.runs):
                cart = os.path.join(work, "cart.bin")
                if os.path.exists(cart):
                    os.remove(cart)  # created erased
                remember_port(work)
                device = start_emulator(emulator, work,
                                        ["--cart", cart, "--usb-latency-ms", str(latency)],
                                        options.realistic)
                try:
                    start = time.monotonic()
                    code, chunks = screen_of([writer, rom], work)
                    walls.append(time.monotonic() - start)
                finally:
                    stop_emulator(device)
                shown = "".join(text for _, text in chunks)
                if code != 0 or "Verified OK" not in shown:
                    sys.exit(f"the writer failed (exit code {code}):\n{shown[-600:]}")
                longest = stillness(chunks)
                for name in names:
                    figures[name].append(longest[name])
                figures["after"].append(max(longest[name] for name in names[1:]))
            medians = {name: statistics.median(values) for name, values in figures.items()}
            cells = " | ".join(f"{medians[name]:.3f} s" for name in names)
            print(f"| {latency} ms | {statistics.median(walls):.2f} s | {cells} | "
                  f"{medians['after']:.3f} s |", flush=True)
    print()
    print(f"target: every phase from the flash ID on still for less than {TARGET_S:.0f} s behind a "
          "16 ms adapter")


if __name__ == "__main__":
    main()
