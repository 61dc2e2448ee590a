#!/usr/bin/env python3
"""Checks the version resource and the manifest of Windows programs (PE32+ files).

Usage: check_resources.py [--installer] VERSION PROGRAM.exe...
Each program must hold one version resource whose fixed and string versions are VERSION, whose
OriginalFilename is its own file name, with FileDescription and ProductName filled, and one
manifest (resource type 24, id 1) asking for asInvoker and the UTF-8 code page. With
--installer, the version resource alone, without OriginalFilename: the installer's manifest is
NSIS's own, which asks for administrator rights.
"""
import os
import struct
import sys

RT_VERSION = 16
RT_MANIFEST = 24


class PeError(Exception):
    pass


def resources(data):
    """Yields (type, id, bytes) for every resource of a PE file."""
    if data[:2] != b"MZ":
        raise PeError("not an MZ executable")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise PeError("no PE signature")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if rsrc_size == 0:
        return
    table = optional + optional_size
    spans = []
    for i in range(sections):
        _, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
        spans.append((vaddr, max(vsize, rawsize), rawptr))

    def offset(rva):
        for vaddr, size, rawptr in spans:
            if vaddr <= rva < vaddr + size:
                return rawptr + rva - vaddr
        raise PeError(f"RVA 0x{rva:x} in no section")

    base = offset(rsrc_rva)

    def entries(at):
        named, ids = struct.unpack_from("<12xHH", data, base + at)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + at + 16 + 8 * i)
            yield name, target

    for rtype, types in entries(0):
        for rid, names in entries(types & 0x7FFFFFFF):
            for _, leaf in entries(names & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                start = offset(rva)
                yield rtype, rid, data[start:start + size]


def version_strings(blob):
    """The fixed file and product versions and the StringFileInfo values of a version resource."""

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", blob, at)
        end_key = at + 6
        while blob[end_key:end_key + 2] != b"\0\0":
            end_key += 2
        key = blob[at + 6:end_key].decode("utf-16-le")
        value_at = (end_key + 2 + 3) & ~3
        size = value_length * 2 if kind == 1 else value_length
        value = blob[value_at:value_at + size]
        children = []
        child = (value_at + size + 3) & ~3
        while child < at + length:
            sub = node(child)
            children.append(sub)
            child = (child + sub[3] + 3) & ~3
        return key, value, children, length

    key, fixed, children, _ = node(0)
    if key != "VS_VERSION_INFO" or len(fixed) < 52 or struct.unpack_from("<I", fixed)[0] != 0xFEEF04BD:
        raise PeError("the version resource has no fixed file info")
    fv_ms, fv_ls, pv_ms, pv_ls = struct.unpack_from("<IIII", fixed, 8)
    numbers = lambda ms, ls: f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    strings = {}
    for child_key, _, tables, _ in children:
        if child_key == "StringFileInfo":
            for _, _, values, _ in tables:
                for name, value, _, _ in values:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    return numbers(fv_ms, fv_ls), numbers(pv_ms, pv_ls), strings


def check(path, version, installer):
    problems = []
    with open(path, "rb") as f:
        found = list(resources(f.read()))
    versions = [blob for rtype, _, blob in found if rtype == RT_VERSION]
    manifests = [(rid, blob) for rtype, rid, blob in found if rtype == RT_MANIFEST]
    if len(versions) != 1:
        problems.append(f"{len(versions)} version resources, not 1")
    else:
        file_version, product_version, strings = version_strings(versions[0])
        for label, got in (("fixed FileVersion", file_version), ("fixed ProductVersion", product_version)):
            if got != version + ".0":
                problems.append(f"{label} {got}, not {version}.0")
        for name in ("FileVersion", "ProductVersion"):
            if strings.get(name) != version:
                problems.append(f"{name} {strings.get(name)!r}, not {version!r}")
        if not installer and strings.get("OriginalFilename") != os.path.basename(path):
            problems.append(f"OriginalFilename {strings.get('OriginalFilename')!r}")
        for name in ("FileDescription", "ProductName"):
            if not strings.get(name):
                problems.append(f"no {name}")
    if installer:
        return problems
    if len(manifests) != 1 or manifests[0][0] != 1:
        problems.append(f"manifests {[rid for rid, _ in manifests]}, not one with id 1")
    else:
        if b'level="asInvoker"' not in manifests[0][1]:
            problems.append("the manifest does not ask for asInvoker")
        if b">UTF-8</activeCodePage>" not in manifests[0][1]:
            problems.append("the manifest does not ask for the UTF-8 code page")
    return problems


def main():
    args = sys.argv[1:]
    installer = args[:1] == ["--installer"]
    if installer:
        args = args[1:]
    if len(args) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    version = args[0]
    failed = False
    for path in args[1:]:
        try:
            problems = check(path, version, installer)
        except (OSError, PeError, struct.error, UnicodeDecodeError) as error:
            problems = [str(error)]
        for problem in problems:
            print(f"FAIL: {path}: {problem}")
        failed = failed or bool(problems)
        if not problems:
            print(f"{path}: version {version}" + ("" if installer else ", manifest asInvoker, UTF-8"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
