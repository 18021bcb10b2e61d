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
      image's word counts never read: tools/dict/japanese_text.py), a
      paragraph a line, split by MeCab over NAIST-jdic into bunsetsu as
      japanese_text.attaches says (an independent word with the particles,
      auxiliaries, dependent words and forms of する after it). Clause: each
      bunsetsu whose words are dictionary words in their place (its head a
      clause head of the image's kind, the rest ancillary words; the
      dictionary decides, not the image, so that two images meet the same
      ones), converted with bit 0 on its reading, should list its surface,
      first or on the first page of 10, as the keypad shows the engine's
      page. Sentence: runs of bunsetsu of 2 to 20 kana (about 500 drawn
      evenly); the sentence's whole word against the surface, by character
      (1 - edit distance / length), over the runs that convert as sentences
      and over all runs as the engine first answers them (the sentence, else
      the first conversion). Also the noun+する and two-kanji bunsetsu seen
      twice or more, and those of them not on the first page. Fails when
      fewer than 92.8 % of the bunsetsu list their surface first, fewer than
      98.3 % on the first page, or fewer than 92.8 % of the sentences'
      characters are right.

  ftj_peers.py messages FTJ_QUERY IMAGE [--development]
      The same check over text of another genre that nothing counts: the
      Japanese messages of the programs of japanese_text.MESSAGES_HELD_OUT
      (their gettext catalogues; lines a counted page holds left out). Fails
      when fewer than 92.4 % of the bunsetsu list their surface first, fewer
      than 98.4 % on the first page, fewer than 94.8 % of the characters of
      the sentences are right, or a common noun+する or two-kanji word is not
      on the first page. --development reads the messages of
      japanese_text.MESSAGES_DEVELOPMENT instead, to try changes on, and
      fails on nothing.

  ftj_peers.py guides FTJ_QUERY IMAGE [--development]
      The same check over whole documents of Debian's guides in Japanese
      that the counts never read (japanese_text.guides "held-out"), twice:
      cut by MeCab over NAIST-jdic as above, and by MeCab over IPAdic
      (mecab-ipadic) with a compound noun as one head, every bunsetsu of
      kana and kanji tried and its exact surface wanted, first being the
      sentence's whole text where there is one. The runs are those written
      in kana and kanji. Then the six forms (する, して, してから, された,
      しない, できる) of every two-kanji noun that takes する in the text.
      Fails when a figure falls below GUIDES_FLOORS or a form is neither on
      the first page nor the sentence. --development reads the guides'
      development documents instead and fails on nothing.

  ftj_peers.py everyday FTJ_QUERY IMAGE [--misses]
      Everyday forms of common verbs and adjectives, each typed as kana
      (everyday_words.txt: each reading's cheapest verb, noun or adjective of
      NAIST-jdic, by its own costs, that is written as a kanji and kana; of
      every 五段 row, 一段, 来る, する and nouns with する; see everyday_words):
      the verbs in VERB_FORMS, the adjectives in ADJECTIVE_FORMS. Prints, per
      form and for each half of the list (one to work on, one held back), how
      many are on the first page (the top ten or the sentence) and how many
      first (the sentence, else the top of the page); --misses lists the
      forms of the half to work on that are not first, never those held back.
      Fails when the held-back half falls below EVERYDAY_FLOORS, or below
      EVERYDAY_PAGE % on the first page or EVERYDAY_FIRST % first overall, or
      when the list is not the rule's.

  ftj_peers.py everyday-words
      Prints the list as the rule takes it from NAIST-jdic.

  ftj_peers.py nouns FTJ_QUERY IMAGE [--misses]
      Everyday nouns, each typed as kana (everyday_nouns.txt: edict's common
      words, "(P)", that are nouns written in kanji, of two kana or more; see
      everyday_nouns): prints for each half (one to work on, one held back)
      how many are on the first page and how many first (the sentence, else
      the top of the page, being the noun or another common word of its
      reading); --misses lists the half to work on's nouns that are either
      not first or not on the first page. Fails when the held-back half has
      fewer than NOUN_FIRST % first or NOUN_PAGE % on the first page, or
      when the list is not the rule's (where edict is installed).

  ftj_peers.py everyday-nouns
      Prints the list as the rule takes it from edict and NAIST-jdic.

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
import make_japanese_ldb  # noqa: E402
import naist_words  # noqa: E402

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
HIRAGANA = re.compile("[\u3041-\u3096\u30fc]+")
KANJI = re.compile("[\u4e00-\u9fff\u3005]")
# About this many runs are converted as sentences, evenly drawn from all.
SENTENCES = 500
# The keypad's pages hold this many candidates.
PAGE = 10
# A word this many times in the text is a common one.
COMMON = 2


def skip(package):
    print(f"skip: {package} is not installed")
    sys.exit(77)


def to_hiragana(katakana):
    return "".join(chr(ord(k) - 0x60) if 0x30A1 <= ord(k) <= 0x30F6 and k != "\u30f4" else k for k in katakana)


def bunsetsu(lines, dictionary=MECAB_DIC, compounds=False):
    """Per line, its bunsetsu as lists of (surface, pos fields, reading),
    split as japanese_text.attaches says; a word MeCab could not read ends
    the line's run (None). compounds: a noun after a noun or a prefix, and
    any word after a prefix, belong to its bunsetsu (a compound noun is one
    head: 設定ファイル, 再構築)."""
    out = japanese_text.mecab(lines, dictionary=dictionary)
    runs, current, previous = [], [], None
    for line in out.decode("euc-jp", errors="replace").split("\n"):
        if line == "EOS":
            runs.append(current)
            current, previous = [], None
            continue
        surface, _, feature = line.partition("\t")
        f = feature.split(",")
        if len(f) < 8 or f[0] == "記号":
            current.append(None)
            previous = None
            continue
        word = (surface, tuple(f[:7]), to_hiragana(f[7]))
        joined = compounds and previous is not None and (
            previous[0] == "接頭詞" or
            (f[0] == "名詞" and previous[0] == "名詞" and
             all(w[1][0] in ("名詞", "接頭詞") for w in current[-1])))
        if joined or japanese_text.attaches(previous, f, surface):
            current[-1].append(word)
        else:
            current.append([word])
        previous = f
    return runs


def dictionary_words():
    """The (reading, notation) pairs of NAIST-jdic that the Japanese image
    lists as clause heads, and those it lists as ancillary words."""
    every = naist_words.entries(naist_words.read_rows(os.path.join(MECAB_DIC, "naist-jdic.csv")), all_classes=True)
    return {"heads": {(e.reading, e.notation) for e in every if make_japanese_ldb.is_head(e)},
            "ancillary": {(e.reading, e.notation) for e in every if make_japanese_ldb.is_ancillary(e)}}


def known(listed, b):
    """Whether every word of the bunsetsu is a dictionary word in its place:
    its head a clause head, the rest ancillary words."""
    head, rest = b[0], b[1:]
    return (head[2], head[0]) in listed["heads"] and all((w[2], w[0]) in listed["ancillary"] for w in rest)


def plain_word(b):
    """A noun+する (作成する) or a two-kanji word alone (設定): the bunsetsu
    a user types to get one word."""
    if len(b) == 1:
        return len(b[0][0]) == 2 and all(KANJI.match(c) for c in b[0][0])
    return len(b) == 2 and b[0][1][0] == "名詞" and b[1][0] == "する"


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (ca != cb))
    return row[-1]


def conversions(ftj_query, image, inputs):
    """input -> (the page of its conversions, the sentence's whole word or
    None), with configuration bit 0 set. After a sentence conversion the
    page holds its first clause's conversions, as the keypad shows them."""
    args = [ftj_query, "--image", image, "--convert", "--all", "--batch"]
    r = subprocess.run(args, input="".join(i + "\n" for i in inputs), capture_output=True, text=True)
    if r.returncode != 0:
        fail([f"ftj-query exited with {r.returncode}: {r.stderr[:500]}"])
    answers, current = {}, None
    for line in r.stdout.split("\n"):
        fields = line.split("\t")
        if fields[0] == "input":
            current = fields[1]
            answers[current] = ([], None)
        elif len(fields) == 6 and fields[0].isdigit():
            answers[current][0].append(fields[1])
        elif fields[0] == "sentence":
            answers[current] = (answers[current][0], fields[1])
    return answers


def text_check(ftj_query, image, lines, what, runs=None, tried=None, sentence_first=False, typed_runs=False):
    """The figures of the engine on the text's bunsetsu and runs (see the
    help), as a dict, with the common plain words it misses. runs: the
    text's bunsetsu (default: as bunsetsu cuts the lines); tried: whether a
    bunsetsu is tried as a clause (default: its words are dictionary words
    in their place); sentence_first: a bunsetsu's first answer is its
    sentence where it has one (a compound noun comes only as a sentence),
    else the top of its page; typed_runs: the runs are only those written in
    kana and kanji (a user types digits and latin letters as they are)."""
    if tried is None:
        # The dictionary, not the image under test, says which bunsetsu are
        # tried, so that two images are tried on the same ones.
        listed = dictionary_words()
        tried = lambda b: known(listed, b)  # noqa: E731
    if runs is None:
        runs = bunsetsu(lines)
    clauses, plain = {}, {}
    for run in runs:
        for b in run:
            if b is not None and tried(b):
                reading, surface = "".join(w[2] for w in b), "".join(w[0] for w in b)
                if HIRAGANA.fullmatch(reading) and len(reading) <= 31:
                    clauses.setdefault(reading, set()).add(surface)
                    if plain_word(b):
                        plain[(reading, surface)] = plain.get((reading, surface), 0) + 1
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
                if len(reading) >= 2 and b is not run[i] and \
                        (not typed_runs or JAPANESE_ONLY.fullmatch(surface)):
                    spans.setdefault(reading, surface)
    chosen = sorted(spans)[::max(1, len(spans) // SENTENCES)]
    # The clauses and the sentences are converted side by side.
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        clause_pages = pool.submit(conversions, ftj_query, image, sorted(clauses))
        whole = conversions(ftj_query, image, chosen)
        got = clause_pages.result()
    pairs = [(r, s) for r, ss in sorted(clauses.items()) for s in sorted(ss)]

    def place(r, s):
        page, sentence = got.get(r, ([], None))
        if sentence_first and sentence is not None:
            # The sentence is shown before the page of its first clause.
            return 0 if sentence == s else page.index(s) + 1 if s in page else None
        return page.index(s) if s in page else None

    listed_at = {(r, s): place(r, s) for r, s in pairs}
    sentenced = [(spans[r], whole[r][1]) for r in chosen if r in whole and whole[r][1] is not None]
    # Every run drawn, as the engine first answers it: its sentence, else the
    # first conversion, else its kana.
    answered = [(spans[r], whole[r][1] or (whole[r][0] or [r])[0] if r in whole else r) for r in chosen]
    figures = {"what": what, "bunsetsu": len(pairs),
               "listed": sum(1 for at in listed_at.values() if at is not None),
               "first": sum(1 for at in listed_at.values() if at == 0),
               "page": sum(1 for at in listed_at.values() if at is not None and at < PAGE),
               # Its kana first, where the surface is not kana.
               "kana": sum(1 for r, s in pairs if s != r and got.get(r, ([], None))[0][:1] == [r]),
               "plain": sorted(k for k, n in plain.items() if n >= COMMON),
               "missing": sorted(k for k, n in plain.items() if n >= COMMON and
                                 (listed_at[k] is None or listed_at[k] >= PAGE))}
    for name, scored in (("sentence", sentenced), ("runs", answered)):
        figures[name] = len(scored)
        figures[name + " characters"] = sum(len(s) for s, _ in scored)
        figures[name + " right"] = sum(max(0, len(s) - edit_distance(s, w)) for s, w in scored)
    return figures


def share(part, whole):
    return 100 * part / max(1, whole)


def report_halves(halves, page_floor, first_floor, bad):
    """Prints both halves' counts (words, on the first page, first) and notes
    in bad where the held-back half falls below its floors (per cent)."""
    for half in ("work", "held"):
        n, page, first = halves[half]
        print(f"{'to work on' if half == 'work' else 'held back'}: {page} of {n} ({share(page, n):.1f} %) on the"
              f" first page, {first} ({share(first, n):.1f} %) first")
    n, page, first = halves["held"]
    if share(page, n) < page_floor:
        bad.append(f"held back: {share(page, n):.1f} % on the first page, below {page_floor} %")
    if share(first, n) < first_floor:
        bad.append(f"held back: {share(first, n):.1f} % first, below {first_floor} %")


def report(f):
    """Prints the figures; answers the lines of those below their floors."""
    n = f["bunsetsu"]
    print(f"clause: {f['listed']} of {n} bunsetsu of {f['what']} ({share(f['listed'], n):.1f} %) list their"
          f" surface, {f['first']} ({share(f['first'], n):.1f} %) first, {f['page']}"
          f" ({share(f['page'], n):.1f} %) on the first page; {f['kana']} ({share(f['kana'], n):.1f} %) answered"
          f" with their kana first")
    print(f"sentence: {f['sentence']} runs of 2-20 kana that convert as sentences, {f['sentence right']} of"
          f" {f['sentence characters']} characters right ({share(f['sentence right'], f['sentence characters']):.1f}"
          f" %); all {f['runs']} runs drawn, as first answered: {f['runs right']} of {f['runs characters']}"
          f" ({share(f['runs right'], f['runs characters']):.1f} %)")
    print(f"plain words (noun+する, two kanji) seen {COMMON} times or more: {len(f['plain'])},"
          f" {len(f['missing'])} not on the first page" +
          "".join(f"\n  {r} {s}" for r, s in f["missing"]))


def needs_mecab():
    if shutil.which("mecab") is None:
        skip("mecab")
    if not os.path.isdir(MECAB_DIC):
        skip("mecab-naist-jdic-eucjp")


def floors(f, first, page, sentence):
    """The lines of the figures below their floors, in per cent."""
    low = []
    for what, part, whole, floor in (("bunsetsu listed first", f["first"], f["bunsetsu"], first),
                                     ("bunsetsu on the first page", f["page"], f["bunsetsu"], page),
                                     ("sentence characters right", f["sentence right"], f["sentence characters"],
                                      sentence)):
        if share(part, whole) < floor:
            low.append(f"{what} below {floor} %")
    return low


# Debian's mecab-ipadic, compiled where its package puts it.
IPADIC = "/var/lib/mecab/dic/ipadic"
JAPANESE_ONLY = re.compile("[\u3041-\u3096\u30a1-\u30fa\u30fc\u4e00-\u9fff\u3005]+")
# Floors of the held-out checks (first, first page, sentence characters, in
# per cent): the image's figures before the everyday forms were mended less
# half a point, so that no figure drops more than that unseen. The guides'
# are MeCab's cuts over NAIST-jdic and over IPAdic with compound nouns.
GUIDES_FLOORS = {"naist-jdic": (90.3, 97.6, 95.7), "ipadic": (88.4, 94.2, 95.7)}
MANPAGES_FLOORS = (92.8, 98.3, 92.8)
MESSAGES_FLOORS = (92.4, 98.4, 94.8)
SIX_FORMS = ("する", "して", "してから", "された", "しない", "できる")


def ipadic_tried(b):
    """A bunsetsu of IPAdic's cut that a user would type: Japanese text
    (kana and kanji), read in kana."""
    return JAPANESE_ONLY.fullmatch("".join(w[0] for w in b)) is not None


def six_forms(ftj_query, image, runs):
    """The two-kanji nouns that take する in the runs (a bunsetsu of such a
    noun and a form of する), each typed in six forms; answers (nouns, the
    forms whose text is neither on the first page nor the sentence)."""
    nouns = sorted({(b[0][2], b[0][0]) for run in runs for b in run
                    if b is not None and len(b) >= 2 and len(b[0][0]) == 2 and all(KANJI.match(c) for c in b[0][0])
                    and b[0][1][0] == "名詞" and "サ変接続" in b[0][1][1:3] and b[1][1][6] == "する"
                    and HIRAGANA.fullmatch(b[0][2])})
    wanted = {reading + ending: noun + ending for reading, noun in nouns for ending in SIX_FORMS}
    got = conversions(ftj_query, image, sorted(wanted))
    missing = [(kana, word) for kana, word in sorted(wanted.items())
               if word not in got.get(kana, ([], None))[0][:PAGE] and got.get(kana, ([], None))[1] != word]
    return nouns, missing


def guide_check(ftj_query, image, development):
    needs_mecab()
    if not os.path.isfile(os.path.join(IPADIC, "sys.dic")):
        skip("mecab-ipadic")
    part = "development" if development else "held-out"
    try:
        documents = japanese_text.guides(list(japanese_text.GUIDES), part)
    except japanese_text.Missing as e:
        skip(str(e))
    lines = [line for _, paragraphs in documents for line in paragraphs]
    print(f"{part}: {len(documents)} documents of {' '.join(japanese_text.GUIDES)} ({len(lines)} paragraphs,"
          f" {sum(len(line) for line in lines)} characters), never counted")
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        runs = bunsetsu(lines)
        by_naist = pool.submit(text_check, ftj_query, image, lines, "the guides (NAIST-jdic)", runs,
                               typed_runs=True)
        by_ipadic = pool.submit(text_check, ftj_query, image, lines, "the guides (IPAdic, compound nouns)",
                                bunsetsu(lines, IPADIC, True), ipadic_tried, True, True)
        forms = pool.submit(six_forms, ftj_query, image, runs)
        checked = {"naist-jdic": by_naist.result(), "ipadic": by_ipadic.result()}
        nouns, missing = forms.result()
    low = []
    for name, f in checked.items():
        report(f)
        if not development:
            low += [f"{name}: {line}" for line in floors(f, *GUIDES_FLOORS[name])]
    print(f"six forms ({', '.join(SIX_FORMS)}) of the {len(nouns)} two-kanji nouns that take する:"
          f" {6 * len(nouns) - len(missing)} of {6 * len(nouns)} on the first page" +
          "".join(f"\n  {kana} {word}" for kana, word in missing[:40]))
    if missing and not development:
        low.append(f"{len(missing)} forms of two-kanji nouns with する not on the first page")
    if low:
        fail(low)


def mecab(ftj_query, image):
    needs_mecab()
    try:
        held_out = japanese_text.held_out()
    except japanese_text.Missing as e:
        skip(str(e))
    f = text_check(ftj_query, image, [line for page in held_out for line in japanese_text.text_lines(page)],
                   "manpages-ja")
    print(f"held out: {len(held_out)} pages of manpages-ja, never counted")
    report(f)
    low = floors(f, *MANPAGES_FLOORS)
    if low:
        fail(low)


def messages(ftj_query, image, development):
    needs_mecab()
    packages = japanese_text.MESSAGES_DEVELOPMENT if development else japanese_text.MESSAGES_HELD_OUT
    try:
        lines = japanese_text.message_lines(packages)
    except japanese_text.Missing as e:
        skip(str(e))
    f = text_check(ftj_query, image, lines, "the messages")
    print(f"{'development set' if development else 'held out'}: {len(lines)} message lines of"
          f" {' '.join(packages)}, never counted")
    report(f)
    low = [] if development else floors(f, *MESSAGES_FLOORS)
    if f["missing"] and not development:
        low.append(f"{len(f['missing'])} common plain words not on the first page")
    if low:
        fail(low)


# The everyday forms' check. Its words come from NAIST-jdic alone, by the
# dictionary's own costs (which no text of ours made): each reading's
# cheapest verb (adjective, noun) of the dictionary, kept where it is written
# as one kanji and kana (two kanji for a noun), and of those the cheapest per
# group below its EVERYDAY_COST (NAIST-jdic's literary and rare words cost
# more: 往ぬ 5,310, 濯ぐ 5,353, 貴ぶ 5,384). Within a group by cost, the
# first, third, ... word is the half to work on, the second, fourth, ... the
# held-back half, of which the check prints only figures.
EVERYDAY_WORDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "everyday_words.txt")
EVERYDAY_COST = 5300
# The 五段 rows (the conjugation types of their regular verbs) and what their
# verbs take: the 未然, 連用 and 仮定 kana, the stem of て and た, and whether
# those are voiced (読んで, 読んだ).
GODAN = {
    "五段・カ行イ音便": ("か", "き", "け", "い", False),
    "五段・カ行促音便": ("か", "き", "け", "っ", False),
    "五段・ガ行": ("が", "ぎ", "げ", "い", True),
    "五段・サ行": ("さ", "し", "せ", "し", False),
    "五段・タ行": ("た", "ち", "て", "っ", False),
    "五段・ナ行": ("な", "に", "ね", "ん", True),
    "五段・バ行": ("ば", "び", "べ", "ん", True),
    "五段・マ行": ("ま", "み", "め", "ん", True),
    "五段・ラ行": ("ら", "り", "れ", "っ", False),
    "五段・ワ行促音便": ("わ", "い", "え", "っ", False),
}
GODAN_ROW = {t: t[3] for t in GODAN}  # カ行イ音便 and カ行促音便 are one row
GODAN_PER_ROW, ICHIDAN, NOUNS, ADJECTIVES = 6, 12, 12, 20
# The verb of カ変 and that of サ変, each of its own kind.
IRREGULAR = (("カ変・来ル", "来る"), ("サ変・スル", "する"))
ADJECTIVE_TYPES = ("形容詞・アウオ段", "形容詞・イ段")
VERB_FORMS = ("ます", "ません", "ました", "ましょう", "たい", "たくない", "ながら", "て", "ている", "ていた",
              "てしまう", "てしまいました", "ておく", "てみる", "てから", "た", "ない", "なかった", "れる", "せる",
              "ば", "たら", "でしょう", "だろう", "ことができる")
ADJECTIVE_FORMS = ("く", "くない", "かった", "くて", "さ", "そう")
# Floors of the held-back half: per form (adjectives' as "形容詞 く"), the
# items on the first page and first; and of all its items, in per cent.
# The floors are the better of two images less one item: the image before
# the common forms were mended (its engine with it) and the image after.
EVERYDAY_FLOORS = {
    "ます": (33, 29), "ません": (33, 26), "ました": (33, 23), "ましょう": (33, 23), "たい": (33, 26),
    "たくない": (33, 23), "ながら": (33, 23), "て": (34, 27), "ている": (34, 27), "ていた": (34, 27),
    "てしまう": (34, 27), "てしまいました": (31, 22), "ておく": (34, 27), "てみる": (34, 27), "てから": (34, 27),
    "た": (34, 27), "ない": (34, 33), "なかった": (34, 32), "れる": (34, 31), "せる": (33, 29), "ば": (33, 26),
    "たら": (33, 24), "でしょう": (22, 16), "だろう": (31, 25), "ことができる": (25, 25),
    "形容詞 く": (9, 7), "形容詞 くない": (9, 9), "形容詞 かった": (9, 8), "形容詞 くて": (9, 8), "形容詞 さ": (6, 6),
    "形容詞 そう": (4, 4),
}
EVERYDAY_PAGE, EVERYDAY_FIRST = 95, 75
ONE_KANJI = re.compile("[\u4e00-\u9fff\u3005][\u3041-\u3096]+")
TWO_KANJI = re.compile("[\u4e00-\u9fff\u3005]{2}")


def everyday_words(path=os.path.join(MECAB_DIC, "naist-jdic.csv")):
    """[(conjugation type, half, reading, notation)] by the rule above, in
    the list's order: verbs by group, then the adjectives. The nouns that
    take する have the type 名詞・サ変接続."""
    every = naist_words.entries(naist_words.read_rows(path), all_classes=True)

    def cheapest(keep):
        best = {}
        for e in every:
            if keep(e) and (e.reading not in best or e.cost < best[e.reading].cost):
                best[e.reading] = e
        return best.values()

    base = lambda e, pos: e.pos[0] == pos and (pos == "名詞" or e.form == "基本形" and e.notation == e.base)  # noqa
    verbs = cheapest(lambda e: base(e, "動詞"))
    groups = {}
    for e in verbs:
        if e.pos[1] == "自立" and ONE_KANJI.fullmatch(e.notation) and e.cost < EVERYDAY_COST:
            if e.conjugation in GODAN:
                groups.setdefault(GODAN_ROW[e.conjugation], []).append(e)
            elif e.conjugation == "一段":
                groups.setdefault("一段", []).append(e)
    irregular = [next(e for e in every if e.pos[:2] == ("動詞", "自立") and e.conjugation == t and
                      e.notation == n and e.form == "基本形") for t, n in IRREGULAR]
    nouns = [e for e in cheapest(lambda e: base(e, "名詞"))
             if e.pos[1] == "サ変接続" and TWO_KANJI.fullmatch(e.notation) and e.cost < EVERYDAY_COST]
    adjectives = [e for e in cheapest(lambda e: base(e, "形容詞"))
                  if e.pos[1] == "自立" and e.conjugation in ADJECTIVE_TYPES and ONE_KANJI.fullmatch(e.notation) and
                  e.cost < EVERYDAY_COST]
    order = lambda e: (e.cost, e.reading, e.notation)  # noqa: E731
    chosen = [sorted(groups[row], key=order)[:GODAN_PER_ROW] for row in sorted(set(GODAN_ROW.values()),
                                                                              key="カガサタナバマラワ".index)]
    chosen += [sorted(groups["一段"], key=order)[:ICHIDAN], sorted(irregular, key=order),
               sorted(nouns, key=order)[:NOUNS], sorted(adjectives, key=order)[:ADJECTIVES]]
    listed = []
    for group in chosen:
        for rank, e in enumerate(group):
            kind = "名詞・サ変接続" if e.pos[0] == "名詞" else e.conjugation
            listed.append((kind, "held" if rank % 2 else "work", e.reading, e.notation))
    return listed


def read_everyday_words():
    with open(EVERYDAY_WORDS, encoding="utf-8") as f:
        return [tuple(line.rstrip("\n").split("\t")) for line in f if not line.startswith("#")]


def verb_forms(kind, reading, notation):
    """(form, reading, text) of the verb's VERB_FORMS."""
    if kind == "名詞・サ変接続":
        return [(f, reading + r, notation + t) for f, r, t in verb_forms("サ変・スル", "する", "する")]
    base = (reading, notation)
    if kind in GODAN:
        a, i, e, te, voiced = GODAN[kind]
        stem = (reading[:-1], notation[:-1])
        at = lambda kana: (stem[0] + kana, stem[1] + kana)  # noqa: E731
        mizen, renyou, katei, onbin = at(a), at(i), at(e + "ば"), at(te)
        passive, causative = at(a + "れる"), at(a + "せる")
    elif kind == "一段":
        stem = (reading[:-1], notation[:-1])
        mizen = renyou = onbin = stem
        katei = (stem[0] + "れば", stem[1] + "れば")
        passive, causative = (stem[0] + "られる", stem[1] + "られる"), (stem[0] + "させる", stem[1] + "させる")
        voiced = False
    elif kind == "カ変・来ル":
        mizen, renyou, katei = ("こ", "来"), ("き", "来"), ("くれば", "来れば")
        onbin = renyou
        passive, causative = ("こられる", "来られる"), ("こさせる", "来させる")
        voiced = False
    elif kind == "サ変・スル":
        mizen = renyou = onbin = ("し", "し")
        katei, passive, causative = ("すれば", "すれば"), ("される", "される"), ("させる", "させる")
        voiced = False
    else:
        raise ValueError(kind)
    te, ta = ("で", "だ") if voiced else ("て", "た")
    endings = {"ます": (renyou, "ます"), "ません": (renyou, "ません"), "ました": (renyou, "ました"),
               "ましょう": (renyou, "ましょう"), "たい": (renyou, "たい"), "たくない": (renyou, "たくない"),
               "ながら": (renyou, "ながら"), "て": (onbin, te), "ている": (onbin, te + "いる"),
               "ていた": (onbin, te + "いた"), "てしまう": (onbin, te + "しまう"),
               "てしまいました": (onbin, te + "しまいました"), "ておく": (onbin, te + "おく"),
               "てみる": (onbin, te + "みる"), "てから": (onbin, te + "から"), "た": (onbin, ta),
               "ない": (mizen, "ない"), "なかった": (mizen, "なかった"), "れる": (passive, ""),
               "せる": (causative, ""), "ば": (katei, ""), "たら": (onbin, ta + "ら"), "でしょう": (base, "でしょう"),
               "だろう": (base, "だろう"), "ことができる": (base, "ことができる")}
    return [(f, endings[f][0][0] + endings[f][1], endings[f][0][1] + endings[f][1]) for f in VERB_FORMS]


def adjective_forms(reading, notation):
    """(form, reading, text) of the adjective's ADJECTIVE_FORMS; よい looks
    as ない does: よさそう."""
    stem = (reading[:-1], notation[:-1])
    out = []
    for f in ADJECTIVE_FORMS:
        kana = "さそう" if f == "そう" and len(stem[0]) == 1 else f
        out.append((f, stem[0] + kana, stem[1] + kana))
    return out


def everyday_items(words):
    """[(half, form, reading, text)] of every word's forms."""
    items = []
    for kind, half, reading, notation in words:
        forms = adjective_forms(reading, notation) if kind in ADJECTIVE_TYPES else verb_forms(kind, reading, notation)
        items += [(half, f, r, t) for f, r, t in forms]
    return items


def everyday_figures(ftj_query, image, items):
    """{(half, form): [items, on the first page, first]}, and the work
    half's misses as (reading, text, the first answer, on the first page)."""
    got = conversions(ftj_query, image, sorted({r for _, _, r, _ in items}))
    figures, misses = {}, []
    for half, form, reading, text in items:
        page, sentence = got.get(reading, ([], None))
        on_page = text in page[:PAGE] or sentence == text
        answer = sentence if sentence is not None else (page[:1] or [reading])[0]
        f = figures.setdefault((half, form), [0, 0, 0])
        f[0] += 1
        f[1] += on_page
        f[2] += answer == text
        if half == "work" and answer != text:
            misses.append((reading, text, answer, on_page))
    return figures, misses


def everyday(ftj_query, image, show_misses):
    words = read_everyday_words()
    bad = []
    if os.path.isfile(os.path.join(MECAB_DIC, "naist-jdic.csv")) and everyday_words() != words:
        bad.append(f"{EVERYDAY_WORDS} is not the word list that NAIST-jdic gives by the rule"
                   " (ftj_peers.py everyday-words prints it)")
    items = everyday_items(words)
    figures, misses = everyday_figures(ftj_query, image, items)
    count = lambda half, kinds: sum(1 for k, h, _, _ in words if h == half and (k in ADJECTIVE_TYPES) == kinds)  # noqa
    print(f"everyday forms: {count('work', False)} verbs and {count('work', True)} adjectives to work on,"
          f" {count('held', False)} and {count('held', True)} held back, of NAIST-jdic by its costs"
          f" ({os.path.basename(EVERYDAY_WORDS)}); per form, on the first page (the top ten or the sentence)"
          " and first (the sentence, else the top of the page):")
    print(f"  {'form':<14} {'to work on':>16} {'held back':>16}")
    print(f"  {'':<14} {'n':>4} {'page':>5} {'first':>5} {'n':>4} {'page':>5} {'first':>5}")
    for form in VERB_FORMS + tuple("形容詞 " + f for f in ADJECTIVE_FORMS):
        key = form.split(" ")[-1]
        w, h = figures[("work", key)] if ("work", key) in figures else [0, 0, 0], figures[("held", key)]
        # A kana takes two columns.
        pad = " " * max(0, 14 - sum(1 if ord(c) < 0x3000 else 2 for c in form))
        print(f"  {form}{pad} {w[0]:>4} {w[1]:>5} {w[2]:>5} {h[0]:>4} {h[1]:>5} {h[2]:>5}")
        floor = EVERYDAY_FLOORS.get(form)
        if floor is not None:
            if h[1] < floor[0]:
                bad.append(f"held back, {form}: {h[1]} on the first page, below {floor[0]}")
            if h[2] < floor[1]:
                bad.append(f"held back, {form}: {h[2]} first, below {floor[1]}")
    report_halves({half: tuple(sum(f[i] for (hh, _), f in figures.items() if hh == half) for i in range(3))
                   for half in ("work", "held")}, EVERYDAY_PAGE, EVERYDAY_FIRST, bad)
    if show_misses:
        print(f"not first, to work on: {len(misses)}" +
              "".join(f"\n  {r} {t}: {a}{'' if p else ', not on the first page'}" for r, t, a, p in misses))
    if bad:
        fail(bad)


# The everyday nouns' check. Its words come from edict (Debian's edict, the
# EDRDG's Japanese-English dictionary, CC BY-SA 3.0: tests/ft/ftj/
# edict.copyright), whose "(P)" marks the common words of its frequency
# lists of newspapers and everyday use, a source that no count or cost of
# the image learns from: every entry marked "(P)" whose first sense is only
# a noun (n, n-adv, n-t, adj-no), not marked as written in kana (uk), as an
# irregular, old or rare spelling or as a word of a register (ateji, ik, iK,
# ok, oK, arch, obs, abbr, col, sl, vulg, derog, hon, hum, pol), written in
# one to four kanji and hiragana with a kanji among them, read in two kana or
# more of hiragana, that NAIST-jdic lists as a noun of that reading and
# notation (so that the image can have it at all); in order of (reading,
# notation), every EVERYDAY_NOUN_STEP-th from the first, alternately to work
# on and held back. A reading's other "(P)" words (any of its entries marked
# so) count as first too: a user who types はし may mean 橋 or 箸.
EDICT = "/usr/share/edict/edict"
EVERYDAY_NOUNS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "everyday_nouns.txt")
EVERYDAY_NOUN_STEP = 13
NOUN_TAGS = {"n", "n-adv", "n-t", "adj-no"}
UNCOMMON_TAGS = {"uk", "ateji", "ik", "iK", "ok", "oK", "arch", "obs", "abbr", "col", "sl", "vulg", "derog", "hon",
                 "hum", "pol"}
EDICT_LINE = re.compile(r"(\S+) \[(\S+)\] /(.*)/")
NOUN_WRITTEN = re.compile("[\u3041-\u3096\u4e00-\u9fff\u3005]{1,4}")
NOUN_READING = re.compile("[\u3041-\u3096]{2,}")
# Floors of the held-back half, in per cent: first and on the first page.
# The image before the nouns were weighed by anything but the counts had
# 67.0 % and 96.2 %, the one weighed by NAIST-jdic's costs 81.8 % and 97.5 %,
# the one weighed by JUMAN's basic vocabulary too 86.5 % and 100 %.
NOUN_FIRST, NOUN_PAGE = 85, 99


def common_entries(path=EDICT):
    """[(notation, reading, the tags of the first sense)] of edict's entries
    marked "(P)"."""
    with open(path, "rb") as f:
        lines = f.read().decode("euc-jp").split("\n")[1:]
    out = []
    for line in lines:
        m = EDICT_LINE.fullmatch(line)
        if m is None or "/(P)" not in "/" + m.group(3):
            continue
        tags = []
        for t in re.match(r"((?:\([^)]*\) )*)", m.group(3) + " ").group(1).split(") "):
            if t.startswith("("):
                tags.append(t[1:])
        out.append((m.group(1), m.group(2), tags))
    return out


def everyday_nouns(path=EDICT, csv=os.path.join(MECAB_DIC, "naist-jdic.csv")):
    """[(half, reading, notation, the reading's other common words joined
    by ",")] by the rule above."""
    common = common_entries(path)
    every = naist_words.entries(naist_words.read_rows(csv), all_classes=True)
    nouns = {(e.reading, e.notation) for e in every if e.pos[0] == "名詞"}
    others = {}
    for notation, reading, _ in common:
        others.setdefault(reading, set()).add(notation)
    kept = set()
    for notation, reading, tags in common:
        if not tags or not set(tags[0].split(",")) <= NOUN_TAGS or UNCOMMON_TAGS & set(tags[1:]):
            continue
        if NOUN_WRITTEN.fullmatch(notation) and KANJI.search(notation) and NOUN_READING.fullmatch(reading) and \
                (reading, notation) in nouns:
            kept.add((reading, notation))
    chosen = sorted(kept)[::EVERYDAY_NOUN_STEP]
    return [("work" if i % 2 == 0 else "held", r, n, ",".join(sorted(others[r] - {n})))
            for i, (r, n) in enumerate(chosen)]


def read_everyday_nouns():
    with open(EVERYDAY_NOUNS, encoding="utf-8") as f:
        return [tuple(line.rstrip("\n").split("\t")) for line in f if not line.startswith("#")]


def nouns(ftj_query, image, show_misses):
    words = read_everyday_nouns()
    bad = []
    if os.path.isfile(EDICT) and os.path.isfile(os.path.join(MECAB_DIC, "naist-jdic.csv")) and \
            everyday_nouns() != words:
        bad.append(f"{EVERYDAY_NOUNS} is not the list that edict gives by the rule"
                   " (ftj_peers.py everyday-nouns prints it)")
    got = conversions(ftj_query, image, sorted({r for _, r, _, _ in words}))
    figures = {"work": [0, 0, 0], "held": [0, 0, 0]}
    misses = []
    for half, reading, notation, others in words:
        page, sentence = got.get(reading, ([], None))
        answer = sentence if sentence is not None else (page[:1] or [reading])[0]
        on_page = notation in page[:PAGE] or sentence == notation
        first = answer == notation or answer in others.split(",")
        f = figures[half]
        f[0] += 1
        f[1] += on_page
        f[2] += first
        if half == "work" and not (first and on_page):
            misses.append((reading, notation, answer, on_page))
    print(f"everyday nouns: {figures['work'][0]} to work on, {figures['held'][0]} held back, edict's common words"
          f" ({os.path.basename(EVERYDAY_NOUNS)}); first: the sentence, else the top of the page, being the noun"
          " or another common word of its reading")
    report_halves(figures, NOUN_PAGE, NOUN_FIRST, bad)
    if show_misses:
        print(f"not first or not on the first page, to work on: {len(misses)}" +
              "".join(f"\n  {r} {t}: {a}{'' if p else ', not on the first page'}" for r, t, a, p in misses))
    if bad:
        fail(bad)


def main():
    if len(sys.argv) in (4, 5) and sys.argv[1] == "predictions":
        predictions(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) == 5 else 2000)
    elif len(sys.argv) == 4 and sys.argv[1] == "mecab":
        mecab(sys.argv[2], sys.argv[3])
    elif len(sys.argv) in (4, 5) and sys.argv[1] == "messages" and sys.argv[4:] in ([], ["--development"]):
        messages(sys.argv[2], sys.argv[3], len(sys.argv) == 5)
    elif len(sys.argv) in (4, 5) and sys.argv[1] == "guides" and sys.argv[4:] in ([], ["--development"]):
        guide_check(sys.argv[2], sys.argv[3], len(sys.argv) == 5)
    elif len(sys.argv) in (4, 5) and sys.argv[1] == "everyday" and sys.argv[4:] in ([], ["--misses"]):
        everyday(sys.argv[2], sys.argv[3], len(sys.argv) == 5)
    elif len(sys.argv) in (4, 5) and sys.argv[1] == "nouns" and sys.argv[4:] in ([], ["--misses"]):
        nouns(sys.argv[2], sys.argv[3], len(sys.argv) == 5)
    elif len(sys.argv) == 2 and sys.argv[1] == "everyday-nouns":
        try:
            listed = everyday_nouns()
        except OSError:
            skip("edict")
        sys.stdout.write("# Words of the everyday nouns check (ftj_peers.py nouns), as \"ftj_peers.py everyday-nouns\"\n"
                         "# takes them from edict's common words (EDRDG, CC BY-SA 3.0, edict.copyright):\n"
                         "# half (work: to work on; held: held back), reading, notation, the reading's other\n"
                         "# common words.\n")
        sys.stdout.writelines("\t".join(w) + "\n" for w in listed)
    elif len(sys.argv) == 2 and sys.argv[1] == "everyday-words":
        try:
            words = everyday_words()
        except OSError:
            skip("mecab-naist-jdic-eucjp")
        sys.stdout.writelines("\t".join(w) + "\n" for w in words)
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
