#!/usr/bin/env python3
"""Makes sample cartridge ROM images with valid headers, for the examples, the demo and the
benchmark, and checks the header of a Game Boy image.

Outside the header every image holds a pattern that differs from block to block, so that a
byte-for-byte comparison after a write means something and a ROM size measurement cannot take
a repeat for a mirror.
"""
import argparse
import sys

# The 48-byte logo every Game Boy header carries at 0x104.
GB_LOGO = bytes.fromhex(
    "CEED6666CC0D000B03730083000C000D"
    "0008111F8889000EDCCC6EE6DDDDD999"
    "BBBB67636E0EECCCDDDC999FBBB9333E"
)

# The 156-byte logo every Game Boy Advance header carries at 0x04.
GBA_LOGO = bytes.fromhex(
    "24FFAE51699AA2213D84820A84E409AD11248B98C0817F21A352BE199309CE20"
    "10464A4AF82731EC58C7E83382E3CEBF85F4DF94CE4B09C194568AC01372A7FC"
    "9F844D73A3CA9A615897A327FC039876231DC7610304AE56BF38840040A70EFD"
    "FF52FE036F9530F197FBC08560D68025A963BE03014E38E2F9A234FFBB3E0344"
    "780090CB88113A9465C07C6387F03CAFD625E48B380AAC7221D4F807"
)

GB_ROM_ONLY = 0x00
GB_MBC5_RAM_BATTERY = 0x1B
GB_RAM_32K = 0x03  # four banks of 8 KB

KIB = 1024
MIB = 1024 * 1024


def parse_size(text: str) -> int:
    """A byte count: 32768, 32K, 512K, 8M."""
    units = {"K": KIB, "M": MIB}
    text = text.strip().upper().removesuffix("B")
    scale = units.get(text[-1:], 1)
    digits = text[:-1] if text[-1:] in units else text
    if not digits.isdigit() or int(digits) == 0:
        raise argparse.ArgumentTypeError(f"not a size: {text!r} (for example 32K, 512K, 8M)")
    return int(digits) * scale


def pattern(size: int) -> bytearray:
    block = bytes((i * 37 + (i >> 8) * 11) & 0xFF for i in range(0x10000))
    image = bytearray((block * (size // len(block) + 1))[:size])
    # Each 256-byte block starts with its own number, so no two blocks of the image are alike.
    for at in range(0, size, 0x100):
        image[at:at + 4] = (at >> 8).to_bytes(4, "little")
    return image


def gb_header_checksum(rom: bytes) -> int:
    checksum = 0
    for address in range(0x134, 0x14D):
        checksum = (checksum - rom[address] - 1) & 0xFF
    return checksum


def build_gb(title: str, size: int, mbc5: bool) -> bytes:
    banks = size // (16 * KIB)
    if size % (16 * KIB) or banks < 2 or banks & (banks - 1) or banks > 512:
        raise ValueError("a Game Boy ROM is 32K to 8M, a power of two")
    if not mbc5 and size != 32 * KIB:
        raise ValueError("a ROM-only Game Boy cartridge holds 32K; use --mbc5 for a larger ROM")
    rom = pattern(size)
    rom[0x100:0x104] = bytes([0x00, 0xC3, 0x50, 0x01])  # nop; jp 0x0150
    rom[0x104:0x134] = GB_LOGO
    name = title.encode("ascii")[:15]
    rom[0x134:0x144] = name + bytes(16 - len(name))  # title, then a plain (non-colour) flag
    rom[0x144:0x146] = b"00"  # new licensee code
    rom[0x146] = 0x00  # no Super Game Boy functions
    rom[0x147] = GB_MBC5_RAM_BATTERY if mbc5 else GB_ROM_ONLY
    rom[0x148] = (banks.bit_length() - 2)  # 0 for 32K, 1 for 64K, ...
    rom[0x149] = GB_RAM_32K if mbc5 else 0x00
    rom[0x14A] = 0x01  # non-Japanese
    rom[0x14B] = 0x33  # licensee: see 0x144
    rom[0x14C] = 0x00  # version
    rom[0x150:0x152] = bytes([0x18, 0xFE])  # jr -2: loop for ever
    rom[0x14D] = gb_header_checksum(rom)
    rom[0x14E:0x150] = b"\x00\x00"
    total = sum(rom) & 0xFFFF
    rom[0x14E:0x150] = total.to_bytes(2, "big")
    return bytes(rom)


def build_gba(title: str, size: int) -> bytes:
    if size % MIB or not 1 <= size // MIB <= 32:
        raise ValueError("a Game Boy Advance ROM is 1M to 32M, in whole megabytes")
    rom = pattern(size)
    rom[0x00:0x04] = (0xEA00002E).to_bytes(4, "little")  # b 0xC0
    rom[0x04:0xA0] = GBA_LOGO
    name = title.encode("ascii")[:12]
    rom[0xA0:0xAC] = name + bytes(12 - len(name))
    rom[0xAC:0xB0] = b"AQVE"  # game code
    rom[0xB0:0xB2] = b"01"  # maker code
    rom[0xB2] = 0x96  # fixed value
    rom[0xB3:0xBD] = bytes(10)  # unit code, device type, reserved, version
    rom[0xBD] = (-sum(rom[0xA0:0xBD]) - 0x19) & 0xFF  # complement check
    rom[0xBE:0xC0] = bytes(2)
    rom[0xC0:0xC4] = (0xEAFFFFFE).to_bytes(4, "little")  # b .: loop for ever
    return bytes(rom)


def check(path: str) -> int:
    """Prints what the header of a Game Boy image says; exit code 1 when logo or checksum are wrong."""
    with open(path, "rb") as f:
        rom = f.read()
    if len(rom) < 0x150:
        print(f"{path}: too short for a Game Boy header")
        return 1
    title = rom[0x134:0x144].split(b"\0", 1)[0].decode("ascii", "replace")
    logo_ok = rom[0x104:0x134] == GB_LOGO
    checksum_ok = rom[0x14D] == gb_header_checksum(rom)
    print(f"{path}: title \"{title}\", logo {'valid' if logo_ok else 'WRONG'}, header checksum "
          f"0x{rom[0x14D]:02X} {'valid' if checksum_ok else 'WRONG'}")
    return 0 if logo_ok and checksum_ok else 1


def main() -> int:
    parser = argparse.ArgumentParser(
        description="Writes a sample cartridge ROM with a valid header to OUTPUT, or checks the "
        "header of a Game Boy image.",
        epilog="examples: %(prog)s game.gb | %(prog)s --gb --mbc5 --size 512K game.gb "
        "\"QUORVEL DEMO\" | %(prog)s --gba --size 8M game.gba | %(prog)s --check cart.bin")
    kind = parser.add_mutually_exclusive_group()
    kind.add_argument("--gb", action="store_true",
                      help="a Game Boy ROM (the default): ROM only, 32K, or with --mbc5 any size")
    kind.add_argument("--gba", action="store_true",
                      help="a Game Boy Advance ROM with its logo and complement check")
    kind.add_argument("--check", action="store_true",
                      help="check the Game Boy header of the image OUTPUT instead of writing it")
    parser.add_argument("--mbc5", action="store_true",
                        help="Game Boy: an MBC5+RAM+BATTERY cartridge with 32 KB of RAM")
    parser.add_argument("--size", type=parse_size,
                        help="ROM size, such as 32K, 512K or 8M (default 32K; 8M for --gba)")
    parser.add_argument("output", metavar="OUTPUT", help="the file to write (or to check)")
    parser.add_argument("title", metavar="TITLE", nargs="?",
                        help="the header's title (default \"OSTREL DEMO\"; \"QUORVELDEMO1\" for --gba)")
    args = parser.parse_args()

    if args.check:
        if args.gba or args.mbc5 or args.size or args.title:
            parser.error("--check takes only the image")
        return check(args.output)
    if args.mbc5 and args.gba:
        parser.error("--mbc5 is for a Game Boy ROM")
    title = args.title if args.title is not None else ("QUORVELDEMO1" if args.gba else "OSTREL DEMO")
    if not title.isascii():
        parser.error("the title must be ASCII")
    try:
        if args.gba:
            image = build_gba(title, args.size or 8 * MIB)
        else:
            image = build_gb(title, args.size or 32 * KIB, args.mbc5)
    except ValueError as error:
        parser.error(str(error))
    with open(args.output, "wb") as out:
        out.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
