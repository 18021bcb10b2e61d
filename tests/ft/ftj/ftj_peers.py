#!/usr/bin/python3
"""Checks of the Japanese engine on the shipped image against models of ours.

  ftj_peers.py predictions FTJ_QUERY IMAGE [COUNT]
      For COUNT (default 2000) prefixes of readings sampled from slots 0-2
      and 4 of the image (tools/dict/ftj_dump.py and kj_dump.py list them), the
      magic page of 200 with configuration bit 0 clear must equal what the
      slots' listings give: the words of slots 0-2
      whose reading begins with the prefix (slot 1 from two units on), each
      slot's value scaled into its window, ordered by (freq descending, slot,
      the slot's own order), a repeated text kept once, at most 100 words;
      then the conversions of the whole prefix as one clause, as the engine
      lists them with bit 0 set, those already listed left out. Where bit 0
      gives a sentence read otherwise than the prefix's conversions (its
      first clause's page), only the predictions' words are compared.

  ftj_peers.py mecab FTJ_QUERY IMAGE
      The held-out pages of manpages-ja (every 10th of section 1, which the
      image's word counts never read: tools/dict/japanese_text.py), roff
      lines dropped, split by MeCab over NAIST-jdic into bunsetsu (an
      independent word with the particles, auxiliaries and dependent words
      after it). Clause: each bunsetsu whose words are all in the image
      (slots 4 and 5, then slot 6), converted with bit 0 on its reading,
      should list its surface. Sentence: runs of bunsetsu of 2 to 20 kana
      that do not convert as one clause; the sentence's whole word against the
      surface, by character (1 - edit distance / length). Prints both; fails
      when fewer than 70 % of the bunsetsu list their surface first or fewer
      than 70 % of the sentences' characters are right.

Exit status 0 when the check holds, 1 when it fails, 77 (with "skip: ..." on
stdout) when a package it needs is missing.
"""

import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "dict"))
import ftj_dump  # noqa: E402
import japanese_text  # noqa: E402
import kj_dump  # noqa: E402

# Prediction windows (base, high) of slots 0, 1 and 2.
WINDOWS = {0: (100, 400), 1: (100, 400), 2: (245, 245)}
WORDS = 100


def fail(lines):
    for line in lines[:20]:
        print(line)
    if len(lines) > 20:
        print(f"... and {len(lines) - 20} more")
    sys.exit(1)


def slots(image, wanted):
    """slot -> [(reading, notation, value)] in the slot's own search order,
    for the wanted slots, as ftj_dump.py and kj_dump.py list them."""
    with open(image, "rb") as f:
        data = f.read()
    rows, _ = ftj_dump.check(data)
    listed = {}
    for i, offset, size, _ in rows:
        if i not in wanted:
            continue
        lines = []
        kj_dump.dump_image(data[offset:offset + size], lines)
        listed[i] = [(f[0], f[1], int(f[4])) for f in (line.split("\t") for line in lines)
                     if len(f) >= 5 and not f[0].startswith("#")]
    # The learning queue answers its youngest word first.
    if 2 in listed:
        listed[2].reverse()
    return listed


def pages(ftj_query, image, inputs, convert):
    """input -> [(word, freq)] of the magic page. With bit 0 set, a page of
    the sentence conversion that holds its first clause's conversions (their
    reading shorter than the input) is None: the whole input's conversions
    are not on it."""
    args = [ftj_query, "--image", image, "--all", "--batch"] + (["--convert"] if convert else [])
    r = subprocess.run(args, input="".join(i + "\n" for i in inputs), capture_output=True, text=True)
    if r.returncode != 0:
        fail([f"ftj-query exited with {r.returncode}: {r.stderr[:500]}"])
    answers, current = {}, None
    for line in r.stdout.split("\n"):
        fields = line.split("\t")
        if fields[0] == "input":
            current = fields[1]
            answers[current] = []
        elif len(fields) == 6 and fields[0].isdigit():
            if convert and fields[2] != current:
                answers[current] = None
            elif answers[current] is not None:
                answers[current].append((fields[1], int(fields[5])))
    return answers


def model(listed, prefix, conversions):
    found = []
    for slot, (base, high) in WINDOWS.items():
        if slot == 1 and len(prefix) < 2:
            continue
        for order, (reading, notation, value) in enumerate(listed[slot]):
            if reading.startswith(prefix):
                found.append((-(base + value * (high - base) // 63), slot, order, notation))
    found.sort()
    page, seen = [], set()
    for freq, _, _, word in found:
        if word not in seen and len(page) < WORDS:
            seen.add(word)
            page.append((word, -freq))
    for word, freq in conversions:
        if word in seen:
            # The higher of the two scores stays where the word was first listed.
            page = [(w, max(f, freq) if w == word else f) for w, f in page]
        elif len(page) < 200:
            seen.add(word)
            page.append((word, freq))
    return page


def predictions(ftj_query, image, count):
    listed = slots(image, (0, 1, 2, 4))
    readings = sorted({r for s in listed.values() for r, _, _ in s})
    rng = random.Random(49)
    prefixes = set()
    while len(prefixes) < count:
        r = rng.choice(readings)
        prefixes.add(r[:rng.randint(1, min(len(r), 4))])
    prefixes = sorted(prefixes)
    got = pages(ftj_query, image, prefixes, False)
    conversions = pages(ftj_query, image, prefixes, True)
    bad = []
    predicted = words_only = 0
    for p in prefixes:
        g = got.get(p, [])
        if conversions.get(p, []) is None and g != model(listed, p, []):
            # The whole input has conversions, which read as kana, and the
            # sentence conversion read it otherwise: the prediction page lists
            # them after the predictions (a word of both with the higher
            # score), but they are not known; the predictions' words alone
            # are compared.
            want = [w for w, _ in model(listed, p, [])]
            words_only += 1
            predicted += len(want)
            if [w for w, _ in g[:len(want)]] != want:
                at = next((i for i, (a, b) in enumerate(zip(g, want)) if a[0] != b), min(len(g), len(want)))
                bad.append(f"{p}: from place {at} the engine gives {g[at:at + 3]}, the model {want[at:at + 3]}")
            continue
        converted = conversions.get(p, []) or []
        want = model(listed, p, converted)
        predicted += sum(1 for w in want if w not in converted)
        if g != want:
            at = next((i for i, (a, b) in enumerate(zip(g, want)) if a != b), min(len(g), len(want)))
            bad.append(f"{p}: from place {at} the engine gives {g[at:at + 3]}, the model {want[at:at + 3]}")
    if bad:
        fail([f"{len(bad)} of {len(prefixes)} prefixes differ:"] + bad)
    print(f"{len(prefixes)} prefixes: the magic pages equal the slot listings' model ({predicted} predictions;"
          f" {words_only} whose conversions read as a sentence compared by their predictions' words)")


MECAB_DIC = japanese_text.MECAB_DIC
ANCILLARY_FIRST = ("助詞", "助動詞")
DEPENDENT = ("非自立", "接尾")
HIRAGANA = re.compile("[\u3041-\u3096\u30fc]+")
# About this many runs are converted as sentences, evenly drawn from all.
SENTENCES = 500
# Held-out bunsetsu listed first and sentence characters right, in per cent.
FLOOR = 70


def skip(package):
    print(f"skip: {package} is not installed")
    sys.exit(77)


def to_hiragana(katakana):
    return "".join(chr(ord(k) - 0x60) if 0x30A1 <= ord(k) <= 0x30F6 and k != "\u30f4" else k for k in katakana)


def bunsetsu(lines):
    """Per line, its bunsetsu as lists of (surface, pos fields, reading); a
    word MeCab could not read ends the line's run (None)."""
    out = japanese_text.mecab(lines)
    runs, current = [], []
    for line in out.decode("euc-jp", errors="replace").split("\n"):
        if line == "EOS":
            runs.append(current)
            current = []
            continue
        surface, _, feature = line.partition("\t")
        f = feature.split(",")
        if len(f) < 8 or f[0] == "記号":
            current.append(None)
            continue
        word = (surface, tuple(f[:4]), to_hiragana(f[7]))
        ancillary = f[0] in ANCILLARY_FIRST or (f[0] in ("動詞", "形容詞") and f[1] in DEPENDENT)
        if ancillary and current and current[-1] is not None:
            current[-1].append(word)
        else:
            current.append([word])
    return runs


def known(listed, b):
    """Whether every word of the bunsetsu is in the image: its head in slot 4
    or 5, the rest in slot 6."""
    head, rest = b[0], b[1:]
    return (head[2], head[0]) in listed["heads"] and all((w[2], w[0]) in listed["ancillary"] for w in rest)


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (ca != cb))
    return row[-1]


def sentences(ftj_query, image, inputs):
    """input -> the sentence's whole word, for the inputs that convert as a sentence."""
    args = [ftj_query, "--image", image, "--convert", "--batch"]
    r = subprocess.run(args, input="".join(i + "\n" for i in inputs), capture_output=True, text=True)
    if r.returncode != 0:
        fail([f"ftj-query exited with {r.returncode}: {r.stderr[:500]}"])
    answers, current = {}, None
    for line in r.stdout.split("\n"):
        fields = line.split("\t")
        if fields[0] == "input":
            current = fields[1]
        elif fields[0] == "sentence":
            answers[current] = fields[1]
    return answers


def mecab(ftj_query, image):
    if shutil.which("mecab") is None:
        skip("mecab")
    if not os.path.isdir(MECAB_DIC):
        skip("mecab-naist-jdic-eucjp")
    try:
        held_out = japanese_text.held_out()
    except japanese_text.Missing as e:
        skip(str(e))
    words = slots(image, (4, 5, 6))
    listed = {"heads": {(r, n) for s in (4, 5) for r, n, _ in words[s]},
              "ancillary": {(r, n) for r, n, _ in words[6]}}
    runs = bunsetsu([line for page in held_out for line in japanese_text.text_lines(page)])
    clauses = {}
    for run in runs:
        for b in run:
            if b is not None and known(listed, b):
                reading, surface = "".join(w[2] for w in b), "".join(w[0] for w in b)
                if HIRAGANA.fullmatch(reading) and len(reading) <= 31:
                    clauses.setdefault(reading, set()).add(surface)
    # Runs of whole bunsetsu, 2 to 20 kana, starting at each bunsetsu of a line.
    spans = {}
    for run in runs:
        for i in range(len(run)):
            reading = surface = ""
            for b in run[i:]:
                if b is None:
                    break
                reading += "".join(w[2] for w in b)
                surface += "".join(w[0] for w in b)
                if len(reading) > 20 or not HIRAGANA.fullmatch(reading):
                    break
                if len(reading) >= 2 and b is not run[i]:
                    spans.setdefault(reading, surface)
    chosen = sorted(spans)[::max(1, len(spans) // SENTENCES)]
    # The clauses and the sentences are converted side by side.
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        clause_pages = pool.submit(pages, ftj_query, image, sorted(clauses), True)
        whole = sentences(ftj_query, image, chosen)
        got = clause_pages.result()
    pairs = [(r, s) for r, ss in sorted(clauses.items()) for s in sorted(ss)]
    hits = sum(1 for r, s in pairs if s in {w for w, _ in got.get(r) or []})
    first = sum(1 for r, s in pairs if got.get(r) and got[r][0][0] == s)
    scored = [(spans[r], whole[r]) for r in chosen if r in whole]
    chars = sum(len(s) for s, _ in scored)
    right = sum(max(0, len(s) - edit_distance(s, w)) for s, w in scored)
    print(f"held out: {len(held_out)} pages of manpages-ja, never counted")
    print(f"clause: {hits} of {len(pairs)} bunsetsu of manpages-ja ({100 * hits / max(1, len(pairs)):.1f} %) list"
          f" their surface, {first} ({100 * first / max(1, len(pairs)):.1f} %) first")
    print(f"sentence: {len(scored)} runs of 2-20 kana that convert as sentences, {right} of {chars} characters"
          f" right ({100 * right / max(1, chars):.1f} %)")
    low = [f"{what} below {FLOOR} %" for what, share in (("bunsetsu listed first", first / max(1, len(pairs))),
                                                        ("sentence characters right", right / max(1, chars)))
           if 100 * share < FLOOR]
    if low:
        fail(low)


def main():
    if len(sys.argv) in (4, 5) and sys.argv[1] == "predictions":
        predictions(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) == 5 else 2000)
    elif len(sys.argv) == 4 and sys.argv[1] == "mecab":
        mecab(sys.argv[2], sys.argv[3])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
