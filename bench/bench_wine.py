#!/usr/bin/env python3
"""The Windows writer under Wine: its fixed waits against their nominal sum, and its CPU while
the device is silent inside a read stream.

Each run starts a fresh emulated device (instant mode, --any-baud: Wine cannot set the line's
real rate) as COM5 of a Wine prefix of its own, with the port remembered, and runs the Windows
writer on a 32 KB ROM. Per run and as medians it prints:
  wall        the writer's process from start to end, Wine's own start included
  session     the emulator's trace from the port's first open to its last close
  waits       the sum of the trace's gaps of 2.5 ms and more between two commands outside the
              write's and the read streams' blocks: the writer's fixed waits (none is shorter
              than 5 ms on PCB code 5), each with the exchange around it, so an upper bound of
              what the waits took
  nominal     the sum of the fixed waits the code asks for on that path (benchlib.py)
  cpu         user + system time of the writer's process and of the wineserver
Then the same writer against a device that goes silent in the middle of the blank check: how
long the writer's idle polls took to give up, and the CPU of the writer and the wineserver
meanwhile, as a share of one core.

Then the dump of a 512 KB Game Boy cartridge, by the Windows build under Wine and by the Linux
build, each against the same emulator (instant mode, --any-baud): the median and mean time a read
block takes, from one '1' to the next in the emulator's trace. What Wine adds a block is the
Windows back end's calls and Wine's own cost of each.

Target: waits within 1.10 x nominal. Wine's Sleep keeps to the millisecond whatever the timer
period, so these runs show what the waits cost under Wine, not the 15.6 ms scheduler tick that
a Windows without a 1 ms timer period rounds them up to.

usage: bench/bench_wine.py [--build DIR] [--windows-build DIR] [--runs N] [--only-dump]
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from benchlib import ROOT, emulator_exe, make_rom, program_env, remember_port, writer_path

COM = 5
PCB = 5  # the emulator's default
GAP_US = 2500
WRITER = "quorvel_rw_ostrel_flasher_v1.1.exe"


class Wine:
    """A prefix of its own with COM5 mapped to WORK/ports/COM5, and its wineserver."""

    def __init__(self, work):
        self.work = work
        home = os.path.join(work, "home")
        os.makedirs(home, exist_ok=True)
        self.env = dict(os.environ, HOME=home, WINEPREFIX=os.path.join(work, "prefix"),
                        WINEDEBUG="-all", LC_ALL="C.UTF-8",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.quiet(["wineboot", "-i"])
        self.quiet(["wineserver", "-w"])
        self.ports = os.path.join(work, "ports")
        os.makedirs(self.ports, exist_ok=True)
        self.quiet(["wine", "reg", "add", r"HKLM\Software\Wine\Ports", "/v", f"COM{COM}", "/d",
                    os.path.join(self.ports, f"COM{COM}"), "/f"])
        self.quiet(["wineserver", "-k"])
        self.quiet(["wineserver", "-w"])
        # A server of the bench's own, so that its CPU can be read.
        self.server = subprocess.Popen(["wineserver", "-f", "-p"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        profiles = [p for p in glob.glob(os.path.join(work, "prefix", "drive_c", "users", "*"))
                    if os.path.basename(p) != "Public"]
        if len(profiles) != 1:
            sys.exit(f"no single profile folder in the prefix: {profiles}")
        self.config = os.path.join(profiles[0], "quorvel-config.ini")

    def quiet(self, argv):
        subprocess.run(argv, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def windows_path(self, path):
        # Into a file, not a pipe: the Wine services it starts keep a pipe open.
        answer = os.path.join(self.work, "winepath.out")
        with open(answer, "w") as out:
            subprocess.run(["winepath", "-w", path], env=self.env, stdout=out,
                           stderr=subprocess.DEVNULL, check=True)
        with open(answer) as f:
            return f.read().strip()

    def server_cpu(self):
        """User + system seconds of the wineserver so far."""
        with open(f"/proc/{self.server.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def close(self):
        self.quiet(["wineserver", "-k"])
        self.server.wait(timeout=30)


def start_device(emulator, work, wine, extra):
    trace = os.path.join(work, "trace.txt")
    if os.path.exists(trace):
        os.remove(trace)
    out = open(os.path.join(work, "emulator.out"), "w")
    # The cart in memory only: saving a cart file after every block would slow the exchanges.
    proc = subprocess.Popen([emulator, "--port-dir", wine.ports, "--com", str(COM), "--any-baud",
                             "--trace", trace, *extra],
                            stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        with open(out.name) as f:
            if "ready" in f.read():
                return proc, trace
        if proc.poll() is not None:
            break
        time.sleep(0.02)
    proc.kill()
    sys.exit("the emulator did not start")


def stop_device(proc):
    proc.terminate()
    proc.wait(timeout=30)


def trace_entries(trace):
    entries = []
    with open(trace) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 3 and fields[0].isdigit():
                entries.append((int(fields[0]), " ".join(fields[2:])))
    return entries


# The writer's waits by length: each trace gap of at least GAP_US counts under the nearest.
WAIT_CLASSES_MS = (5, 10, 50, 200, 500)


# The blocks of the write ('T') and of the read streams ('1' asks for the next) have no fixed
# wait between them on PCB code 5; a slow exchange there is no wait.
STREAM_COMMANDS = ("T", "1")


def wait_gaps(entries):
    """The gaps in microseconds between two commands that can hold a fixed wait."""
    gaps = []
    for a, b in zip(entries, entries[1:]):
        if a[1].split()[0] in STREAM_COMMANDS or b[1].split()[0] in STREAM_COMMANDS:
            continue
        if b[0] - a[0] >= GAP_US:
            gaps.append(b[0] - a[0])
    return gaps


def wait_classes(entries):
    """{nominal ms: [count, measured ms]} of the gaps that hold the fixed waits."""
    classes = {ms: [0, 0.0] for ms in WAIT_CLASSES_MS}
    for gap in wait_gaps(entries):
        gap_ms = gap / 1000
        nearest = min(WAIT_CLASSES_MS, key=lambda ms: abs(ms - gap_ms))
        classes[nearest][0] += 1
        classes[nearest][1] += gap_ms
    return classes


def run_writer(wine, exe, rom, watch=None):
    """Runs the writer to its end; returns wall seconds, the process's CPU seconds, the
    wineserver's CPU seconds, the exit code, and what watch(pid) returned."""
    with open(wine.config, "w", newline="\r\n") as f:
        f.write(f"{COM}\n1000000\n")
    server_before = wine.server_cpu()
    with open(os.path.join(wine.work, "writer.out"), "w") as out:
        start = time.monotonic()
        proc = subprocess.Popen(["wine", exe, rom], env=wine.env, stdin=subprocess.PIPE,
                                stdout=out, stderr=subprocess.STDOUT)
        proc.stdin.write(b"\n")
        proc.stdin.close()
        watched = watch(proc.pid, wine) if watch else None
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
    return (wall, usage.ru_utime + usage.ru_stime, wine.server_cpu() - server_before,
            os.waitstatus_to_exitcode(status), watched)


def healthy_runs(args, emulator, exe, wine, rom):
    nominal = sum(writer_path(PCB, 0).fixed_ms.values())
    rows = []
    print(f"Windows writer under Wine, PCB code {PCB}, {args.runs} runs "
          f"(nominal fixed waits {nominal} ms)")
    print(f"{'run':>4} {'wall':>8} {'session':>8} {'waits':>8} {'waits/nominal':>14} "
          f"{'cpu':>7} {'wineserver':>11}")
    commands = None
    for run in range(1, args.runs + 1):
        device, trace = start_device(emulator, wine.work, wine, [])
        wall, cpu, server, code, _ = run_writer(wine, exe, rom)
        stop_device(device)
        if code != 0:
            with open(os.path.join(wine.work, "writer.out"), errors="replace") as f:
                sys.exit(f"the writer ended with exit code {code}:\n{f.read()[-600:]}")
        entries = trace_entries(trace)
        commands = [text for _, text in entries if text not in ("open", "close")]
        session_ms = (entries[-1][0] - entries[0][0]) / 1000
        waits_ms = sum(wait_gaps(entries)) / 1000
        rows.append((wall, session_ms, waits_ms, cpu, server))
        print(f"{run:>4} {wall * 1000:>6.0f}ms {session_ms:>6.0f}ms {waits_ms:>6.0f}ms "
              f"{waits_ms / nominal:>14.3f} {cpu * 1000:>5.0f}ms {server * 1000:>9.0f}ms")
    median = [statistics.median(column) for column in zip(*rows)]
    print(f"{'med':>4} {median[0] * 1000:>6.0f}ms {median[1]:>6.0f}ms {median[2]:>6.0f}ms "
          f"{median[2] / nominal:>14.3f} {median[3] * 1000:>5.0f}ms {median[4] * 1000:>9.0f}ms")
    print("The last run's gaps by the wait they hold (a gap holds one wait or more in a row):")
    for ms, (count, measured) in wait_classes(entries).items():
        if count:
            print(f"  ~{ms:>3} ms: {count:>3} gaps, mean {measured / count:7.2f} ms")
    return commands


def silent_run(emulator, exe, wine, rom, commands):
    """The device goes quiet after the 100th block of the blank check."""
    reads = [i for i, text in enumerate(commands) if text == "R"]
    if len(reads) < 12:
        sys.exit("no blank check in the healthy run's trace")
    mute_after = reads[11] + 1 + 100  # the 12th 'R' starts the blank check
    device, trace = start_device(emulator, wine.work, wine,
                                 ["--mute-after-commands", str(mute_after)])

    def watch(pid, wine):
        # From the mute point on: the writer's CPU so far, the server's, and when.
        while len([1 for _, text in trace_entries(trace)
                   if text not in ("open", "close")]) < mute_after:
            time.sleep(0.01)
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = os.sysconf("SC_CLK_TCK")
        return (time.monotonic(), (int(fields[11]) + int(fields[12])) / ticks, wine.server_cpu())

    server_start = wine.server_cpu()
    wall, cpu, server, code, (muted_at, cpu_at, server_at) = run_writer(wine, exe, rom, watch)
    ended = time.monotonic()
    stop_device(device)
    with open(os.path.join(wine.work, "writer.out"), errors="replace") as f:
        output = f.read()
    if code != 1 or "stopped answering" not in output.replace("\r", ""):
        sys.exit(f"the writer did not stop for the silent device (exit code {code}):\n"
                 f"{output[-600:]}")
    silent = ended - muted_at
    silent_cpu = cpu - cpu_at
    silent_server = (server_start + server) - server_at
    print(f"\nDevice silent after the blank check's 100th block: the writer gave up after "
          f"{silent * 1000:.0f} ms;")
    print(f"  CPU meanwhile: writer {silent_cpu * 1000:.0f} ms ({silent_cpu / silent:.1%} of a "
          f"core), wineserver {silent_server * 1000:.0f} ms ({silent_server / silent:.1%})")


DUMP = "quorvel_rw_cart_dump"


def block_gaps(trace):
    """Microseconds from each '1' of the trace to the next one."""
    times = [t for t, text in trace_entries(trace) if text == "1"]
    return [b - a for a, b in zip(times, times[1:])]


def linux_dump(emulator, work, rom, runs):
    """The Linux build's dump against a device like the Wine runs' (COM3 of a folder of its own)."""
    folder = os.path.join(work, "linux")
    os.makedirs(os.path.join(folder, "ports"), exist_ok=True)
    remember_port(folder)
    gaps = []
    for _ in range(runs):
        trace = os.path.join(folder, "trace.txt")
        if os.path.exists(trace):
            os.remove(trace)
        with open(os.path.join(folder, "emulator.out"), "w") as out:
            device = subprocess.Popen([emulator, "--port-dir", os.path.join(folder, "ports"), "--com",
                                       "3", "--any-baud", "--trace", trace, "--gb-rom", rom],
                                      stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and "ready" not in open(out.name).read():
            time.sleep(0.02)
        code = subprocess.run([os.path.join(os.path.dirname(os.path.dirname(emulator)), "tools", DUMP),
                               "-q", "-f", os.path.join(folder, "dump.gb")], env=program_env(folder),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode
        stop_device(device)
        if code != 0:
            sys.exit(f"the Linux dump ended with exit code {code}")
        gaps.append(block_gaps(trace))
    return gaps


def wine_dump(emulator, windows_build, wine, rom, runs):
    exe = os.path.join(windows_build, "tools", DUMP + ".exe")
    target = wine.windows_path(os.path.join(wine.work, "dump.gb"))
    gaps = []
    for _ in range(runs):
        with open(wine.config, "w", newline="\r\n") as f:
            f.write(f"{COM}\n1000000\n")
        device, trace = start_device(emulator, wine.work, wine, ["--gb-rom", rom])
        code = subprocess.run(["wine", exe, "-q", "-f", target], env=wine.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode
        stop_device(device)
        if code != 0:
            sys.exit(f"the Windows dump ended with exit code {code}")
        gaps.append(block_gaps(trace))
    return gaps


def dump_runs(args, emulator, wine):
    rom = os.path.join(wine.work, "mbc5-512k.gb")
    make_rom(rom, "--gb", "--mbc5", "--size", "512K")
    rows = [("Linux", linux_dump(emulator, wine.work, rom, args.runs)),
            ("Wine", wine_dump(emulator, args.windows_build, wine, rom, args.runs))]
    print(f"\nThe dump of a 512 KB Game Boy cartridge, {args.runs} runs each: a read block "
          "('1' to '1' in the trace)")
    medians = {}
    for name, runs in rows:
        medians[name] = statistics.median(statistics.median(gaps) for gaps in runs)
        mean = statistics.median(statistics.mean(gaps) for gaps in runs)
        print(f"  {name:>5}: {len(runs[0])} blocks, median {medians[name]:.0f} us, mean {mean:.0f} us")
    print(f"  Wine - Linux: {medians['Wine'] - medians['Linux']:+.0f} us a block "
          f"({medians['Wine'] / medians['Linux']:.2f} x)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--windows-build", default=os.path.join(ROOT, "build-windows"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only-dump", action="store_true",
                        help="only the dump's time a block, Windows build against Linux build")
    args = parser.parse_args()
    for tool in ("wine", "wineserver", "wineboot", "winepath"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} not found (Debian: apt-get install wine wine64)")
    emulator = emulator_exe(args.build)
    exe = os.path.join(args.windows_build, "tools", WRITER)
    for path in (emulator, exe):
        if not os.path.exists(path):
            sys.exit(f"{path} not built")
    with tempfile.TemporaryDirectory(prefix="quorvel-bench-wine.") as work:
        wine = Wine(work)
        try:
            if not args.only_dump:
                rom_path = os.path.join(work, "rom.gb")
                make_rom(rom_path)
                rom = wine.windows_path(rom_path)
                commands = healthy_runs(args, emulator, exe, wine, rom)
                silent_run(emulator, exe, wine, rom, commands)
            dump_runs(args, emulator, wine)
        finally:
            wine.close()


if __name__ == "__main__":
    main()
