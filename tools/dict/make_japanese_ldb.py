#!/usr/bin/python3
"""Writes the Japanese engine's dictionary image from NAIST-jdic (Debian's
mecab-naist-jdic-eucjp): seven KJ word dictionaries and one rule dictionary
in the engine's container, written by kj-write.

Slots (values 0-63 by cost rank within each slot, cheapest highest):
  0, 1  prediction (type 4): the 6,000 cheapest base forms of independent
        words, then the next 6,000
  2     learning queue (0x20002): the next 2,000, the cheapest youngest
  3     next-word (0x10000): counters and particles
  4     clause heads (type 2): every single-kanji word
  5     clause heads (type 0): every independent word
  6     ancillary words (type 1): particles, auxiliaries, and dependent or
        suffix verbs and adjectives written as they are read

Parts of speech: fore classes come from MeCab's left-ids, rear classes from
its right-ids. Rear r may be followed by fore f when the connection cost of
r before f (matrix.def, as compiled into matrix.bin) is below the threshold. Ids of one first POS field with equal
connection vectors share a class; then, within a first POS field, the two
classes whose vectors differ least merge (their vectors OR-ed) until there
are at most 511 rear and 508 fore classes. Fore classes 1-3 are what may
follow a clause: 1 a single clause (2 or 3 admit), 2 a clause inside a
sentence (some independent word may follow), 3 the sentence's last clause
(the cost to the end of the sentence is below the threshold).

Exit status: 0 written, 1 the dictionary could not be read or the image not
written, 2 bad arguments.
"""

import argparse
import heapq
import os
import shutil
import subprocess
import sys
import tempfile

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import naist_words  # noqa: E402

DEFAULT_DIR = "/usr/share/mecab/dic/naist-jdic-eucjp"
MAX_CLASSES = 511
FOLLOW_SINGLE, FOLLOW_INNER, FOLLOW_LAST = 1, 2, 3
FOLLOWERS = 3
PREDICTION, QUEUE = 6000, 2000
DEFAULT_CLASS = ("名詞", "一般", "*", "*")


class Failure(Exception):
    pass


def read_matrix(path):
    """MeCab's compiled matrix.bin (the costs of matrix.def): an array whose
    [left_id, right_id] is the cost of right_id before left_id."""
    with open(path, "rb") as f:
        data = f.read()
    lsize, rsize = numpy.frombuffer(data, "<u2", 2)
    if lsize != rsize or len(data) != 4 + 2 * int(lsize) * int(rsize):
        raise Failure(f"{path}: not a square connection matrix")
    return numpy.frombuffer(data, "<i2", offset=4).reshape(int(rsize), int(lsize)).astype(numpy.int32)


def read_features(path):
    """id -> its POS fields, from left-id.def."""
    features = {}
    with open(path, "rb") as f:
        for line in f.read().decode("euc-jp").splitlines():
            number, _, feature = line.partition(" ")
            features[int(number)] = tuple(feature.split(","))
    return features


def is_kanji(c):
    o = ord(c)
    return 0x4E00 <= o <= 0x9FFF or 0x3400 <= o <= 0x4DBF or 0xF900 <= o <= 0xFAFF or c == "々"


def cheapest(entries, key):
    """One entry per key, the cheapest (the first of equal costs), in order of cost."""
    best = {}
    for e in entries:
        k = key(e)
        if k not in best or e.cost < best[k].cost:
            best[k] = e
    return sorted(best.values(), key=lambda e: e.cost)


def slots_of(every):
    """The words of slots 0-6, each a list of entries."""
    independent = [e for e in every if e.independent]
    base = cheapest((e for e in independent if e.notation == e.base), lambda e: (e.reading, e.notation))
    slots = [base[:PREDICTION], base[PREDICTION:2 * PREDICTION], base[2 * PREDICTION:2 * PREDICTION + QUEUE]]
    slots.append(cheapest((e for e in every if e.pos[:3] == ("名詞", "接尾", "助数詞") or e.pos[0] == "助詞"),
                          lambda e: (e.reading, e.notation, e.left, e.right)))
    slots.append(cheapest((e for e in independent if len(e.notation) == 1 and is_kanji(e.notation)),
                          lambda e: (e.reading, e.notation, e.left, e.right)))
    slots.append(cheapest(independent, lambda e: (e.reading, e.notation, e.left, e.right)))
    dependent = ("非自立", "接尾")
    slots.append(cheapest((e for e in every if e.notation == e.reading and (
        e.pos[0] in ("助詞", "助動詞") or (e.pos[0] in ("動詞", "形容詞") and e.pos[1] in dependent))),
        lambda e: (e.reading, e.notation, e.left, e.right)))
    return slots


def merge(groups, budget):
    """groups: lists [feature, vector, member ids]. Merges, within one
    feature, the two whose vectors differ least (the lowest pair first on a
    tie) until at most budget are left."""
    alive = {i: g for i, g in enumerate(groups)}
    by_feature = {}
    for i, g in alive.items():
        by_feature.setdefault(g[0], []).append(i)
    heap = []
    for members in by_feature.values():
        for x in range(len(members)):
            for y in range(x + 1, len(members)):
                a, b = members[x], members[y]
                heap.append(((alive[a][1] ^ alive[b][1]).bit_count(), a, b))
    heapq.heapify(heap)
    while len(alive) > budget:
        if not heap:
            raise Failure(f"{len(alive)} classes of distinct first POS fields pass the budget of {budget}")
        _, a, b = heapq.heappop(heap)
        if a not in alive or b not in alive:
            continue
        ga, gb = alive[a], alive.pop(b)
        ga[1] |= gb[1]
        ga[2] += gb[2]
        for c in by_feature[ga[0]]:
            if c != a and c in alive:
                heapq.heappush(heap, ((ga[1] ^ alive[c][1]).bit_count(), min(a, c), max(a, c)))
    return [alive[i] for i in sorted(alive)]


def classes(ids, features, admits, budget):
    """Class number (from 1) of each id: ids grouped by (first POS field,
    admits row), then merged to the budget. admits: one boolean row per id."""
    grouped = {}
    for i, row in zip(ids, admits):
        vector = int.from_bytes(numpy.packbits(row).tobytes(), "big")
        grouped.setdefault((features[i], vector), []).append(i)
    groups = [[f, v, sorted(m)] for (f, v), m in grouped.items()]
    groups.sort(key=lambda g: g[2][0])
    merged = merge(groups, budget)
    merged.sort(key=lambda g: min(g[2]))
    number = {}
    for n, g in enumerate(merged, 1):
        for i in g[2]:
            number[i] = n
    return number, len(merged)


def membership(ids, number, count):
    """count x len(ids) 0/1 matrix: row n - 1 marks the ids of class n."""
    m = numpy.zeros((count, len(ids)), numpy.int64)
    for column, i in enumerate(ids):
        m[number[i] - 1, column] = 1
    return m


def scheme(slots, matrix, fields, threshold):
    """(fore of left-id, rear of right-id, F, R, connects, specials, wrongly admitted share)."""
    features = {i: f[0] for i, f in fields.items()}
    lefts = sorted({e.left for s in slots for e in s})
    rights = sorted({e.right for s in slots for e in s})
    independent_lefts = sorted({e.left for s in slots[4:6] for e in s})
    below = matrix < threshold  # [left, right]
    pairs = below[numpy.ix_(lefts, rights)]
    # A rear's row also holds the end of the sentence (id 0), so that rears
    # which differ there stay apart.
    rear, rear_count = classes(rights, features, below[numpy.ix_(lefts + [0], rights)].T, MAX_CLASSES)
    fore_of, fore_count = classes(lefts, features, pairs, MAX_CLASSES - FOLLOWERS)
    fore = {i: n + FOLLOWERS for i, n in fore_of.items()}
    fm, rm = membership(lefts, fore_of, fore_count), membership(rights, rear, rear_count)
    admitted_ids = fm @ pairs.astype(numpy.int64) @ rm.T  # [fore class, rear class]: admitting id pairs
    sizes = numpy.outer(fm.sum(axis=1), rm.sum(axis=1))
    connected = admitted_ids > 0
    wrong = int((sizes - admitted_ids)[connected].sum())
    inner = (below[numpy.ix_(independent_lefts, rights)].any(axis=0).astype(numpy.int64) @ rm.T) > 0
    last = (below[0, rights].astype(numpy.int64) @ rm.T) > 0
    connects = []
    for rn in range(1, rear_count + 1):
        for fn, on in ((FOLLOW_SINGLE, inner[rn - 1] or last[rn - 1]), (FOLLOW_INNER, inner[rn - 1]),
                       (FOLLOW_LAST, last[rn - 1])):
            if on:
                connects.append((rn, fn))
        for fn in numpy.nonzero(connected[:, rn - 1])[0]:
            connects.append((rn, int(fn) + 1 + FOLLOWERS))
    noun = next((i for i in sorted(fore) if i in rear and fields[i][:4] == DEFAULT_CLASS), None)
    if noun is None:
        raise Failure("no word of 名詞,一般")
    specials = {0: FOLLOW_SINGLE, 15: FOLLOW_INNER, 16: FOLLOW_LAST, 6: fore[noun], 7: rear[noun]}
    share = wrong / (len(lefts) * len(rights))
    return fore, rear, fore_count + FOLLOWERS, rear_count, connects, specials, share


def listing(words, fore, rear, order=None):
    """kj-write's word lines; values by cost rank within the slot."""
    n = len(words)
    by_cost = sorted(range(n), key=lambda i: (words[i].cost, i))
    value = [0] * n
    for rank, i in enumerate(by_cost):
        value[i] = 63 - rank * 64 // n
    out = []
    for i in (order if order is not None else range(n)):
        e = words[i]
        out.append(f"{e.reading}\t{e.notation}\t{fore[e.left]}\t{rear[e.right]}\t{value[i]}\t-\n")
    return "".join(out)


def start(kj_write, args):
    return args, subprocess.Popen([kj_write] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def finish(runs):
    """Waits for every run; the first that failed raises."""
    failed = None
    for args, p in runs:
        _, err = p.communicate()
        if p.returncode != 0 and failed is None:
            failed = f"kj-write {' '.join(args)}: {err.strip()}"
    if failed is not None:
        raise Failure(failed)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n\n".join(__doc__.split("\n\n")[1:]))
    parser.add_argument("--dictionary", default=DEFAULT_DIR,
                        help=f"NAIST-jdic's folder: naist-jdic.csv, matrix.bin, left-id.def (default {DEFAULT_DIR})")
    parser.add_argument("--threshold", type=int, default=-500,
                        help="connection cost below which a rear admits a fore (default -500)")
    parser.add_argument("--kj-write", default=None, help="the kj-write program (default: found on PATH)")
    parser.add_argument("--stats", action="store_true", help="print the slots' and classes' counts on stderr")
    parser.add_argument("output", help="the image to write")
    args = parser.parse_args()
    kj_write = args.kj_write or shutil.which("kj-write")
    if kj_write is None:
        print("make_japanese_ldb: kj-write not found (give --kj-write)", file=sys.stderr)
        return 1
    d = args.dictionary
    try:
        every = naist_words.entries(naist_words.read_rows(os.path.join(d, "naist-jdic.csv")), all_classes=True)
        matrix = read_matrix(os.path.join(d, "matrix.bin"))
        fields = read_features(os.path.join(d, "left-id.def"))
        slots = slots_of(every)
        if any(not s for s in slots):
            raise Failure(f"{d}: a slot has no words")
        fore, rear, f_count, r_count, connects, specials, share = scheme(slots, matrix, fields,
                                                                          args.threshold)
        with tempfile.TemporaryDirectory(prefix="make-japanese-ldb-") as tmp:
            kinds = [("basic", ["--type", "4"]), ("basic", ["--type", "4"]), ("queue", []), ("next", []),
                     ("basic", ["--type", "2"]), ("basic", ["--type", "0"]), ("basic", ["--type", "1"])]
            runs = []
            try:
                # The images are written side by side, the large word list first.
                for n in sorted(range(len(slots)), key=lambda n: -len(slots[n])):
                    words, (kind, options) = slots[n], kinds[n]
                    # The queue's oldest word comes first: the cheapest is the youngest.
                    order = sorted(range(len(words)), key=lambda i: (-words[i].cost, i)) if kind == "queue" else None
                    with open(os.path.join(tmp, f"slot{n}.txt"), "w", encoding="utf-8") as f:
                        f.write(listing(words, fore, rear, order))
                    runs.append(start(kj_write, options + [kind, os.path.join(tmp, f"slot{n}.txt"),
                                                           os.path.join(tmp, f"slot{n}.img")]))
                with open(os.path.join(tmp, "rule.txt"), "w") as f:
                    f.write(f"fore {f_count}\nrear {r_count}\n")
                    f.writelines(f"special {i} {v}\n" for i, v in sorted(specials.items()))
                    f.writelines(f"connect {r} {fo}\n" for r, fo in connects)
                runs.append(start(kj_write, ["rule", os.path.join(tmp, "rule.txt"), os.path.join(tmp, "rule.img")]))
            finally:
                finish(runs)
            container = [f"slot {n} slot{n}.img\n" for n in range(len(slots))] + ["rule 0 rule.img\n"]
            with open(os.path.join(tmp, "container.txt"), "w") as f:
                f.writelines(container)
            # Whole or not at all.
            finish([start(kj_write, ["container", os.path.join(tmp, "container.txt"), args.output + ".tmp"])])
            os.replace(args.output + ".tmp", args.output)
    except (OSError, UnicodeDecodeError) as e:
        print(f"make_japanese_ldb: {getattr(e, 'filename', None) or d}: {getattr(e, 'strerror', None) or e}",
              file=sys.stderr)
        return 1
    except Failure as e:
        print(f"make_japanese_ldb: {e}", file=sys.stderr)
        return 1
    if args.stats:
        print(f"slots: {' '.join(str(len(s)) for s in slots)} words", file=sys.stderr)
        print(f"classes: {f_count} fore ({FOLLOWERS} followers), {r_count} rear; {len(connects)} connections;"
              f" {100 * share:.2f} % of id pairs admitted wrongly", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
