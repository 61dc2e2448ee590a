"""What the benchmarks share: the emulator and program runs, and the floor of the writer's and the
readers' path derived from the code, command by command.

The floor is what a program's path cannot avoid: the fixed waits the code spends on it (for the
PCB code used) plus the time the line needs for every byte exchanged (10 bits a byte at the
line's rate) and the time the emulated chip needs to program every byte.
"""
import argparse
import os
import signal
import subprocess
import sys
import termios
import time
import tty

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COM = 3
BAUD_LOW = 1_000_000
BAUD_HIGH = 1_700_000
BLOCKS = 512
BLOCK_SIZE = 64
PROGRAM_US = 20  # --realistic's programming time per byte


def number_command(letter, value):
    return len(letter) + len(format(value, "x")) + 1  # letter, hex digits, NUL


def hex_value(value):
    return len(format(value, "x")) + 1


class Path:
    """Bytes each way and fixed waits of a program's path, phase by phase. Bytes of a read
    stream are also counted apart, under the stream's name."""

    def __init__(self):
        self.fixed_ms = {}
        self.bytes_out = {BAUD_LOW: 0, BAUD_HIGH: 0}
        self.bytes_in = {BAUD_LOW: 0, BAUD_HIGH: 0}
        self.streams = {}  # name: [bytes out, bytes in, baud]
        self.baud = BAUD_LOW

    def wait(self, what, ms):
        self.fixed_ms[what] = self.fixed_ms.get(what, 0) + ms

    def send(self, count, stream=None):
        self.bytes_out[self.baud] += count
        if stream:
            self.streams.setdefault(stream, [0, 0, self.baud])[0] += count

    def receive(self, count, stream=None):
        self.bytes_in[self.baud] += count
        if stream:
            self.streams.setdefault(stream, [0, 0, self.baud])[1] += count

    def floor(self, program_s=0.0):
        line = sum(n * 10 / baud for baud, n in self.bytes_out.items()) + \
            sum(n * 10 / baud for baud, n in self.bytes_in.items())
        return sum(self.fixed_ms.values()) / 1000.0 + line + program_s


def startup_and_flash_setup(p, pcb, power_answer):
    """From the device search to the end of the flash ID check: the same in every program."""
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


def cart_read(p, pcb, what):
    """One read stream of the 32 KB: 'A' 0, 'R', 512 blocks with '1' between them, '0'."""
    p.send(number_command("A", 0) + 1 + (BLOCKS - 1) + 1, what)
    p.receive(BLOCKS * BLOCK_SIZE, what)
    if pcb == 90:
        p.wait("LED board: 1 ms after each '1' and '0'", BLOCKS)


def done_and_power_down(p, pcb):
    if 5 <= pcb <= 89:
        p.send(2)  # '=', '.'
        p.wait("power-down '.'", 500)


def writer_path(pcb, power_answer):
    p = Path()
    startup_and_flash_setup(p, pcb, power_answer)
    cart_read(p, pcb, "blank check")
    # The write: one address, 512 blocks of 'T' + 64 bytes, each acknowledged.
    p.send(number_command("A", 0))
    p.send(BLOCKS * (1 + BLOCK_SIZE))
    p.receive(BLOCKS)
    cart_read(p, pcb, "verify")
    done_and_power_down(p, pcb)
    return p


def read_path(pcb, power_answer):
    """read_rom, and verify when the cart holds the file: one read stream."""
    p = Path()
    startup_and_flash_setup(p, pcb, power_answer)
    cart_read(p, pcb, "the cart")
    done_and_power_down(p, pcb)
    return p


def writer_program_s(program_us=PROGRAM_US):
    """The emulated chip's programming time of the 32 KB the writer writes."""
    return BLOCKS * BLOCK_SIZE * program_us / 1e6


def make_rom(path, *args):
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make_sample_rom.py"), *args, path],
                   check=True, stdout=subprocess.DEVNULL)


def make_sample_roms(work):
    """The benches' three ROMs in work: the writer's 32 KB Game Boy ROM, a 512 KB MBC5 cart and
    an 8 MB Game Boy Advance ROM; their paths in that order."""
    gb = os.path.join(work, "sample.gb")
    make_rom(gb)
    mbc5 = os.path.join(work, "mbc5.gb")
    make_rom(mbc5, "--gb", "--mbc5", "--size", "512K")
    gba = os.path.join(work, "sample.gba")
    make_rom(gba, "--gba", "--size", "8M")
    return gb, mbc5, gba



def bench_parser(doc):
    """The command line every bench shares: its docstring as the help, and --build."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0],
                                     epilog="\n".join(doc.splitlines()[1:]),
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"),
                        help="build folder of the programs (default: ./build)")
    return parser

def emulator_exe(build):
    return os.path.join(build, "emulator", "quorvel_rw_emulator")


def start_emulator(exe, work, extra, realistic=True, traced=True):
    """One device as WORK/ports/COM3 in --realistic mode (or answering as fast as the pty takes
    it), tracing to WORK/trace.txt unless traced is False (the last run's trace is kept as
    trace.txt.previous)."""
    ports = os.path.join(work, "ports")
    os.makedirs(ports, exist_ok=True)
    trace = os.path.join(work, "trace.txt")
    if os.path.exists(trace):
        os.replace(trace, trace + ".previous")
    out_path = os.path.join(work, "emulator.out")
    err_path = os.path.join(work, "emulator.err")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        pace = ["--realistic"] if realistic else []
        tracing = ["--trace", trace] if traced else []
        proc = subprocess.Popen([exe, "--port-dir", ports, "--com", str(COM), *pace, *tracing,
                                 *extra],
                                stdout=out, stderr=err, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        with open(out_path) as f:
            if "ready" in f.read():
                return proc
        if proc.poll() is not None:
            break
        time.sleep(0.02)
    proc.kill()
    proc.wait()
    with open(err_path) as f:
        sys.exit("the emulator did not start: " + f.read())


def stop_emulator(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=30)


def program_env(work):
    env = dict(os.environ)
    env.pop("USERPROFILE", None)
    env["HOME"] = os.path.join(work, "home")
    env["QUORVEL_PORT_DIR"] = os.path.join(work, "ports")
    return env


def remember_port(work):
    """The remembered port answers at once: no scan in the measured path."""
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(home, "quorvel-config.ini"), "w") as f:
        f.write(f"{COM}\n{BAUD_LOW}\n")


def run_timed(argv, work, stdin_text="", output=None):
    """Runs a program to its end; returns wall seconds, CPU seconds (user + sys) and exit code."""
    output = output or os.path.join(work, "program.out")
    with open(output, "w") as out:
        start = time.monotonic()
        proc = subprocess.Popen(argv, env=program_env(work), stdin=subprocess.PIPE, stdout=out,
                                stderr=subprocess.STDOUT)
        try:
            proc.stdin.write(stdin_text.encode())
            proc.stdin.close()
        except BrokenPipeError:
            pass
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, proc.returncode


def open_raw_line(path):
    """The program's end of the line at PATH, raw at 1,000,000 baud; returns the descriptor."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    try:
        tty.setraw(fd)
        attributes = termios.tcgetattr(fd)
        attributes[4] = attributes[5] = termios.B1000000
        termios.tcsetattr(fd, termios.TCSANOW, attributes)
    except BaseException:
        os.close(fd)
        raise
    return fd


def line_turnaround(emulator, work, exchanges=512, extra=()):
    """What one exchange costs the bench itself above line time: a minimal client (blocking reads,
    no waits of its own) on a fresh --realistic device at 1,000,000 baud runs a read stream of
    EXCHANGES blocks, then EXCHANGES 'T' blocks (EXTRA: more emulator options). Returns the median excess in microseconds of a
    read block ('1' to '1') and of a 'T' block (block to acknowledgement), each over its ideal.
    The client is Python, so its figures are an upper bound of the pty pair's and emulator's
    own share. EXTRA: more emulator options (an adapter's latency, say)."""
    import statistics
    folder = os.path.join(work, "turnaround")
    os.makedirs(folder, exist_ok=True)
    proc = start_emulator(emulator, folder, list(extra))
    fd = open_raw_line(os.path.join(folder, "ports", f"COM{COM}"))
    try:
        def read_exactly(count):
            got = b""
            while len(got) < count:
                got += os.read(fd, count - len(got))
            return got

        def send(data):
            os.write(fd, data)
            termios.tcdrain(fd)

        byte_us = 10 * 1e6 / BAUD_LOW
        send(b"A0\0")
        time.sleep(0.01)
        send(b"R")
        reads = []
        last = time.perf_counter()
        for i in range(exchanges):
            read_exactly(BLOCK_SIZE)
            send(b"1" if i + 1 < exchanges else b"0")
            now = time.perf_counter()
            reads.append((now - last) * 1e6 - (BLOCK_SIZE + 1) * byte_us)
            last = now
        time.sleep(0.01)
        blocks = []
        block = b"T" + bytes(BLOCK_SIZE)
        for _ in range(exchanges):
            start = time.perf_counter()
            send(block)
            read_exactly(1)
            ideal = (len(block) + 1) * byte_us + BLOCK_SIZE * PROGRAM_US
            blocks.append((time.perf_counter() - start) * 1e6 - ideal)
        return statistics.median(reads), statistics.median(blocks)
    finally:
        os.close(fd)
        stop_emulator(proc)
