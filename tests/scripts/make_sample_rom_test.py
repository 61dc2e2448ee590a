#!/usr/bin/env python3
"""The sample ROM maker: the headers it writes, read back by the published rules, with the logos
taken from the library's own tables; and the command lines it must refuse.

Usage: make_sample_rom_test.py MAKER LIBRARY_FOLDER
"""
import os
import re
import subprocess
import sys
import tempfile

maker, library = os.path.abspath(sys.argv[1]), sys.argv[2]
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def library_logo(name):
    text = "".join(open(os.path.join(library, f), encoding="utf-8").read()
                   for f in sorted(os.listdir(library)) if f.endswith((".cpp", ".h")))
    found = re.search(r"\b" + name + r"\[\d+\] = \{(.*?)\};", text, re.S)
    if not found:
        sys.exit(f"FAIL: no table {name} in {library}")
    body = found.group(1)
    return bytes(int(h, 16) for h in re.findall(r"0x([0-9A-Fa-f]{2})", body))


GB_LOGO = library_logo("nintendoLogo")
GBA_LOGO = library_logo("nintendoLogoGBA")


def make(folder, *args):
    path = os.path.join(folder, "out.bin")
    if os.path.exists(path):
        os.remove(path)
    run = subprocess.run([sys.executable, maker, *args], cwd=folder, capture_output=True, text=True)
    data = open(path, "rb").read() if os.path.exists(path) else None
    return run, data


def gb_facts(rom):
    header_sum = 0
    for byte in rom[0x134:0x14D]:
        header_sum = (header_sum - byte - 1) & 0xFF
    global_sum = (sum(rom) - rom[0x14E] - rom[0x14F]) & 0xFFFF
    return {
        "size": len(rom), "logo": rom[0x104:0x134] == GB_LOGO,
        "title": rom[0x134:0x144].rstrip(b"\0").decode(), "type": rom[0x147],
        "rom code": rom[0x148], "ram code": rom[0x149], "header checksum": rom[0x14D] == header_sum,
        "global checksum": int.from_bytes(rom[0x14E:0x150], "big") == global_sum,
    }


def gba_facts(rom):
    return {
        "size": len(rom), "logo": rom[0x04:0xA0] == GBA_LOGO,
        "title": rom[0xA0:0xAC].rstrip(b"\0").decode(), "fixed": rom[0xB2],
        # The published rule: the bytes 0xA0 to 0xBD and 0x19 sum to 0.
        "complement": (sum(rom[0xA0:0xBE]) + 0x19) & 0xFF == 0,
    }


GOOD = {"logo": True, "header checksum": True, "global checksum": True}
CASES = [
    (["out.bin"], gb_facts,
     dict(GOOD, size=32768, title="OSTREL DEMO", type=0x00, **{"rom code": 0, "ram code": 0})),
    (["--gb", "out.bin", "MY TITLE"], gb_facts, dict(GOOD, size=32768, title="MY TITLE", type=0x00)),
    (["--gb", "--mbc5", "--size", "512K", "out.bin"], gb_facts,
     dict(GOOD, size=512 * 1024, type=0x1B, **{"rom code": 4, "ram code": 3})),
    (["--gb", "--mbc5", "--size", "8M", "out.bin"], gb_facts, dict(GOOD, size=8 << 20, **{"rom code": 8})),
    (["--gba", "out.bin"], gba_facts,
     {"size": 8 << 20, "logo": True, "title": "QUORVELDEMO1", "fixed": 0x96, "complement": True}),
    (["--gba", "--size", "1M", "out.bin", "ADVANCEQUEST"], gba_facts,
     {"size": 1 << 20, "title": "ADVANCEQUEST", "complement": True}),
]
REFUSED = [
    ["--gb", "--size", "64K", "out.bin"],  # ROM only holds 32K
    ["--gb", "--mbc5", "--size", "48K", "out.bin"],  # not a power of two
    ["--gba", "--size", "512K", "out.bin"],  # under 1M
    ["--gba", "--mbc5", "out.bin"],
    ["--gb", "--gba", "out.bin"],
    ["--size", "lots", "out.bin"],
    [],
]

with tempfile.TemporaryDirectory() as folder:
    for args, facts, wanted in CASES:
        run, data = make(folder, *args)
        expect(run.returncode == 0 and data is not None, f"{args}: exit {run.returncode} {run.stderr}")
        if data is not None:
            got = facts(data)
            for key, value in wanted.items():
                expect(got[key] == value, f"{args}: {key} is {got[key]!r}, not {value!r}")
    for args in REFUSED:
        run, data = make(folder, *args)
        refused = run.returncode == 2 and ": error: " in run.stderr
        expect(refused and data is None, f"{args}: not refused (exit {run.returncode}) {run.stderr}")

    # --help shows the options and writes no file of that name.
    run = subprocess.run([sys.executable, maker, "--help"], cwd=folder, capture_output=True, text=True)
    expect(run.returncode == 0 and "--gba" in run.stdout, "--help does not show the options")
    expect(os.listdir(folder) == [], f"--help left files: {os.listdir(folder)}")

    # --check: a sound image passes, one with a changed title byte fails.
    make(folder, "out.bin")
    ok = subprocess.run([sys.executable, maker, "--check", "out.bin"], cwd=folder, capture_output=True)
    rom = bytearray(open(os.path.join(folder, "out.bin"), "rb").read())
    rom[0x134] ^= 0x01
    open(os.path.join(folder, "bad.bin"), "wb").write(rom)
    bad = subprocess.run([sys.executable, maker, "--check", "bad.bin"], cwd=folder, capture_output=True)
    expect(ok.returncode == 0 and bad.returncode == 1, f"--check gave {ok.returncode} and {bad.returncode}")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
