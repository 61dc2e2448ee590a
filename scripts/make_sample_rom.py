#!/usr/bin/env python3
"""Writes a 32 KB Game Boy ROM image with a valid header, for the demo and the benchmark.

The program at 0x150 only loops; the rest of the image is a fixed pattern, so a
byte-for-byte comparison after writing means something.
"""
import sys

ROM_SIZE = 0x8000

# The 48-byte logo every Game Boy header carries at 0x104.
LOGO = bytes.fromhex(
    "CEED6666CC0D000B03730083000C000D"
    "0008111F8889000EDCCC6EE6DDDDD999"
    "BBBB67636E0EECCCDDDC999FBBB9333E"
)


def build_rom(title: str) -> bytes:
    rom = bytearray((i * 37 + (i >> 8) * 11) & 0xFF for i in range(ROM_SIZE))
    rom[0x100:0x104] = bytes([0x00, 0xC3, 0x50, 0x01])  # nop; jp 0x0150
    rom[0x104:0x134] = LOGO
    name = title.encode("ascii")[:15]
    rom[0x134:0x144] = name + bytes(16 - len(name))  # title, then a plain (non-colour) flag
    rom[0x144:0x146] = b"00"  # new licensee code
    rom[0x146] = 0x00  # no Super Game Boy functions
    rom[0x147] = 0x00  # ROM only
    rom[0x148] = 0x00  # 32 KB, two banks
    rom[0x149] = 0x00  # no RAM
    rom[0x14A] = 0x01  # non-Japanese
    rom[0x14B] = 0x33  # licensee: see 0x144
    rom[0x14C] = 0x00  # version
    rom[0x150:0x152] = bytes([0x18, 0xFE])  # jr -2: loop for ever

    rom[0x14D] = header_checksum(rom)

    rom[0x14E:0x150] = b"\x00\x00"
    total = sum(rom) & 0xFFFF
    rom[0x14E] = total >> 8
    rom[0x14F] = total & 0xFF
    return bytes(rom)


def header_checksum(rom: bytes) -> int:
    checksum = 0
    for address in range(0x134, 0x14D):
        checksum = (checksum - rom[address] - 1) & 0xFF
    return checksum


def check(path: str) -> int:
    """Prints what the header of an image says; exit code 1 when logo or checksum are wrong."""
    with open(path, "rb") as f:
        rom = f.read()
    if len(rom) < 0x150:
        print(f"{path}: too short for a Game Boy header")
        return 1
    title = rom[0x134:0x144].split(b"\0", 1)[0].decode("ascii", "replace")
    logo_ok = rom[0x104:0x134] == LOGO
    checksum_ok = rom[0x14D] == header_checksum(rom)
    print(f"{path}: title \"{title}\", logo {'valid' if logo_ok else 'WRONG'}, header checksum "
          f"0x{rom[0x14D]:02X} {'valid' if checksum_ok else 'WRONG'}")
    return 0 if logo_ok and checksum_ok else 1


def main() -> int:
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        return check(sys.argv[2])
    if len(sys.argv) not in (2, 3):
        print(f"usage: {sys.argv[0]} OUTPUT.gb [TITLE]\n       {sys.argv[0]} --check IMAGE",
              file=sys.stderr)
        return 2
    title = sys.argv[2] if len(sys.argv) == 3 else "OSTREL DEMO"
    with open(sys.argv[1], "wb") as out:
        out.write(build_rom(title))
    return 0


if __name__ == "__main__":
    sys.exit(main())
