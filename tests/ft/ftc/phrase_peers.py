#!/usr/bin/python3
"""Every two- to four-character phrase of pinyin_simp, typed as its full
letters and as their 12-key digits, must stand on the engine's page with
key_counts = its syllable lengths and encode = its spelling in letters. The
expectations come from the source text (a reading that is none of the
character's entries stands as its first), never from the image.

  phrase_peers.py phrases FTC_QUERY IMAGE SHARD SHARDS [CACHE_DIR]
  phrase_peers.py readings FTC_QUERY IMAGE SHARD SHARDS [CACHE_DIR]

"phrases" checks every SHARDS-th phrase from SHARD on, all in one ftc-query
--batch run. "readings" types the pinyin_simp phrases (and jieba's words of
five to eight characters with a count of 50 or more) that pyim-basedict also
holds, as pyim-basedict reads them: the engine's encode must be that reading
for at least 99 % of them (the figure is printed). Exit status 0 when the
check holds, 1 otherwise, 77 (with "skip: ...") when a package is missing.
With CACHE_DIR, what the checks read of the sources is parsed once into a
file there and read back by every later shard.
"""

import hashlib
import math
import os
import pickle
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pinyin_peers  # noqa: E402
import udb_model  # noqa: E402


def pages(ftc_query, image, inputs):
    """Per input, per candidate text: [(place, key_counts, encode)]."""
    out = subprocess.run([ftc_query, "--image", image, "--all", "--batch"], input="\n".join(inputs) + "\n",
                         capture_output=True, text=True, check=True).stdout
    found, current = {}, None
    for line in out.splitlines():
        if line.startswith("input "):
            current = found.setdefault(line[6:], {})
        elif "\t" in line:
            fields = line.split("\t")
            current.setdefault(fields[1], []).append(
                (int(fields[0]), fields[3][len("key_counts="):], fields[4][len("encode="):]))
    return found


def scaled(weight, top):
    """The dictionary's phrase frequency: 1..4095 on a log scale, the top at 4095."""
    return max(1, round(4095 * math.log1p(weight) / math.log1p(top)))


def weights():
    """The source's weight of each phrase by its readings as written."""
    with open(pinyin_peers.SOURCE, encoding="utf-8") as f:
        body = f.read().split("\n...\n", 1)[1]
    w = {}
    for line in body.split("\n"):
        fields = line.split("\t")
        if len(fields) >= 3 and not line.startswith("#") and 2 <= len(fields[0]) <= 4:
            key = (fields[0], tuple(fields[1].split()))
            w[key] = max(w.get(key, 0), int(fields[2]))
    return w


PYIM = "/usr/share/emacs/site-lisp/elpa-src/pyim-basedict-0.5.4/pyim-basedict.pyim"


def pyim_readings():
    pinyin_peers.need(PYIM, "elpa-pyim-basedict")
    readings = {}
    with open(PYIM, encoding="utf-8") as f:
        for line in f:
            if line.startswith(";") or " " not in line:
                continue
            spelling, *words = line.split()
            # pyim writes lüe and nüe as lve and nve, pinyin_simp as lue and nue.
            syllables = tuple(re.sub("^([ln])ve$", r"\1ue", x) for x in spelling.split("-"))
            for w in words:
                readings.setdefault(w, set()).add(syllables)
    return readings


def parse():
    """What the checks read of the sources: the phrases, their weights and,
    when pyim-basedict is there, the texts it reads with their readings."""
    d = udb_model.Dictionary()
    sources = {"phrases": d.phrases, "weights": weights(), "second": None}
    if os.path.exists(PYIM):
        pyim = pyim_readings()
        texts = {t for t, _ in d.phrases if t in pyim}
        composed = set()
        if os.path.exists(udb_model.JIEBA):
            with open(udb_model.JIEBA, encoding="utf-8") as f:
                for line in f:
                    fields = line.split()
                    if len(fields) >= 2 and 5 <= len(fields[0]) <= 8 and int(fields[1]) >= 50 and fields[0] in pyim:
                        composed.add(fields[0])
        texts = sorted(texts | composed)
        sources["second"] = (texts, {t: pyim[t] for t in texts}, composed)
    return sources


def parsed(cache_dir):
    """parse(), kept in cache_dir under a key of these scripts and of the
    sources' sizes and times: the shards of a run parse once between them."""
    if cache_dir is None:
        return parse()
    key = hashlib.sha256()
    here = os.path.dirname(os.path.abspath(__file__))
    for name in ("phrase_peers.py", "udb_model.py", "pinyin_peers.py"):
        with open(os.path.join(here, name), "rb") as f:
            key.update(f.read())
    for path in (pinyin_peers.SOURCE, pinyin_peers.UNIHAN, udb_model.JIEBA, PYIM):
        try:
            st = os.stat(path)
            key.update(f"{path} {st.st_size} {st.st_mtime_ns}\n".encode())
        except OSError:
            key.update(f"{path} missing\n".encode())
    path = os.path.join(cache_dir, f"phrase-peers-{key.hexdigest()[:16]}.pickle")
    try:
        with open(path, "rb") as f:
            return pickle.load(f)
    except (OSError, EOFError, pickle.UnpicklingError):
        pass
    sources = parse()
    # Shards that parse at once each write a whole file of their own and
    # rename it into place: a reader never sees half of one.
    os.makedirs(cache_dir, exist_ok=True)
    part = f"{path}.{os.getpid()}"
    with open(part, "wb") as f:
        pickle.dump(sources, f, protocol=pickle.HIGHEST_PROTOCOL)
    os.replace(part, path)
    return sources


def second_source(ftc_query, image, shard, shards, sources):
    pinyin_peers.need(PYIM, "elpa-pyim-basedict")
    texts, pyim, composed = sources["second"]
    texts = texts[shard::shards]
    inputs = {"".join(r) for t in texts for r in pyim[t]}
    found = pages(ftc_query, image, sorted(inputs))
    agree, differ = 0, []
    for t in texts:
        ok = any((",".join(str(len(x)) for x in r), "".join(r)) in [(k, e) for _, k, e in
                                                                   found.get("".join(r), {}).get(t, [])]
                 for r in pyim[t])
        if ok:
            agree += 1
        else:
            differ.append(t)
    share = 100.0 * agree / max(1, len(texts))
    n_composed = sum(1 for t in texts if t in composed)
    print(f"pyim-basedict gives the engine's reading for {agree} of {len(texts)} phrases ({share:.2f} %; "
          f"{n_composed} of them jieba's composed words, {n_composed - sum(1 for t in differ if t in composed)} agree)")
    for t in differ[:30]:
        print(f"differs: {t} pyim {' / '.join(''.join(r) for r in sorted(pyim[t]))}")
    return 0 if share >= 99.0 else 1


def main(argv):
    if len(argv) not in (5, 6) or argv[0] not in ("phrases", "readings"):
        print(__doc__, file=sys.stderr)
        return 2
    ftc_query, image, shard, shards = argv[1], argv[2], int(argv[3]), int(argv[4])
    sources = parsed(argv[5] if len(argv) == 6 else None)
    if argv[0] == "readings":
        return second_source(ftc_query, image, shard, shards, sources)
    all_phrases = sources["phrases"]
    phrases = sorted(all_phrases)[shard::shards]
    typed = []
    for text, readings in phrases:
        letters = "".join(readings)
        typed.append((text, letters, ",".join(str(len(r)) for r in readings), letters))
        typed.append((text, "".join(pinyin_peers.PAD[c] for c in letters), typed[-1][2], letters))
    # Initials: every phrase of the dictionary counts towards its initials' share.
    share = {}
    for text, readings in all_phrases:
        share.setdefault("".join(r[0] for r in readings), set()).add(text)
    initials = {"".join(r[0] for r in readings) for _, readings in phrases}
    # Letters that make a syllable or an initial of two letters (da, an, sh)
    # are read so, not as initials: strings with a vowel or zh, ch, sh are
    # left out.
    spelled = {i for i in initials if any(c in "aeiouv" for c in i) or any(x + "h" in i for x in "zcs")}
    initials = {i for i in initials - spelled if len(share[i]) <= 400}
    found = pages(ftc_query, image, sorted({t[1] for t in typed} | initials))
    bad = [t for t in typed
           if (t[2], t[3]) not in [(k, e) for _, k, e in found.get(t[1], {}).get(t[0], [])]]
    print(f"{len(phrases)} phrases, {len(typed)} inputs: {len(typed) - len(bad)} found as the source spells them")
    for text, keys, counts, encode in bad[:20]:
        print(f"missing: {text} typed {keys} (key_counts {counts}, encode {encode}): "
              f"{found.get(keys, {}).get(text)}")
    lost = [(t, r) for t, r in phrases if "".join(x[0] for x in r) in initials
            and t not in found.get("".join(x[0] for x in r), {})]
    under = [(t, r) for t, r in phrases if "".join(x[0] for x in r) in initials]
    print(f"initials: {len(under) - len(lost)} of {len(under)} on the page of their initials "
          f"(shares of at most 400; {len(spelled)} initials strings read as syllables left out)")
    for t, r in lost[:20]:
        print(f"not under its initials: {t} {''.join(x[0] for x in r)} ({len(share[''.join(x[0] for x in r)])} share)")
    # Order: phrases of one spelling (the same syllables) by falling source weight.
    w = sources["weights"]
    top = max(w.values())
    by_spelling = {}
    for text, readings in sorted(all_phrases):
        by_spelling.setdefault(readings, []).append(text)
    disorder, pairs = [], 0
    mine = {r for _, r in phrases}
    for readings, texts in by_spelling.items():
        if readings not in mine or len(texts) < 2:
            continue
        page = found.get("".join(readings), {})
        placed = []
        for t in texts:
            spots = [p for p, k, _ in page.get(t, []) if k == ",".join(str(len(x)) for x in readings)]
            if spots and (t, readings) in w:
                placed.append((min(spots), w[(t, readings)], t))
        placed.sort()
        for a, b in zip(placed, placed[1:]):
            pairs += 1
            if scaled(a[1], top) < scaled(b[1], top):
                disorder.append((readings, a, b))
    print(f"order: {pairs - len(disorder)} of {pairs} neighbouring homophones by falling source weight")
    for readings, a, b in disorder[:20]:
        print(f"out of order: {''.join(readings)}: {a[2]} ({a[1]}) before {b[2]} ({b[1]})")
    return 1 if bad or lost or disorder else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
