#!/usr/bin/python3
"""Every two- to four-character phrase of pinyin_simp, typed as its full
letters and as their 12-key digits, must stand on the engine's page with
key_counts = its syllable lengths and encode = its spelling in letters. The
expectations come from the source text (a reading that is none of the
character's entries stands as its first), never from the image.

  phrase_peers.py FTC_QUERY IMAGE SHARD SHARDS

checks every SHARDS-th phrase from SHARD on, all in one ftc-query --batch
run. Exit status 0 when every phrase is found so, 1 otherwise, 77 (with
"skip: ...") when pinyin_simp is missing.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pinyin_peers  # noqa: E402
import udb_model  # noqa: E402


def pages(ftc_query, image, inputs):
    out = subprocess.run([ftc_query, "--image", image, "--all", "--batch"], input="\n".join(inputs) + "\n",
                         capture_output=True, text=True, check=True).stdout
    found, current = {}, None
    for line in out.splitlines():
        if line.startswith("input "):
            current = found.setdefault(line[6:], {})
        elif "\t" in line:
            fields = line.split("\t")
            current.setdefault(fields[1], []).append((fields[3][len("key_counts="):], fields[4][len("encode="):]))
    return found


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    ftc_query, image, shard, shards = argv[0], argv[1], int(argv[2]), int(argv[3])
    d = udb_model.Dictionary()
    phrases = sorted(d.phrases)[shard::shards]
    typed = []
    for text, readings in phrases:
        letters = "".join(readings)
        typed.append((text, letters, ",".join(str(len(r)) for r in readings), letters))
        typed.append((text, "".join(pinyin_peers.PAD[c] for c in letters), typed[-1][2], letters))
    found = pages(ftc_query, image, sorted({t[1] for t in typed}))
    bad = [t for t in typed if (t[2], t[3]) not in found.get(t[1], {}).get(t[0], [])]
    print(f"{len(phrases)} phrases, {len(typed)} inputs: {len(typed) - len(bad)} found as the source spells them")
    for text, keys, counts, encode in bad[:20]:
        print(f"missing: {text} typed {keys} (key_counts {counts}, encode {encode}): "
              f"{found.get(keys, {}).get(text)}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
