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
      lists them with bit 0 set, those already listed left out.

Exit status 0 when the check holds, 1 when it fails.
"""

import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "dict"))
import ftj_dump  # noqa: E402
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
    listed[2].reverse()
    return listed


def pages(ftj_query, image, inputs, convert):
    """input -> [(word, freq)] of the magic page. With bit 0 set, a page that
    comes from the sentence conversion (which runs only when no clause
    converts) counts as no conversion."""
    args = [ftj_query, "--image", image, "--all", "--batch"] + (["--convert"] if convert else [])
    r = subprocess.run(args, input="".join(i + "\n" for i in inputs), capture_output=True, text=True)
    if r.returncode != 0:
        fail([f"ftj-query exited with {r.returncode}: {r.stderr[:500]}"])
    answers, current = {}, None
    for line in r.stdout.split("\n"):
        fields = line.split("\t")
        if fields[0] == "input":
            current = answers.setdefault(fields[1], [])
        elif len(fields) == 6 and fields[0].isdigit():
            current.append((fields[1], int(fields[5])))
        elif fields[0] == "sentence":
            current.clear()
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
    predicted = 0
    for p in prefixes:
        want = model(listed, p, conversions.get(p, []))
        predicted += sum(1 for w in want if w not in conversions.get(p, []))
        if got.get(p) != want:
            g = got.get(p, [])
            at = next((i for i, (a, b) in enumerate(zip(g, want)) if a != b), min(len(g), len(want)))
            bad.append(f"{p}: from place {at} the engine gives {g[at:at + 3]}, the model {want[at:at + 3]}")
    if bad:
        fail([f"{len(bad)} of {len(prefixes)} prefixes differ:"] + bad)
    print(f"{len(prefixes)} prefixes: the magic pages equal the slot listings' model ({predicted} predictions)")


def main():
    if len(sys.argv) in (4, 5) and sys.argv[1] == "predictions":
        predictions(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) == 5 else 2000)
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
