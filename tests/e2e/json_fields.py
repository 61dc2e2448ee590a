#!/usr/bin/env python3
"""Checks the --json output of cart info and verify against the emulated cart, reading the
bytes on its own.

Usage: json_fields.py JSON gb|gba ROM        (cart info; ROM is what the emulator serves)
       json_fields.py JSON file ROM          (info ROMFILE; ROM is the file reported)
       json_fields.py JSON verify ROM CART   (verify; CART is the emulator's cart file)
Exit 0 when every field is what the bytes say.
"""
import json
import sys

doc = json.load(open(sys.argv[1], encoding="utf-8"))
what = sys.argv[2]


def text(raw):
    """What the programs make of bytes that are ASCII or no UTF-8 at all."""
    return "".join(chr(b) if b < 0x80 else "\ufffd" for b in raw)


def title(raw):
    """The title as the report shows it: up to the first byte outside the title's set."""
    out = ""
    for b in raw:
        if not (0x30 <= b <= 0x5A or 0x61 <= b <= 0x7A or b in b"._ "):
            break
        out += chr(b)
    return out


# The logos every header carries, as the published formats give them.
GB_LOGO = bytes.fromhex(
    "CEED6666CC0D000B03730083000C000D0008111F8889000EDCCC6EE6DDDDD999"
    "BBBB67636E0EECCCDDDC999FBBB9333E")
GBA_LOGO = bytes.fromhex(
    "24FFAE51699AA2213D84820A84E409AD11248B98C0817F21A352BE199309CE20"
    "10464A4AF82731EC58C7E83382E3CEBF85F4DF94CE4B09C194568AC01372A7FC"
    "9F844D73A3CA9A615897A327FC039876231DC7610304AE56BF38840040A70EFD"
    "FF52FE036F9530F197FBC08560D68025A963BE03014E38E2F9A234FFBB3E0344"
    "780090CB88113A9465C07C6387F03CAFD625E48B380AAC7221D4F807")


def check(key, got, want):
    assert got == want, "%s: %r, not %r" % (key, got, want)


if what == "gb":
    rom = open(sys.argv[3], "rb").read()
    h = doc["header"]
    check("kind", doc["kind"], "gb")
    check("title", doc["title"], title(rom[0x134:0x144]))
    check("title_field", h["title_field"], text(rom[0x134:0x143]))
    for key, at in (("cgb_flag", 0x143), ("sgb_flag", 0x146), ("cartridge_type", 0x147),
                    ("rom_size_code", 0x148), ("ram_size_code", 0x149), ("destination", 0x14A),
                    ("old_licensee", 0x14B), ("version", 0x14C), ("header_checksum", 0x14D)):
        check(key, h[key], rom[at])
    check("new_licensee", h["new_licensee"], text(rom[0x144:0x146]))
    check("header_hex", doc["header_hex"], rom[0x100:0x150].hex())
    check("global_checksum", h["global_checksum"], rom[0x14E] << 8 | rom[0x14F])
    check("cartridge_type_text", h["cartridge_type_text"], "MBC1+RAM+BATTERY")
    check("rom_size_text", h["rom_size_text"], "1MByte (63 banks)")
    check("ram_size_text", h["ram_size_text"], "32 KBytes (4 banks of 8Kbytes)")
    x = 0
    for b in rom[0x134:0x14D]:
        x = (x - b - 1) & 0xFF
    check("header_checksum_ok", doc["header_checksum_ok"], x == rom[0x14D])
    check("logo_ok", doc["logo_ok"], True)
    check("rom_size", doc["rom_size"], 32768 << rom[0x148])
    check("mapper", doc["mapper"], "MBC1")
    check("rom_banks", doc["rom_banks"], 2 << rom[0x148])
    check("save", doc["save"], {"kind": "sram", "size": 32768})
elif what == "gba":
    rom = open(sys.argv[3], "rb").read(0xC0)
    h = doc["header"]
    check("kind", doc["kind"], "gba")
    check("title", doc["title"], title(rom[0xA0:0xAC]))
    check("title_field", h["title_field"], text(rom[0xA0:0xAC]))
    check("game_code", h["game_code"], text(rom[0xAC:0xB0]))
    check("maker_code", h["maker_code"], text(rom[0xB0:0xB2]))
    for key, at in (("fixed_value", 0xB2), ("unit_code", 0xB3), ("version", 0xBC),
                    ("complement", 0xBD)):
        check(key, h[key], rom[at])
    c = 0
    for b in rom[0xA0:0xBD]:
        c = (c - b) & 0xFF
    check("header_checksum_ok", doc["header_checksum_ok"], (c - 0x19) & 0xFF == rom[0xBD])
    check("logo_ok", doc["logo_ok"], True)
    check("rom_size", doc["rom_size"], 8 << 20)
    check("save", doc["save"], {"kind": "flash", "size": 131072})
elif what == "file":
    rom = open(sys.argv[3], "rb").read()
    check("file", doc["file"], sys.argv[3])
    check("file_size", doc["file_size"], len(rom))
    if doc["kind"] == "gb":
        check("title", doc["title"], title(rom[0x134:0x144]))
        x = 0
        for b in rom[0x134:0x14D]:
            x = (x - b - 1) & 0xFF
        check("header_checksum_ok", doc["header_checksum_ok"], x == rom[0x14D])
        total = (sum(rom) - rom[0x14E] - rom[0x14F]) & 0xFFFF
        check("global_checksum_ok", doc["global_checksum_ok"],
              total == rom[0x14E] << 8 | rom[0x14F])
        check("logo_ok", doc["logo_ok"], rom[0x104:0x134] == GB_LOGO)
        check("cartridge_type", doc["header"]["cartridge_type"], rom[0x147])
        check("cgb_flag", doc["header"]["cgb_flag"], rom[0x143])
        check("sgb_flag", doc["header"]["sgb_flag"], rom[0x146])
    else:
        check("kind", doc["kind"], "gba")
        check("title", doc["title"], title(rom[0xA0:0xAC]))
        check("game_code", doc["header"]["game_code"], text(rom[0xAC:0xB0]))
        check("maker_code", doc["header"]["maker_code"], text(rom[0xB0:0xB2]))
        c = 0
        for b in rom[0xA0:0xBD]:
            c = (c - b) & 0xFF
        check("header_checksum_ok", doc["header_checksum_ok"], (c - 0x19) & 0xFF == rom[0xBD])
        check("logo_ok", doc["logo_ok"], rom[0x04:0xA0] == GBA_LOGO)
        check("rom_size", doc["rom_size"], len(rom))
elif what == "verify":
    rom = open(sys.argv[3], "rb").read()
    rom += b"\xff" * (32768 - len(rom))
    cart = open(sys.argv[4], "rb").read()
    diffs = [a for a in range(32768) if rom[a] != cart[a]]
    check("file", doc["file"], sys.argv[3])
    check("size", doc["size"], 32768)
    check("equal", doc["equal"], not diffs)
    check("differences", doc["differences"], len(diffs))
    check("first_differences", doc["first_differences"],
          [{"address": a, "file": rom[a], "cart": cart[a]} for a in diffs[:16]])
else:
    sys.exit("unknown check " + what)
