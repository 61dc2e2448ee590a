#!/usr/bin/env python3
"""Writes the hand-made seed inputs of each fuzz target into corpus/<target>/seed-*.

Inputs that the fuzzers find and that are worth keeping (crashes fixed since) live beside them
under other names; this script touches only the seed-* files."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

GB_LOGO = bytes.fromhex(
    "CEED6666CC0D000B03730083000C000D0008111F8889000EDCCC6EE6DDDDD999BBBB67636E0EECCCDDDC999FBBB9333E")
GBA_LOGO = bytes.fromhex(
    "24FFAE51699AA2213D84820A84E409AD11248B98C0817F21A352BE199309CE2010464A4AF82731EC58C7E83382E3CEBF"
    "85F4DF94CE4B09C194568AC01372A7FC9F844D73A3CA9A615897A327FC039876231DC7610304AE56BF38840040A70EFD"
    "FF52FE036F9530F197FBC08560D68025A963BE03014E38E2F9A234FFBB3E0344780090CB88113A9465C07C6387F03CAF"
    "D625E48B380AAC7221D4F807")


def chunks(data, size=64):
    """The device's bytes as script chunks of at most size bytes (rs232_fuzz_backend.h)."""
    out = bytearray()
    for i in range(0, len(data), size):
        part = data[i:i + size]
        out += bytes([len(part)]) + part
    return bytes(out)


def gb_header(title=b"TETRIS", cart_type=0x01, rom=0x01, ram=0x00, logo=GB_LOGO):
    image = bytearray(0x180)
    image[0x104:0x134] = logo
    image[0x134:0x134 + len(title)] = title
    image[0x147] = cart_type
    image[0x148] = rom
    image[0x149] = ram
    return bytes(image)


def gba_header(title=b"POKEMON EMER", logo=GBA_LOGO):
    image = bytearray(192)
    image[0x04:0xA0] = logo
    image[0xA0:0xA0 + len(title)] = title
    return bytes(image)


def emulator_chunks(*commands):
    return b"".join(bytes([len(c)]) + c for c in commands)


def number(letter, value):
    return letter + b"%x\0" % value


SEEDS = {
    "read_config": {
        "com8": b"8\n1000000\n",
        "com31": b"31\n1000000\n",
        "com0": b"0\n1000000\n",
        "baud9600": b"8\n9600\n",
        "only-port": b"5",
        "empty": b"",
        "letter": b"x",
        "spaces-signs": b"  +12\r\n\t -7 ",
        "beyond-int": b"2147483648\n1000000\n",
        "int-min": b"-2147483648\n-2147483648\n",
        "long-digits": b"8\n" + b"9" * 40 + b"\n",
        "garbage": bytes(range(256)),
    },
    "read_config_flash": {
        "type29": b"29,",
        "letter": b"x",
        "empty": b"",
        "beyond-int": b"99999999999,",
        "int-min": b"-2147483648,",
        "int-max": b"2147483647",
        "spaces-plus": b" \t\n+5,trailing",
        "sign-only": b"-,",
        "garbage": b"\x00\xff\x80,1",
    },
    "load_cart_ram_info": {
        "partial": b"\x04" + b"1,2,",
        "no-last-comma": b"\x03" + b"3,0,2",
        "empty-title": b"\x00" + b"2,0,1,",
        "beyond-int": b"\x05" + b"2147483648,0,0,",
        "space-before-comma": b"\x06" + b"1 ,2,3,",
        "negative": b"\x2f" + b"-1,-2147483648,+7,",
        "empty-file": b"\x08",
        "garbage": b"\x1f" + bytes(range(255, 0, -1)),
    },
    "gb_header": {
        "mbc1": b"\x00" + chunks(gb_header()),
        "mbc2-battery": b"\x00" + chunks(gb_header(b"ZELDA", 0x06, 0x03, 0x00)),
        "rom52-ram3": b"\x00" + chunks(gb_header(b"POKEMON_RED.", 0x13, 0x52, 0x03)),
        "title16": b"\x00" + chunks(gb_header(b"ABCDEFGHIJKLMNOP", 0x1B, 0x05, 0x05)),
        "title-stop": b"\x00" + chunks(gb_header(b"ABCDEFGHIJKLMNO\x80", 0xFC, 0x08, 0x09)),
        "logo-first-byte": b"\x00" + chunks(gb_header(logo=b"\x00" + GB_LOGO[1:])),
        "short-blocks": b"\x00" + chunks(gb_header(b"SHORT"), 40) + b"\x00\x00",
        "title-only": b"\x02" + chunks(gb_header(b"HYP-HEN")),
        "mbc2-fix": b"\x03" + chunks(b"\x00" * 64, 10),
        "silent": b"\x00" + b"\x00" * 32,
    },
    "gba_header": {
        "rom-zero": b"\x00" + chunks(gba_header() + b"\x00" * (64 * 32)),
        "rom-16m": b"\x00" + chunks(gba_header(b"A:B@C?D.E_F ") + b"\x55" * (64 * 160) + b"\x00" * (64 * 32)),
        "title-only": b"\x01" + chunks(gba_header(b"\x00")),
        "logo-last-byte": b"\x01" + chunks(gba_header(logo=GBA_LOGO[:-1] + b"\x00")),
        "rom-size": b"\x02" + chunks(b"\x12" * (64 * 3) + b"\x00" * (64 * 40)),
        "eeprom-blank": b"\x03" + chunks(b"\x00\xff" * 256),
        "sram-flash": b"\x13" + chunks(b"\x00" * 512 + b"\xff" * 64 * 40 + b"\x91" + b"\x00" * 63),
        "short": b"\x00" + b"\x05" + b"\x01" * 5 + b"\x00" * 16,
    },
    "display_name": {
        "windows-path": b"\xff" + b"C:\\roms\\game.gb",
        "forward-slashes": b"\x10" + b"a/b/c.gb",
        "separator-runs": b"\xff" + b"\\\\x\\\\\\",
        "long-name": b"\x80" + b"A" * 120,
        "long-path": b"\xff" + b"B" * 300 + b"\\name",
        "no-room": b"\x00" + b"x",
        "one-byte": b"\x01" + b"x\\y",
        "nul-inside": b"\x40" + b"dir\\na\x00me",
    },
    "open_comport": {
        "com8-8n1": struct.pack(">ii", 7, 1000000) + b"8N1",
        "index30": struct.pack(">ii", 30, 1000000) + b"8N1",
        "index-1": struct.pack(">ii", -1, 1000000) + b"8N1",
        "baud1500000": struct.pack(">ii", 0, 1500000) + b"8N1",
        "9600-8e2": struct.pack(">ii", 0, 9600) + b"8e2",
        "mode-short": struct.pack(">ii", 0, 9600) + b"8N",
        "data9": struct.pack(">ii", 0, 9600) + b"9N1",
        "parityX": struct.pack(">ii", 0, 9600) + b"8X1",
        "stop3": struct.pack(">ii", 0, 1700000) + b"8o3",
        "bad-both": struct.pack(">ii", 0, 1500000) + b"xx",
        "portname": struct.pack(">ii", 29, 110) + b"COM30",
    },
    "emulator_device": {
        "writer": b"\x25\x00" + emulator_chunks(
            b"0", b"C", b"h", b">", b"V", b"5", b"]", b"/", b"G", b"PA", b"E",
            b"5555\0", b"aa\0", b"2aaa\0", b"55\0", b"5555\0", b"a0\0",
            number(b"A", 0), b"R", b"0", number(b"F", 0x5555), b"aa\0",
            number(b"A", 0), b"T" + bytes(range(64)), b"T" + b"\xff" * 64, b"=", b"."),
        "eraser": b"\x20\x20" + emulator_chunks(
            b"0", b"G", number(b"A", 0),
            number(b"F", 0x5555), b"aa\0", number(b"F", 0x2aaa), b"55\0", number(b"F", 0x5555), b"80\0",
            number(b"F", 0x5555), b"aa\0", number(b"F", 0x2aaa), b"55\0", number(b"F", 0x5555), b"10\0",
            number(b"A", 0), b"R", b"0", number(b"A", 0), b"R", b"0"),
        "gb-rom": b"\x20\x01" + emulator_chunks(
            b"0", number(b"A", 0), b"R", b"1", b"1", b"0", number(b"B", 0x2000), number(b"B", 10)),
        "gba-flash": b"\x20\x16" + emulator_chunks(
            number(b"A", 0), b"r", b"1", b"0", number(b"S", 2), number(b"A", 0), b"e", b"0",
            number(b"k", 1), number(b"A", 0), b"m", b"0", number(b"A", 0), b"o\x91", b"i",
            b"G", b"M0", b"OC0xFF\0", b"HC0xF0\0", b"LD0x90\0", b"HD0x90\0", b"M1",
            number(b"n", 0x555), number(b"n", 0xaa)),
        "lumo": b"\x25\x00" + emulator_chunks(
            b"!", b"0", number(b"#", 0x51564C42), number(b"L", 0x3fff), b"0",
            number(b"#", 0x51564C42), b"B\x0f", b"0", number(b"#", 0x51564C42), b"I"),
        "unplug-block": b"\xa3\x41" + emulator_chunks(number(b"A", 0), b"T" + b"\x00" * 64, b"T" + b"\x01" * 64),
        "stray-acks": b"\xa0\x80" + emulator_chunks(b"G", b"E", b"5555\0", number(b"F", 0), b"f0\0"),
        "noise": b"\x01\x00" + emulator_chunks(bytes(range(256))[:200], b"\x00" * 10),
    },
}


def main():
    for target, seeds in SEEDS.items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, "seed-" + name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
