#!/usr/bin/python3
"""Turns the NAIST-jdic CSV (EUC-JP, as Debian's mecab-naist-jdic-eucjp ships
it) into a kj-write word listing on standard output: one word a line, reading
in hiragana, notation, fore and rear part of speech, value 0-63, flags.

Proper nouns, numerals, symbols, particles and auxiliaries are dropped, and
so are readings over 12 kana. The value runs from 63 down to 0 by cost rank
(cheapest first). The parts of speech are stand-ins, one number per first
POS field in sorted order. Words come in the dictionary's own order, each
entry of the dictionary once (a notation listed under several word classes
is listed as often).

Exit status: 0 written, 1 the CSV could not be read or the listing not
written, 2 bad arguments.
"""

import argparse
import csv
import io
import os
import sys

DEFAULT_CSV = "/usr/share/mecab/dic/naist-jdic-eucjp/naist-jdic.csv"
LONGEST = 12
DROPPED = {("名詞", "固有名詞"), ("名詞", "数")}
DROPPED_FIRST = {"記号", "助詞", "助動詞"}
VU, LONG_VOWEL = "\u30f4", "\u30fc"


def hiragana(reading):
    """Katakana to hiragana; ヴ and ー stay as the kana converter types them."""
    out = []
    for c in reading:
        o = ord(c)
        if c not in (VU, LONG_VOWEL) and 0x30A1 <= o <= 0x30F6:
            c = chr(o - 0x60)
        out.append(c)
    return "".join(out)


def kana_only(text):
    return all(0x3041 <= ord(c) <= 0x3096 or c in (VU, LONG_VOWEL) for c in text)


def words(rows):
    """(reading, notation, pos, cost) of the kept rows."""
    kept = []
    for row in rows:
        if len(row) < 12:
            continue
        notation, cost, pos1, pos2, reading = row[0], row[3], row[4], row[5], row[11]
        if pos1 in DROPPED_FIRST or (pos1, pos2) in DROPPED or reading in ("", "*"):
            continue
        reading = hiragana(reading)
        if len(reading) > LONGEST or not kana_only(reading):
            continue
        kept.append((reading, notation, pos1, int(cost)))
    return kept


def listing(entries):
    parts = {p: i + 1 for i, p in enumerate(sorted({e[2] for e in entries}))}
    by_cost = sorted(range(len(entries)), key=lambda i: (entries[i][3], i))
    value = [0] * len(entries)
    for rank, i in enumerate(by_cost):
        value[i] = 63 - rank * 64 // len(entries)
    for i, (reading, notation, pos, _) in enumerate(entries):
        yield f"{reading}\t{notation}\t{parts[pos]}\t{parts[pos]}\t{value[i]}\t-\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-o", "--output", help="write the listing to this file, not to standard output")
    parser.add_argument("csv", nargs="?", default=DEFAULT_CSV, help=f"the dictionary CSV (default {DEFAULT_CSV})")
    args = parser.parse_args()
    try:
        with open(args.csv, "rb") as f:
            text = f.read().decode("euc-jp")
    except (OSError, UnicodeDecodeError) as e:
        print(f"naist_words: {args.csv}: {getattr(e, 'strerror', None) or e}", file=sys.stderr)
        return 1
    entries = words(csv.reader(io.StringIO(text)))
    if not entries:
        print(f"naist_words: {args.csv}: no words", file=sys.stderr)
        return 1
    if args.output is None:
        sys.stdout.writelines(listing(entries))
        return 0
    try:
        # Whole or not at all: a build step must not leave half a listing.
        with open(args.output + ".tmp", "w", encoding="utf-8") as f:
            f.writelines(listing(entries))
        os.replace(args.output + ".tmp", args.output)
    except OSError as e:
        print(f"naist_words: {args.output}: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
