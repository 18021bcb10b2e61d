#!/usr/bin/python3
"""Turns the NAIST-jdic CSV (EUC-JP, as Debian's mecab-naist-jdic-eucjp ships
it) into a kj-write word listing on standard output: one word a line, reading
in hiragana, notation, fore and rear part of speech, value 0-63, flags.

Proper nouns, numerals, symbols, particles and auxiliaries are dropped
(--all-classes keeps them), and so are readings over 12 kana. The value runs from 63 down to 0 by cost rank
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
import re
import sys

DEFAULT_CSV = "/usr/share/mecab/dic/naist-jdic-eucjp/naist-jdic.csv"
LONGEST = 12
DROPPED = {("名詞", "固有名詞"), ("名詞", "数")}
DROPPED_FIRST = {"記号", "助詞", "助動詞"}
VU, LONG_VOWEL = "\u30f4", "\u30fc"


# Katakana to hiragana; ヴ and ー stay as the kana converter types them.
TO_HIRAGANA = {o: o - 0x60 for o in range(0x30A1, 0x30F7) if chr(o) != VU}
KANA_ONLY = re.compile("[\u3041-\u3096\u30f4\u30fc]*")


def hiragana(reading):
    return reading.translate(TO_HIRAGANA)


def kana_only(text):
    return KANA_ONLY.fullmatch(text) is not None


class Entry:
    """One dictionary row: reading in hiragana, notation, left and right id,
    cost, the four POS fields, the conjugation type and form, the base form,
    and whether the default listing keeps its class."""

    __slots__ = ("reading", "notation", "left", "right", "cost", "pos", "conjugation", "form", "base",
                 "independent")

    def __init__(self, row, reading):
        self.reading, self.notation = reading, row[0]
        self.left, self.right, self.cost = int(row[1]), int(row[2]), int(row[3])
        self.pos = tuple(row[4:8])
        self.conjugation, self.form = row[8], row[9]
        self.base = row[10]
        self.independent = not (row[4] in DROPPED_FIRST or (row[4], row[5]) in DROPPED)


def entries(rows, all_classes=False):
    """The rows with a kana reading of at most 12 units, in the dictionary's
    order; only those of the kept classes unless all_classes."""
    kept = []
    for row in rows:
        if len(row) < 12 or row[11] in ("", "*"):
            continue
        reading = hiragana(row[11])
        if len(reading) > LONGEST or not kana_only(reading):
            continue
        e = Entry(row, reading)
        if e.independent or all_classes:
            kept.append(e)
    return kept


def read_rows(path):
    """The CSV's rows; raises OSError or UnicodeDecodeError."""
    with open(path, "rb") as f:
        text = f.read().decode("euc-jp")
    return csv.reader(io.StringIO(text))


def words(rows, all_classes=False):
    """(reading, notation, pos, cost) of the kept rows."""
    return [(e.reading, e.notation, e.pos[0], e.cost) for e in entries(rows, all_classes)]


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
    parser.add_argument("--all-classes", action="store_true",
                        help="keep the classes dropped by default (proper nouns, numerals, symbols, particles,"
                        " auxiliaries)")
    parser.add_argument("-o", "--output", help="write the listing to this file, not to standard output")
    parser.add_argument("csv", nargs="?", default=DEFAULT_CSV, help=f"the dictionary CSV (default {DEFAULT_CSV})")
    args = parser.parse_args()
    try:
        rows = read_rows(args.csv)
    except (OSError, UnicodeDecodeError) as e:
        print(f"naist_words: {args.csv}: {getattr(e, 'strerror', None) or e}", file=sys.stderr)
        return 1
    entries = words(rows, args.all_classes)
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
