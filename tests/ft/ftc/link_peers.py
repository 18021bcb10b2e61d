#!/usr/bin/python3
"""Every link record of the Chinese image recomputed from jieba's entries:
the entries of three to eight CJK characters that are no phrase of the image
but join two of its words (characters or phrases), the 20,000 most frequent,
their level 1..15 on a log scale of jieba's count, keyed by zlib's CRC-32 over
the UTF-16LE text (the key's top 12 bits the bucket), filed by key, two texts
of one key keeping the higher level. Compared line by line with ftd_dump.py
--decode's records.

  link_peers.py DUMP

Exit status 0 when every record agrees, 1 otherwise, 77 (with "skip: ...")
when a package it needs is missing.
"""

import math
import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pinyin_peers  # noqa: E402

JIEBA = "/usr/lib/python3/dist-packages/jieba/dict.txt"
MAX_LINKS = 20000


def jieba_entries():
    pinyin_peers.need(JIEBA, "python3-jieba")
    with open(JIEBA, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 2:
                yield fields[0], int(fields[1])


def image_words():
    """The image's characters and phrases, from the sources: pinyin_simp's
    characters and lines of two to four characters, and jieba's words of five
    to eight characters with a count of 50 or more."""
    entries, _ = pinyin_peers.source_entries()
    chars = {c for c, _, _ in entries}
    with open(pinyin_peers.SOURCE, encoding="utf-8") as f:
        body = f.read().split("\n...\n", 1)[1]
    phrases = set()
    for line in body.split("\n"):
        fields = line.split("\t")
        if len(fields) >= 3 and not line.startswith("#") and 2 <= len(fields[0]) <= 4:
            if all(c in chars for c in fields[0]):
                phrases.add(fields[0])
    composed = {t for t, n in jieba_entries() if 5 <= len(t) <= 8 and n >= 50 and all(c in chars for c in t)}
    return chars, phrases | composed, len(composed)


def link_key(text):
    return zlib.crc32(text.encode("utf-16-le"), 0xFFFFFFFF) ^ 0xFFFFFFFF


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    chars, phrases, composed = image_words()

    def is_word(w):
        return w in chars if len(w) == 1 else w in phrases

    links = []
    for text, count in jieba_entries():
        if not 3 <= len(text) <= 8 or text in phrases or any(not 0x4E00 <= ord(c) <= 0x9FFF for c in text):
            continue
        if any(is_word(text[:cut]) and is_word(text[cut:]) for cut in range(1, len(text))):
            links.append((count, text))
    joining = len(links)
    links.sort(key=lambda x: -x[0])
    links = links[:MAX_LINKS]
    top = max(1, links[0][0]) if links else 1
    by_key, shared = {}, []
    for count, text in links:
        level = min(15, max(1, math.floor(1 + 14 * math.log1p(max(count, 0)) / math.log1p(top))))
        key = link_key(text)
        if key in by_key:
            shared.append((by_key[key][1], text))
            by_key[key] = (max(by_key[key][0], level), by_key[key][1])
        else:
            by_key[key] = (level, text)
    expected = [f"link bucket 0x{k >> 20:03x} key 0x{k & 0xFFFFF:05x} level {lv}" for k, (lv, _) in
                sorted(by_key.items())]
    with open(argv[0], encoding="utf-8") as f:
        got = [line.rstrip("\n") for line in f if line.startswith("link bucket ")]
    print(f"{joining} jieba entries join two words ({composed} composed phrases in the image); "
          f"{len(expected)} records expected, {len(got)} in the image; shared keys: "
          + " ".join(f"{a}/{b}" for a, b in shared))
    if got == expected:
        return 0
    for i, (a, b) in enumerate(zip(got, expected)):
        if a != b:
            print(f"record {i}: image {a!r}, recomputed {b!r}")
            break
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
