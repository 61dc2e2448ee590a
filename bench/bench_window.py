#!/usr/bin/env python3
"""The window against the console: a write and a dump through `quorvel-rw ui`'s server, the page's
first load, and the progress events that reach the page.

Each run starts a fresh emulated device in --realistic mode and times the same job twice: once as
the console command (`quorvel-rw write -n -q -p PORT game.gb`, `quorvel-rw dump -n -q -p PORT`),
once through the server, from the POST that starts the job to the job's end event on the page's
event stream (the server runs the same command with --events=2, and --json for the dump). It
prints per run and as medians: the console's wall, the window's, their ratio, and the progress
events of the window's job per second (over the job, and the most in any one second); the ratio
of the medians is the median of the runs' own ratios, the two runs of a pair taking turns to go
first. The first
load is the token's exchange and the page's three files over fresh connections (index.html,
app.js, app.css), a median of --loads.
Targets: window within 1.03 x the console, first load under 100 ms, at most 20 progress events a
second.
"""
import http.client
import json
import os
import queue
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from benchlib import (bench_parser, emulator_exe, make_rom, program_env, remember_port,
                      start_emulator, stop_emulator)


class Window:
    """The server, its session cookie and its event stream read on a thread."""

    def __init__(self, command, work, listen=True):
        env = dict(program_env(work), TMPDIR=work)
        self.process = subprocess.Popen([command, "ui", "--no-browser"], stdout=subprocess.PIPE,
                                        env=env, text=True)
        match = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})",
                          self.process.stdout.readline())
        if not match:
            sys.exit("the window's server printed no address")
        self.port = int(match.group(1))
        self.host = f"127.0.0.1:{self.port}"
        self.first_load_ms = self.load(match.group(2))
        self.events = queue.Queue()
        if listen:
            threading.Thread(target=self.listen, daemon=True).start()

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        all_headers = {"Host": self.host, "Origin": f"http://{self.host}"}
        if getattr(self, "cookie", None):
            all_headers["Cookie"] = self.cookie
        all_headers.update(headers or {})
        connection.request(method, path, body=body, headers=all_headers)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        return response, data

    def load(self, token):
        """The token's exchange, then the page and its two files: milliseconds."""
        start = time.monotonic()
        response, _ = self.request("GET", f"/?token={token}")
        self.cookie = response.getheader("Set-Cookie").split(";")[0]
        for path in ("/", "/app.js", "/app.css"):
            response, _ = self.request("GET", path)
            if response.status != 200:
                sys.exit(f"GET {path}: {response.status}")
        return (time.monotonic() - start) * 1000

    def reload_ms(self):
        start = time.monotonic()
        for path in ("/", "/app.js", "/app.css"):
            self.request("GET", path)
        return (time.monotonic() - start) * 1000

    def listen(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port)
        connection.request("GET", "/api/events", headers={"Host": self.host, "Cookie": self.cookie})
        response = connection.getresponse()
        for raw in response:
            line = raw.decode().strip()
            if line.startswith("data:"):
                self.events.put((time.monotonic(), json.loads(line[5:])))

    def run_job(self, request, rom=None):
        """Seconds from the POST to the end event, the end event and the progress times."""
        if rom is not None:
            with open(rom, "rb") as f:
                response, data = self.request("POST", "/api/uploads", f.read(), {
                    "Content-Type": "application/octet-stream", "X-File-Name": "game.gb"})
            request = dict(request, upload=json.loads(data)["upload"])
        start = time.monotonic()
        response, data = self.request("POST", "/api/jobs", json.dumps(request),
                                      {"Content-Type": "application/json"})
        if response.status != 201:
            sys.exit(f"the job was refused: {response.status} {data!r}")
        job = json.loads(data)["job"]
        progress = []
        while True:
            at, event = self.events.get(timeout=300)
            if event.get("job") != job:
                continue
            if event["event"] == "progress":
                progress.append(at)
            if event["event"] == "end":
                return at - start, event, progress

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=30)


def rates(progress, seconds):
    """Progress events a second over the job, and the most in any one second."""
    most = 0
    for i, at in enumerate(progress):
        most = max(most, sum(1 for t in progress[i:] if t - at < 1.0))
    return len(progress) / seconds, most


def run_console(argv, work, folder):
    """Wall seconds and exit code of the console command, run in folder."""
    with open(os.path.join(folder, "console.out"), "w") as out:
        start = time.monotonic()
        code = subprocess.run(argv, env=program_env(work), cwd=folder, stdin=subprocess.DEVNULL,
                              stdout=out, stderr=subprocess.STDOUT).returncode
    return time.monotonic() - start, code


def run_case(args, window, work, case):
    command = os.path.join(args.build, "tools", "quorvel-rw")
    rows = []
    for run in range(args.runs):
        walls = {}
        # Turn about, so that a machine getting busier or quieter favours neither.
        for how in ("console", "window") if run % 2 == 0 else ("window", "console"):
            folder = os.path.join(work, f"{case['name']}-{how}-{run}")
            os.makedirs(folder)
            emulator = start_emulator(emulator_exe(args.build), work, case["emulator"](folder))
            try:
                port = os.path.join(work, "ports", "COM3")
                if how == "console":
                    wall, code = run_console([command, *case["console"](port)], work, folder)
                    if code != 0:
                        sys.exit(f"{case['name']} in the console failed: exit {code}")
                    walls[how] = wall
                else:
                    wall, end, progress = window.run_job(dict(case["job"], port=port), case.get("rom"))
                    if end["exit"] != 0:
                        sys.exit(f"{case['name']} through the window failed: {end}")
                    walls[how] = wall
                    per_second, most = rates(progress, wall)
            finally:
                stop_emulator(emulator)
        rows.append((walls["console"], walls["window"], per_second, most))
        print(f"  run {run + 1}: console {walls['console'] * 1000:.0f} ms, window "
              f"{walls['window'] * 1000:.0f} ms, ratio {walls['window'] / walls['console']:.3f}, "
              f"{per_second:.1f} progress events/s (most in one second: {most})")
    console = statistics.median(r[0] for r in rows)
    windowed = statistics.median(r[1] for r in rows)
    ratio = statistics.median(r[1] / r[0] for r in rows)
    print(f"{case['name']}: medians console {console * 1000:.0f} ms, window {windowed * 1000:.0f} ms, "
          f"ratio {ratio:.3f} (median of the runs' ratios); progress events/s "
          f"{statistics.median(r[2] for r in rows):.1f}, most in one second {max(r[3] for r in rows)}")


def main():
    parser = bench_parser(__doc__)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--loads", type=int, default=10)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="quorvel-bench-window-")
    try:
        remember_port(work)
        rom = os.path.join(work, "game.gb")
        make_rom(rom)
        mbc5 = os.path.join(work, "mbc5.gb")
        make_rom(mbc5, "--gb", "--mbc5", "--size", "512K")
        cases = [
            {"name": "write", "rom": rom, "job": {"command": "write"},
             "console": lambda port: ["write", "-n", "-q", "-p", port, rom],
             "emulator": lambda folder: ["--cart", os.path.join(folder, "cart.bin")]},
            {"name": "dump (512 KB MBC5)", "job": {"command": "dump"},
             "console": lambda port: ["dump", "-n", "-q", "-p", port],
             "emulator": lambda folder: ["--gb-rom", mbc5]},
        ]
        command = os.path.join(args.build, "tools", "quorvel-rw")
        firsts = []
        for _ in range(args.loads):
            fresh = Window(command, work, listen=False)
            firsts.append(fresh.first_load_ms)
            fresh.close()
        window = Window(command, work)
        try:
            again = [window.reload_ms() for _ in range(args.loads)]
            print(f"first load (token, page, app.js, app.css; {args.loads} fresh servers): median "
                  f"{statistics.median(firsts):.1f} ms, most {max(firsts):.1f} ms; a reload's "
                  f"three files: median {statistics.median(again):.1f} ms")
            for case in cases:
                run_case(args, window, work, case)
        finally:
            window.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
