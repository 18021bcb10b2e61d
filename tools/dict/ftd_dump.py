#!/usr/bin/python3
"""Prints an "FTD" dictionary image: its header, its table headers and the
verdict of the checks an engine runs before it trusts the image, for the
language, kind, oldest version and minimum size given. With --chinese it also
runs the Chinese engine's load checks of the tables and prints the modes and
configuration the load would give; with --decode it prints the records of the
Chinese tables it knows, phrases included. With --udb it decodes a Chinese user
dictionary block: its words and link phrases. With --words it decodes the
alphabetic engine's words: the main dictionary's records (tables 0x2002 and
0x2004) and the user dictionary's items (table 0x2003).

Exit status: 0 when every check passes, 1 when one fails, 2 when the image
cannot be read or the arguments are wrong.
"""

import argparse
import struct
import sys

HEADER = struct.Struct("<4s8I32s")   # magic, size .. table_count, description
TABLE = struct.Struct("<7I")         # type, mode, offset, length, count, aux, used
NEWEST = (2, 12, 2)                  # the engines' own version

# Modes a table may serve besides 0, by language; any other language: 6, 7, 13.
MODES = {135: {1, 2, 9, 10}, 137: {2, 3, 4, 11}, 138: {2, 4, 11, 12}}
OTHER_MODES = {6, 7, 13}


def version_value(major, minor, patch):
    return ((major << 24) | (minor << 16) | patch) & 0xFFFFFFFF


def parse_version(text):
    try:
        parts = [int(p) for p in text.split(".")]
    except ValueError:
        parts = []
    if len(parts) != 3 or any(p < 0 for p in parts):
        raise argparse.ArgumentTypeError("a version is MAJOR.MINOR.PATCH")
    return parts


def mode_allowed(language, mode):
    return mode == 0 or mode in MODES.get(language, OTHER_MODES)


def check_block(size, address, min_size):
    return size != 0 and address % 4 == 0 and size > 96 and (min_size == 0 or size >= min_size)


def check_table(fields, at, size, language):
    _type, mode, offset, length, _count, _aux, _used = fields
    return (at + TABLE.size <= size and offset != 0 and length != 0 and offset % 4 == 0 and length % 4 == 0
            and offset + length <= size and mode_allowed(language, mode))


def utf16z(data, offset, length):
    """The zero-terminated UTF-16 string inside a table, or None."""
    units = []
    for i in range(0, length - 1, 2):
        (unit,) = struct.unpack_from("<H", data, offset + i)
        if unit == 0:
            return "".join(map(chr, units))
        units.append(unit)
    return None


def tables_by_type(tables):
    """The checked table headers by (type, mode) and by type; a later one replaces an earlier one."""
    found = {}
    for fields in tables:
        found[(fields[0], fields[1])] = fields
        found[(fields[0], None)] = fields
    return found


def with_case(lower, upper, word, mask):
    out = []
    for i, ch in enumerate(word):
        if mask >> i & 1 and upper is not None and ch in lower:
            ch = upper[lower.index(ch)]
        out.append(ch)
    return "".join(out)


class Bits:
    """LSB-first fields over little-endian u32 words, none read at or past `end`."""

    def __init__(self, data, offset, pos, end):
        self.data, self.offset, self.pos, self.end = data, offset, pos, end

    def read(self, n):
        if self.pos + n > self.end:
            raise ValueError("record crosses the bucket's end")
        at = self.offset + (self.pos >> 3)
        value = int.from_bytes(self.data[at:at + 8], "little") >> (self.pos & 7)
        self.pos += n
        return value & ((1 << n) - 1)


def dump_records(data, tables):
    """Prints each record of the word stream: its address, frequency, case mask and word."""
    lower_t, upper_t = tables.get((1, 6)), tables.get((1, 7))
    words_t, index_t = tables.get((0x2002, None)), tables.get((0x2004, None))
    if lower_t is None or words_t is None or index_t is None:
        print("words: none (no lower alphabet, word stream or bucket index)")
        return True
    lower = utf16z(data, lower_t[2], lower_t[3])
    upper = utf16z(data, upper_t[2], upper_t[3]) if upper_t else None
    n = len(lower) if lower is not None else 0
    entries = n * n + 1
    if lower is None or index_t[4] != entries or index_t[3] < 4 * entries:
        print("words: refused (alphabet or bucket index)")
        return False
    index = struct.unpack_from(f"<{entries}I", data, index_t[2])
    stream_bits = words_t[3] * 8
    if any(a > b for a, b in zip(index, index[1:])) or index[-1] > stream_bits or index[-1] > 1 << 29:
        print("words: refused (the bucket index leaves the stream)")
        return False
    bits = max(n.bit_length(), 0)
    has_cases = words_t[5] & 1
    ok = True
    total = 0
    for k in range(n * n):
        reader = Bits(data, words_t[2], index[k], index[k + 1])
        while reader.pos < reader.end:
            address = reader.pos
            try:
                length = reader.read(5)
                if length < 2:
                    raise ValueError("length below 2")
                freq = reader.read(11)
                word = lower[k // n] + lower[k % n]
                for _ in range(length - 2):
                    symbol = reader.read(bits)
                    if symbol >= n:
                        raise ValueError("symbol past the alphabet")
                    word += lower[symbol]
                mask = 0
                if has_cases and reader.read(1):
                    mask = reader.read(length)
            except ValueError as e:
                print(f"bucket {k}: ends at {address}: {e}")
                ok = False
                break
            total += 1
            print(f"word\t{address}\t{freq}\t0x{mask:x}\t{with_case(lower, upper, word, mask)}")
    print(f"words {total}")
    return ok


def dump_items(data, tables):
    """Prints each user-dictionary item: its offset, level, new_word flag, case mask and word."""
    lower_t, upper_t, items_t = tables.get((1, 6)), tables.get((1, 7)), tables.get((0x2003, None))
    if lower_t is None or items_t is None:
        print("items: none (no lower alphabet or word table)")
        return True
    lower = utf16z(data, lower_t[2], lower_t[3])
    upper = utf16z(data, upper_t[2], upper_t[3]) if upper_t else None
    offset, length, count, used = items_t[2], items_t[3], items_t[4], items_t[6]
    if lower is None or used > length:
        print("items: refused (alphabet or used bytes)")
        return False
    at = 0
    for _ in range(count):
        if at + 2 > used:
            print(f"items: refused (item {at} past the used bytes)")
            return False
        head, level = data[offset + at], data[offset + at + 1]
        size = (head & 0x1F) + 2
        letters = data[offset + at + 2:offset + at + size]
        if at + size > used or size < 4 or any((b & 0x7F) >= len(lower) for b in letters):
            print(f"items: refused (item {at})")
            return False
        word = "".join(lower[b & 0x7F] for b in letters)
        mask = sum(1 << i for i, b in enumerate(letters) if b & 0x80)
        print(f"item\t{at}\t{level}\t{head >> 7}\t0x{mask:x}\t{with_case(lower, upper, word, mask)}")
        at += size
    if at != used:
        print("items: refused (the items do not end at the used bytes)")
        return False
    print(f"items {count}")
    return True


CHINESE_TABLES = {
    0x1001: "classes", 0x1003: "radicals", 0x1004: "chars", 0x1005: "char_index", 0x1006: "readings",
    0x1007: "strokes", 0x1008: "stroke_ext", 0x1009: "char_radicals", 0x100a: "cangjie", 0x100b: "cangjie_ext",
    0x100c: "phrase_heads", 0x100d: "phrases", 0x100e: "link_index", 0x100f: "links", 0x1015: "letter_words",
    0x1016: "letter_word_starts", 0x1017: "letter_phrases", 0x1018: "letter_phrase_starts", 0x1019: "wubi",
}
# Bytes per record, and whose count: "own", "words" (one per character entry),
# "own+1", or a fixed number of records.
RECORD_SIZES = {
    "chars": (2, "own"), "readings": (2, "own"), "letter_words": (2, "own"), "classes": (1, "own"),
    "char_radicals": (1, "own"), "strokes": (4, "own"), "wubi": (4, "words"), "cangjie": (4, "words"),
    "char_index": (2, "own+1"), "pinyin_syllables": (20, "own"), "two_letter_syllables": (20, "own"),
    "radicals": (60, "own"), "stroke_ext": (8, "own"), "cangjie_ext": (4, "own"), "phrase_heads": (6, "own"),
    "letter_word_starts": (2, "own"), "letter_phrases": (2, "own"), "letter_phrase_starts": (2, "own"),
    "link_index": (4, 4097),
}


class Refused(Exception):
    pass


def units(data, offset, n):
    return list(struct.unpack_from("<%dH" % n, data, offset)) if n else []


def syllables_of(data, table):
    """The 20-byte syllable records: letters, length, check, initial length, symbol-only flag."""
    _type, _mode, offset, _length, count, _aux, _used = table
    records = []
    for i in range(count):
        at = offset + 20 * i
        letters = units(data, at, 8)
        length, check, initial, symbol_only = struct.unpack_from("<4B", data, at + 16)
        records.append((letters, length, check, initial, symbol_only))
    return records


def load_keymap(data, table, alphabet):
    """The Chinese load's keymap check: False when a key record is refused."""
    _type, _mode, offset, length, count, _aux, _used = table
    if count > 128 or length < 64 * count:
        return False
    seen, position = set(), 1
    for i in range(count):
        rec = units(data, offset + 64 * i, 32)
        key, symbols = rec[0], rec[1:]
        if 0 in symbols:
            symbols = symbols[:symbols.index(0)]
        if not 0xE000 <= key <= 0xE0FF or not symbols or key in seen or len(set(symbols)) != len(symbols):
            return False
        p, kept = 1, []
        for j, sym in enumerate(symbols):
            if sym in alphabet:
                kept.append(sym)
            elif j < p:
                p -= 1
        if not kept or p == 0:
            continue
        if position + len(kept) > 511:
            return False
        seen.add(key)
        position += len(kept) + 1
    return True


def phrase_heads_of(data, refs):
    """(first_index, start) of every head record, the sentinel included."""
    heads = refs["phrase_heads"]
    return [struct.unpack_from("<HI", data, heads[2] + 6 * h) for h in range(heads[4])]


def check_phrases(data, refs, words):
    """The phrase heads and items as the engine walks them, or Refused."""
    heads = phrase_heads_of(data, refs)
    if not heads:
        raise Refused("no phrase head record")
    phrases = refs["phrases"]
    total = phrases[3] // 2
    items = units(data, phrases[2], total)
    for h, (first, start) in enumerate(heads[:-1]):
        end = heads[h + 1][1]
        if first >= words or (h + 2 < len(heads) and heads[h + 1][0] <= first):
            raise Refused("phrase heads out of order or past the characters")
        if end < start or end - start >= 32768 or end > total:
            raise Refused("a phrase head's span out of order or past the phrase table")
        at = start
        while at < end:
            c = items[at] & 0xF
            if c < 2 or c > 8 or c > end - at:
                raise Refused("a phrase item of fewer than 2 or more than 8 words, or past its head")
            if any(v >= words for v in items[at + 1:at + c]):
                raise Refused("a phrase word past the characters")
            at += c
    if heads[-1][1] > total:
        raise Refused("the phrase heads' end past the phrase table")
    if "letter_phrases" in refs:
        members = refs["letter_phrases"][4]
        if any(v + 1 >= len(heads) for v in units(data, refs["letter_phrases"][2], members)):
            raise Refused("a phrase letter entry past the heads")
        starts = units(data, refs["letter_phrase_starts"][2], refs["letter_phrase_starts"][4])
        if (not starts or any(v > members for v in starts) or any(b < a for a, b in zip(starts, starts[1:]))
                or starts[-1] != members):
            raise Refused("phrase letter starts out of order or not ending at the entries")


def stroke_codes(words):
    """The codes of a two-word stroke sequence, up to its first 0 and at most 20."""
    codes = []
    for n in range(20):
        c = (words[n // 10] >> (3 * (n % 10))) & 7
        if c == 0:
            break
        codes.append(c)
    return codes


def stroke_sequence(data, refs, w):
    entry = struct.unpack_from("<i", data, refs["strokes"][2] + 4 * w)[0]
    if entry >= 0:
        return (entry, 0)
    return struct.unpack_from("<2I", data, refs["stroke_ext"][2] + 4 * (entry & 0xFFFFF))


def symbol_count(refs, name, otherwise):
    return refs[name][4] - 1 if name in refs else otherwise


def check_shape_tables(data, refs, words):
    """The values the shape matchers use as indexes stay inside their tables."""
    strokes = symbol_count(refs, "stroke_alphabet", 7)
    if "strokes" in refs:
        ext_words = 2 * refs["stroke_ext"][4] if "stroke_ext" in refs else 0
        for w in range(refs["strokes"][4]):
            entry = struct.unpack_from("<i", data, refs["strokes"][2] + 4 * w)[0]
            if entry < 0 and (entry & 0xFFFFF) + 2 > ext_words:
                raise Refused("a long stroke sequence past its table")
            if any(c > strokes for c in stroke_codes(stroke_sequence(data, refs, w))):
                raise Refused("a stroke code past the stroke alphabet")
    if "radicals" in refs and "char_radicals" in refs:
        radicals = refs["radicals"][4]
        at = refs["char_radicals"][2]
        if any(b & 0x3F >= radicals for b in data[at:at + refs["char_radicals"][4]]):
            raise Refused("a radical number past the radicals")
        for r in range(1, radicals):
            fields = struct.unpack_from("<HH14I", data, refs["radicals"][2] + 60 * r)
            if not 1 <= fields[1] <= 20:
                raise Refused("a radical of no or more than 20 strokes")
            forms = fields[2:]
            if any(c > strokes for f in range(7) for c in stroke_codes(forms[2 * f:2 * f + 2])):
                raise Refused("a radical's stroke code past the stroke alphabet")
    if "wubi" in refs:
        letters = min(25, symbol_count(refs, "wubi_alphabet", 25))
        for code in struct.unpack_from(f"<{words}I", data, refs["wubi"][2]):
            if code == 0:
                continue
            parts = [(code >> (5 * i)) & 0x1F for i in range(5)]
            if (any(not 1 <= p <= letters for p in parts[:3]) or not (parts[3] == 0 or parts[3] <= letters)
                    or (code >> 29 & 1 and not 1 <= parts[4] <= letters)):
                raise Refused("a wubi letter past the alphabet")
    if "cangjie" in refs:
        letters = symbol_count(refs, "cangjie_alphabet", 32)
        ext = refs["cangjie_ext"][4] if "cangjie_ext" in refs else 0

        def sound(word):
            n = (word >> 25) & 7
            return 1 <= n <= 5 and all((word >> (5 * i)) & 0x1F < letters for i in range(n))

        for entry in struct.unpack_from(f"<{words}i", data, refs["cangjie"][2]):
            if entry > 0 and not sound(entry):
                raise Refused("a cangjie code word of no letters, more than five or letters past the alphabet")
            if entry < 0:
                offset, n = entry & 0x1FFFFFF, (entry >> 25) & 0x3F
                if offset + n > ext:
                    raise Refused("cangjie code words past their table")
                more = struct.unpack_from(f"<{n}I", data, refs["cangjie_ext"][2] + 4 * offset)
                if not all(sound(word) for word in more):
                    raise Refused("a cangjie code word of no letters, more than five or letters past the alphabet")


def chinese_load(data, tables, language):
    """The Chinese engine's checks after the container's: the modes and the
    configuration word, or Refused with the reason."""
    refs = {}
    for fields in tables:
        type_, mode, offset, length, count, _aux, _used = fields
        if type_ == 2 and count > 128:
            raise Refused("a keymap of more than 128 keys")
        if type_ == 0x1002 and count > 1024:
            raise Refused("a syllable table of more than 1024 records")
        name = None
        if type_ == 1:
            name = {1: "pinyin_alphabet", 3: "pinyin_alphabet", 2: "stroke_alphabet", 9: "wubi_alphabet",
                    4: "cangjie_alphabet"}.get(mode)
            if name:
                n = length // 2
                text = units(data, offset, n)
                if count == 0 or count > 128 or 0 not in text or text.index(0) != count - 1:
                    raise Refused("an alphabet whose string is not count - 1 units")
        elif type_ == 2:
            name = {1: "pinyin_keymap", 3: "pinyin_keymap", 9: "wubi_keymap", 4: "cangjie_keymap"}.get(mode)
        elif type_ == 0x1002:
            name = {1: "pinyin_syllables", 3: "pinyin_syllables", 10: "two_letter_syllables"}.get(mode)
        else:
            name = CHINESE_TABLES.get(type_)
        if name:
            refs[name] = fields
    if "chars" not in refs or "char_index" not in refs:
        raise Refused("no character table or no character index")

    def count(name):
        return refs[name][4]

    for name in ("readings", "strokes", "char_radicals", "classes", "letter_words"):
        if name in refs and count(name) != count("chars"):
            raise Refused(f"the {name} table's count differs from the characters'")
    for a, b in (("letter_words", "letter_word_starts"), ("letter_phrases", "letter_phrase_starts")):
        if (a in refs) != (b in refs):
            raise Refused(f"{a} without {b} or the reverse")
    for name in ("letter_word_starts", "letter_phrase_starts"):
        if name in refs and "pinyin_alphabet" in refs and count(name) != count("pinyin_alphabet"):
            raise Refused(f"the {name} table's count differs from the pinyin alphabet's")
    if "letter_phrases" in refs and "phrase_heads" in refs and count("letter_phrases") + 1 != count("phrase_heads"):
        raise Refused("the phrase letter table's count is not the heads' less one")

    words = count("chars")
    for name, (size, whose) in RECORD_SIZES.items():
        if name not in refs:
            continue
        n = {"own": count(name), "words": words, "own+1": count(name) + 1}.get(whose, whose)
        if n * size > refs[name][3]:
            raise Refused(f"the {name} table is shorter than its records")

    if words >= 0xFFFF:
        raise Refused("65535 or more characters")
    index = refs["char_index"]
    if index[6] + index[4] > 0xFFFF:
        raise Refused("the character index reaches past U+FFFF")
    if index[5] & 1 and any(v > words for v in units(data, index[2], index[4] + 1)):
        raise Refused("a character index entry past the characters")
    if "letter_word_starts" in refs:
        starts = units(data, refs["letter_word_starts"][2], count("letter_word_starts"))
        members = count("letter_words")
        if any(v > members for v in starts) or any(b < a for a, b in zip(starts, starts[1:])):
            raise Refused("a letter group start out of order or past its table")
        if any(v >= words for v in units(data, refs["letter_words"][2], members)):
            raise Refused("a letter group member past the characters")
    if "readings" in refs and "pinyin_syllables" in refs:
        if any(v & 0x3FF >= count("pinyin_syllables") for v in units(data, refs["readings"][2], words)):
            raise Refused("a reading's syllable past the syllable table")
    for name in ("pinyin_syllables", "two_letter_syllables"):
        if name in refs:
            for letters, length, _check, _initial, _symbol in syllables_of(data, refs[name]):
                n = letters.index(0) if 0 in letters else 8
                if n > 7 or length != n:
                    raise Refused(f"a {name} record whose length is not its letters")

    if "phrase_heads" in refs and "phrases" in refs:
        check_phrases(data, refs, words)
    if "link_index" in refs and "links" in refs:
        offsets = struct.unpack_from("<4097I", data, refs["link_index"][2])
        if (any(b < a for a, b in zip(offsets, offsets[1:])) or any(o % 3 for o in offsets)
                or offsets[-1] > refs["links"][3]):
            raise Refused("link bucket offsets out of order, inside a record or past the records")
    check_shape_tables(data, refs, words)

    modes = set()
    pinyin = ("pinyin_alphabet", "pinyin_keymap", "pinyin_syllables", "readings")
    if all(n in refs for n in pinyin):
        table_modes = {refs[n][1] for n in pinyin}
        if table_modes == {1}:
            modes.add(1)
            if "two_letter_syllables" in refs:
                if count("two_letter_syllables") != count("pinyin_syllables"):
                    raise Refused("the two-letter syllables' count differs from the pinyin syllables'")
                modes.add(10)
        if table_modes == {3}:
            modes.add(3)

    def alphabet(name):
        text = units(data, refs[name][2], refs[name][4])
        return set(text[:-1])

    if all(n in refs for n in ("wubi_alphabet", "wubi_keymap", "wubi")):
        modes.add(9)
    if "wubi_keymap" in refs and "wubi_alphabet" in refs and not load_keymap(data, refs["wubi_keymap"],
                                                                              alphabet("wubi_alphabet")):
        raise Refused("a wubi key is refused")
    if all(n in refs for n in ("cangjie_alphabet", "cangjie_keymap", "cangjie")):
        modes |= {4, 11}
    if "cangjie_keymap" in refs and "cangjie_alphabet" in refs and not load_keymap(
            data, refs["cangjie_keymap"], alphabet("cangjie_alphabet")):
        raise Refused("a cangjie key is refused")
    if all(n in refs for n in ("stroke_alphabet", "strokes", "stroke_ext")):
        modes.add(2)
    if "radicals" in refs and "char_radicals" in refs:
        if count("radicals") > 64:
            raise Refused("more than 64 radicals")
        for r in range(1, count("radicals")):
            if units(data, refs["radicals"][2] + 60 * r, 1)[0] == 0:
                raise Refused("a radical without its symbol")
    if "pinyin_keymap" in refs and "pinyin_alphabet" in refs and not load_keymap(
            data, refs["pinyin_keymap"], alphabet("pinyin_alphabet")):
        raise Refused("a pinyin key is refused")

    config = 0x800 | 0x80000
    if "link_index" in refs and "links" in refs:
        config |= 0x400 | 0x1000
    if "phrase_heads" in refs and "phrases" in refs:
        config |= 0x200 | 0x2000 | 0x4000
    if "classes" in refs:
        config |= 0x1F
    return sorted(modes), config, refs


def decode(data, refs):
    """One line per record of the Chinese tables this dumper knows."""
    for name in ("pinyin_syllables", "two_letter_syllables"):
        if name in refs:
            for i, (letters, length, check, initial, symbol) in enumerate(syllables_of(data, refs[name])):
                text = "".join(chr(u) for u in letters[:length])
                print(f"{name} {i} {text} length {length} check 0x{check:02x} initial {initial} symbol_only {symbol}")
    words = refs["chars"][4]
    codes = units(data, refs["chars"][2], words)
    readings = units(data, refs["readings"][2], words) if "readings" in refs else [0] * words
    classes = data[refs["classes"][2]:refs["classes"][2] + words] if "classes" in refs else bytes(words)
    for w, (code, reading) in enumerate(zip(codes, readings)):
        print(f"char {w} U+{code:04X} syllable {reading & 0x3FF} tones {(reading >> 10) & 0x1F} "
              f"secondary {reading >> 15} class 0x{classes[w]:02x}")
    index = refs["char_index"]
    print(f"char_index aux {index[5]} first U+{index[6]:04X} count {index[4]}")
    alphabet = units(data, refs["pinyin_alphabet"][2], refs["pinyin_alphabet"][4] - 1) if "pinyin_alphabet" in refs else []
    for group, name in (("letter_group", "letter_word_starts"), ("phrase_letter_group", "letter_phrase_starts")):
        if name in refs and alphabet:
            starts = units(data, refs[name][2], refs[name][4])
            for n, symbol in enumerate(alphabet):
                print(f"{group} {chr(symbol)} {starts[n]} {starts[n + 1]}")
    if "phrase_heads" in refs and "phrases" in refs:
        heads = phrase_heads_of(data, refs)
        items = units(data, refs["phrases"][2], refs["phrases"][3] // 2)
        for h, (first, start) in enumerate(heads[:-1]):
            end = heads[h + 1][1]
            print(f"phrase_head {h} first {first} start {start} end {end}")
            at = start
            while at < end:
                c, freq = items[at] & 0xF, items[at] >> 4
                indexes = [first] + items[at + 1:at + c]
                text = "".join(chr(codes[w]) for w in indexes)
                print(f"phrase {h << 15 | (at - start)} {text} indexes {','.join(map(str, indexes))} freq {freq}")
                at += c
        print(f"phrase_sentinel first 0x{heads[-1][0]:04x} start {heads[-1][1]}")
    if "strokes" in refs:
        symbols = "hspnz??"
        for w in range(refs["strokes"][4]):
            codes = stroke_codes(stroke_sequence(data, refs, w))
            print(f"strokes {w} {''.join(symbols[c - 1] for c in codes)}")
    if "radicals" in refs:
        symbols = "hspnz??"
        for r in range(1, refs["radicals"][4]):
            fields = struct.unpack_from("<HH14I", data, refs["radicals"][2] + 60 * r)
            forms = ["".join(symbols[c - 1] for c in stroke_codes(fields[2 + 2 * f:4 + 2 * f])) or "-"
                     for f in range(7)]
            print(f"radical {r} U+{fields[0]:04X} strokes {fields[1]} main {forms[0]} near {' '.join(forms[1:3])}"
                  f" further {' '.join(forms[3:])}")
    if "char_radicals" in refs:
        places = {0x00: "start", 0x40: "inside", 0x80: "start", 0xC0: "end"}
        for w, b in enumerate(data[refs["char_radicals"][2]:refs["char_radicals"][2] + refs["char_radicals"][4]]):
            print(f"char_radical {w} {b & 0x3F} {places[b & 0xC0] if b & 0x3F else '-'}")
    if "wubi" in refs:
        for w, code in enumerate(struct.unpack_from(f"<{words}I", data, refs["wubi"][2])):
            letters = "".join(chr(0x60 + ((code >> (5 * i)) & 0x1F)) for i in range(4) if (code >> (5 * i)) & 0x1F)
            short = chr(0x60 + ((code >> 20) & 0x1F)) if code >> 29 & 1 else "-"
            print(f"wubi {w} {letters or '-'} short {short} mask {code >> 29}")
    if "cangjie" in refs:
        alphabet = units(data, refs["cangjie_alphabet"][2], refs["cangjie_alphabet"][4] - 1) \
            if "cangjie_alphabet" in refs else []

        def letters(word):
            n = (word >> 25) & 7
            return "".join(chr(alphabet[k]) if k < len(alphabet) else "?"
                           for k in ((word >> (5 * i)) & 0x1F for i in range(n)))

        for w, entry in enumerate(struct.unpack_from(f"<{words}i", data, refs["cangjie"][2])):
            if entry > 0:
                found = [entry]
            elif entry < 0:
                offset, n = entry & 0x1FFFFFF, (entry >> 25) & 0x3F
                found = struct.unpack_from(f"<{n}I", data, refs["cangjie_ext"][2] + 4 * offset)
            else:
                found = []
            print(f"cangjie {w} {' '.join(letters(word) for word in found) or '-'}")
    if "link_index" in refs and "links" in refs:
        offsets = struct.unpack_from("<4097I", data, refs["link_index"][2])
        at = refs["links"][2]
        for b in range(4096):
            for o in range(offsets[b], offsets[b + 1], 3):
                r = data[at + o:at + o + 3]
                key = r[0] | r[1] << 8 | (r[2] & 0xF) << 16
                print(f"link bucket 0x{b:03x} key 0x{key:05x} level {r[2] >> 4}")


def decode_udb(data, tables):
    """One line per word and link phrase of a user-dictionary image, or
    Refused when its tables do not hold what their counts say."""
    first_free = HEADER.size + TABLE.size * len(tables)
    spans = sorted((offset, offset + length) for _t, _m, offset, length, _c, _a, _u in tables)
    if spans and spans[0][0] < first_free:
        raise Refused("a table over the table headers")
    for (_start, end), (start, _end) in zip(spans, spans[1:]):
        if start < end:
            raise Refused("two tables over each other")
    # The word table first, then the link phrases, each once.
    for place, (type_, *_rest) in enumerate(tables):
        if place > 1 or type_ != (0x1010, 0x1011)[place]:
            raise Refused(f"table {place} of type 0x{type_:x} out of its place")
    for type_, _mode, offset, length, count, aux, used in tables:
        if type_ == 0x1010:
            if used > length // 2:
                raise Refused("the words' units in use pass the table")
            items = units(data, offset, used)
            at = 0
            for _ in range(count):
                if at >= used:
                    raise Refused("fewer word units than items")
                head = items[at]
                chars = (head & 7) + 1
                mask = head >> 8
                readings = (bin(mask).count("1") + 1) // 2 if chars > 1 else 0
                if at + 1 + chars + readings > used:
                    raise Refused("a word past the units in use")
                text = "".join(chr(u) for u in items[at + 1:at + 1 + chars])
                packed = b"".join(struct.pack("<H", u) for u in items[at + 1 + chars:at + 1 + chars + readings])
                reading_bytes = list(packed[:bin(mask).count("1")]) if chars > 1 else ([mask] if mask else [])
                print(f"udb_word {at} {text} level {(head >> 3) & 7} new {head >> 7 & 1} "
                      f"readings {','.join(f'0x{b:02x}' for b in reading_bytes) or '-'}")
                at += 1 + chars + readings
            if at != used:
                raise Refused("word units in use beyond the items")
            print(f"udb_words count {count} used {used} capacity {length // 2}")
        elif type_ == 0x1011:
            if count > aux or 4 * aux + 2 * used > length:
                raise Refused("the link index or text passes the table")
            area = units(data, offset + 4 * aux, used)
            at = 0
            for i in range(count):
                entry = struct.unpack_from("<I", data, offset + 4 * i)[0]
                first, second = ((entry >> 20) & 7) + 1, ((entry >> 23) & 7) + 1
                if entry & 0xFFFFF != at or entry >> 26 == 0 or at + first + second > used:
                    raise Refused("a link entry out of place")
                text = "".join(chr(u) for u in area[at:at + first + second])
                print(f"udb_link {i} {text[:first]}+{text[first:]} freq {entry >> 26}")
                at += first + second
            if at != used:
                raise Refused("link text in use beyond the entries")
            print(f"udb_links count {count} used {used} capacity {aux}")
        else:
            raise Refused(f"a table of type 0x{type_:x} in a user dictionary")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("image", help="the image file")
    parser.add_argument("--language", type=int, default=135, help="the load's language id (default 135)")
    parser.add_argument("--kind", type=int, default=1, help="1 main dictionary (default), 2 user dictionary")
    parser.add_argument("--min-version", type=parse_version, default=[0, 0, 0], metavar="X.Y.Z",
                        help="the oldest version accepted (default 0.0.0)")
    parser.add_argument("--min-size", type=int, default=0, help="the smallest block accepted (default none)")
    parser.add_argument("--address", type=int, default=0,
                        help="the address the block would lie at, for its alignment (default 0)")
    parser.add_argument("--chinese", action="store_true", help="also run the Chinese engine's load checks")
    parser.add_argument("--decode", action="store_true",
                        help="print the records of the Chinese tables, phrases included (implies --chinese)")
    parser.add_argument("--udb", action="store_true",
                        help="decode a Chinese user dictionary: its words and link phrases (implies --kind 2 "
                             "and --min-size 8192)")
    parser.add_argument("--words", action="store_true",
                        help="also print the alphabetic words: records (kind 1) or items (kind 2)")
    args = parser.parse_args()
    if args.udb:
        args.kind = 2
        args.min_size = max(args.min_size, 8192)
        args.chinese = args.decode = False

    try:
        with open(args.image, "rb") as f:
            data = f.read()
    except OSError as e:
        print(f"ftd_dump: {args.image}: {e.strerror}", file=sys.stderr)
        return 2

    size = len(data)
    # A user dictionary's last table runs to the block's end, and every
    # table's length is a multiple of 4: so must the block's size be.
    block_ok = check_block(size, args.address, args.min_size) and (not args.udb or size % 4 == 0)
    print(f"block {size} bytes at {args.address}: {'ok' if block_ok else 'refused'}")
    if size < HEADER.size:
        print("header: refused (shorter than a header)")
        print("verdict: refused")
        return 1

    magic, img_size, language, kind, major, minor, patch, stamp, count, description = HEADER.unpack_from(data, 0)
    print(f"magic {magic!r}")
    print(f"size {img_size}")
    print(f"language {language}")
    print(f"kind {kind}")
    print(f"version {major}.{minor}.{patch}")
    print(f"stamp {stamp}")
    print(f"tables {count}")
    print(f"description {description.rstrip(bytes(1)).decode('latin-1')!r}")

    version = version_value(major, minor, patch)
    version_ok = version_value(*args.min_version) <= version <= version_value(*NEWEST)
    header_ok = (magic == b"FTD\0" and img_size <= size and language == args.language and kind == args.kind
                 and count != 0 and version_ok)

    tables_ok = True
    tables = []
    for i in range(count):
        at = HEADER.size + TABLE.size * i
        if at + TABLE.size > size:
            print(f"table {i}: refused (header past the block)")
            tables_ok = False
            break
        fields = TABLE.unpack_from(data, at)
        ok = check_table(fields, at, size, args.language)
        print("table {}: type 0x{:x} mode {} offset {} length {} count {} aux {} used {}: {}".format(
            i, *fields, "ok" if ok else "refused"))
        if not ok:
            tables_ok = False
            break
        tables.append(fields)

    print(f"version check: {'ok' if version_ok else 'refused'}")
    print(f"header check: {'ok' if header_ok else 'refused'}")
    print(f"table check: {'ok' if tables_ok else 'refused'}")
    valid = block_ok and header_ok and tables_ok
    if valid and (args.chinese or args.decode):
        try:
            modes, config, refs = chinese_load(data, tables, args.language)
            print(f"chinese load: ok modes {','.join(str(m) for m in modes)} config 0x{config:x}")
            if args.decode:
                decode(data, refs)
        except Refused as e:
            print(f"chinese load: refused ({e})")
            valid = False
    if valid and args.udb:
        try:
            decode_udb(data, tables)
        except Refused as e:
            print(f"user dictionary: refused ({e})")
            valid = False
    if args.words and valid and kind == 2:
        # The alphabetic user dictionary's tables, each at most once.
        kinds = [(fields[0], fields[1] if fields[0] == 1 else None) for fields in tables]
        if len(set(kinds)) != len(kinds):
            print("items: refused (a table of one kind twice)")
            valid = False
    if args.words and valid:
        by_type = tables_by_type(tables)
        words_ok = dump_items(data, by_type) if kind == 2 else dump_records(data, by_type)
        valid = valid and words_ok
    print(f"verdict: {'ok' if valid else 'refused'}")
    return 0 if valid else 1


if __name__ == "__main__":
    sys.exit(main())
