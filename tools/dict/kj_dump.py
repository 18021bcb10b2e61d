#!/usr/bin/python3
"""Prints a KJ dictionary image as a listing that kj-write reads back: for a
basic dictionary every reading with its words in stored order, for a
learning queue every word oldest first (with its entry, age and whether it
continues a learned sequence in a comment), for a next-word dictionary every
record in order, for a rule dictionary its counts, specials and connections.
Lines starting with # describe the image. It also checks the image's
structure: offsets inside the image, trie runs that end, stem groups that
end in a terminal stem, reading-table positions, queue indexes and texts.

Exit status: 0 when every image is whole, 1 when a check fails, 2 when an
image cannot be read or the arguments are wrong.
"""

import argparse
import struct
import sys

BASIC_TYPES = range(0, 6)
NEXT_WORD = 0x10000
QUEUES = (0x20002, 0x80030000)
RULE = 0xF0000
SPECIALS = {0: 40, 3: 42, 4: 48, 5: 50, 6: 54, 7: 56, 8: 58, 9: 60, 10: 62, 11: 64, 12: 66,
            13: 68, 14: 52, 15: 82, 16: 84}


class Broken(Exception):
    pass


class Image:
    def __init__(self, data):
        self.data = data

    def need(self, at, n, what):
        if at < 0 or n < 0 or at + n > len(self.data):
            raise Broken(f"{what}: bytes {at}..{at + n} outside the image of {len(self.data)}")

    def u8(self, at, what="byte"):
        self.need(at, 1, what)
        return self.data[at]

    def u16(self, at, what="16-bit field"):
        self.need(at, 2, what)
        return struct.unpack_from(">H", self.data, at)[0]

    def u32(self, at, what="32-bit field"):
        self.need(at, 4, what)
        return struct.unpack_from(">I", self.data, at)[0]

    def bits(self, bit, width, what="bit field"):
        if width == 0:
            return 0
        first, last = bit // 8, (bit + width - 1) // 8
        self.need(first, last - first + 1, what)
        v = int.from_bytes(self.data[first:last + 1], "big")
        return (v >> ((last + 1) * 8 - bit - width)) & ((1 << width) - 1)

    def text(self, at, n, what="text"):
        self.need(at, n, what)
        return self.data[at:at + n - n % 2].decode("utf-16-be", "surrogatepass")


def kata(s):
    return "".join(chr(ord(c) + 0x60) if 0x3041 <= ord(c) <= 0x3093 else c for c in s)


def line(reading, notation, fore, rear, value, flags="-"):
    return f"{reading}\t{notation}\t{fore}\t{rear}\t{value}\t{flags}"


def dump_basic(im, out):
    d = im.data
    flags = im.u8(28)
    pos_table, fore_entries, pos_size = im.u32(29), im.u16(33), im.u8(37)
    freq_table, stems = im.u32(38), im.u32(43)
    w_notation, w_fore, w_rear, w_freq, w_flag = (im.u8(a) for a in (47, 48, 49, 50, 51))
    w_reading = im.u8(53)
    table, table_count, table_size = im.u32(66), im.u8(70), im.u8(71)
    trie, w_stem, w_child, root2 = im.u32(72), im.u8(76), im.u8(77), im.u32(78)
    root2 += trie
    data_size, tail = im.u32(12), im.u32(16)
    stem_end = im.u32(82) if flags & 3 else data_size + tail + 24
    readings_in_stems = bool(flags & 0x80)
    extra = 1 if flags & 3 else 0
    if not trie < stems <= stem_end <= len(d) or not root2 < stems:
        raise Broken("tables out of order or outside the image")
    if table_count and table_size != 2:
        raise Broken(f"reading table entries of {table_size} bytes")
    out.append(f"# basic dictionary type {im.u32(8)} flags 0x{flags:02x}, {len(d)} bytes")

    def pos(i):
        return im.u16(pos_table + i * 2) if pos_size == 2 else im.u8(pos_table + i)

    def stem(off):
        at = stems + off
        if at >= stem_end:
            raise Broken(f"stem at {off} past the stem area")
        bit = at * 8
        terminal = im.bits(bit, 1)
        katakana = im.bits(bit + 1, 1)
        b = bit + 1 + extra + w_flag
        fields = []
        for w in (w_freq, w_fore, w_rear, w_notation):
            fields.append(im.bits(b, w))
            b += w
        reading_bytes = 0
        if terminal and readings_in_stems:
            reading_bytes = im.bits(b, w_reading)
            b += w_reading
        notation_at = (b + 7) // 8
        reading_at = notation_at + fields[3]
        end = reading_at + reading_bytes
        im.need(at, end - at, "stem")
        return dict(terminal=terminal, katakana=katakana, freq=fields[0], fore=fields[1], rear=fields[2],
                    notation_bytes=fields[3], notation_at=notation_at, reading_at=reading_at,
                    reading_bytes=reading_bytes, size=end - at)

    def decode(codes):
        if not table_count:
            return bytes(codes).decode("utf-16-be", "surrogatepass")
        chars = []
        for p in codes:
            if p == 0 or p > table_count:
                raise Broken(f"reading position {p} outside the table of {table_count}")
            chars.append(chr(im.u16(table + (p - 1) * 2)))
        return "".join(chars)

    def node(at):
        if not trie <= at < stems:
            raise Broken(f"trie node at {at} outside the trie")
        b0 = im.u8(at)
        multi = b0 & 0x10
        count = (b0 & 0x0F) + 2 if multi else 1
        bit = at * 8 + (8 if multi else 4)
        child = stem_off = None
        if b0 & 0x40:
            dist = im.bits(bit, w_child)
            bit += w_child
            if dist == 0:
                raise Broken(f"trie node at {at}: child offset 0")
            child = at + dist
        if b0 & 0x20:
            stem_off = im.bits(bit, w_stem)
            bit += w_stem
        codes = [im.bits(bit + 8 * i, 8) for i in range(count)]
        bit += 8 * count
        return dict(last=b0 & 0x80, child=child, stem=stem_off, codes=codes, next=(bit + 7) // 8)

    def run(at, stop=None):
        nodes = []
        while True:
            if stop is not None and at >= stop:
                return nodes
            if at >= stems:
                raise Broken("a trie run without a last node before the stems")
            n = node(at)
            nodes.append(n)
            if n["last"]:
                return nodes
            at = n["next"]

    groups = 0
    expect = 0  # stems follow the trie's order
    stack = [(n, []) for n in reversed(run(trie, root2) + run(root2))] if root2 > trie else \
        [(n, []) for n in reversed(run(root2))]
    while stack:
        n, prefix = stack.pop()
        codes = prefix + n["codes"]
        if n["stem"] is not None:
            if n["stem"] != expect:
                raise Broken(f"group at {n['stem']} out of trie order (expected {expect})")
            reading = decode(codes)
            off = n["stem"]
            while True:
                s = stem(off)
                fore, rear = pos(s["fore"]), pos(fore_entries + s["rear"])
                value = im.u8(freq_table + s["freq"])
                if s["terminal"] and readings_in_stems:
                    stored = decode(d[s["reading_at"]:s["reading_at"] + s["reading_bytes"]])
                    if stored != reading:
                        raise Broken(f"group of {reading!r} stores the reading {stored!r}")
                if s["notation_bytes"] >= 2:
                    notation = im.text(s["notation_at"], s["notation_bytes"])
                else:
                    notation = kata(reading) if s["katakana"] else reading
                out.append(line(reading, notation, fore, rear, value))
                off += s["size"]
                if s["terminal"]:
                    break
            groups += 1
            expect = off
        if n["child"] is not None:
            for c in reversed(run(n["child"])):
                stack.append((c, codes))
    if stems + expect != stem_end:
        raise Broken(f"stems end at {stems + expect}, the stem area at {stem_end}")
    out.insert(1, f"# {groups} readings, {len(out) - 1} words")


def dump_queue(im, out):
    ring, words, capacity, size, oldest = im.u32(32), im.u16(38), im.u16(42), im.u16(46), im.u16(50)
    index, second = im.u32(60), im.u32(64)
    if size < 6 or capacity == 0 or oldest >= capacity:
        raise Broken("entry size, capacity or oldest entry out of range")
    im.need(ring, capacity * size, "ring")
    im.need(index, words * 2, "reading index")
    im.need(second, words * 2, "second index")
    out.append(f"# learning queue type 0x{im.u32(8):x}: capacity {capacity}, entry size {size}, "
               f"oldest {oldest}, {words} words")
    out.append(f"# kj-write --type 0x{im.u32(8):x} --capacity {capacity} --entry-size {size} --oldest {oldest}")

    def entry(e):
        at = ring + e * size
        b0 = im.u8(at)
        return b0, at

    def text(e, n):
        b0, at = entry(e)
        got = bytearray(im.data[at + 5:at + size])
        steps = 0
        while len(got) < n:
            steps += 1
            if steps >= capacity:
                raise Broken(f"entry {e}: text longer than the ring")
            c = (e + steps) % capacity
            cb, cat = entry(c)
            if cb != 0:
                raise Broken(f"entry {e}: entry {c} is no continuation")
            got += im.data[cat + 1:cat + size]
        return bytes(got[:n])

    listed = {}
    for k in range(capacity):
        e = (oldest + k) % capacity
        b0, at = entry(e)
        kind = b0 & 3
        if kind in (0, 3):
            continue
        a, b = im.u16(at + 1), im.u16(at + 3)
        rl, nl = a & 0x7F, b & 0x7F
        raw = text(e, rl + nl)
        reading = raw[:rl].decode("utf-16-be", "surrogatepass")
        notation = raw[rl:].decode("utf-16-be", "surrogatepass") if nl else (kata(reading) if b0 & 0x10 else reading)
        listed[e] = reading
        flags = "c" if b0 & 0x40 else "-"
        out.append(f"# entry {e} age {k}")
        out.append(line(reading, notation, a >> 7, b >> 7, 0, flags))
    order = [im.u16(index + 2 * i) for i in range(words)]
    for i, e in enumerate(order):
        if e >= capacity or e not in listed:
            raise Broken(f"index position {i}: entry {e} is no word")
        if i and listed[order[i - 1]].encode("utf-16-be") > listed[e].encode("utf-16-be"):
            raise Broken(f"index position {i}: readings out of order")
    for i in range(words):
        if im.u16(second + 2 * i) >= capacity:
            raise Broken(f"second index position {i} past the ring")
    if len(listed) != words:
        raise Broken(f"{len(listed)} words in the ring, {words} indexed")


def dump_next(im, out):
    table, count, entry_size = im.u32(28), im.u16(32), im.u16(34)
    records, notations, readings = im.u32(36), im.u32(40), im.u32(44)
    if not records <= notations <= len(im.data) or (notations - records) % 10:
        raise Broken("records outside the image or not whole")
    out.append(f"# next-word dictionary: {(notations - records) // 10} records, {count} reading characters")
    for at in range(records, notations, 10):
        r = int.from_bytes(im.data[at:at + 10], "big")

        def field(frm, width):
            return (r >> (80 - frm - width)) & ((1 << width) - 1)
        fore, rear, value = field(0, 9), field(9, 9), field(18, 6)
        noff, nlen, roff, rlen = field(24, 20), field(44, 7), field(52, 20), field(72, 8)
        im.need(readings + roff, rlen, "reading")
        stored = im.data[readings + roff:readings + roff + rlen]
        if count:
            if entry_size != 2:
                raise Broken(f"reading table entries of {entry_size} bytes")
            chars = []
            for p in stored:
                if p == 0 or p > count:
                    raise Broken(f"record at {at}: reading position {p} outside the table")
                chars.append(chr(im.u16(table + (p - 1) * 2)))
            reading = "".join(chars)
        else:
            reading = stored.decode("utf-16-be", "surrogatepass")
        if nlen:
            notation = im.text(notations + noff, nlen * 2, "notation")
        else:
            notation = kata(reading) if noff & 0x80000 else reading
        out.append(line(reading, notation, fore, rear, value))


def dump_rule(im, out):
    f, r, fore_at, rear_at = im.u16(28), im.u16(30), im.u32(32), im.u32(36)
    fr, rr = (f + 7) // 8, (r + 7) // 8
    im.need(fore_at, r * fr, "fore-connection matrix")
    im.need(rear_at, f * rr, "rear-connection matrix")
    out.append(f"# rule dictionary version 0x{im.u32(4):x}")
    out.append(f"fore {f}")
    out.append(f"rear {r}")
    for index in sorted(SPECIALS):
        v = im.u16(SPECIALS[index])
        if v:
            out.append(f"special {index} {v}")
    for rear in range(1, r + 1):
        row = im.data[fore_at + (rear - 1) * fr:fore_at + rear * fr]
        for fore in range(1, f + 1):
            a = bool(row[(fore - 1) // 8] & (0x80 >> ((fore - 1) % 8)))
            col = im.data[rear_at + (fore - 1) * rr:rear_at + fore * rr]
            b = bool(col[(rear - 1) // 8] & (0x80 >> ((rear - 1) % 8)))
            if a != b:
                raise Broken(f"the matrices disagree on rear {rear}, fore {fore}")
            if a:
                out.append(f"connect {rear} {fore}")


def dump_image(data, out):
    """Appends the listing of one image's bytes to out; raises Broken."""
    im = Image(data)
    if len(data) < 32 or data[:4] != b"KJDC" or data[-4:] != b"KJDC":
        raise Broken("no KJDC header and closing marker")
    if 28 + im.u32(12) + im.u32(16) != len(data):
        raise Broken("header sizes do not add up to the image")
    kind = im.u32(8)
    if kind in BASIC_TYPES:
        dump_basic(im, out)
    elif kind in QUEUES:
        dump_queue(im, out)
    elif kind == NEXT_WORD:
        dump_next(im, out)
    elif kind == RULE:
        dump_rule(im, out)
    else:
        raise Broken(f"unknown type word 0x{kind:x}")


def dump(path, heading):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        print(f"kj_dump: {path}: {e.strerror}", file=sys.stderr)
        return 2
    out = [f"==> {path} <=="] if heading else []
    try:
        dump_image(data, out)
    except Broken as e:
        sys.stdout.write("".join(x + "\n" for x in out))
        sys.stdout.flush()
        print(f"kj_dump: {path}: {e}", file=sys.stderr)
        return 1
    sys.stdout.write("".join(x + "\n" for x in out))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     epilog="With several images each listing follows a line \"==> IMAGE <==\".")
    parser.add_argument("image", nargs="+", help="an image file")
    args = parser.parse_args()
    status = 0
    for path in args.image:
        status = max(status, dump(path, len(args.image) > 1))
    return status


if __name__ == "__main__":
    sys.exit(main())
