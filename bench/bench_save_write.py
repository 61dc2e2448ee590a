#!/usr/bin/env python3
"""Benchmark of save-write: a 32 KB SRAM save of which every byte differs, against the emulator in
--realistic mode, behind an adapter of each --usb-latency-ms.

Wall is the program's save write as the emulator's trace shows it: from the 'A' of the backup's
first read stream to the '0' that closes the last verify stream (the start-up, the cart report
and the power-down are the other programs' and are left out).

The floor is what that part cannot avoid: one round trip per differing byte ('A' with the
address, 'o' with the byte, the acknowledgement) and the four reads of the save (two for the
backup, two for the verify), each at the line time of its bytes at 1,700,000 baud plus what one
such exchange costs beyond line time on this machine: a minimal client (blocking reads, no waits
of its own) measures it on a fresh device with the same options, powered as the program powers
it, right before each run so that both meet the same load. The client is Python, so its excess
is an upper bound of the pty pair's and the emulator's. The table shows the run of the median
wall/floor.

usage: bench/bench_save_write.py [--build DIR] [--runs N] [--latencies 0,1]
"""
import argparse
import os
import statistics
import sys
import tempfile
import termios
import time

from benchlib import (BAUD_HIGH, BAUD_LOW, BLOCK_SIZE, COM, ROOT, emulator_exe, make_rom,
                      number_command, open_raw_line, remember_port, run_timed, start_emulator,
                      stop_emulator)

SAVE_SIZE = 0x8000
READS = 4  # the backup's two and the verify's two
EXCHANGES = 1000


def cart_options(rom, latency):
    extra = ["--gba-rom", rom, "--save", "sram256k"]
    if latency:
        extra += ["--usb-latency-ms", str(latency)]
    return extra


def client_excess(emulator, work, rom, latency):
    """Median microseconds a minimal client's 'A'/'o' round trip and read-stream block take
    beyond their line time at 1,000,000 baud, on a powered cart."""
    folder = os.path.join(work, f"client{latency}")
    os.makedirs(folder, exist_ok=True)
    proc = start_emulator(emulator, folder, cart_options(rom, latency))
    fd = open_raw_line(os.path.join(folder, "ports", f"COM{COM}"))
    byte_us = 10 * 1e6 / BAUD_LOW
    try:
        def send(data):
            os.write(fd, data)
            termios.tcdrain(fd)

        def read_exactly(count):
            got = b""
            while len(got) < count:
                got += os.read(fd, count - len(got))
            return got

        # The program's power-up on PCB code 5: '5', ']' and its answer, '/'.
        send(b"0")
        send(b"5")
        time.sleep(0.5)
        send(b"]")
        read_exactly(1)
        send(b"/")
        time.sleep(0.5)
        termios.tcflush(fd, termios.TCIFLUSH)
        pairs = []
        for i in range(EXCHANGES):
            command = b"A%x\0" % (0x4000 + i)
            start = time.perf_counter()
            send(command)
            send(b"o" + bytes([i & 0xFF]))
            read_exactly(1)
            ideal = (len(command) + 2 + 1) * byte_us
            pairs.append((time.perf_counter() - start) * 1e6 - ideal)
        send(b"A0\0")
        send(b"m")
        blocks = []
        last = time.perf_counter()
        for i in range(SAVE_SIZE // BLOCK_SIZE):
            read_exactly(BLOCK_SIZE)
            send(b"1" if i + 1 < SAVE_SIZE // BLOCK_SIZE else b"0")
            now = time.perf_counter()
            blocks.append((now - last) * 1e6 - (BLOCK_SIZE + 1) * byte_us)
            last = now
        return statistics.median(pairs), statistics.median(blocks)
    finally:
        os.close(fd)
        stop_emulator(proc)


def floor_s(pair_excess_us, block_excess_us, pieces):
    """The floor at the program's rate: every address once, the four reads in their streams."""
    byte_s = 10 / BAUD_HIGH
    write = sum((number_command("A", address) + 2 + 1) * byte_s for address in range(SAVE_SIZE))
    write += SAVE_SIZE * pair_excess_us / 1e6
    blocks = SAVE_SIZE // BLOCK_SIZE
    # Per read: each stream's 'A', its letter and its '0', a '1' between blocks; every block.
    stream_bytes = sum(number_command("A", offset) + 1 + 1 for offset in pieces) + blocks - len(pieces)
    read = (stream_bytes + SAVE_SIZE) * byte_s + blocks * block_excess_us / 1e6
    return write + READS * read, write, READS * read


def section_s(trace_path):
    """From the 'A' before the backup's first stream (the first 'm' that a '1' follows) to the
    last '0'; the number of 'o' commands; the stream offsets of one read."""
    lines = []
    with open(trace_path) as f:
        for line in f:
            fields = line.split()
            # The server's events (open, close, what the adapter delivered) are no commands.
            if len(fields) >= 3 and fields[2] not in ("open", "close", "delivered"):
                lines.append((int(fields[0]), fields[2], fields[3:]))
    first = next(i for i in range(1, len(lines) - 1)
                 if lines[i][1] == "m" and lines[i + 1][1] == "1" and lines[i - 1][1] == "A")
    last = max(i for i, line in enumerate(lines) if line[1] == "0")
    writes = sum(1 for line in lines if line[1] == "o")
    pieces = []
    for i in range(first - 1, len(lines) - 1):
        if lines[i][1] == "A" and lines[i + 1][1] == "m":
            offset = int(lines[i][2][0], 16)
            if offset in pieces:
                break
            pieces.append(offset)
    return (lines[last][0] - lines[first - 1][0]) / 1e6, writes, pieces


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--latencies", default="0,1")
    args = parser.parse_args()
    emulator = emulator_exe(args.build)
    program = os.path.join(args.build, "tools", "quorvel_rw_cart_save_write")
    latencies = [int(x) for x in args.latencies.split(",")]

    with tempfile.TemporaryDirectory(prefix="bench-save-write-") as work:
        remember_port(work)
        rom = os.path.join(work, "game.gba")
        make_rom(rom, "--gba", "--size", "1M")
        # The emulated SRAM's fixed contents, as a backup of a first write keeps them; the file
        # then holds each byte's complement.
        proc = start_emulator(emulator, work, cart_options(rom, 0))
        seed = os.path.join(work, "seed.sav")
        with open(seed, "wb") as f:
            f.write(bytes(SAVE_SIZE))
        run_timed([program, "-y", "-q", "-n", "--backup", os.path.join(work, "cart.sav"), seed],
                  work)
        stop_emulator(proc)
        with open(os.path.join(work, "cart.sav"), "rb") as f:
            cart = f.read()
        save = os.path.join(work, "new.sav")
        with open(save, "wb") as f:
            f.write(bytes(b ^ 0xFF for b in cart))

        print("| --usb-latency-ms | Wall (save write) | Floor | Wall/floor | 'o' sent | "
              "writes / reads of the floor |")
        print("|---|---|---|---|---|---|")
        for latency in latencies:
            # The client right before each run, so that both meet the same load on a shared
            # machine; the ratio is taken per run.
            runs = []
            for run in range(args.runs):
                pair_excess, block_excess = client_excess(emulator, work, rom, latency)
                proc = start_emulator(emulator, work, cart_options(rom, latency))
                backup = os.path.join(work, f"backup{latency}-{run}.sav")
                _, _, code = run_timed([program, "-y", "-q", "-n", "--backup", backup, save], work)
                stop_emulator(proc)
                if code != 0:
                    with open(os.path.join(work, "program.out")) as f:
                        sys.exit("save-write failed:\n" + f.read())
                wall, writes, pieces = section_s(os.path.join(work, "trace.txt"))
                floor, write, read = floor_s(pair_excess, block_excess, pieces)
                runs.append((wall / floor, wall, floor, write, read))
                print(f"  latency {latency} ms, run {run + 1}: wall {wall:.3f} s, floor "
                      f"{floor:.3f} s (client excess {pair_excess:.0f} us a pair, "
                      f"{block_excess:.0f} us a block)", file=sys.stderr)
            ratio, wall, floor, write, read = sorted(runs)[len(runs) // 2]
            print(f"| {latency} | {wall:.2f} s | {floor:.2f} s | {ratio:.3f} | {writes} | "
                  f"{write:.2f} s / {read:.2f} s |")
        print("target: wall/floor <= 1.10")


if __name__ == "__main__":
    main()
