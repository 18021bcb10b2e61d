#!/usr/bin/python3
"""Checks of the Chinese dictionary image against what it is made from and
against independent peers, each computed from the source texts, never from
the image's generator.

  pinyin_peers.py readings FTC_QUERY IMAGE   every character's codes against the source
  pinyin_peers.py unihan                      the source readings against Unihan
  pinyin_peers.py heads                       the head of each syllable's page, from the source
  pinyin_peers.py checks DUMP                 check bytes against crcmod
  pinyin_peers.py two-letter DUMP             mode-10 codes against double_pinyin's rules
  pinyin_peers.py fuzzy DUMP                  extension syllables of z/zh, an/ang, n/l

DUMP is the output of ftd_dump.py --decode. Exit status 0 when the check
holds, 1 when it fails, 77 (with "skip: ..." on stdout) when a package it
needs is missing.
"""

import bz2
import collections
import os
import re
import subprocess
import sys
import unicodedata

SOURCE = "/usr/share/rime-data/pinyin_simp.dict.yaml"
UNIHAN = "/usr/share/unicode/Unihan_Readings.txt.bz2"
SCHEMA = "/usr/share/rime-data/double_pinyin.schema.yaml"
NOT_SYLLABLES = {"n", "ng", "hm"}
ASCII = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.@_"
PAD = {c: str(d) for d, letters in enumerate(["", "", "abc", "def", "ghi", "jkl", "mno", "pqrs", "tuv", "wxyz"])
       for c in letters}


def skip(package):
    print(f"skip: {package} is not installed")
    sys.exit(77)


def need(path, package):
    if not os.path.exists(path):
        skip(package)


def crc8_maxim(text):
    """CRC-8/MAXIM written out, so the readings check needs no crcmod."""
    crc = 0
    for b in text.encode():
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8C if crc & 1 else crc >> 1
    return crc


def source_entries():
    """The entries as the source text gives them: characters by falling total
    weight (then code), readings by falling weight (then spelling), a later
    reading left out when its check byte is 0 or repeats an earlier one's.
    Answers [(character, reading, secondary)], the drops, and the ASCII count."""
    need(SOURCE, "rime-data-pinyin-simp")
    with open(SOURCE, encoding="utf-8") as f:
        body = f.read().split("\n...\n", 1)[1]
    chars = collections.OrderedDict()
    for line in body.split("\n"):
        fields = line.split("\t")
        if len(fields) < 3 or line.startswith("#") or len(fields[0]) != 1 or ord(fields[0]) < 0x80:
            continue
        if fields[1] in NOT_SYLLABLES:
            continue
        chars.setdefault(fields[0], []).append((fields[1], int(fields[2])))
    order = sorted(chars, key=lambda c: (-sum(w for _, w in chars[c]), ord(c)))
    entries, drops = [], []
    for c in order:
        readings = sorted(chars[c], key=lambda rw: (-rw[1], rw[0]))
        checks = set()
        for i, (r, _) in enumerate(readings):
            check = crc8_maxim(r)
            if i > 0 and (check == 0 or check in checks):
                drops.append((c, r))
                continue
            checks.add(check)
            entries.append((c, r, i > 0))
    return entries, drops


def readings(ftc_query, image):
    entries, drops = source_entries()
    expected = collections.OrderedDict()
    for c, r, _ in entries:
        expected.setdefault(c, []).append(r)
    out = subprocess.run([ftc_query, "--image", image, "--encodes", "".join(expected)], capture_output=True,
                         text=True, check=True).stdout
    got = {}
    for line in out.splitlines():
        fields = line.split("\t")
        got[fields[0]] = fields[1:]
    bad = [c for c in expected if got.get(c) != expected[c]]
    print(f"{len(expected)} characters, {len(entries)} readings; dropped: "
          + " ".join(f"{c} {r}" for c, r in drops))
    for c in bad[:20]:
        print(f"differs: {c} engine {got.get(c)} source {expected[c]}")
    return 1 if bad else 0


def toneless(reading):
    text = unicodedata.normalize("NFD", reading.lower()).replace("u\u0308", "v")
    return "".join(ch for ch in text if not unicodedata.combining(ch) and ch.isalpha())


def unihan():
    need(UNIHAN, "unicode-data")
    listed = collections.defaultdict(set)
    pinlu = {}
    with bz2.open(UNIHAN, "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            code, field, value = line.rstrip("\n").split("\t")
            c = chr(int(code[2:], 16))
            if field in ("kMandarin", "kHanyuPinyin", "kXHC1983", "kTGHZ2013"):
                for item in value.split():
                    item = item.split(":", 1)[-1]
                    for r in item.split(","):
                        listed[c].add(toneless(r))
            elif field == "kHanyuPinlu":
                counts = [(int(m.group(2)), toneless(m.group(1))) for m in re.finditer(r"(\S+?)\((\d+)\)", value)]
                for _, r in counts:
                    listed[c].add(r)
                pinlu[c] = max(counts)[1] if counts else None
    entries, _ = source_entries()
    pairs = [(c, r) for c, r, _ in entries if c in listed]
    unattested = [(c, r) for c, r in pairs if r not in listed[c]]
    print(f"Unihan attests {len(pairs) - len(unattested)} of {len(pairs)} readings; not: "
          + " ".join(f"{c} {r}" for c, r in unattested[:40]) + (" ..." if len(unattested) > 40 else ""))
    by_char = collections.OrderedDict()
    for c, r, _ in entries:
        by_char.setdefault(c, []).append(r)
    poly = [c for c, rs in by_char.items() if len(rs) > 1 and pinlu.get(c)]
    agree = sum(1 for c in poly if by_char[c][0] == pinlu[c])
    print(f"first readings agree with kHanyuPinlu's most frequent for {agree} of {len(poly)} polyphonic characters")
    return 1 if len(unattested) > 0.02 * len(pairs) else 0


def heads():
    """Per syllable typed as letters, then per 12-key digit string: the
    characters the page begins with, by the word match's frequency (secondary
    readings halfway to the end) and then word index."""
    entries, _ = source_entries()
    n = len(entries) + len(ASCII)

    def freq(w, secondary):
        k = (n + w) // 2 if secondary else w
        return (n - k) * 4095 // n

    by_syllable = collections.defaultdict(list)
    for w, (c, r, secondary) in enumerate(entries):
        by_syllable[r].append((-freq(w, secondary), w, c))
    for s in sorted(by_syllable):
        print(s + "\t" + "".join(c for _, _, c in sorted(by_syllable[s])[:400]))
    by_digits = collections.defaultdict(list)
    for s in by_syllable:
        by_digits["".join(PAD[ch] for ch in s)].extend(by_syllable[s])
    for digits in sorted(by_digits):
        best = {}
        for key in sorted(by_digits[digits]):
            best.setdefault(key[2], key)
        print(digits + "\t" + "".join(c for _, _, c in sorted(best.values())[:400]))
    return 0


def dumped(path, table):
    records = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if fields and fields[0] == table:
                records.append({"letters": fields[2], "check": int(fields[6], 16), "initial": int(fields[8]),
                                "symbol_only": int(fields[10])})
    return records


def checks(dump):
    try:
        import crcmod.predefined
    except ImportError:
        skip("python3-crcmod")
    crc = crcmod.predefined.mkCrcFun("crc-8-maxim")
    figures = {"a": 0x3B, "ai": 0x67, "an": 0xE4, "123456789": 0xA1}
    bad = [t for t, v in figures.items() if crc(t.encode()) != v]
    zero = []
    for table in ("pinyin_syllables", "two_letter_syllables"):
        for rec in dumped(dump, table):
            want = 0 if rec["symbol_only"] else crc(rec["letters"].encode())
            if rec["check"] != want:
                bad.append(f"{table} {rec['letters']}")
            if table == "pinyin_syllables" and not rec["symbol_only"] and want == 0:
                zero.append(rec["letters"])
    print("check 0: " + " ".join(zero))
    for b in bad[:20]:
        print(f"differs: {b}")
    return 1 if bad or zero != ["gen", "zhun", "zou"] else 0


def two_letter(dump):
    need(SCHEMA, "rime-data-double-pinyin")
    # The speller's algebra: its xform and xlit rules, in order (derive and
    # erase add spellings and remove none of the codes).
    rules, in_algebra = [], False
    with open(SCHEMA, encoding="utf-8") as f:
        for line in f:
            if line.strip() == "algebra:":
                in_algebra = True
                continue
            if in_algebra and not re.match(r"\s*(- |#)", line):
                break
            m = re.match(r"\s*- (xform|xlit)/(.*)/(.*)/\s*$", line) if in_algebra else None
            if m:
                rules.append(m.groups())
    pinyin = dumped(dump, "pinyin_syllables")
    codes = dumped(dump, "two_letter_syllables")
    bad = []
    for p, c in zip(pinyin, codes):
        if p["symbol_only"]:
            if c["letters"] != p["letters"]:
                bad.append(p["letters"])
            continue
        code = p["letters"]
        for kind, a, b in rules:
            if kind == "xform":
                code = re.sub(a, re.sub(r"\$(\d)", r"\\\1", b), code)
            else:
                code = code.translate(str.maketrans(a, b))
        if p["letters"] == "m":
            continue  # no two-letter form; ours keeps its one letter
        if code != c["letters"]:
            bad.append(f"{p['letters']} rules {code} image {c['letters']}")
    print(f"{len(pinyin)} records; " + ("all agree" if not bad else "differ: " + ", ".join(bad[:20])))
    return 1 if bad else 0


def fuzzy(dump):
    table = [r for r in dumped(dump, "pinyin_syllables")]
    spellings = {r["letters"] for r in table}
    initials = [("z", "zh"), ("n", "l")]
    finals = [("an", "ang")]
    variants = set()
    for r in table:
        s, i = r["letters"], r["initial"]
        head, tail = s[:i], s[i:]
        heads = [b for a, b in initials + [(y, x) for x, y in initials] if head == a and i == len(a)]
        tails = [b for a, b in finals + [(y, x) for x, y in finals] if tail == a]
        variants |= {h + tail for h in heads} | {head + t for t in tails}
        variants |= {h + t for h in heads for t in tails}
    print(" ".join(sorted(variants - spellings)))
    return 0


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command, args = sys.argv[1], sys.argv[2:]
    table = {"readings": readings, "unihan": unihan, "heads": heads, "checks": checks, "two-letter": two_letter,
             "fuzzy": fuzzy}
    if command not in table:
        print(__doc__, file=sys.stderr)
        return 2
    return table[command](*args)


if __name__ == "__main__":
    sys.exit(main())
