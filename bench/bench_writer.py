#!/usr/bin/env python3
"""Benchmark of the ROM writer against the emulator in --realistic mode.

Runs the full writer (32 KB sample ROM) several times and prints, per run and as medians:
wall time, the writer's CPU time (user + sys), the floor, and the ratios wall/floor and
CPU/wall.

The floor is what the writer's path cannot avoid: the fixed waits the code spends on it (for
the PCB code used) plus the time the line needs for every byte exchanged (10 bits a byte at
the line's rate) and the time the emulated chip needs to program every byte. It is derived
below from the code path, command by command.

usage: bench/bench_writer.py [--build DIR] [--writer EXE] [--runs N] [--pcb CODE] [--program-us N]
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COM = 3
BAUD_LOW = 1_000_000
BAUD_HIGH = 1_700_000
BLOCKS = 512
BLOCK_SIZE = 64


def number_command(letter, value):
    return len(letter) + len(format(value, "x")) + 1  # letter, hex digits, NUL


def hex_value(value):
    return len(format(value, "x")) + 1


class Path:
    """Bytes each way and fixed waits of the writer's path, phase by phase."""

    def __init__(self):
        self.fixed_ms = {}
        self.bytes_out = {BAUD_LOW: 0, BAUD_HIGH: 0}
        self.bytes_in = {BAUD_LOW: 0, BAUD_HIGH: 0}
        self.baud = BAUD_LOW

    def wait(self, what, ms):
        self.fixed_ms[what] = self.fixed_ms.get(what, 0) + ms

    def send(self, count):
        self.bytes_out[self.baud] += count

    def receive(self, count):
        self.bytes_in[self.baud] += count


def writer_path(pcb, power_answer):
    p = Path()
    power_switch = 5 <= pcb <= 89
    fast = power_switch or pcb == 101
    lumo = pcb == 90

    # Device search on the remembered port: '0', 'C' and its answer.
    p.send(2)
    p.receive(1)
    # Identification: '0', 'C', 'h' with answers.
    p.send(3)
    p.receive(2)
    if lumo:
        p.send(1)
        p.wait("LED-board wake-up '!'", 50)
    if fast:
        p.send(1)  # '>'
        p.wait("baud switch (close, wait, reopen)", 200)
        p.baud = BAUD_HIGH
    p.send(1)  # 'V'
    p.receive(1)
    if 4 <= pcb <= 90:
        p.send(1)
        p.wait("'5' before power-up", 500)
    if power_switch:
        p.send(1)  # ']'
        p.receive(1)
        if power_answer == 0:
            p.send(1)  # '/'
            p.wait("power-up '/'", 500)
    p.send(1)  # 'G'
    p.send(2)  # 'P', 'A'
    p.send(1)  # 'E'
    for value in (0x5555, 0xAA, 0x2AAA, 0x55, 0x5555, 0xA0):
        p.send(hex_value(value))
        p.receive(1)
        p.wait("'E' values, 5 ms each", 5)

    # Flash ID check: ten stability reads, ID entry, ID read, reset.
    def read_zero():
        p.send(number_command("A", 0) + 1 + 1)  # 'A0', 'R', '0'
        p.receive(BLOCK_SIZE)
        p.wait("flash ID check (710 ms)", 10)
        if lumo:
            p.wait("LED board: 1 ms after '0'", 1)

    def flash_write(address, data):
        p.send(number_command("F", address) + hex_value(data))
        p.receive(1)
        p.wait("flash ID check (710 ms)", 10)

    for _ in range(10):
        read_zero()
        p.wait("flash ID check (710 ms)", 50)
    for address, data in ((0x5555, 0xAA), (0x2AAA, 0x55), (0x5555, 0x90)):
        flash_write(address, data)
    p.wait("flash ID check (710 ms)", 50)
    read_zero()
    flash_write(0, 0xF0)
    p.wait("flash ID check (710 ms)", 5)
    p.send(number_command("A", 0))
    p.wait("flash ID check (710 ms)", 5)

    # The write: one address, 512 blocks of 'T' + 64 bytes, each acknowledged.
    p.send(number_command("A", 0))
    p.send(BLOCKS * (1 + BLOCK_SIZE))
    p.receive(BLOCKS)
    if power_switch:
        p.send(2)  # '=', '.'
        p.wait("power-down '.'", 500)
    return p


def start_emulator(build, work, pcb, program_us):
    ports = os.path.join(work, "ports")
    os.makedirs(ports, exist_ok=True)
    trace = os.path.join(work, "trace.txt")
    if os.path.exists(trace):
        os.rename(trace, trace + ".previous")
    out = open(os.path.join(work, "emulator.out"), "w")
    err = open(os.path.join(work, "emulator.err"), "w")
    args = [os.path.join(build, "emulator", "quorvel_rw_emulator"), "--port-dir", ports,
            "--com", str(COM), "--cart", os.path.join(work, "cart.bin"), "--realistic",
            "--pcb", str(pcb), "--trace", os.path.join(work, "trace.txt")]
    if program_us is not None:
        args += ["--program-us", str(program_us)]
    proc = subprocess.Popen(args, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        with open(os.path.join(work, "emulator.out")) as f:
            if "ready" in f.read():
                return proc
        if proc.poll() is not None:
            break
        time.sleep(0.02)
    proc.kill()
    proc.wait()
    sys.exit("the emulator did not start: " + open(os.path.join(work, "emulator.err")).read())


def run_writer(exe, work, rom):
    env = dict(os.environ)
    env.pop("USERPROFILE", None)
    env["HOME"] = os.path.join(work, "home")
    env["QUORVEL_PORT_DIR"] = os.path.join(work, "ports")
    with open(os.path.join(work, "writer.out"), "w") as out:
        start = time.monotonic()
        proc = subprocess.Popen([exe, rom], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("the writer failed:\n" + open(os.path.join(work, "writer.out")).read())
    return wall, usage.ru_utime + usage.ru_stime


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--writer", help="writer executable (default: BUILD/tools/...)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--pcb", type=int, default=5, help="PCB revision code (default 5, v1.4)")
    parser.add_argument("--program-us", type=int, default=20,
                        help="the emulator's programming time per byte (default 20, --realistic's)")
    options = parser.parse_args()

    writer = options.writer or os.path.join(options.build, "tools",
                                            "quorvel_rw_ostrel_flasher_v1.1")
    path = writer_path(options.pcb, power_answer=0)
    fixed = sum(path.fixed_ms.values()) / 1000.0
    line = sum(n * 10 / baud for baud, n in path.bytes_out.items()) + \
        sum(n * 10 / baud for baud, n in path.bytes_in.items())
    program = BLOCKS * BLOCK_SIZE * options.program_us / 1e6
    floor = fixed + line + program

    print(f"Writer benchmark: 32 KB ROM, emulator --realistic, PCB code {options.pcb}, "
          f"{options.runs} runs")
    print("Floor:")
    for what, ms in path.fixed_ms.items():
        print(f"  {what:40s} {ms:8.1f} ms")
    for baud in (BAUD_LOW, BAUD_HIGH):
        out_n, in_n = path.bytes_out[baud], path.bytes_in[baud]
        if out_n or in_n:
            print(f"  line at {baud:>9,} baud: {out_n:6d} bytes out, {in_n:5d} in "
                  f"{(out_n + in_n) * 10 / baud * 1000:8.1f} ms")
    print(f"  {'programming 32,768 bytes at %.0f us' % options.program_us:40s} "
          f"{program * 1000:8.1f} ms")
    print(f"  {'floor':40s} {floor * 1000:8.1f} ms")

    with tempfile.TemporaryDirectory(prefix="quorvel-bench-") as work:
        os.makedirs(os.path.join(work, "home"))
        # The remembered port answers at once: no scan in the measured path.
        with open(os.path.join(work, "home", "quorvel-config.ini"), "w") as f:
            f.write(f"{COM}\n{BAUD_LOW}\n")
        rom = os.path.join(work, "sample.gb")
        subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make_sample_rom.py"), rom],
                       check=True)
        walls, cpus = [], []
        for run in range(options.runs):
            # A fresh device each run: a device left at 1,700,000 baud by the last run would
            # cost the next one a silent search at 1,000,000 first.
            emulator = start_emulator(options.build, work, options.pcb, options.program_us)
            try:
                wall, cpu = run_writer(writer, work, rom)
            finally:
                emulator.send_signal(signal.SIGTERM)
                emulator.wait(timeout=30)
            walls.append(wall)
            cpus.append(cpu)
            print(f"run {run + 1}: wall {wall * 1000:8.1f} ms  cpu {cpu * 1000:7.1f} ms  "
                  f"wall/floor {wall / floor:.3f}  cpu/wall {cpu / wall:.3f}")
        with open(rom, "rb") as a, open(os.path.join(work, "cart.bin"), "rb") as b:
            if a.read() != b.read():
                sys.exit("the cart does not hold the ROM after the runs")

        analyse(os.path.join(work, "trace.txt"), options.program_us)

    wall = statistics.median(walls)
    cpu = statistics.median(cpus)
    print(f"median: wall {wall * 1000:.1f} ms, cpu {cpu * 1000:.1f} ms, floor {floor * 1000:.1f} ms")
    print(f"wall/floor {wall / floor:.3f} (target <= 1.05)  cpu/wall {cpu / wall:.3f} "
          f"(target <= 0.25)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
