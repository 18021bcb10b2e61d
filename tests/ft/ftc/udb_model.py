#!/usr/bin/python3
"""An independent model of the Chinese user dictionary block, replayed against
the engine: seeded scripts of word commits (every flag bit, levels 0-9),
candidate commits (with and without spellings, single characters, runs that
learn links), deletes and expands run through ftc-query --udb one step a
process, and after each step the block it wrote back must equal the model's
byte for byte, as must each answer it printed.

  udb_model.py FTC_QUERY IMAGE links|nolinks|full-links SEED...

With "nolinks" the link tables are dropped from a copy of IMAGE first, so the
block holds only the word table; "full-links" runs long chains of distinct
choices until the link index, then its text area, is full. Whether a word is known (a phrase of the
dictionary by the readings given) is computed from pinyin_simp, never from
the image. Exit status 0 when every step agrees, 1 at the first difference,
77 (with "skip: ...") when a package it needs is missing.
"""

import itertools
import os
import random
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pinyin_peers  # noqa: E402

JIEBA = "/usr/lib/python3/dist-packages/jieba/dict.txt"
HEADER_END = 68
TABLE_SIZE = 28
LANGUAGE = 135


class Dictionary:
    """What the model needs of the main dictionary, from the sources: each
    character's readings in entry order and the phrases by their readings."""

    def __init__(self):
        entries, _ = pinyin_peers.source_entries()
        self.readings = {}
        for c, r, _ in entries:
            self.readings.setdefault(c, []).append(r)
        self.checks = {r: pinyin_peers.crc8_maxim(r) for rs in self.readings.values() for r in rs}
        self.first_char = entries[0][0]
        with open(pinyin_peers.SOURCE, encoding="utf-8") as f:
            body = f.read().split("\n...\n", 1)[1]
        self.phrases = set()
        self.phrase_list = []
        for line in body.split("\n"):
            fields = line.split("\t")
            if len(fields) < 3 or line.startswith("#") or not 2 <= len(fields[0]) <= 4:
                continue
            text, spelled = fields[0], fields[1].split()
            if len(spelled) != len(text) or any(c not in self.readings for c in text):
                continue
            # A reading that is none of the character's entries stands as its first.
            key = tuple(r if r in self.readings[c] else self.readings[c][0] for c, r in zip(text, spelled))
            self.phrases.add((text, key))
            if all(r in self.readings[c] for c, r in zip(text, spelled)):
                self.phrase_list.append((text, tuple(spelled)))
        self.texts = {t for t, _ in self.phrases}
        if os.path.exists(JIEBA):
            with open(JIEBA, encoding="utf-8") as f:
                self.texts.update(line.split(" ", 1)[0] for line in f)
        self.chars = [c for c in self.readings if ord(c) >= 0x4E00 and c != self.first_char]
        self.missing = next(chr(u) for u in range(0x9FA5, 0x4E00, -1) if chr(u) not in self.readings)

    def known(self, text, readings):
        return len(text) == 1 or (text, tuple(readings)) in self.phrases

    def byte_of(self, c, r):
        return 0 if r == self.readings[c][0] else self.checks[r]


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def put16(data, at, v):
    struct.pack_into("<H", data, at, v)


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def put32(data, at, v):
    struct.pack_into("<I", data, at, v)


def move(data, to, frm, n):
    data[to:to + n] = bytes(data[frm:frm + n])


class Block:
    """The block laid out and changed as the engine's user dictionary is
    described to: a most-recently-used word table and a sorted link index
    with its packed texts. Moves leave what lay past the data as it was."""

    def __init__(self, size, links, d):
        self.data = bytearray(size)
        self.d = d
        self.links = links
        n = 2 if links else 1
        off = HEADER_END + TABLE_SIZE * n
        self.data[0:4] = b"FTD\0"
        for i, v in enumerate([size, LANGUAGE, 2, 2, 4, 0, 0, n]):
            put32(self.data, 4 + 4 * i, v)
        self.data[36:56] = b"udb init by engine.\0"
        words = size - off if not links else (size - off) // 2 // 4 * 4
        self.table(0, [0x1010, 0, off, words, 0, 0, 0])
        if links:
            length = size - off - words
            self.table(1, [0x1011, 0, off + words, length, 0, (length // 7 * 3) // 4, 0])

    def table(self, i, fields):
        for k, v in enumerate(fields):
            put32(self.data, HEADER_END + TABLE_SIZE * i + 4 * k, v)

    def field(self, i, k):
        return u32(self.data, HEADER_END + TABLE_SIZE * i + 4 * k)

    def set_field(self, i, k, v):
        put32(self.data, HEADER_END + TABLE_SIZE * i + 4 * k, v)

    # The word table: fields 2 offset, 3 length, 4 count, 6 used.
    def unit(self, at):
        return u16(self.data, self.field(0, 2) + 2 * at)

    def item_size(self, at):
        head = self.unit(at)
        chars = (head & 7) + 1
        return 1 + chars + ((bin(head >> 8).count("1") + 1) // 2 if chars > 1 else 0)

    def items(self):
        at = 0
        for _ in range(self.field(0, 4)):
            yield at
            at += self.item_size(at)

    def text_at(self, at):
        chars = (self.unit(at) & 7) + 1
        return "".join(chr(self.unit(at + 1 + i)) for i in range(chars))

    def find(self, text):
        for at in self.items():
            if self.text_at(at) == text:
                return at
        return None

    def unpack(self, at):
        head = self.unit(at)
        chars = (head & 7) + 1
        text = self.text_at(at)
        mask = head >> 8
        readings = [0] * chars
        if chars == 1:
            readings[0] = mask
        else:
            base = self.field(0, 2) + 2 * (at + 1 + chars)
            k = 0
            for i in range(chars):
                if mask >> i & 1:
                    readings[i] = self.data[base + k]
                    k += 1
        return text, (head >> 3) & 7, head >> 7 & 1, readings

    def delete_item(self, at):
        size = self.item_size(at)
        used = self.field(0, 6)
        base = self.field(0, 2)
        move(self.data, base + 2 * at, base + 2 * (at + size), 2 * (used - at - size))
        self.set_field(0, 6, used - size)
        self.set_field(0, 4, self.field(0, 4) - 1)

    def insert_item(self, text, level, new, readings):
        chars = len(text)
        nonzero = [b for b in readings if b]
        if chars == 1:
            mask = readings[0]
        else:
            mask = sum(1 << i for i, b in enumerate(readings) if b)
        c = 1 + chars + ((len(nonzero) + 1) // 2 if chars > 1 else 0)
        base = self.field(0, 2)
        capacity = self.field(0, 3) // 2
        used, count = self.field(0, 6), self.field(0, 4)
        if count == 0:
            used, count = c, 1
        else:
            if used + c > capacity:
                kept, k = 0, 0
                for at in self.items():
                    size = self.item_size(at)
                    if kept + size + c > capacity:
                        break
                    kept += size
                    k += 1
                used, count = kept, k
            move(self.data, base + 2 * c, base, 2 * used)
            used, count = used + c, count + 1
        self.set_field(0, 6, used)
        self.set_field(0, 4, count)
        put16(self.data, base, (chars - 1) | level << 3 | (0x80 if new else 0) | mask << 8)
        for i, ch in enumerate(text):
            put16(self.data, base + 2 * (1 + i), ord(ch))
        if chars > 1:
            packed = bytes(nonzero) + bytes(len(nonzero) % 2)  # the pad byte is 0
            self.data[base + 2 * (1 + chars):base + 2 * (1 + chars) + len(packed)] = packed

    def relevel(self, at, level):
        text, _, new, readings = self.unpack(at)
        self.delete_item(at)
        self.insert_item(text, level, new, readings)

    def commit_indexes(self, text, readings, byte_list, flags):
        if not 1 <= len(text) <= 8:
            return -8
        at = self.find(text)
        if at is not None:
            answer = 1 if flags & 0x100 else 0
            if flags & 0x20:
                return answer
            _, level, new, _ = self.unpack(at)
            if (new and flags & 2) or (not new and flags & 1):
                self.relevel(at, level + 1 if level <= 6 else level)
                at = 0
            if flags & 0x40:
                self.relevel(at, min(flags >> 24, 7))
            return answer
        known = self.d.known(text, readings)
        if not flags & 0xE0 and not ((known and flags & 4) or (not known and flags & 8)):
            return 0
        level, new = (0 if flags & 0x20 else 1), not known
        if flags & 0xC0:
            level, new = min(flags >> 24, 7), not flags & 0x40
        self.insert_item(text, level, new, byte_list or [0] * len(text))
        return 0

    def commit(self, text, flags):
        if not 2 <= len(text) <= 8:
            return -8
        if any(c not in self.d.readings for c in text):
            return -14
        return self.commit_indexes(text, [self.d.readings[c][0] for c in text], None, flags)

    def delete(self, text):
        if not 1 <= len(text) <= 8:
            return -8
        if any(c not in self.d.readings for c in text):
            return -14
        at = self.find(text)
        if at is None:
            return -1
        self.delete_item(at)
        return 0

    # The link table: fields 2 offset, 3 length, 4 count, 5 aux, 6 used.
    def entry(self, i):
        return u32(self.data, self.field(1, 2) + 4 * i)

    def link_text(self, i):
        e = self.entry(i)
        n = ((e >> 20) & 7) + ((e >> 23) & 7) + 2
        base = self.field(1, 2) + 4 * self.field(1, 5) + 2 * (e & 0xFFFFF)
        return "".join(chr(u16(self.data, base + 2 * k)) for k in range(n))

    def link_delete(self, i):
        base, count, aux, used = self.field(1, 2), self.field(1, 4), self.field(1, 5), self.field(1, 6)
        e = self.entry(i)
        off = e & 0xFFFFF
        n = ((e >> 20) & 7) + ((e >> 23) & 7) + 2
        move(self.data, base + 4 * i, base + 4 * (i + 1), 4 * (count - i - 1))
        for k in range(i, count - 1):
            put32(self.data, base + 4 * k, self.entry(k) - n)
        area = base + 4 * aux
        move(self.data, area + 2 * off, area + 2 * (off + n), 2 * (used - off - n))
        self.set_field(1, 4, count - 1)
        self.set_field(1, 6, used - n)

    def commit_link(self, first, second):
        if not self.links or not 1 <= len(first) <= 8 or not 1 <= len(second) <= 8:
            return
        key = first + second
        n = len(key)
        base = self.field(1, 2)
        texts = [self.link_text(i) for i in range(self.field(1, 4))]
        if key in texts:
            i = texts.index(key)
            e = self.entry(i)
            put32(self.data, base + 4 * i, (e & 0x3FFFFFF) | min((e >> 26) + 1, 63) << 26)
            return

        def evict():
            freqs = [self.entry(i) >> 26 for i in range(self.field(1, 4))]
            self.link_delete(freqs.index(min(freqs)))

        aux, length = self.field(1, 5), self.field(1, 3)
        if self.field(1, 4) == aux:
            evict()
        while aux * 4 + (self.field(1, 6) + n) * 2 > length:
            evict()
        count, used = self.field(1, 4), self.field(1, 6)
        texts = [self.link_text(i) for i in range(count)]
        pos = sum(1 for t in texts if t < key)
        area = base + 4 * aux
        if pos < count:
            off = self.entry(pos) & 0xFFFFF
            move(self.data, base + 4 * (pos + 1), base + 4 * pos, 4 * (count - pos))
            for k in range(pos + 1, count + 1):
                put32(self.data, base + 4 * k, self.entry(k) + n)
            move(self.data, area + 2 * (off + n), area + 2 * off, 2 * (used - off))
        else:
            off = used
        for k, ch in enumerate(key):
            put16(self.data, area + 2 * (off + k), ord(ch))
        put32(self.data, base + 4 * pos, off | (len(first) - 1) << 20 | (len(second) - 1) << 23 | 1 << 26)
        self.set_field(1, 4, count + 1)
        self.set_field(1, 6, used + n)

    def commit_cands(self, cands):
        """cands: [(text, readings)], each reading None for the first."""
        if not 1 <= len(cands) <= 31:
            return -8
        for (a, _), (b, _) in zip(cands, cands[1:]):
            self.commit_link(a, b)
        text, readings, byte_list = "", [], []
        for t, rs in cands:
            if not 1 <= len(t) <= 8 or len(text) + len(t) > 8:
                return -1
            for c, r in zip(t, rs or [None] * len(t)):
                r = r or self.d.readings[c][0]
                text += c
                readings.append(r)
                byte_list.append(self.d.byte_of(c, r))
        return self.commit_indexes(text, readings, byte_list, 15)

    def expand(self, size):
        if size <= u32(self.data, 4):
            return -8
        self.data += bytearray(size - len(self.data))
        put32(self.data, 4, size)
        off = HEADER_END + TABLE_SIZE * (2 if self.links else 1)
        words = size - off if not self.links else (size - off) // 2 // 4 * 4
        self.set_field(0, 3, words)
        if self.links:
            old = self.field(1, 2)
            if self.field(1, 4):
                move(self.data, off + words, old, self.field(1, 3))
            self.set_field(1, 2, off + words)
            self.set_field(1, 3, size - off - words)
        return 0

    def use_rate(self):
        n = 2 if self.links else 1
        total = HEADER_END + TABLE_SIZE * n + 2 * self.field(0, 6)
        if self.links:
            total += 4 * self.field(1, 4) + 2 * self.field(1, 6)
        return total * 100 // u32(self.data, 4)


def without_links(image, path):
    """A copy of IMAGE whose table list leaves out the link tables."""
    with open(image, "rb") as f:
        data = bytearray(f.read())
    count = u32(data, 32)
    tables = [bytes(data[HEADER_END + TABLE_SIZE * i:HEADER_END + TABLE_SIZE * (i + 1)]) for i in range(count)]
    kept = [t for t in tables if u32(t, 0) not in (0x100E, 0x100F)]
    data[HEADER_END:HEADER_END + TABLE_SIZE * count] = b"".join(kept) + bytes(TABLE_SIZE * (count - len(kept)))
    put32(data, 32, len(kept))
    with open(path, "wb") as f:
        f.write(data)


class Script:
    """Seeded steps, each one ftc-query run and the same change of the model."""

    def __init__(self, d, seed, links):
        self.d = d
        self.rng = random.Random(seed)
        self.links = links
        self.stored = []

    def unknown_word(self, n):
        while True:
            text = "".join(self.rng.choice(self.d.chars[:3000]) for _ in range(n))
            if text not in self.d.texts:
                return text

    def word(self):
        kind = self.rng.random()
        if kind < 0.3 and self.stored:
            return self.rng.choice(self.stored)
        if kind < 0.6:
            return self.rng.choice(self.d.phrase_list)[0]
        return self.unknown_word(self.rng.randint(2, 8))

    def flags(self):
        bits = 0
        for b in (0x1, 0x2, 0x4, 0x8, 0x20, 0x40, 0x80, 0x100):
            if self.rng.random() < (0.6 if b < 0x10 else 0.2):
                bits |= b
        return bits | self.rng.randint(0, 9) << 24

    def cand(self):
        """A chosen candidate: a phrase with its own readings, a character
        with one of its readings, or an unknown word; spelled or not."""
        kind = self.rng.random()
        if kind < 0.4:
            text, readings = self.rng.choice(self.d.phrase_list)
        elif kind < 0.8:
            text = self.rng.choice(self.d.chars[:3000])
            readings = (self.rng.choice(self.d.readings[text]),)
        else:
            text = self.unknown_word(self.rng.randint(2, 3))
            readings = tuple(self.rng.choice(self.d.readings[c]) for c in text)
        if all(r == self.d.readings[c][0] for c, r in zip(text, readings)) and self.rng.random() < 0.5:
            return text, None
        return text, readings

    def steps(self, count):
        for _ in range(count):
            kind = self.rng.random()
            if kind < 0.35:
                flags = self.flags()
                yield "commit", [(self.word(), flags) for _ in range(self.rng.randint(1, 12))]
            elif kind < 0.5:
                words = [self.rng.choice(self.stored) for _ in range(min(3, len(self.stored)))]
                yield "delete", words + [self.unknown_word(2), self.d.missing + self.d.chars[0]]
                if words:
                    # Committed again after its delete: back at the front.
                    yield "commit", [(words[0], 0x80 | 5 << 24)] if len(words[0]) > 1 else [(words[0] * 2, 15)]
            elif kind < 0.85:
                yield "cands", [self.cand() for _ in range(self.rng.randint(1, 4))]
            else:
                # A long run of one- and two-character choices: many links, no word.
                pool = [self.cand() for _ in range(6)]
                yield "cands", [self.rng.choice(pool) for _ in range(31)]

    def link_runs(self, runs, phrases):
        """Runs of distinct choices: new links until the index or its text
        area is full and the rarest go."""
        for _ in range(runs):
            if phrases:
                yield "cands", [(t, rs) for t, rs in self.rng.sample(self.d.phrase_list, 31)]
            else:
                yield "cands", [(c, None) for c in self.rng.sample(self.d.chars[:3000], 31)]

    def fill(self, count):
        """Enough words to fill the table and make it forget."""
        return "commit", [(self.unknown_word(8), 15) for _ in range(count)]


def run_step(ftc_query, image, udb, step, block, dictionary):
    kind, items = step
    args = [ftc_query, "--image", image, "--udb", udb, "--use-rate"]
    expected = []
    if kind == "commit":
        flags = items[0][1]
        for w, _ in items:
            args += ["--commit", w]
            expected.append(f"commit {w} {block.commit(w, flags)}")
        args += ["--flags", str(flags)]
    elif kind == "delete":
        for w in items:
            args += ["--delete", w]
            expected.append(f"delete {w} {block.delete(w)}")
    elif kind == "cands":
        for text, readings in items:
            args += ["--select", text if readings is None else text + ":" + "'".join(readings)]
        args.append("--commit-cands")
        expected.append(f"commit-cands {block.commit_cands(items)}")
    elif kind == "expand":
        args += ["--expand", str(items)]
        expected.append(f"expand {items} {block.expand(items)}")
    expected.append(f"use-rate {block.use_rate()}")
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode not in (0, 1):
        return f"ftc-query failed ({r.returncode}): {r.stderr}"
    got = r.stdout.splitlines()
    if got != expected:
        return "answers differ:\n  engine " + " | ".join(got) + "\n  model  " + " | ".join(expected)
    with open(udb, "rb") as f:
        written = f.read()
    if written != bytes(block.data):
        if len(written) != len(block.data):
            return f"block sizes differ: engine {len(written)}, model {len(block.data)}"
        at = next(i for i in range(len(written)) if written[i] != block.data[i])
        return (f"blocks differ first at byte {at}: engine {written[at:at + 16].hex()} "
                f"model {bytes(block.data[at:at + 16]).hex()}")
    return None


def main(argv):
    if len(argv) < 4 or argv[2] not in ("links", "nolinks", "full-links"):
        print(__doc__, file=sys.stderr)
        return 2
    ftc_query, image, mode = argv[0], argv[1], argv[2]
    links = mode != "nolinks"
    d = Dictionary()
    with tempfile.TemporaryDirectory() as tmp:
        if not links:
            without_links(image, os.path.join(tmp, "main.bin"))
            image = os.path.join(tmp, "main.bin")
        steps_run = 0
        for seed in argv[3:]:
            udb = os.path.join(tmp, f"udb-{seed}.bin")
            # The small block fills and evicts within a short script; the
            # expands then move what it holds.
            size = 8192
            with open(udb, "wb") as f:
                f.write(bytes(size))
            block = Block(size, links, d)
            script = Script(d, int(seed), links)
            # One pair chosen over and over: its frequency stops at 63.
            pair = [(script.d.chars[1], None), (script.d.chars[2], None)]
            # Steps are drawn as they run, so deletes pick words then stored.
            if mode == "full-links":
                plan = itertools.chain(script.link_runs(15, False), script.link_runs(4, True), [("expand", 16384)],
                                       script.link_runs(1, True), script.steps(2))
            else:
                plan = itertools.chain(script.steps(9), [("cands", (pair * 16)[:31])] * 5, [script.fill(240)],
                                       script.steps(4), [("expand", 8192), ("expand", 16384)], script.steps(4),
                                       [("expand", 32768)], script.steps(3))
            for step in plan:
                error = run_step(ftc_query, image, udb, step, block, d)
                steps_run += 1
                if error:
                    print(f"seed {seed}, step {steps_run} ({step[0]}): {error}")
                    return 1
                script.stored = [block.text_at(at) for at in block.items()]
            links_held = block.field(1, 4) if links else 0
            top = max((block.entry(i) >> 26 for i in range(links_held)), default=0)
            print(f"seed {seed}: {block.field(0, 4)} words, {links_held} links (highest frequency {top}), "
                  f"use rate {block.use_rate()} %")
        print(f"{steps_run} steps agree ({mode})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
