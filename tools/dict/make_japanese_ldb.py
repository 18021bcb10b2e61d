#!/usr/bin/python3
"""Writes the Japanese engine's dictionary image from NAIST-jdic (Debian's
mecab-naist-jdic-eucjp): seven KJ word dictionaries and one rule dictionary
in the engine's container, written by kj-write.

Word values (0-63): with --text, the words of those packages' Japanese
manual pages and guides (tools/dict/japanese_text.py; never the pages and
documents held out for the checks) are split by MeCab over the same dictionary and counted per entry
(notation, left and right id, reading), each token in its place in its
bunsetsu as the language has them (japanese_text.attaches): a token that
begins one counts for the clause heads and predictions, one after the head
(a particle, an auxiliary, a dependent verb, する after 作成) for the
ancillary words, so that an inflected form or a particle (さ of される, れ, の)
does not count as a word of its own. A counted word's value grows with the
logarithm of its count, from 24 (once) to 63 (the most frequent of its slot),
and the words never counted share 0-23 by cost rank (cheapest highest),
those written in kana below the others. The clause heads of slots 4 and 5
that do not inflect and are not written in kana alone, and the forms of
verbs and adjectives written with a kanji, are also valued by NAIST-jdic's
own cost before a case particle, measured against their class's median
(cost_value: a form's class is its conjugation type and form, a single
kanji's apart), up to 40, a kanji outside the jōyō list (Unihan's
kJoyoKanji) costing 8, a word of JUMAN's basic vocabulary that does not
inflect (juman-dic, --juman: Vocabulary) gaining 5, and the higher of that
and the counted value stands, so that the everyday words the counted text
lacks (雨, 駅, 先生, 閣議, 買いたい) come before rarer homophones (吟行, 格技,
解体), those it has once or twice among them. Without --text every slot's
values run 63 to 0 by cost rank (kana words last). A prediction word (a
base form) counts its inflected forms too. The clause heads of slot 5 that do not
inflect then lose 6 per kana of their reading below three (効果 before
行|かを), the compound nouns gain as much per kana beyond it (暗号化は), one
written as a kanji and kana (列か) 3 less first, unless it is a basic
word (踊り); a clause head never counted that is written in kana alone,
hiragana or katakana, ranks below the best of its reading written
otherwise (雨 before アメ), one never counted that is another spelling of
a basic word below the spelling its entry names (秋晴 below 秋晴れ), and a
form of one kana written in kana loses 6 (い|ぬ after 犬).

Slots:
  0, 1  prediction (type 4): the 6,000 most frequent base forms of
        independent words (then the cheapest), then the next 6,000
  2     learning queue (0x20002): the next 2,000, the most frequent youngest
  3     next-word (0x10000): counters and particles
  4     clause heads (type 2): every single-kanji word
  5     clause heads (type 0): every independent word (not the dependent
        and suffix verbs and adjectives, nor the forms that join a noun or
        stand before ない, 減ん, unless the text begins a bunsetsu with one);
        with --text also the compound nouns seen 3 times (可能性) and the
        particles the text begins a run with 3 times (valued at most 55),
        and the proper nouns that name countries or that JUMAN lists
        (英国; 三方 read さんぼう), and those of places and organisations
        whose reading no other clause head has (万年, 警察庁); and the nouns
        of adjectives' stems and さ (美しさ) that the dictionary lacks
  6     ancillary words (type 1): particles, auxiliaries, dependent or
        suffix verbs and adjectives, the forms of する and できる, and の (ん)
        where MeCab calls it a dependent noun, written as they are read;
        with --text, of the single kana only those counted 3 times after a
        head or cheaper than 5000 in MeCab's cost, of the forms of する and
        できる only those counted 3 times after a head

Parts of speech: fore classes come from MeCab's left-ids, rear classes from
its right-ids. Rear r may be followed by fore f when the connection cost of
r before f (matrix.def, as compiled into matrix.bin) is below the threshold;
with --text, an ancillary word follows a word where the counted text joins
their ids in a bunsetsu 3 times or more (10 where matrix.def's cost is not
below the threshold), or, where matrix.def joins them below -500, where the
text has it 10 times or more after the same form of other verbs (any of its
own forms: ましょう where it has ます, だら where it has だ) or after other
nouns (a word of two kana or more): ancillary_joins. Three mends of the
common forms stand above both: a form of する follows only the nouns that take it
(サ変接続; a noun the text has before する twice or more takes the rear class
of those nouns), a form of できる follows them too, and から follows the
particle て (で). A conjunction, an adverb, an adnominal word and an
interjection may stand before another clause of a sentence; a form of a
verb or an adjective that an ending always follows (書か, 書い, 書け:
UNFINISHED_FORMS), and with --text a word of a right id that the text has
20 times or more and ends a bunsetsu with at most 1 % of them (the い of
ている, the ね of ねば: 置か|ね), neither ends a sentence nor stands before
another clause,
and a dependent verb (得る) follows the stem of ます only where the text joins
them (the kind's door leaves it out). The clause heads
(slots 4 and 5) have fore classes of their own, which say what clause they
may follow in a sentence: any, but a form of する none that ends in a noun
that does not take it (an adjectival or adverbial noun or one written in
katakana may) or in a prefix, and a suffix or a dependent noun like よう
none that matrix.def does not join to it below the threshold; the default
candidate heads a clause as a common noun and ends as a noun that takes する.
Ids of one first POS field with equal connection vectors share a class;
then, within a first POS field, the two classes whose vectors differ least
merge (their vectors OR-ed) until there are at most 511 rear and 508 fore
classes (the clause heads' among them). Fore classes 1-3 are what may follow
a clause: 1 a single clause (2 or 3 admit), 2 a clause inside a sentence
(some independent word may follow), 3 the sentence's last clause (the cost
to the end of the sentence is below the end threshold, by default the
threshold).

Exit status: 0 written, 1 the dictionary, JUMAN's vocabulary or a text could
not be read (or a text package is not installed) or the image not written,
2 bad arguments.
"""

import argparse
import bz2
import concurrent.futures
import csv
import heapq
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import japanese_text  # noqa: E402
import naist_words  # noqa: E402

DEFAULT_DIR = "/usr/share/mecab/dic/naist-jdic-eucjp"
MAX_CLASSES = 511
FOLLOW_SINGLE, FOLLOW_INNER, FOLLOW_LAST = 1, 2, 3
FOLLOWERS = 3
PREDICTION, QUEUE = 6000, 2000
COUNTED_LOW = 24
ANCILLARY_SEEN, ANCILLARY_CHEAP = 3, 5000
DEFAULT_CLASS = ("名詞", "一般", "*", "*")
TAKES_SURU = ("名詞", "サ変接続", "*", "*")
LEADING = ("接続詞", "副詞", "連体詞", "感動詞")
# Forms that join a noun or stand before ない (減ん of 減るんだ, 分から of
# 分からん): as clause heads they read any kana after a kanji (減んこうできる).
NOUN_JOINING_FORMS = ("体言接続特殊", "体言接続特殊２", "未然特殊")
# The forms of verbs and adjectives after which an ending always follows in
# the bunsetsu: the negative, volitional and passive stems (書か, 書こ), the
# stem of て and た (書い, 高かっ), the conditional stem (書け of 書けば) and
# the forms that join a noun (減ん).
UNFINISHED_FORMS = ("未然形", "未然ウ接続", "未然ヌ接続", "未然レル接続", "未然特殊", "連用タ接続", "仮定形", "体言接続特殊",
                    "体言接続特殊２")
# A word of a right id that the text has ENDS_SEEN times or more, at most
# ENDS_SHARE of them at the end of a bunsetsu, is unfinished too: an ending
# follows it (書いてい|る, 置かね|ば), which the forms' names miss.
ENDS_SEEN, ENDS_SHARE = 20, 0.01
# A noun that does not take する in the dictionary takes it where the text
# has it before a form of する this many times.
SURU_SEEN = 2
# A compound noun (nouns and suffixes after one another, a prefix before
# them: 可能性, 設定ファイル, ご利用) seen this many times in the text is a
# clause head of its own, so that it is one clause and not a noun and a
# suffix read as a clause of their own (化のうせい).
COMPOUND_SEEN = 3
# An ancillary word follows a word where the text joins their ids this often
# (twice let 尾|ん|が through, from two mistaken splits), and this often
# where matrix.def's cost of the join is not below the threshold (five
# mistaken splits let ない take に: メニュー|ないに for メニュー内に).
JOIN_SEEN = 3
JOIN_SEEN_COSTLY = 10
# Where the text joins an ancillary word to the same form of other verbs (of
# other conjugation types) or to other nouns this often, it follows the word
# too when matrix.def's cost of the join is below CLASS_COST: the text seldom
# has ましょう, ながら or だろう after a given verb's form, nor について after
# 以下, and the generator's default threshold lets でしょう follow a verb's base
# form (-584).
CLASS_SEEN = 10
CLASS_COST = -500
# Slot 5's values of the words that do not inflect fall by LENGTH_STEP per
# kana of the reading below LENGTH_PIVOT: a clause's score is its head's, so
# that without it a short head with kana read as particles outranked the
# word of the longer reading (手|はい for 手配, 行|かを for 効果を). Only the
# compound nouns of the text grow as much per kana beyond it (暗号|かは for
# 暗号化は): any long head so grown outranked a verb's form and its endings
# (内容 of 忘れ|内容に).
# A head that inflects keeps its value: its form's kana follow it (勝た|れる),
# and by its length a whole word of the reading (語れる) would come first.
LENGTH_STEP, LENGTH_PIVOT = 6, 3
# A word that does not inflect, written as a kanji and kana (列か beside
# 劣化), ranks this much below its value: such a dictionary entry is mostly
# a word and a particle that MeCab read as one.
KANJI_KANA_MARGIN = 3
# A particle the text begins a run with this many times heads a clause, its
# value at most PARTICLE_HEAD_VALUE: below the words it would split off
# (システムの|設定は, not システムのせってい|は).
PARTICLE_HEAD_SEEN = 3
PARTICLE_HEAD_VALUE = 55
# The clause heads that do not inflect are also valued by NAIST-jdic's own
# cost (trained on newspaper text) in the place a noun stands, before a case
# or binding particle: its cost with that of the start of a sentence before
# it and the mean of the particles' after it (cost_value). The value is
# COST_VALUE_TOP less one per COST_VALUE_STEP of that cost, at most
# COST_VALUE_CAP, and the higher of it and the counted value stands: the
# counted text is manual pages and guides, which seldom have the everyday
# nouns (雨, 駅, 先生) and often a technical homophone (機能, 選択), and by
# the counts alone every counted word came before every everyday one.
COST_VALUE_TOP, COST_VALUE_STEP, COST_VALUE_CAP = 36, 150, 40
PHRASE_PARTICLES = ("が", "を", "に", "は", "の")
# A word written with a kanji outside the jōyō list (Unihan's kJoyoKanji)
# loses this much of its cost value: NAIST-jdic's costs rank such variants
# (窗 beside 窓, 瑞 beside 水) as it ranks the common spelling.
UNCOMMON_KANJI_MARGIN = 8
DEFAULT_UNIHAN = "/usr/share/unicode/Unihan_OtherMappings.txt.bz2"
# A word of JUMAN's basic vocabulary (juman-dic's ContentW.dic, some 30,000
# entries of everyday use) that does not inflect gains this much on its
# cost value, within COST_VALUE_CAP: NAIST-jdic's costs of the words its
# newspaper text lacked are one default cost (閣議 and 格技, 巨匠 and 挙証
# alike).
BASIC_MARGIN = 5
DEFAULT_JUMAN = "/usr/share/juman/dic"
COMPOUND_PARTS = ("一般", "サ変接続", "形容動詞語幹", "接尾", "副詞可能", "ナイ形容詞語幹")
KATAKANA = re.compile("[\u30a1-\u30fa\u30fc]+")
WRITTEN = re.compile("[\u3041-\u3096\u30a1-\u30fa\u30fc\u4e00-\u9fff\u3005]+")


class Failure(Exception):
    pass


def read_matrix(path):
    """MeCab's compiled matrix.bin (the costs of matrix.def): an array whose
    [left_id, right_id] is the cost of right_id before left_id."""
    with open(path, "rb") as f:
        data = f.read()
    lsize, rsize = numpy.frombuffer(data, "<u2", 2)
    if lsize != rsize or len(data) != 4 + 2 * int(lsize) * int(rsize):
        raise Failure(f"{path}: not a square connection matrix")
    return numpy.frombuffer(data, "<i2", offset=4).reshape(int(rsize), int(lsize)).astype(numpy.int32)


def read_features(path):
    """id -> its POS fields, from left-id.def."""
    features = {}
    with open(path, "rb") as f:
        for line in f.read().decode("euc-jp").splitlines():
            number, _, feature = line.partition(" ")
            features[int(number)] = tuple(feature.split(","))
    return features


def is_kanji(c):
    o = ord(c)
    return 0x4E00 <= o <= 0x9FFF or 0x3400 <= o <= 0x4DBF or 0xF900 <= o <= 0xFAFF or c == "々"


def cheapest(entries, key):
    """One entry per key, the cheapest (the first of equal costs), in order of cost."""
    best = {}
    for e in entries:
        k = key(e)
        if k not in best or e.cost < best[k].cost:
            best[k] = e
    return sorted(best.values(), key=lambda e: e.cost)


class Counts:
    """Word frequencies from text as MeCab splits it over the same dictionary,
    each token in its place in its bunsetsu (japanese_text.attaches). head:
    (notation, left id, right id, reading) -> tokens of that entry that begin
    a bunsetsu; attached: the same for tokens that belong to the bunsetsu of
    the word before (a particle, an auxiliary, a dependent verb, する after
    作成); lemma: (base form, first POS field, conjugation type) -> head
    tokens of its inflected forms (not written as the base form)."""

    def __init__(self):
        self.head, self.attached, self.lemma, self.before_suru = {}, {}, {}, {}
        # (notation, left id of the first part, right id of the last, reading,
        # the last part's POS fields) -> tokens
        self.compounds = {}
        # (right id of a word, left id of the ancillary word after it in its bunsetsu) -> tokens
        self.joins = {}
        # right id -> tokens of it, and those that end their bunsetsu
        self.rights, self.ends = {}, {}
        self.compound_heads = 0
        self.compound_keys = set()
        self.tokens = self.pages = self.lines = 0

    def end_compound(self, parts):
        """Counts the parts (surface, left, right, reading, fields), two or
        more ending with a noun, as a compound noun; empties them."""
        if len(parts) >= 2 and parts[-1][4][0] == "名詞":
            notation, reading = "".join(p[0] for p in parts), "".join(p[3] for p in parts)
            if WRITTEN.fullmatch(notation) and naist_words.kana_only(reading) and \
                    len(reading) <= naist_words.LONGEST:
                key = (notation, parts[0][1], parts[-1][2], reading, tuple(parts[-1][4][:4]))
                self.compounds[key] = self.compounds.get(key, 0) + 1
        parts.clear()

    def add(self, out):
        """Adds MeCab's output of "%m\\t%phl\\t%phr\\t%H" nodes, a line of text
        ending with "EOS"."""
        previous = previous_key = last = None
        parts = []

        def ended():
            if last is not None:
                self.ends[last] = self.ends.get(last, 0) + 1
        for line in out.split(b"\n"):
            fields = line.decode("euc-jp", errors="replace").split("\t")
            if len(fields) != 4:
                ended()
                previous = last = None
                self.end_compound(parts)
                continue
            f = next(csv.reader([fields[3]]))
            # A symbol or a word MeCab does not know ends the run, as the check reads runs.
            if len(f) < 8 or f[0] == "記号":
                ended()
                previous = last = None
                self.end_compound(parts)
                continue
            part = (fields[0], int(fields[1]), int(fields[2]), naist_words.hiragana(f[7]), f)
            if f[0] == "名詞" and f[1] in COMPOUND_PARTS and (parts or f[1] != "接尾"):
                parts.append(part)
            else:
                self.end_compound(parts)
                if f[:2] == ["接頭詞", "名詞接続"]:
                    parts.append(part)
            surface, left, right = fields[0], int(fields[1]), int(fields[2])
            self.tokens += 1
            key = (surface, left, right, naist_words.hiragana(f[7]))
            attached = japanese_text.attaches(previous, f, surface)
            if not attached:
                ended()
            self.rights[right] = self.rights.get(right, 0) + 1
            last = right
            counts = self.attached if attached else self.head
            counts[key] = counts.get(key, 0) + 1
            if not attached and previous is not None and previous[0] == "名詞" and f[0] == "動詞" and \
                    f[4] == "サ変・スル" and f[6] == "する":
                self.before_suru[previous_key] = self.before_suru.get(previous_key, 0) + 1
            if attached:
                join = (previous_key[2], left)
                self.joins[join] = self.joins.get(join, 0) + 1
            previous_key = key
            if not attached and surface != f[6]:
                key = (f[6], f[0], f[4])
                self.lemma[key] = self.lemma.get(key, 0) + 1
            previous = f

    def of(self, e):
        """Tokens of the entry as the head of a bunsetsu."""
        return self.head.get((e.notation, e.left, e.right, e.reading), 0)

    def attached_of(self, e):
        """Tokens of the entry inside a bunsetsu, after its head."""
        return self.attached.get((e.notation, e.left, e.right, e.reading), 0)

    def all_of(self, e):
        return self.of(e) + self.attached_of(e)

    def unended(self):
        """The right ids that the text has ENDS_SEEN times or more and
        ends a bunsetsu with at most ENDS_SHARE of them: the い of ている,
        the ね of ねば (置か|ね), the まし of ました."""
        return {r for r, n in self.rights.items() if n >= ENDS_SEEN and self.ends.get(r, 0) <= ENDS_SHARE * n}

    def takes_suru(self, e):
        """Whether the text has the noun before a form of する often enough."""
        return self.before_suru.get((e.notation, e.left, e.right, e.reading), 0) >= SURU_SEEN


def count_text(packages):
    """Counts of every page and guide document of the packages but the
    held-out ones (and the guides' development set)."""
    counts = Counts()
    counts.pages, lines = japanese_text.counted_paragraphs(packages)
    counts.lines = len(lines)
    # MeCab runs in parallel over four parts of the text.
    parts = [lines[i::4] for i in range(4)]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for out in pool.map(lambda part: japanese_text.mecab(part, "%m\\t%phl\\t%phr\\t%H\\n"), parts):
            counts.add(out)
    return counts


def by_frequency(words, count):
    """The words, most frequent first; among equal counts the cheapest first."""
    return sorted(words, key=lambda e: (-count(e), e.cost))


def is_dependent(e):
    """A dependent or suffix verb or adjective (ている, される): it follows a
    word and begins no bunsetsu."""
    return e.pos[0] in ("動詞", "形容詞") and e.pos[1] in japanese_text.DEPENDENT


def is_head(e):
    """A word that may begin a bunsetsu, of slots 4 and 5 (and a prediction)."""
    return e.independent and not is_dependent(e)


def compound_entries(every, counts):
    """The compound nouns of the text seen COMPOUND_SEEN times or more that
    are no dictionary word, as entries ending as their last part does; their
    counts join the clause heads'."""
    words = {(e.reading, e.notation) for e in every}
    entries = []
    for (notation, left, right, reading, pos), n in sorted(counts.compounds.items()):
        if n < COMPOUND_SEEN or (reading, notation) in words:
            continue
        row = [notation, str(left), str(right), "0", *pos, "*", "*", notation, reading]
        entries.append(naist_words.Entry(row, reading))
        key = (notation, left, right, reading)
        counts.head[key] = counts.head.get(key, 0) + n
    counts.compound_heads = len(entries)
    counts.compound_keys = {(e.notation, e.left, e.right, e.reading) for e in entries}
    return entries


def adjective_nouns(every, matrix):
    """The nouns of adjectives' stems and さ (美しさ, 忙しさ) that the
    dictionary lacks, as entries: MeCab reads them as the stem of がる and
    the suffix さ, which no clause head held, so that the stem's clause was
    followed by a noun (美し|差が). An entry begins as the stem does, ends as
    the suffix does and costs what the two and their join cost."""
    sa = min((e for e in every if e.notation == "さ" and e.pos[:3] == ("名詞", "接尾", "特殊")),
             key=lambda e: e.cost, default=None)
    if sa is None:
        return []
    words = {(e.reading, e.notation) for e in every}
    entries = []
    for e in every:
        if e.pos[:2] != ("形容詞", "自立") or e.form != "ガル接続":
            continue
        notation, reading = e.notation + "さ", e.reading + "さ"
        if (reading, notation) in words or len(reading) > naist_words.LONGEST:
            continue
        words.add((reading, notation))
        cost = e.cost + sa.cost + int(matrix[sa.left, e.right])
        row = [notation, str(e.left), str(sa.right), str(cost), "名詞", "一般", "*", "*", "*", "*", notation, reading]
        entries.append(naist_words.Entry(row, reading))
    return entries


def takes_suru(pos):
    """A noun that the dictionary says takes する (作成, リンク, 最適化's 化)."""
    return pos[0] == "名詞" and "サ変接続" in pos[1:3]


def is_ancillary(e):
    """A word of slot 6, written as it is read: what japanese_text.attaches
    puts after a bunsetsu's head."""
    return e.notation == e.reading and (
        e.pos[0] in japanese_text.ANCILLARY_FIRST or is_dependent(e) or
        (e.pos[:2] == ("名詞", "非自立") and e.notation in japanese_text.NOMINALISERS) or
        (e.pos[0] == "動詞" and e.conjugation == "サ変・スル" and e.base == "する") or
        (e.pos[:2] == ("動詞", "自立") and e.base == "できる"))


def slots_of(every, counts, matrix=None, vocabulary=None):
    """The words of slots 0-6, each a list of entries, and the count function
    of each slot (the prediction slots count a base form with its inflected
    forms; the clause heads count the tokens that begin a bunsetsu, the
    ancillary words those after its head)."""
    independent = [e for e in every if is_head(e)]
    base = cheapest((e for e in independent if e.notation == e.base), lambda e: (e.reading, e.notation))
    # A clause head of a form that joins a noun stays only where the text begins a bunsetsu with it.
    heads = [e for e in independent
             if e.form not in NOUN_JOINING_FORMS or (counts is not None and counts.of(e) > 0)]
    if matrix is not None:
        heads += adjective_nouns(every, matrix)
    if vocabulary is not None:
        # The names of countries and the proper nouns of the vocabulary, in
        # its names or its words (英国; 三方 read さんぼう), and the names of
        # places and organisations of readings that no other word has
        # (万年, 警察庁).
        proper = [e for e in every if e.pos[:2] == ("名詞", "固有名詞")]
        common = {(e.reading, e.notation) for e in heads}
        heads += [e for e in proper if e.pos[2:4] == ("地域", "国") or (e.reading, e.notation) in vocabulary.proper
                  or ((e.reading, e.notation) in vocabulary.words and (e.reading, e.notation) not in common)]
        taken = {e.reading for e in heads}
        heads += [e for e in proper if e.pos[2] in ("地域", "組織") and e.reading not in taken]
    if counts is not None:
        heads += compound_entries(every, counts)
        # A particle that the text has at the start of a run (after code: "＊を") begins a clause there.
        heads += [e for e in every if e.pos[0] == "助詞" and e.notation == e.reading and
                  counts.of(e) >= PARTICLE_HEAD_SEEN]
    if counts is None:
        head = attached = every_token = predicted = lambda e: 0
    else:
        # Inflected tokens go to the cheapest base form of their lemma.
        lemma_owner = {}
        for e in base:
            lemma_owner.setdefault((e.notation, e.pos[0], e.conjugation), e)
        # One (reading, notation) of the list stands for its every entry.
        listed = {}
        for e in independent:
            if e.notation == e.base:
                k = (e.reading, e.notation)
                listed[k] = listed.get(k, 0) + counts.of(e)
        for (lemma, pos, conjugation), n in counts.lemma.items():
            owner = lemma_owner.get((lemma, pos, conjugation))
            if owner is not None:
                k = (owner.reading, owner.notation)
                listed[k] = listed.get(k, 0) + n
        head, attached, every_token = counts.of, counts.attached_of, counts.all_of
        predicted = lambda e: listed.get((e.reading, e.notation), 0)  # noqa: E731
        base = by_frequency(base, predicted)
    slots = [base[:PREDICTION], base[PREDICTION:2 * PREDICTION], base[2 * PREDICTION:2 * PREDICTION + QUEUE]]
    slots.append(cheapest((e for e in every if e.pos[:3] == ("名詞", "接尾", "助数詞") or e.pos[0] == "助詞"),
                          lambda e: (e.reading, e.notation, e.left, e.right)))
    slots.append(cheapest((e for e in heads if len(e.notation) == 1 and is_kanji(e.notation)),
                          lambda e: (e.reading, e.notation, e.left, e.right)))
    slots.append(cheapest(heads, lambda e: (e.reading, e.notation, e.left, e.right)))
    # Chained, single kana that the text never puts after a head and MeCab
    # holds rare (文語 き and り, く of ていく) read any kana as a clause:
    # さ + く + せ + い + する for さくせいする.
    # So do the rare forms of する and できる (信頼せい of 信頼性, 設定す):
    # they stay where the text has them after a head.
    ancillary = (e for e in every if is_ancillary(e) and (
        counts is None or (attached(e) >= ANCILLARY_SEEN if e.pos[0] == "動詞" and e.base in ("する", "できる")
                           else len(e.reading) > 1 or attached(e) >= ANCILLARY_SEEN or e.cost < ANCILLARY_CHEAP)))
    slots.append(cheapest(ancillary, lambda e: (e.reading, e.notation, e.left, e.right)))
    return slots, [predicted] * 3 + [every_token, head, head, attached]


def merge(groups, budget):
    """groups: lists [feature, vector, member ids]. Merges, within one
    feature, the two whose vectors differ least (the lowest pair first on a
    tie) until at most budget are left."""
    alive = {i: g for i, g in enumerate(groups)}
    by_feature = {}
    for i, g in alive.items():
        by_feature.setdefault(g[0], []).append(i)
    heap = []
    for members in by_feature.values():
        for x in range(len(members)):
            for y in range(x + 1, len(members)):
                a, b = members[x], members[y]
                heap.append(((alive[a][1] ^ alive[b][1]).bit_count(), a, b))
    heapq.heapify(heap)
    while len(alive) > budget:
        if not heap:
            raise Failure(f"{len(alive)} classes of distinct first POS fields pass the budget of {budget}")
        _, a, b = heapq.heappop(heap)
        if a not in alive or b not in alive:
            continue
        ga, gb = alive[a], alive.pop(b)
        ga[1] |= gb[1]
        ga[2] += gb[2]
        for c in by_feature[ga[0]]:
            if c != a and c in alive:
                heapq.heappush(heap, ((ga[1] ^ alive[c][1]).bit_count(), min(a, c), max(a, c)))
    return [alive[i] for i in sorted(alive)]


def classes(ids, features, admits, budget):
    """Class number (from 1) of each id: ids grouped by (first POS field,
    admits row), then merged to the budget. admits: one boolean row per id."""
    grouped = {}
    for i, row in zip(ids, admits):
        vector = int.from_bytes(numpy.packbits(row).tobytes(), "big")
        grouped.setdefault((features[i], vector), []).append(i)
    groups = [[f, v, sorted(m)] for (f, v), m in grouped.items()]
    groups.sort(key=lambda g: g[2][0])
    merged = merge(groups, budget)
    merged.sort(key=lambda g: min(g[2]))
    number = {}
    for n, g in enumerate(merged, 1):
        for i in g[2]:
            number[i] = n
    return number, len(merged)


def membership(ids, number, count):
    """count x len(ids) 0/1 matrix: row n - 1 marks the ids of class n."""
    m = numpy.zeros((count, len(ids)), numpy.int64)
    for column, i in enumerate(ids):
        m[number[i] - 1, column] = 1
    return m


def grammar(slots, matrix, threshold):
    """matrix with the connections of the common forms mended, as the
    language has them where matrix.def's costs miss: する follows only the
    nouns that take it (間する, 本する are no words), できる follows them
    (変更できる), and から follows the particle て (確認してから)."""
    words = [e for s in slots for e in s]
    ancillary = slots[6]
    nouns = {e.right for e in words if e.pos[0] == "名詞"}
    takers = {e.right for e in words if takes_suru(e.pos)}
    suru = sorted({e.left for e in ancillary if e.conjugation == "サ変・スル" and e.base == "する"})
    dekiru = sorted({e.left for e in ancillary if e.pos[:2] == ("動詞", "自立") and e.base == "できる"})
    te = sorted({e.right for e in ancillary
                 if e.pos[:2] == ("助詞", "接続助詞") and e.notation in ("て", "で")})
    kara = sorted({e.left for e in ancillary if e.pos[:2] == ("助詞", "格助詞") and e.notation == "から"})
    mended = matrix.copy()
    mended[numpy.ix_(suru, sorted(nouns - takers))] = max(threshold, mended.max())
    mended[numpy.ix_(dekiru, sorted(takers))] = threshold - 1
    mended[numpy.ix_(kara, te)] = threshold - 1
    return mended


def conjugation_class(conjugation, form):
    """What the words after a form of a verb or adjective depend on of its
    conjugation type: the て and た of 五段's ガ, ナ, バ and マ rows are voiced
    (急いで, 読んだ beside 書いて, 待った), the rest is one class."""
    if form == "連用タ接続" and conjugation.startswith("五段") and conjugation[3:5] in ("ガ行", "ナ行", "バ行", "マ行"):
        return "五段濁"
    return "*"


def ancillary_joins(slots, matrix, fields, threshold, joins):
    """(matrix where an ancillary word follows a word exactly where the
    counts let it, the number of joins each door opened). matrix.def's costs
    leave out the words' own, so that a cheap join of rare words (さ of
    される before the い of ている) read any kana as a clause (さいしん for
    最新); the counts say which joins the language uses. Three doors:
    - counted: the text joins their ids JOIN_SEEN times or more (a token of
      that right id before one of that left id in a bunsetsu), and where
      matrix.def does not join them below the threshold JOIN_SEEN_COSTLY
      times, the joins of its kind (below) counting too: common joins above
      it (エラー|です, について|の, 話す|でしょう) stay;
    - inflection: the word follows a form of a verb or an adjective, or the
      particle て (で), is no case or binding particle nor の, and the text
      has it (any of its forms, for an auxiliary or a dependent verb: だら
      where it has だ or た) after that form of other verbs (of any
      conjugation type, 書き and 読み alike, as conjugation_class says) or
      after て or で CLASS_SEEN times or more, and matrix.def joins them below
      CLASS_COST (読みましょう, 学びたい, 読んだら, 読んでしまう);
    - nouns: a word of two kana or more (every word of its left id) follows a
      noun where the text has it after some noun CLASS_SEEN times or more and
      matrix.def joins them below CLASS_COST (以下について).
    The last two leave out the case particles after a verb's form and the
    single kana (after a verb's form those that share their id with longer
    words), which the text joins to a verb's form or a noun where MeCab
    misread a word (化|つ, 選択|し|が, 来|い|て). matrix.def alone, below the
    threshold, opens far more joins than the 511 classes tell apart."""
    lefts = sorted({e.left for e in slots[6]})
    rights = sorted({e.right for s in slots for e in s})
    at_left = {x: i for i, x in enumerate(lefts)}
    at_right = {x: i for i, x in enumerate(rights)}
    costs = matrix[numpy.ix_(lefts, rights)]
    counted = numpy.zeros((len(lefts), len(rights)), bool)
    for (r, f), n in joins.items():
        if r in at_right and f in at_left and n >= JOIN_SEEN:
            counted[at_left[f], at_right[r]] = n >= JOIN_SEEN_COSTLY or costs[at_left[f], at_right[r]] < threshold

    def kind(r):
        """What the text's joins after the right id count for: the form of
        a verb or adjective, て and で, a noun, or None (the id alone)."""
        f = fields[r]
        if f[0] in ("動詞", "形容詞"):
            return ("用言", f[0], f[1], conjugation_class(f[4], f[5]), f[5])
        if f[0] == "名詞":
            return ("名詞",)
        if f[:2] == ("助詞", "接続助詞") and f[6] in ("て", "で"):
            return ("て",)
        return None

    def word(f):
        """What the text's joins before the left id count for: every form of
        an auxiliary or a dependent verb named in its id (だら with だ and
        た, しまい with しまっ), the id alone otherwise."""
        g = fields[f]
        if g[4] != "*" and g[6] != "*":
            return (g[0], g[1], g[4], g[6])
        return f

    by_kind = {}
    for (r, f), n in joins.items():
        k = kind(r)
        if k is not None:
            by_kind[(k, word(f))] = by_kind.get((k, word(f)), 0) + n
    short = {e.left for e in slots[6] if len(e.reading) == 1}
    # A left id of single kana and longer words (い with すぎ, て with ちゃ)
    # takes the counted joins alone: the longer words' joins by their kind
    # would let the kana follow too (来|い|て for 聞いて).
    mixed = short & {e.left for e in slots[6] if len(e.reading) > 1}
    inflected = numpy.zeros_like(counted)
    nouns = numpy.zeros_like(counted)
    for j, r in enumerate(rights):
        k = kind(r)
        if k is None:
            continue
        for i, f in enumerate(lefts):
            # A join the text has that matrix.def does not favour counts the
            # same form's joins of other verbs too (話すでしょう).
            if not counted[i, j] and joins.get((r, f), 0) >= JOIN_SEEN and \
                    by_kind.get((k, word(f)), 0) >= JOIN_SEEN_COSTLY:
                counted[i, j] = True
            if costs[i, j] >= CLASS_COST or by_kind.get((k, word(f)), 0) < CLASS_SEEN:
                continue
            if k[0] != "名詞":
                case = fields[f][0] == "助詞" and fields[f][1] in ("格助詞", "係助詞", "連体化")
                # A dependent verb follows the stem of ます by the counts
                # alone: by the kind's, 得る (える) followed every verb's
                # stem and split the verbs of え (来|える for 消える).
                dependent = fields[f][:2] == ("動詞", "非自立") and k[0] == "用言" and k[4] == "連用形"
                inflected[i, j] = f not in mixed and not case and not dependent
            else:
                nouns[i, j] = f not in short
    kept = matrix.copy()
    block = kept[numpy.ix_(lefts, rights)]
    opened = counted | inflected | nouns
    block[~opened] = max(threshold, int(kept.max()))
    block[opened] = threshold - 1
    kept[numpy.ix_(lefts, rights)] = block
    return kept, {"counted": int(counted.sum()), "inflection": int((inflected & ~counted).sum()),
                  "nouns": int((nouns & ~counted & ~inflected).sum())}


def is_unfinished(f):
    """Whether a word of these POS fields (MeCab's, of a right id) is a
    form of a verb or an adjective that some ending always follows inside
    its bunsetsu (UNFINISHED_FORMS)."""
    return f[0] in ("動詞", "形容詞") and len(f) > 5 and f[5] in UNFINISHED_FORMS


def refuses_suru(e):
    """Whether a clause of する may not follow a clause that ends in the
    word: a noun that does not take it (山|する; an adjectival or adverbial
    noun does, 無理する, すっきりする), or a prefix, which goes before a noun
    (本|する of the prefix 本)."""
    if e.pos[0] == "接頭詞":
        return True
    return e.pos[0] == "名詞" and not takes_suru(e.pos) and e.pos[1] not in ("形容動詞語幹", "副詞可能")


def is_loanword(e):
    """A noun written in katakana: a loanword, which takes する though the
    dictionary may not say so (フォーカス|する)."""
    return e.pos[0] == "名詞" and KATAKANA.fullmatch(e.notation) is not None


def clause_starts(slots, rears, matrix, fields, threshold):
    """(the left ids of the clause heads, [head][rear] whether a clause it
    heads may follow a clause ending in that rear inside a sentence), rears
    being (right id, whether a loanword's) pairs: anywhere, but a form of
    する begins no clause after a word that refuses it (refuses_suru), as
    such a noun takes no する inside its clause either (after a loanword it
    may), and a dependent noun or a suffix (よう, こと, 用, 内) none but
    where matrix.def joins the clause's end to it below the threshold: after
    a form that stands before a noun or の, after a noun (受信者|用に, not
    受信者|ように)."""
    words = [e for s in slots for e in s]
    heads = sorted({e.left for s in slots[4:6] for e in s})
    suru = {e.left for s in slots[4:6] for e in s if e.conjugation == "サ変・スル" and e.base == "する"}
    # A right id that some word not refusing する ends in stays open: its words share a class.
    open_rights = {e.right for e in words if not refuses_suru(e)}
    refused = numpy.array([not loan and r not in open_rights for r, loan in rears])
    starts = numpy.ones((len(heads), len(rears)), bool)
    columns = [r for r, _ in rears]
    for row, h in zip(starts, heads):
        if h in suru:
            row[refused] = False
        if fields[h][:2] == ("名詞", "接尾") or fields[h][:3] == ("名詞", "非自立", "助動詞語幹"):
            row &= matrix[h, columns] < threshold
    return heads, starts


def scheme(slots, matrix, fields, threshold, end_threshold, joins=None, unended=frozenset()):
    """(fore of left-id, fore of a clause head's left-id, rear of right-id,
    rear of a loanword's right-id, F, R, connects, specials, wrongly
    admitted share, the rear class of the nouns that take する). A rear ends
    a sentence when its cost before the end (id 0) is below end_threshold.
    joins: the counted text's (right id, left id) joins in a bunsetsu, which
    decide where an ancillary word may follow (ancillary_joins). The clause heads
    (slots 4 and 5) have fore classes of their own, which say what clause
    they may follow in a sentence (clause_starts); the others say what word
    they may follow. The loanwords among the nouns that refuse する
    (is_loanword, refuses_suru) end as the others of their right id, but
    for the clauses that may follow them. The last item is the number of
    joins each door of ancillary_joins opened (None without joins)."""
    opened = None
    if joins is not None:
        counted, opened = ancillary_joins(slots, matrix, fields, threshold, joins)
    mended = grammar(slots, counted if joins is not None else matrix, threshold)
    # Whether a clause may follow is the language's, not the counts'.
    costs = matrix
    matrix = grammar(slots, matrix, threshold)
    features = {i: f[0] for i, f in fields.items()}
    words = [e for s in slots for e in s]
    lefts = sorted({e.left for e in words})
    rights = sorted({e.right for e in words})
    loans = sorted({e.right for e in words if is_loanword(e) and refuses_suru(e)})
    rears = [(r, False) for r in rights] + [(r, True) for r in loans]
    # The columns of the rears: a loanword's are those of its right id.
    columns = [r for r, _ in rears]
    independent_lefts = sorted({e.left for s in slots[4:6] for e in s if e.pos[0] != "助詞"})
    below = mended < threshold  # [left, right]
    unjoined = matrix < threshold
    pairs = below[numpy.ix_(lefts, columns)]
    # A rear's row also holds the end of the sentence (id 0), so that rears
    # which differ there stay apart.
    # A form that never ends a bunsetsu (書か of 書かない, 書い of 書いて, 置かね
    # of 置かねば) neither ends a sentence nor stands before another clause:
    # alone it read a whole input as a fragment (かい as 書い, けさ as 消さ).
    unfinished = numpy.array([is_unfinished(fields[i]) or i in unended for i in columns])
    ends = (matrix[0, columns] < end_threshold) & ~unfinished
    heads, starts = clause_starts(slots, rears, costs, fields, threshold)
    rear_features = {k: features[k[0]] for k in rears}
    rear_of, rear_count = classes(rears, rear_features, numpy.vstack([pairs, starts, ends]).T, MAX_CLASSES)
    head_of, head_count = classes(heads, features, starts, MAX_CLASSES - FOLLOWERS)
    fore_of, fore_count = classes(lefts, features, pairs, MAX_CLASSES - FOLLOWERS - head_count)
    fore = {i: n + FOLLOWERS for i, n in fore_of.items()}
    head_fore = {i: n + FOLLOWERS + fore_count for i, n in head_of.items()}
    rear = {r: n for (r, loan), n in rear_of.items() if not loan}
    loan_rear = {r: n for (r, loan), n in rear_of.items() if loan}
    fm, rm = membership(lefts, fore_of, fore_count), membership(rears, rear_of, rear_count)
    admitted_ids = fm @ pairs.astype(numpy.int64) @ rm.T  # [fore class, rear class]: admitting id pairs
    sizes = numpy.outer(fm.sum(axis=1), rm.sum(axis=1))
    connected = admitted_ids > 0
    hm = membership(heads, head_of, head_count)
    started = (hm @ starts.astype(numpy.int64) @ rm.T) > 0  # [head class, rear class]
    wrong = int((sizes - admitted_ids)[connected].sum())
    # A conjunction, an adverb or an adnominal word stands before another
    # clause, whatever matrix.def costs (あるいは|概要, たとえば|次の).
    leading = numpy.array([fields[i][0] in LEADING for i in columns])
    inner = (((unjoined[numpy.ix_(independent_lefts, columns)].any(axis=0) | leading) & ~unfinished).astype(numpy.int64)
             @ rm.T) > 0
    last = (ends.astype(numpy.int64) @ rm.T) > 0
    connects = []
    for rn in range(1, rear_count + 1):
        for fn, on in ((FOLLOW_SINGLE, inner[rn - 1] or last[rn - 1]), (FOLLOW_INNER, inner[rn - 1]),
                       (FOLLOW_LAST, last[rn - 1])):
            if on:
                connects.append((rn, fn))
        for fn in numpy.nonzero(connected[:, rn - 1])[0]:
            connects.append((rn, int(fn) + 1 + FOLLOWERS))
        for hn in numpy.nonzero(started[:, rn - 1])[0]:
            connects.append((rn, int(hn) + 1 + FOLLOWERS + fore_count))
    noun = next((i for i in sorted(fore) if i in rear and fields[i][:4] == DEFAULT_CLASS), None)
    if noun is None:
        raise Failure("no word of 名詞,一般")
    taker = next((i for i in sorted(rear) if fields[i][:4] == TAKES_SURU), None)
    if taker is None:
        raise Failure("no word of 名詞,サ変接続")
    if noun not in head_fore:
        raise Failure("no clause head of 名詞,一般")
    # The default candidate (a stretch that nothing converts) heads a clause
    # as a common noun does and ends as a noun that takes する: it may be a
    # word that the dictionary lacks (ぬぬぬ|する).
    specials = {0: FOLLOW_SINGLE, 15: FOLLOW_INNER, 16: FOLLOW_LAST, 6: head_fore[noun], 7: rear[taker]}
    share = wrong / (len(lefts) * len(rears))
    return (fore, head_fore, rear, loan_rear, fore_count + head_count + FOLLOWERS, rear_count, connects, specials,
            share, rear[taker], opened)


def is_kana_spelling(notation):
    """Written in kana alone: hiragana, or katakana (アメ, ネコ)."""
    return naist_words.kana_only(notation) or KATAKANA.fullmatch(notation) is not None


def values(words, count, top, low, common=None):
    """Values 0-63 of a slot's words. A counted word scores by the logarithm
    of its count against top (the largest count of its kind), from
    low (once) to 63 (top); the words never counted share the values below,
    by cost rank (cheapest highest), those written in kana below those written
    otherwise. common(e), where given and not None, is the word's value by
    NAIST-jdic's cost (cost_value), and the higher of the two stands."""
    n = len(words)
    value = [0] * n
    uncounted = sorted((i for i in range(n) if count(words[i]) == 0),
                       key=lambda i: (naist_words.kana_only(words[i].notation), words[i].cost, i))
    for rank, i in enumerate(uncounted):
        value[i] = low - 1 - rank * low // len(uncounted)
    span = math.log(max(top, 2))
    for i in range(n):
        c = count(words[i])
        if c > 0:
            value[i] = min(63, low + round((63 - low) * math.log(c) / span))
        v = common(words[i]) if common is not None else None
        if v is not None:
            value[i] = max(value[i], v)
    return value


def below_written(words, value, count, variants=None):
    """The values with every word never counted that is written in kana,
    hiragana or katakana, below the best of its reading written otherwise:
    a kana spelling outranks a kanji one only by its count (雨 before アメ);
    and every other spelling never counted of a word below its own spelling
    (variants: pair -> pair, of JUMAN's entries; 秋晴 below 秋晴れ)."""
    written, listed = {}, {}
    for e, v in zip(words, value):
        if not is_kana_spelling(e.notation):
            written[e.reading] = max(written.get(e.reading, 0), v)
        key = (e.reading, e.notation)
        listed[key] = max(listed.get(key, 0), v)
    out = []
    for e, v in zip(words, value):
        best = written.get(e.reading)
        if best is not None and count(e) == 0 and is_kana_spelling(e.notation):
            v = min(v, max(0, best - 1))
        own = listed.get((variants or {}).get((e.reading, e.notation)))
        if own is not None and count(e) == 0:
            v = min(v, max(0, own - 1))
        out.append(v)
    return out


def joyo_kanji(path=DEFAULT_UNIHAN):
    """The jōyō kanji, from Unihan's kJoyoKanji."""
    with bz2.open(path, "rt", encoding="utf-8") as f:
        return {chr(int(fields[0][2:], 16)) for fields in (line.split("\t") for line in f)
                if len(fields) >= 3 and fields[1] == "kJoyoKanji"}


# The stem's last kana of a 五段 verb by its base form's.
STEM_KANA = dict(zip("うくぐすつぬぶむる", "いきぎしちにびみり"))
JUMAN_ENTRY = re.compile(r"^\(([^ ()]+) .*\(読み ([^ ()]+)\)\(見出し語 (.*?)\)\(")
# The spellings of an entry that are no variant of it (those have a weight: (花だん 1.6)).
JUMAN_SPELLING = re.compile(r"(?:^| )([^ ()]+)(?= |$)")
JUMAN_REPRESENTATIVE = re.compile(r"代表表記:([^/ \"]+)/")


class Vocabulary:
    """JUMAN's basic vocabulary (juman-dic's ContentW.dic) and its proper
    nouns (Noun.koyuu.dic). words: the (reading, notation) pairs of the
    basic words that do not inflect, in each spelling that is no variant
    (those carry a weight: (花だん 1.6)): the nouns, adverbs and the like,
    the stems of the adjectival nouns (曖昧 of 曖昧だ) and the nouns of the
    verbs' stems (踊り of 踊る, 染め of 染める); variants: each other such
    spelling's pair -> the pair of the spelling its entry names as its own
    (秋晴 -> 秋晴れ); proper: the pairs of the names of places,
    organisations and people (英国)."""

    def __init__(self, folder):
        self.words, self.variants, self.proper = set(), {}, set()
        with open(os.path.join(folder, "ContentW.dic"), encoding="utf-8") as f:
            for line in f:
                self.add(line)
        with open(os.path.join(folder, "Noun.koyuu.dic"), encoding="utf-8") as f:
            for line in f:
                m = JUMAN_ENTRY.match(line)
                if m is not None:
                    self.proper.update((naist_words.hiragana(m.group(2)), n)
                                       for n in JUMAN_SPELLING.findall(m.group(3)))

    def add(self, line):
        """Adds an entry of ContentW.dic."""
        m = JUMAN_ENTRY.match(line)
        if m is None or m.group(1) in ("判定詞", "助動詞"):
            return
        pos, reading = m.group(1), m.group(2)
        named = JUMAN_REPRESENTATIVE.search(line)
        spellings = []
        for notation in JUMAN_SPELLING.findall(m.group(3)):
            own, r = named is not None and named.group(1) == notation, reading
            if pos == "形容詞":
                if "(活用型 ナ" not in line or not notation.endswith("だ"):
                    continue
                notation, r = notation[:-1], r[:-1]
            elif pos == "動詞":
                stem = STEM_KANA.get(r[-1:]) if "(活用型 子音動詞" in line else \
                    "" if "(活用型 母音動詞" in line and r.endswith("る") else None
                if stem is None or not notation.endswith(r[-1]) or len(r) < 2:
                    continue
                notation, r = notation[:-1] + stem, r[:-1] + stem
            key = (naist_words.hiragana(r), notation)
            self.words.add(key)
            spellings.append((own, key))
        mine = next((key for own, key in spellings if own), None)
        if mine is not None:
            self.variants.update((key, mine) for own, key in spellings if not own)


def cost_value(slots, matrix, joyo, vocabulary=None):
    """e -> the value by NAIST-jdic's cost of a clause head that does not
    inflect or is a verb's or an adjective's form written with a kanji
    (COST_VALUE_TOP etc.), None for the others: its cost, the cost of the
    start of a sentence before it (id 0) and the mean cost of
    PHRASE_PARTICLES after it, as MeCab would read the word before a
    particle; a word of the basic vocabulary (a Vocabulary) that does not
    inflect BASIC_MARGIN higher."""
    basic = vocabulary.words if vocabulary is not None else frozenset()
    lefts = sorted({e.left for e in slots[6] if e.pos[0] == "助詞" and e.notation in PHRASE_PARTICLES and
                    e.pos[1] in ("格助詞", "係助詞", "連体化")})
    if not lefts:
        raise Failure("no case particle among the ancillary words")
    after = matrix[lefts, :].mean(axis=0)

    def valued(e):
        # NAIST-jdic's costs of katakana spellings are low throughout (アメ
        # below 雨): they keep their counted or rank value. By the counts
        # alone a verb's everyday form came after a noun that the text has
        # (買いたい after 解体).
        if e.pos[:2] in (("動詞", "自立"), ("形容詞", "自立")):
            return any(is_kanji(c) for c in e.notation)
        return e.conjugation == "*" and e.pos[0] != "助詞" and not is_kana_spelling(e.notation)

    def kind(e):
        """The class a word is measured in: a word that does not inflect by
        its first two POS fields and whether it is a single kanji (NAIST-jdic
        holds those dearer: 口 beside 朽ち), a form by its conjugation type
        and form too, and a proper noun as a common noun, most names being
        rare."""
        if e.pos[:2] == ("名詞", "固有名詞"):
            return DEFAULT_CLASS[:2] + (False,)
        if e.conjugation == "*":
            return e.pos[:2] + (len(e.notation) == 1,)
        return e.pos[:2] + (e.conjugation, e.form)

    def phrase(e):
        return e.cost + int(matrix[e.left, 0]) + float(after[e.right])

    # Each class's words are measured against its median: the costs of one
    # class run lower than another's (a noun that takes する, 咽下, some 600
    # below a common noun, 演歌), which says how the classes' words were
    # counted, not how common each is. The proper nouns are left out of the
    # common nouns' median.
    by_class = {}
    for e in (e for s in slots[4:6] for e in s):
        if valued(e) and e.pos[:2] != ("名詞", "固有名詞"):
            by_class.setdefault(kind(e), []).append(phrase(e))
    medians = {k: float(numpy.median(v)) for k, v in by_class.items()}
    base = medians.get(DEFAULT_CLASS[:2] + (False,), 0.0)

    def value(e):
        if not valued(e):
            return None
        v = COST_VALUE_TOP - (phrase(e) - medians.get(kind(e), base) + base) / COST_VALUE_STEP
        if any(is_kanji(c) and c not in joyo for c in e.notation):
            v -= UNCOMMON_KANJI_MARGIN
        if e.conjugation == "*" and (e.reading, e.notation) in basic:
            v += BASIC_MARGIN
        return int(max(0, min(COST_VALUE_CAP, round(v))))
    return value


def head_values(words, value, compounds=frozenset(), basic=frozenset()):
    """Slot 5's values: of the words that do not inflect, one written as a
    kanji and kana a little lower (KANJI_KANA_MARGIN) unless basic holds it
    (its (reading, notation): 踊り), then each lower by the kana its reading
    lacks of LENGTH_PIVOT (LENGTH_STEP), and a compound noun of the text
    (compounds: its entries' keys) higher by as much per kana beyond it, as
    it stands against its own parts (暗号化は, not 暗号|かは); a form of one
    kana written in kana LENGTH_STEP lower."""
    out = []
    for v, e in zip(value, words):
        if len(e.notation) > 1 and is_kanji(e.notation[0]) and e.conjugation == "*" and \
                naist_words.kana_only(e.notation[1:]) and (e.reading, e.notation) not in basic:
            v = max(0, v - KANJI_KANA_MARGIN)
        if e.conjugation == "*":
            beyond = len(e.reading) - LENGTH_PIVOT
            if beyond < 0 or (e.notation, e.left, e.right, e.reading) in compounds:
                v = min(63, max(0, v + LENGTH_STEP * beyond))
        elif len(e.reading) == 1 and naist_words.kana_only(e.notation):
            # A form of one kana written so (い of いる) read the kana of a
            # noun of two as itself and an ending (い|ぬ before 犬).
            v = max(0, v - LENGTH_STEP)
        out.append(v)
    return out


def listing(words, value, fore, rear, order=None, rear_of=None):
    """kj-write's word lines; rear_of(e), where given and not None, is the
    entry's rear class instead of its right id's."""
    out = []
    for i in (order if order is not None else range(len(words))):
        e = words[i]
        r = rear_of(e) if rear_of is not None else None
        r = rear[e.right] if r is None else r
        out.append(f"{e.reading}\t{e.notation}\t{fore[e.left]}\t{r}\t{value[i]}\t-\n")
    return "".join(out)


def start(kj_write, args):
    return args, subprocess.Popen([kj_write] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def finish(runs):
    """Waits for every run; the first that failed raises."""
    failed = None
    for args, p in runs:
        _, err = p.communicate()
        if p.returncode != 0 and failed is None:
            failed = f"kj-write {' '.join(args)}: {err.strip()}"
    if failed is not None:
        raise Failure(failed)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n\n".join(__doc__.split("\n\n")[1:]))
    parser.add_argument("--dictionary", default=DEFAULT_DIR,
                        help=f"NAIST-jdic's folder: naist-jdic.csv, matrix.bin, left-id.def (default {DEFAULT_DIR})")
    parser.add_argument("--threshold", type=int, default=-500,
                        help="connection cost below which a rear admits a fore (default -500)")
    parser.add_argument("--end-threshold", type=int, default=None,
                        help="cost before the end of a sentence below which a rear may end one (default: the"
                        " threshold)")
    parser.add_argument("--unihan", default=DEFAULT_UNIHAN,
                        help=f"Unihan's OtherMappings file, for the jōyō kanji (default {DEFAULT_UNIHAN})")
    parser.add_argument("--juman", default=DEFAULT_JUMAN,
                        help=f"juman-dic's folder, for its basic vocabulary (default {DEFAULT_JUMAN})")
    parser.add_argument("--kj-write", default=None, help="the kj-write program (default: found on PATH)")
    parser.add_argument("--text", action="append", default=[], metavar="PACKAGE",
                        help="count the words of this package's Japanese manual pages, or of this Debian guide"
                        f" ({', '.join(japanese_text.GUIDES)}) (repeatable; without it words rank by MeCab's cost)")
    parser.add_argument("--stats", action="store_true", help="print the slots' and classes' counts on stderr")
    parser.add_argument("output", help="the image to write")
    args = parser.parse_args()
    kj_write = args.kj_write or shutil.which("kj-write")
    if kj_write is None:
        print("make_japanese_ldb: kj-write not found (give --kj-write)", file=sys.stderr)
        return 1
    d = args.dictionary
    # MeCab counts the text while the dictionary is read.
    counting = concurrent.futures.ThreadPoolExecutor(1)
    try:
        counted = counting.submit(count_text, args.text) if args.text else None
        every = naist_words.entries(naist_words.read_rows(os.path.join(d, "naist-jdic.csv")), all_classes=True)
        matrix = read_matrix(os.path.join(d, "matrix.bin"))
        fields = read_features(os.path.join(d, "left-id.def"))
        counts = counted.result() if counted is not None else None
        vocabulary = Vocabulary(args.juman) if counts is not None else None
        slots, count_of = slots_of(every, counts, matrix, vocabulary)
        common = cost_value(slots, matrix, joyo_kanji(args.unihan), vocabulary) if counts is not None else None
        if any(not s for s in slots):
            raise Failure(f"{d}: a slot has no words")
        fore, head_fore, rear, loan_rear, f_count, r_count, connects, specials, share, taker, opened = scheme(
            slots, matrix, fields, args.threshold,
            args.end_threshold if args.end_threshold is not None else args.threshold,
            counts.joins if counts is not None else None, counts.unended() if counts is not None else frozenset())
        with tempfile.TemporaryDirectory(prefix="make-japanese-ldb-") as tmp:
            kinds = [("basic", ["--type", "4"]), ("basic", ["--type", "4"]), ("queue", []), ("next", []),
                     ("basic", ["--type", "2"]), ("basic", ["--type", "0"]), ("basic", ["--type", "1"])]
            # The prediction slots share one scale, as their windows do.
            tops = [max(count_of[n](e) for k in range(3) for e in slots[k]) if n < 3 else
                    max(count_of[n](e) for e in slots[n]) for n in range(len(slots))]

            def rear_of(e):
                # A noun the text has before する ends as the nouns that take it.
                if counts is not None and e.pos[0] == "名詞" and not takes_suru(e.pos) and counts.takes_suru(e):
                    return taker
                return loan_rear[e.right] if is_loanword(e) and refuses_suru(e) else None

            runs = []
            try:
                # The images are written side by side, the large word list first.
                for n in sorted(range(len(slots)), key=lambda n: -len(slots[n])):
                    words, (kind, options) = slots[n], kinds[n]
                    count = count_of[n]
                    # The queue's oldest word comes first: the most frequent (then the cheapest) is the youngest.
                    order = sorted(range(len(words)), key=lambda i: (count(words[i]), -words[i].cost, i)) \
                        if kind == "queue" else None
                    if n in (4, 5) and counts is not None:
                        # Of a reading's words of one value the counted ones come first (点線 before 転戦).
                        order = sorted(range(len(words)), key=lambda i: -count(words[i]))
                    value = values(words, count, tops[n], COUNTED_LOW if counts is not None else 64,
                                   common if n in (4, 5) and counts is not None else None)
                    if n == 5:
                        value = head_values(words, value, counts.compound_keys if counts is not None else frozenset(),
                                            vocabulary.words if vocabulary is not None else frozenset())
                    if n in (4, 5) and counts is not None:
                        value = below_written(words, value, count, vocabulary.variants)
                    if n in (4, 5):
                        value = [min(v, PARTICLE_HEAD_VALUE) if e.pos[0] == "助詞" else v
                                 for v, e in zip(value, words)]
                    with open(os.path.join(tmp, f"slot{n}.txt"), "w", encoding="utf-8") as f:
                        f.write(listing(words, value, head_fore if n in (4, 5) else fore, rear, order, rear_of))
                    runs.append(start(kj_write, options + [kind, os.path.join(tmp, f"slot{n}.txt"),
                                                           os.path.join(tmp, f"slot{n}.img")]))
                with open(os.path.join(tmp, "rule.txt"), "w") as f:
                    f.write(f"fore {f_count}\nrear {r_count}\n")
                    f.writelines(f"special {i} {v}\n" for i, v in sorted(specials.items()))
                    f.writelines(f"connect {r} {fo}\n" for r, fo in connects)
                runs.append(start(kj_write, ["rule", os.path.join(tmp, "rule.txt"), os.path.join(tmp, "rule.img")]))
            finally:
                finish(runs)
            container = [f"slot {n} slot{n}.img\n" for n in range(len(slots))] + ["rule 0 rule.img\n"]
            with open(os.path.join(tmp, "container.txt"), "w") as f:
                f.writelines(container)
            # Whole or not at all.
            finish([start(kj_write, ["container", os.path.join(tmp, "container.txt"), args.output + ".tmp"])])
            os.replace(args.output + ".tmp", args.output)
    except japanese_text.Missing as e:
        print(f"make_japanese_ldb: the package {e} is not installed", file=sys.stderr)
        return 1
    except subprocess.CalledProcessError as e:
        print(f"make_japanese_ldb: mecab failed: {e.stderr.decode(errors='replace').strip()}", file=sys.stderr)
        return 1
    except (OSError, UnicodeDecodeError, EOFError) as e:
        print(f"make_japanese_ldb: {getattr(e, 'filename', None) or d}: {getattr(e, 'strerror', None) or e}",
              file=sys.stderr)
        return 1
    except Failure as e:
        print(f"make_japanese_ldb: {e}", file=sys.stderr)
        return 1
    finally:
        counting.shutdown(cancel_futures=True)
    if args.stats:
        print(f"slots: {' '.join(str(len(s)) for s in slots)} words", file=sys.stderr)
        ending = sum(1 for _, f in connects if f == FOLLOW_LAST)
        print(f"classes: {f_count} fore ({FOLLOWERS} followers), {r_count} rear ({ending} may end a sentence);"
              f" {len(connects)} connections;"
              f" {100 * share:.2f} % of id pairs admitted wrongly", file=sys.stderr)
        if counts is not None:
            image_words = {(e.notation, e.left, e.right, e.reading) for s in slots for e in s}
            both = list(counts.head.items()) + list(counts.attached.items())
            matched = sum(n for k, n in both if k in image_words)
            distinct = len({k for k, _ in both if k in image_words})
            takers = sum(1 for e in slots[5]
                         if e.pos[0] == "名詞" and not takes_suru(e.pos) and counts.takes_suru(e))
            particles = sum(1 for e in slots[5] if e.pos[0] == "助詞")
            print(f"nouns taking する by the counts: {takers}; compound nouns: {counts.compound_heads};"
                  f" particles heading clauses: {particles}; joins of ids seen {JOIN_SEEN} times or more:"
                  f" {sum(1 for n in counts.joins.values() if n >= JOIN_SEEN)}; ancillary joins opened:"
                  f" {opened['counted']} counted, {opened['inflection']} more of inflection, {opened['nouns']}"
                  " more after nouns", file=sys.stderr)
            print(f"counts: {counts.pages} pages and documents of {', '.join(args.text)}"
                  f" ({counts.lines} paragraphs),"
                  f" {counts.tokens} words, {matched} of them ({distinct} distinct)"
                  f" words of the image; held out: {len(japanese_text.held_out())} pages", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
