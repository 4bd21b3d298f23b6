#!/usr/bin/env python3
"""Fails unless the Windows binary FILE carries version information (the
VS_VERSIONINFO resource Explorer's Properties and "Apps & features" read)
with the file and product version VERSION and each KEY=VALUE given.

    version-info.py FILE VERSION [KEY=VALUE]...

The resource is found in the file's bytes and read by its own layout, so a
setup program, whose resource section only its stub knows, reads as a DLL
does.
"""
import struct
import sys


def read_block(data, at):
    """One VS_VERSIONINFO-style block at `at`: (key, value bytes, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_at = at + 6
    key_end = key_at
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_at:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    size = value_length * 2 if kind == 1 else value_length
    value = data[value_at:value_at + size]
    children = []
    child = (value_at + size + 3) & ~3
    while child < end:
        block = read_block(data, child)
        children.append(block)
        child = (block[3] + 3) & ~3
    return key, value, children, end


def main():
    path, version, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
    data = open(path, "rb").read()
    marker = "VS_VERSION_INFO\0".encode("utf-16-le")
    found = data.find(marker)
    if found < 6:
        print(f"FAIL: {path} carries no version information")
        return 1
    key, fixed, children, _ = read_block(data, found - 6)
    signature, _, ms, ls, pms, pls = struct.unpack_from("<IIIIII", fixed)
    if signature != 0xFEEF04BD:
        print(f"FAIL: {path}: the fixed part of its version information is malformed")
        return 1
    numbers = lambda high, low: f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"
    strings = {}
    for child in children:
        if child[0] == "StringFileInfo":
            for table in child[2]:
                for entry in table[2]:
                    strings[entry[0]] = entry[1].decode("utf-16-le").rstrip("\0")
    failures = []
    for name, value in (("file version", numbers(ms, ls)), ("product version", numbers(pms, pls))):
        if value != version + ".0":
            failures.append(f"its {name} is {value}, not {version}.0")
    for pair in [f"FileVersion={version}", f"ProductVersion={version}"] + wanted:
        name, value = pair.split("=", 1)
        if strings.get(name) != value:
            failures.append(f"{name} is {strings.get(name)!r}, not {value!r}")
    for failure in failures:
        print(f"FAIL: {path}: {failure}")
    if not failures:
        print(f"{path}: " + ", ".join(f"{k}={v}" for k, v in sorted(strings.items())))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
