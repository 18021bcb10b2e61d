#!/usr/bin/python3
"""Prints a Japanese dictionary container: its header (language, and each
slot's offset, size and KJ type word), then each dictionary and the first
rule dictionary as kj_dump.py lists them, each after a line "==> slot N <=="
or "==> rule 0 <==". It checks the container as the Japanese engine's load
does: "FTD", language 53, every slot inside the container and exactly the
size its own header gives, the rule dictionary of type 0xF0000 with 1 to 511
parts of speech a side and both matrices inside it; then each image's own
structure.

Exit status: 0 when the container is whole, 1 when a check fails, 2 when it
cannot be read or the arguments are wrong.
"""

import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kj_dump  # noqa: E402

HEADER = 268
SLOTS = 20
KNOWN = set(kj_dump.BASIC_TYPES) | {kj_dump.NEXT_WORD} | set(kj_dump.QUEUES)


def be32(data, at):
    return struct.unpack_from(">I", data, at)[0]


def check(data):
    """The (slot, offset, size, type) rows and the rule's (offset, size); raises Broken."""
    if len(data) < HEADER:
        raise kj_dump.Broken(f"{len(data)} bytes, shorter than the {HEADER}-byte header")
    if data[:4] != b"FTD\0":
        raise kj_dump.Broken("no \"FTD\" magic")
    language = struct.unpack_from("<I", data, 4)[0]
    if language != 53:
        raise kj_dump.Broken(f"language {language}, not 53")
    offsets = struct.unpack_from("<20I", data, 28)
    sizes = struct.unpack_from("<20I", data, 108)
    rules = struct.unpack_from("<20I", data, 188)
    rows = []
    for i in range(SLOTS):
        offset, size = offsets[i], sizes[i]
        if offset == 0:
            continue
        if offset + size > len(data) or size < 28:
            raise kj_dump.Broken(f"slot {i}: bytes {offset}..{offset + size} outside the container")
        kind = be32(data, offset + 8)
        if kind not in KNOWN:
            raise kj_dump.Broken(f"slot {i}: unknown type word 0x{kind:x}")
        if 28 + be32(data, offset + 12) + be32(data, offset + 16) != size:
            raise kj_dump.Broken(f"slot {i}: its header does not give its size {size}")
        rows.append((i, offset, size, kind))
    rule = None
    if rules[0] != 0:
        at = rules[0]
        if at + 28 > len(data):
            raise kj_dump.Broken("rule 0: its header lies outside the container")
        size = 28 + be32(data, at + 12) + be32(data, at + 16)
        if at + size > len(data):
            raise kj_dump.Broken(f"rule 0: bytes {at}..{at + size} outside the container")
        if be32(data, at + 8) != kj_dump.RULE:
            raise kj_dump.Broken(f"rule 0: type word 0x{be32(data, at + 8):x}, not 0xf0000")
        fore, rear = struct.unpack_from(">HH", data, at + 28)
        if not (1 <= fore <= 511 and 1 <= rear <= 511):
            raise kj_dump.Broken(f"rule 0: {fore} fore and {rear} rear parts of speech, not 1..511")
        fore_at, rear_at = be32(data, at + 32), be32(data, at + 36)
        if fore_at + rear * ((fore + 7) // 8) > size or rear_at + fore * ((rear + 7) // 8) > size:
            raise kj_dump.Broken("rule 0: a connection matrix lies outside the rule dictionary")
        rule = (at, size)
    return rows, rule


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("image", help="a Japanese dictionary container")
    args = parser.parse_args()
    try:
        with open(args.image, "rb") as f:
            data = f.read()
    except OSError as e:
        print(f"ftj_dump: {args.image}: {e.strerror}", file=sys.stderr)
        return 2
    out = [f"# Japanese dictionary container, {len(data)} bytes"]
    try:
        rows, rule = check(data)
        out.append("language 53")
        for i, offset, size, kind in rows:
            out.append(f"slot {i} offset {offset} size {size} type 0x{kind:x}")
        if rule is not None:
            out.append(f"rule 0 offset {rule[0]} size {rule[1]}")
        parts = [(f"slot {i}", offset, size) for i, offset, size, _ in rows]
        if rule is not None:
            parts.append(("rule 0", rule[0], rule[1]))
        for name, offset, size in parts:
            out.append(f"==> {name} <==")
            # Each listing on its own: kj_dump places its summary line by index.
            listing = []
            try:
                kj_dump.dump_image(data[offset:offset + size], listing)
            finally:
                out.extend(listing)
    except kj_dump.Broken as e:
        sys.stdout.write("".join(x + "\n" for x in out))
        sys.stdout.flush()
        print(f"ftj_dump: {args.image}: {e}", file=sys.stderr)
        return 1
    sys.stdout.write("".join(x + "\n" for x in out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
