#!/usr/bin/python3
"""Checks of the keypad's kana converter against independent peers.

  kana_peers.py halfwidth            stdin: the converter's half-width form of
                                     code points, one "XXXX<TAB>YYYY YYYY" a line,
                                     checked against unicodedata's <narrow> forms
  kana_peers.py romaji KEYPAD_QUERY [STEP]
                                     NAIST-jdic's readings, romanised by kakasi,
                                     typed through keypad-query --batch --kana,
                                     must give the reading back (every STEP-th
                                     of them in order, default all); the
                                     engine behind the converter loads an
                                     image without dictionaries, so that the
                                     pages of each keystroke cost nothing

Exit status 0 when the check holds, 1 when it fails, 77 (with "skip: ..." on
stdout) when a package it needs is missing.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unicodedata

NAIST = "/usr/share/mecab/dic/naist-jdic-eucjp/naist-jdic.csv"
READING_FIELD = 11


def skip(package):
    print(f"skip: {package} is not installed")
    sys.exit(77)


def fail(lines):
    for line in lines[:20]:
        print(line)
    if len(lines) > 20:
        print(f"... and {len(lines) - 20} more")
    sys.exit(1)


def narrow_forms():
    """Full-width character -> its half-width form (U+FF61..U+FF9F)."""
    forms = {}
    for c in range(0xFF61, 0xFFA0):
        d = unicodedata.decomposition(chr(c)).split()
        if len(d) == 2 and d[0] == "<narrow>":
            forms[int(d[1], 16)] = c
    return forms


def halfwidth_model(c, narrow):
    """What the half-width form of one character should be: the narrow form of
    its katakana, or of the katakana's base and sound mark."""
    if c in (0x309B, 0x309C):
        # The spacing sound marks: the narrow forms of the combining ones.
        return [narrow[c - 2]]
    if c in (0x30F4, 0x30FC):
        kata = c
    elif 0x3041 <= c <= 0x309F and unicodedata.category(chr(c)) == "Lo" and c != 0x3094:
        # Hiragana letters (not ゔ, which the keypad never types, nor the
        # iteration marks); their katakana is 0x60 above.
        kata = c + 0x60
    else:
        return [c]
    if kata in narrow:
        return [narrow[kata]]
    parts = unicodedata.normalize("NFD", chr(kata))
    if len(parts) == 2 and all(ord(p) in narrow for p in parts):
        return [narrow[ord(p)] for p in parts]
    return [c]


def halfwidth():
    narrow = narrow_forms()
    bad = []
    seen = 0
    single = double = 0
    for line in sys.stdin:
        key, _, value = line.rstrip("\n").partition("\t")
        c = int(key, 16)
        got = [int(v, 16) for v in value.split()]
        want = halfwidth_model(c, narrow)
        seen += 1
        if got != want:
            bad.append(f"U+{c:04X}: {' '.join(f'{g:04X}' for g in got)}, expected {' '.join(f'{w:04X}' for w in want)}")
            continue
        if got != [c]:
            single += len(got) == 1
            double += len(got) == 2
            # Compatibility composition takes the form back to the katakana.
            kata = chr(c) if c >= 0x30A0 else chr(c + 0x60)
            if c not in (0x309B, 0x309C) and unicodedata.normalize("NFKC", "".join(map(chr, got))) != kata:
                bad.append(f"U+{c:04X}: NFKC of the form is not {kata}")
    if (single, double) != (58, 26):
        bad.append(f"{single} one-character and {double} two-character forms, expected 58 and 26")
    if bad:
        fail(bad)
    print(f"{seen} code points: {single} one-character and {double} two-character half-width forms agree")


def to_hiragana(katakana):
    return "".join(chr(ord(k) - 0x60) if 0x30A1 <= ord(k) <= 0x30F6 else k for k in katakana)


HIRAGANA = re.compile("^[\u3041-\u3093]+$")
# Readings kakasi's romaji cannot type back one for one: small vowels and ゎ
# (kakasi writes a full vowel), small ゃゅょ behind a kana outside the i
# column (a full ya, yu, yo: でゅ is "deyu"), ゐ and ゑ, ゔ, the long-vowel
# mark (dropped), ん before a vowel, y or n (no apostrophe, or a single n), っ
# before a vowel or at the end (no consonant to double) and before m, n or w
# (kakasi writes "tu").
LEFT_OUT = re.compile("[ぁぃぅぇぉゎゐゑ]|(^|[^きしちにひみりぎじぢびぴ])[ゃゅょ]|ん[あいうえおやゆよなにぬねのん]"
                      "|っ[あいうえおっんまみむめもなにぬねのわを]|っ$")


def readings():
    out = set()
    with open(NAIST, encoding="euc_jp", errors="replace") as f:
        for line in f:
            fields = line.rstrip("\n").split(",")
            if len(fields) > READING_FIELD:
                out.add(to_hiragana(fields[READING_FIELD]))
    return out


def romaji(keypad_query, step):
    if not os.path.exists(NAIST):
        skip("mecab-naist-jdic-eucjp")
    kakasi = shutil.which("kakasi")
    if kakasi is None:
        skip("kakasi")
    every = readings()
    kana = sorted(r for r in every if "\u3041" <= r[:1] <= "\u3096" or r[:1] == "\u30fc")
    kept = [r for r in kana if HIRAGANA.match(r) and not LEFT_OUT.search(r)][::step]
    text = "\n".join(kept) + "\n"
    roman = subprocess.run([kakasi, "-Ha", "-rkunrei", "-i", "utf8", "-o", "utf8"], input=text.encode(),
                           capture_output=True, check=True).stdout.decode().split("\n")[:-1]
    if len(roman) != len(kept):
        fail([f"kakasi gave {len(roman)} lines for {len(kept)} readings"])
    typed = []
    for r in roman:
        r = r.replace("n'", "nn")
        if r.endswith("n"):
            r += "n"
        typed.append(r)
    # What the converter hands on does not depend on the engine's answers.
    with tempfile.NamedTemporaryFile(prefix="kana-peers-", suffix=".bin") as empty:
        empty.write(b"FTD\0" + (53).to_bytes(4, "little") + bytes(260))
        empty.flush()
        result = subprocess.run([keypad_query, "--batch", "--kana", "--image", empty.name],
                                input="\n".join(typed).encode() + b"\n", capture_output=True)
    if result.returncode != 0:
        fail([f"keypad-query exited with {result.returncode}: {result.stderr.decode()[:500]}"])
    lines = result.stdout.decode().split("\n")[:-1]
    if len(lines) != len(kept):
        fail([f"keypad-query gave {len(lines)} lines for {len(kept)} inputs"])
    bad = []
    for reading, keys, line in zip(kept, typed, lines):
        engine, pending, shown = line.split("\t")
        if engine != reading or pending != "" or shown != reading:
            bad.append(f"{keys}: kana {engine!r}, pending {pending!r}, expected {reading}")
    if bad:
        fail([f"{len(bad)} of {len(kept)} readings do not come back:"] + bad)
    print(f"{len(kept)} of {len(kana)} kana readings (every {step}. of those kept) typed as kakasi's romaji"
          " give the reading back")


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "halfwidth":
        halfwidth()
    elif len(sys.argv) in (3, 4) and sys.argv[1] == "romaji":
        romaji(sys.argv[2], int(sys.argv[3]) if len(sys.argv) == 4 else 1)
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
