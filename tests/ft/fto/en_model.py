#!/usr/bin/python3
"""Models of the English test image for the alphabetic engine's tests, over
wamerican's word list. One subcommand per check; input on stdin, results on
stdout, one line per input line.

  upper            a line of letters -> str.upper() of each letter
  case             a word per line -> its str.lower(), str.upper() and
                   w[0].upper() + w[1:], tab-separated
  freqs WORDS      "frequency<TAB>word" lines (the dumper's) -> "ok N" when
                   every frequency is 1 + zlib.crc32(word) mod 2047 and the
                   words are exactly those of WORDS with 2 to 31 letters,
                   else the first difference
  keys WORDS       a key sequence per line (digits 2..9) -> the sequence and
                   every word of WORDS whose first N apostrophe-free letters
                   lie on those telephone keys
  edits            "input<TAB>candidate..." -> "ok", or the first candidate
                   more than len(input) div 4 edits (substitution, insertion,
                   deletion, neighbour swap) from every prefix of its
                   lower-case, apostrophe-free form
"""

import sys
import zlib

GROUPS = {2: "abcáâäåç", 3: "defèéê", 4: "ghií", 5: "jkl", 6: "mnoñóôö", 7: "pqrs", 8: "tuvûü", 9: "wxyz"}
KEY_OF = {ch: str(d) for d, letters in GROUPS.items() for ch in letters}


def read_words(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.rstrip("\n")]


def bare(word):
    return word.replace("'", "").lower()


def cmd_upper():
    for line in sys.stdin:
        print("".join(ch.upper() for ch in line.rstrip("\n")))


def cmd_case():
    for line in sys.stdin:
        w = line.rstrip("\n")
        print(f"{w.lower()}\t{w.upper()}\t{w[0].upper() + w[1:]}")


def cmd_freqs(path):
    expected = sorted(w for w in read_words(path) if 2 <= len(w) <= 31)
    seen = []
    for line in sys.stdin:
        freq, word = line.rstrip("\n").split("\t", 1)
        rule = 1 + zlib.crc32(word.encode("utf-8")) % 2047
        if int(freq) != rule:
            print(f"frequency of {word}: {freq}, the rule gives {rule}")
            return
        seen.append(word)
    seen.sort()
    if seen != expected:
        missing = sorted(set(expected) - set(seen))[:3]
        extra = sorted(set(seen) - set(expected))[:3]
        print(f"words differ: missing {missing}, extra {extra}, {len(seen)} against {len(expected)}")
        return
    print(f"ok {len(seen)}")


def cmd_keys(path):
    by_prefix = {}
    for w in read_words(path):
        keys = "".join(KEY_OF.get(ch, "?") for ch in bare(w))
        for n in range(2, min(len(keys), 8) + 1):
            by_prefix.setdefault(keys[:n], []).append(w)
    for line in sys.stdin:
        seq = line.rstrip("\n")
        print("\t".join([seq] + by_prefix.get(seq, [])))


def within(typed, word, budget):
    """Whether some prefix of word lies within budget edits of typed (restricted Damerau)."""
    n, m = len(typed), len(word)
    prev2 = None
    prev = list(range(m + 1))  # typed[:0] against word[:j]
    for i in range(1, n + 1):
        row = [i] + [0] * m
        for j in range(1, m + 1):
            cost = 0 if typed[i - 1] == word[j - 1] else 1
            row[j] = min(prev[j] + 1, row[j - 1] + 1, prev[j - 1] + cost)
            if i > 1 and j > 1 and typed[i - 1] == word[j - 2] and typed[i - 2] == word[j - 1]:
                row[j] = min(row[j], prev2[j - 2] + 1)
        prev2, prev = prev, row
    return min(prev) <= budget


def cmd_edits():
    for line in sys.stdin:
        fields = line.rstrip("\n").split("\t")
        typed, candidates = fields[0], fields[1:]
        bad = [c for c in candidates if not within(typed, bare(c), len(typed) // 4)]
        print("ok" if not bad else f"{typed}: {bad[0]}")


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command, args = sys.argv[1], sys.argv[2:]
    commands = {"upper": cmd_upper, "case": cmd_case, "freqs": cmd_freqs, "keys": cmd_keys, "edits": cmd_edits}
    if command not in commands:
        print(f"en_model: unknown command {command!r}", file=sys.stderr)
        return 2
    commands[command](*args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
