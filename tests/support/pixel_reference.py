#!/usr/bin/python3
"""One glyph pixel written by the font engine's pixel writers, recomputed from
the rules of the layouts rather than from the engine's code.

usage: pixel_reference.py < CASES

Each input line: TYPE COLOUR KIND CR CG CB OLD GAMMA_INDEX MASK_OUT, numbers in
decimal (COLOUR 0xTTRRGGBB and OLD as one integer; for type 31 OLD is the
three bytes alpha, high, low as 0xAAHHLL). KIND 4 has CR = CG = CB; 9 is
sub-pixel coverage. Prints the new pixel per line, in decimal. Types: 2, 9,
14, 19, 23, 27, 31; no attributes (no gradient).
"""
import sys


def gamma_table(t):
    e = 0.5 + 0.1 * t
    return [min(255, int(256 * (c / 255) ** e)) for c in range(256)]


def mix(value, widened, c, shift):
    return (value * c + widened * (255 - c)) >> shift


def union(l, a):
    return 255 - (((255 - l) * (255 - a) + 127) >> 8)


def pixel(ptype, colour, kind, cr, cg, cb, old, gamma, mask_out):
    t = colour >> 24
    o = 255 - t
    r, g, b = (colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF
    raw = (cr, cg, cb)
    if ptype == 31:
        table = gamma_table(gamma)
        cr, cg, cb = table[cr], table[cg], table[cb]
    if t:
        cr, cg, cb = (cr * o) >> 8, (cg * o) >> 8, (cb * o) >> 8
    if ptype == 2:
        if cr == cg == cb == 0:
            return old
        nb = mix(b, (old >> 11) * 8, cb, 11)
        ng = mix(g, ((old >> 5) & 0x3F) * 4, cg, 10)
        nr = mix(r, (old & 0x1F) * 8, cr, 11)
        return (nb & 0x1F) << 11 | (ng & 0x3F) << 5 | (nr & 0x1F)
    if ptype == 9:
        if cr == cg == cb == 0:
            return old
        nr = mix(r, ((old >> 26) & 0x3F) * 4, cr, 10)
        ng = mix(g, ((old >> 20) & 0x3F) * 4, cg, 10)
        blue = ((old >> 16) & 0xF) << 4 | (old & 3) << 2
        b8 = mix(b, blue, cb, 8)
        return (nr & 0x3F) << 26 | (ng & 0x3F) << 20 | ((b8 >> 4) & 0xF) << 16 | ((b8 >> 2) & 3)
    if ptype == 14:
        l = raw[1] if kind == 4 else sum(raw) // 3
        if l == 0:
            return old
        a = old >> 24
        if mask_out:
            return (old & 0xFFFFFF) | (255 - l) << 24
        if a == 0:
            return l << 24 | r << 16 | g << 8 | b
        nr = mix(r, (old >> 16) & 0xFF, cr, 8)
        ng = mix(g, (old >> 8) & 0xFF, cg, 8)
        nb = mix(b, old & 0xFF, cb, 8)
        return union(l, a) << 24 | nr << 16 | ng << 8 | nb
    if ptype == 19:
        if cr == cg == cb == 0:
            return old
        out = 0
        for shift, value, c in ((16, r, cr), (8, g, cg), (0, b, cb)):
            lane = ((old >> shift) & 0xFC) | 3
            out |= (mix(value, lane, c, 8) & 0xFC) << shift
        return out
    if ptype == 23:
        if cg == 0:
            return old
        a = old >> 12
        if a == 0:
            return (cg >> 4) << 12 | (r >> 4) << 8 | (g & 0xF0) | (b >> 4)
        nr = mix(r, ((old >> 8) & 0xF) * 16 + 15, cr, 12)
        ng = mix(g, ((old >> 4) & 0xF) * 16 + 15, cg, 12)
        nb = mix(b, (old & 0xF) * 16 + 15, cb, 12)
        na = 15 - (((255 - 16 * a) * (255 - cg) + 127) >> 12)
        return (na & 0xF) << 12 | (nr & 0xF) << 8 | (ng & 0xF) << 4 | (nb & 0xF)
    if ptype == 27:
        if cr == cg == cb == 0:
            return old
        nr = mix(r, ((old >> 10) & 0x1F) * 8 + 7, cr, 11)
        ng = mix(g, ((old >> 5) & 0x1F) * 8 + 7, cg, 11)
        nb = mix(b, (old & 0x1F) * 8 + 7, cb, 11)
        return 0x8000 | (nr & 0x1F) << 10 | (ng & 0x1F) << 5 | (nb & 0x1F)
    if ptype == 31:
        if cg == 0:
            return old
        a, hi, lo = old >> 16, (old >> 8) & 0xFF, old & 0xFF
        if a == 0:
            v = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)
            return cg << 16 | v
        nr = mix(r, hi & 0xF8, cr, 11)
        ng = mix(g, ((hi << 5) | (lo >> 5 << 2)) & 0xFF, cg, 10)
        nb = mix(b, (lo << 3) & 0xFF, cb, 11)
        v = (nr & 0x1F) << 11 | (ng & 0x3F) << 5 | (nb & 0x1F)
        return union(cg, a) << 16 | v
    raise SystemExit("pixel_reference.py: type %d is not recomputed" % ptype)


def main():
    if len(sys.argv) > 1:
        sys.stderr.write(__doc__)
        return 2
    for line in sys.stdin:
        fields = [int(f) for f in line.split()]
        if fields:
            print(pixel(*fields))
    return 0


if __name__ == "__main__":
    sys.exit(main())
