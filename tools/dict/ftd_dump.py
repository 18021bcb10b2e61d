#!/usr/bin/python3
"""Prints an "FTD" dictionary image: its header, its table headers and the
verdict of the checks an engine runs before it trusts the image, for the
language, kind, oldest version and minimum size given.

Exit status: 0 when every check passes, 1 when one fails, 2 when the image
cannot be read or the arguments are wrong.
"""

import argparse
import struct
import sys

HEADER = struct.Struct("<4s8I32s")   # magic, size .. table_count, description
TABLE = struct.Struct("<7I")         # type, mode, offset, length, count, aux, used
NEWEST = (2, 12, 2)                  # the engines' own version

# Modes a table may serve besides 0, by language; any other language: 6, 7, 13.
MODES = {135: {1, 2, 9, 10}, 137: {2, 3, 4, 11}, 138: {2, 4, 11, 12}}
OTHER_MODES = {6, 7, 13}


def version_value(major, minor, patch):
    return ((major << 24) | (minor << 16) | patch) & 0xFFFFFFFF


def parse_version(text):
    try:
        parts = [int(p) for p in text.split(".")]
    except ValueError:
        parts = []
    if len(parts) != 3 or any(p < 0 for p in parts):
        raise argparse.ArgumentTypeError("a version is MAJOR.MINOR.PATCH")
    return parts


def mode_allowed(language, mode):
    return mode == 0 or mode in MODES.get(language, OTHER_MODES)


def check_block(size, address, min_size):
    return size != 0 and address % 4 == 0 and size > 96 and (min_size == 0 or size >= min_size)


def check_table(fields, at, size, language):
    _type, mode, offset, length, _count, _aux, _used = fields
    return (at + TABLE.size <= size and offset != 0 and length != 0 and offset % 4 == 0 and length % 4 == 0
            and offset + length <= size and mode_allowed(language, mode))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("image", help="the image file")
    parser.add_argument("--language", type=int, default=135, help="the load's language id (default 135)")
    parser.add_argument("--kind", type=int, default=1, help="1 main dictionary (default), 2 user dictionary")
    parser.add_argument("--min-version", type=parse_version, default=[0, 0, 0], metavar="X.Y.Z",
                        help="the oldest version accepted (default 0.0.0)")
    parser.add_argument("--min-size", type=int, default=0, help="the smallest block accepted (default none)")
    parser.add_argument("--address", type=int, default=0,
                        help="the address the block would lie at, for its alignment (default 0)")
    args = parser.parse_args()

    try:
        with open(args.image, "rb") as f:
            data = f.read()
    except OSError as e:
        print(f"ftd_dump: {args.image}: {e.strerror}", file=sys.stderr)
        return 2

    size = len(data)
    block_ok = check_block(size, args.address, args.min_size)
    print(f"block {size} bytes at {args.address}: {'ok' if block_ok else 'refused'}")
    if size < HEADER.size:
        print("header: refused (shorter than a header)")
        print("verdict: refused")
        return 1

    magic, img_size, language, kind, major, minor, patch, stamp, count, description = HEADER.unpack_from(data, 0)
    print(f"magic {magic!r}")
    print(f"size {img_size}")
    print(f"language {language}")
    print(f"kind {kind}")
    print(f"version {major}.{minor}.{patch}")
    print(f"stamp {stamp}")
    print(f"tables {count}")
    print(f"description {description.rstrip(bytes(1)).decode('latin-1')!r}")

    version = version_value(major, minor, patch)
    version_ok = version_value(*args.min_version) <= version <= version_value(*NEWEST)
    header_ok = (magic == b"FTD\0" and img_size <= size and language == args.language and kind == args.kind
                 and count != 0 and version_ok)

    tables_ok = True
    for i in range(count):
        at = HEADER.size + TABLE.size * i
        if at + TABLE.size > size:
            print(f"table {i}: refused (header past the block)")
            tables_ok = False
            break
        fields = TABLE.unpack_from(data, at)
        ok = check_table(fields, at, size, args.language)
        print("table {}: type 0x{:x} mode {} offset {} length {} count {} aux {} used {}: {}".format(
            i, *fields, "ok" if ok else "refused"))
        if not ok:
            tables_ok = False
            break

    print(f"version check: {'ok' if version_ok else 'refused'}")
    print(f"header check: {'ok' if header_ok else 'refused'}")
    print(f"table check: {'ok' if tables_ok else 'refused'}")
    valid = block_ok and header_ok and tables_ok
    print(f"verdict: {'ok' if valid else 'refused'}")
    return 0 if valid else 1


if __name__ == "__main__":
    sys.exit(main())
