#!/usr/bin/env python3
"""Where a dump's read streams lose their time behind a USB adapter, from the emulator's trace.

Dumps a small ROM (a 128 KB MBC5 Game Boy ROM, read twice as the dump does, or with --gba a 1 MB
Game Boy Advance ROM with --once: one stream) against a fresh --realistic emulator with
--usb-latency-ms L, once per --requests-ahead N given, and splits each read stream of the trace
(from its 'A' to its '0') into:
  line      its bytes at 1,700,000 baud (10 bits a byte)
  paused    from the 'A' to the stream's last byte on the line, less the line time: the device
            waiting for a request (and the read's start), and short packets inside the stream
            waiting for the timer (counted apart: a stream of 8-byte EEPROM blocks fills no packet)
  tail      the stream's last packet, short, waiting for the adapter's timer
  to '0'    from that packet to the program's '0'
  to 'A'    from the '0' to the next stream's 'A' (bank writes with their fixed waits between)
It prints the medians per stream and the sums over the run, the paused time per block, the short
packets outside the streams (answers of the start-up and the probes, each one timer wait), and the
run's wall time.

    bench/bench_stream_waits.py [--latency-ms 16] [--ahead 1,3] [--gba]
"""
import os
import statistics
import sys
import tempfile

from bench_programs import fresh_device, tool
from benchlib import BAUD_HIGH, BLOCK_SIZE, bench_parser, emulator_exe, make_rom, program_env, run_timed

BYTE_US = 10 / BAUD_HIGH * 1e6
PACKET = 62  # the emulator's default packet


def streams(trace_path):
    """The rows of the streams of one trace, and the short packets outside them."""
    rows, current, last_stop, outside = [], None, None, 0
    with open(trace_path) as f:
        for line in f:
            fields = line.split()
            if len(fields) < 3:
                continue
            t, token = int(fields[0]), fields[2]
            if token == "A":
                current = {"A": t, "packets": [], "gap": None if last_stop is None else t - last_stop}
            elif token == "delivered":
                size = int(fields[3])
                if current is not None:
                    current["packets"].append((t, size))
                elif size < PACKET:
                    outside += 1
            elif token == "0" and current is not None:
                rows.append(split(current, t))
                last_stop, current = t, None
    return [row for row in rows if row is not None], outside


def split(stream, stop):
    packets = stream["packets"]
    total = sum(size for _, size in packets)
    if total < 2 * BLOCK_SIZE or len(packets) < 2:
        return None  # a probe's single block
    tail_at, tail_size = packets[-1]
    last_byte = packets[-2][0] + tail_size * BYTE_US
    line = total * BYTE_US
    inner = sum(1 for _, size in packets[:-1] if size < PACKET)
    return {"blocks": total // BLOCK_SIZE, "line": line, "paused": last_byte - stream["A"] - line,
            "tail": tail_at - last_byte, "to '0'": stop - tail_at, "to 'A'": stream["gap"],
            "timers": inner}


def main():
    parser = bench_parser(__doc__)
    parser.add_argument("--latency-ms", type=int, default=16, help="the adapter's latency (default 16)")
    parser.add_argument("--ahead", default="1,3", help="the --requests-ahead values (default 1,3)")
    parser.add_argument("--gba", action="store_true", help="a 1 MB GBA ROM dumped with --once")
    options = parser.parse_args()
    emulator = emulator_exe(options.build)
    dump = tool(options.build, "quorvel_rw_cart_dump")
    keys = ["line", "paused", "tail", "to '0'", "to 'A'"]
    heads = ["Ahead", "Streams", "Blocks", *keys, "Sums (ms)", "Paused a block", "Timer waits inside", "Short packets outside", "Wall"]
    print(f"--usb-latency-ms {options.latency_ms}; per stream the medians in us, then the run's sums in ms")
    print()
    print("| " + " | ".join(heads) + " |")
    print("|" + "---|" * len(heads))
    with tempfile.TemporaryDirectory(prefix="quorvel-bench-waits-") as work:
        rom = os.path.join(work, "rom")
        if options.gba:
            make_rom(rom, "--gba", "--size", "1M")
            rom_args, once = ["--gba-rom", rom, "--gba-beyond", "zero"], ["--once"]
        else:
            make_rom(rom, "--gb", "--mbc5", "--size", "128K")
            rom_args, once = ["--gb-rom", rom], []
        args = rom_args + ["--usb-latency-ms", str(options.latency_ms)]
        for ahead in options.ahead.split(","):
            target = os.path.join(work, "dump.bin")
            if os.path.exists(target):
                os.remove(target)
            with fresh_device(emulator, work, os.path.join(work, "cart.bin"), args):
                wall, _, code = run_timed([dump, "-q", *once, "--requests-ahead", ahead, target], work)
            if code != 0:
                sys.exit(f"the dump ended with {code}")
            rows, outside = streams(os.path.join(work, "trace.txt"))
            medians = [statistics.median(r[k] for r in rows if r[k] is not None) for k in keys]
            sums = [sum(r[k] for r in rows if r[k] is not None) / 1000 for k in keys]
            blocks = sum(r["blocks"] for r in rows)
            print(f"| {ahead} | {len(rows)} | {blocks} | {' | '.join(f'{m:.0f}' for m in medians)} | "
                  f"{' / '.join(f'{s:.1f}' for s in sums)} | {sums[1] * 1000 / blocks:.1f} us | "
                  f"{sum(r['timers'] for r in rows)} | {outside} | "
                  f"{wall:.2f} s |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
