#!/usr/bin/env python3
"""Resident size of one long-running emulator while it serves many short program runs.

Starts one emulator (tracing to a file, as the tests run it) with a device per job, runs the
writer (a 32 KB ROM of 0xFF, which an erased cart takes again and again) or the eraser
(answering n) that many times, a few at once, and prints the emulator's resident size (VmRSS)
after the first and after the last run, and the growth per run in between. Then it sends
random bytes into one port and prints the resident size again.

usage: bench/bench_emulator_memory.py [--build DIR] [--program writer|eraser] [--runs A,B]
                                      [--jobs N] [--pcb CODE] [--random-mb N] [--no-trace]
"""
import argparse
import concurrent.futures
import os
import random
import select
import subprocess
import sys
import tempfile
import threading
import time

from benchlib import open_raw_line

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAMS = {
    "writer": ("quorvel_rw_ostrel_flasher_v1.1", "\n"),
    "eraser": ("quorvel_rw_ostrel_flasher_v1.1_chip_erase", "n\n"),
}


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for the emulator")


def start_emulator(exe, folder, jobs, pcb, trace):
    args = [exe, "--port-dir", os.path.join(folder, "ports"), "--pcb", str(pcb)]
    for com in range(1, jobs + 1):
        args += ["--com", str(com)]
    if trace:
        args += ["--trace", os.path.join(folder, "trace.txt")]
    emulator = subprocess.Popen(args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    if emulator.stdout.readline().strip() != "ready":
        emulator.kill()
        sys.exit("the emulator did not start")
    return emulator


def worker_home(folder, com):
    """A profile folder whose settings file names this worker's port, so no search is run."""
    home = os.path.join(folder, f"home{com}")
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(home, "quorvel-config.ini"), "w") as config:
        config.write(f"{com}\n1000000\n")
    return home


def run_program(exe, args, answer, folder, com):
    env = dict(os.environ, HOME=worker_home(folder, com),
               QUORVEL_PORT_DIR=os.path.join(folder, "ports"))
    env.pop("USERPROFILE", None)
    result = subprocess.run([exe] + args, input=answer, env=env, text=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    return result.returncode


def run_batch(exe, args, answer, folder, jobs, count):
    """count runs, at most jobs at once, each job on its own COM port."""
    free = list(range(1, jobs + 1))
    lock = threading.Lock()

    def one(_):
        with lock:
            com = free.pop()
        try:
            return run_program(exe, args, answer, folder, com)
        finally:
            with lock:
                free.append(com)

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        codes = list(pool.map(one, range(count)))
    failed = sum(1 for code in codes if code != 0)
    if failed:
        print(f"  note: {failed} of {count} runs ended with a non-zero exit code")


def send_random(link, megabytes):
    """Random bytes at 1,000,000 baud, replies drained so that the emulator never waits."""
    fd = open_raw_line(link)
    try:
        data = random.Random(1).randbytes(megabytes * 1024 * 1024)
        sent = 0
        while sent < len(data):
            readable, writable, _ = select.select([fd], [fd], [], 1.0)
            if readable:
                os.read(fd, 65536)
            if writable:
                sent += os.write(fd, data[sent:sent + 4096])
        # Let the emulator take in the rest.
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            readable, _, _ = select.select([fd], [], [], 0.5)
            if not readable:
                break
            os.read(fd, 65536)
    finally:
        os.close(fd)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--program", choices=sorted(PROGRAMS), default="writer")
    parser.add_argument("--runs", default="10,500", help="the two run counts reported (default 10,500)")
    parser.add_argument("--jobs", type=int, default=8, help="programs running at once (default 8)")
    parser.add_argument("--pcb", type=int, default=2, help="PCB code (default 2: no waits for power)")
    parser.add_argument("--random-mb", type=int, default=3, help="random input afterwards (default 3 MB)")
    parser.add_argument("--no-trace", action="store_true", help="run the emulator without --trace")
    options = parser.parse_args()
    first, last = (int(n) for n in options.runs.split(","))
    if not 0 < first < last:
        sys.exit("--runs A,B needs 0 < A < B")

    emulator_exe = os.path.join(options.build, "emulator", "quorvel_rw_emulator")
    name, answer = PROGRAMS[options.program]
    program_exe = os.path.join(options.build, "tools", name)
    for exe in (emulator_exe, program_exe):
        if not os.access(exe, os.X_OK):
            sys.exit(f"{exe} is missing: build first (cmake --preset default && cmake --build build)")

    with tempfile.TemporaryDirectory(prefix="quorvel-bench-memory.") as folder:
        args = []
        if options.program == "writer":
            rom = os.path.join(folder, "ff.gb")
            with open(rom, "wb") as f:
                f.write(b"\xff" * 32768)
            args = [rom]
        emulator = start_emulator(emulator_exe, folder, options.jobs, options.pcb, not options.no_trace)
        try:
            print(f"emulator: {options.jobs} ports, PCB code {options.pcb}, "
                  f"{'no trace' if options.no_trace else 'trace to a file'}; program: {options.program}")
            start_kb = resident_kb(emulator.pid)
            print(f"resident size at start:          {start_kb:8d} kB")
            run_batch(program_exe, args, answer, folder, options.jobs, first)
            first_kb = resident_kb(emulator.pid)
            print(f"resident size after {first:4d} runs:    {first_kb:8d} kB")
            began = time.monotonic()
            run_batch(program_exe, args, answer, folder, options.jobs, last - first)
            last_kb = resident_kb(emulator.pid)
            print(f"resident size after {last:4d} runs:    {last_kb:8d} kB  "
                  f"({time.monotonic() - began:.0f} s for the runs in between)")
            print(f"growth per run between them:     {(last_kb - first_kb) / (last - first):8.1f} kB")
            if options.random_mb > 0:
                send_random(os.path.join(folder, "ports", "COM1"), options.random_mb)
                print(f"after {options.random_mb} MB of random input:    {resident_kb(emulator.pid):8d} kB")
        finally:
            emulator.terminate()
            emulator.wait(timeout=60)


if __name__ == "__main__":
    main()
