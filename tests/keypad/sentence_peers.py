#!/usr/bin/python3
"""Whole-sentence conversion on real text: manpages-zh's zh_CN pages, without
their roff lines, cut into runs of 4 to 12 CJK characters, segmented by
jieba and given pinyin from pinyin_simp (a phrase's own reading where the
source lists the word, else each character's first reading), typed as
letters (at most 24, the keypad's cut) into the simplified keypad in one
keypad-query --batch run. Prints the first candidate's character accuracy
and the share of runs it gives whole; there is no floor.

  sentence_peers.py KEYPAD_QUERY [RUNS]

Exit status 0, 1 when the tool fails, 77 (with "skip: ...") when a package it
needs is missing.
"""

import glob
import gzip
import os
import random
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ft", "ftc"))
import pinyin_peers  # noqa: E402

PAGES = "/usr/share/man/zh_CN"


def runs_of_pages():
    files = sorted(glob.glob(PAGES + "/man*/*.gz"))
    if not files:
        pinyin_peers.skip("manpages-zh")
    runs = set()
    for path in files:
        with gzip.open(path, "rt", encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith((".", "'")):
                    continue
                for run in re.findall("[\u4e00-\u9fff]+", line):
                    for at in range(0, len(run), 12):
                        piece = run[at:at + 12]
                        if len(piece) >= 4:
                            runs.add(piece)
    return sorted(runs)


def main(argv):
    if not 1 <= len(argv) <= 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        import jieba
    except ImportError:
        pinyin_peers.skip("python3-jieba")
    jieba.setLogLevel(60)
    entries, _ = pinyin_peers.source_entries()
    first = {}
    for c, r, _ in entries:
        first.setdefault(c, r)
    with open(pinyin_peers.SOURCE, encoding="utf-8") as f:
        body = f.read().split("\n...\n", 1)[1]
    phrase = {}
    for line in body.split("\n"):
        fields = line.split("\t")
        if len(fields) >= 3 and not line.startswith("#") and 2 <= len(fields[0]) <= 4:
            w = int(fields[2])
            if fields[0] not in phrase or phrase[fields[0]][0] < w:
                phrase[fields[0]] = (w, fields[1].replace(" ", ""))
    typed = []
    for run in runs_of_pages():
        if any(c not in first for c in run):
            continue
        letters = "".join(phrase[w][1] if w in phrase else "".join(first[c] for c in w) for w in jieba.lcut(run))
        if len(letters) <= 24:
            typed.append((run, letters))
    total = len(typed)
    random.Random(47).shuffle(typed)
    typed = typed[:int(argv[1]) if len(argv) > 1 else 300]
    r = subprocess.run([argv[0], "--batch", "--chn", "sim"], input="".join(l + "\n" for _, l in typed),
                       capture_output=True, text=True)
    lines = r.stdout.split("\n")
    if len(lines) < len(typed):
        print(f"keypad-query answered {len(lines)} lines for {len(typed)} inputs: {r.stderr}")
        return 1
    right = chars = whole = 0
    for (run, _), line in zip(typed, lines):
        cand = line.split("|")[0]
        chars += len(run)
        right += sum(1 for a, b in zip(run, cand) if a == b)
        whole += cand == run
    print(f"{len(typed)} of {total} manpages-zh runs typed as letters: the first candidate has "
          f"{100.0 * right / max(1, chars):.1f} % of the characters right and is the whole run for "
          f"{100.0 * whole / max(1, len(typed)):.1f} %")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
