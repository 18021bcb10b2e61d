#!/usr/bin/python3
"""Japanese text that Debian ships, for the Japanese image's word frequencies
and for its checks: the manual pages of installed packages (manpages-ja,
manpages-ja-dev), their roff requests and escapes dropped, as MeCab over
NAIST-jdic splits them; Debian's guides in Japanese (GUIDES: their chapters'
HTML, code and navigation left out); and, of another genre, the Japanese
messages of installed programs (their gettext catalogues).

The pages are split once for both: every HELD_OUT_STEP-th page of
manpages-ja's section 1 (in name order) is held out for the check and never
counted; the generator counts every other page of the packages it is given.
Links (aliases of another page) are left out, so no page is read twice.

The guides' documents (a chapter file each, a chapter each of a one-page
guide) are split by their order: every GUIDE_STEP-th from the first is held
out for the check, every GUIDE_STEP-th from the third is the set to try
changes on, and neither is ever counted.

The messages are never counted. Those of MESSAGES_HELD_OUT are the second
held-out check, which nothing is tuned on; those of MESSAGES_DEVELOPMENT are
the set to try changes on. coreutils is in neither: its pages in manpages-ja
translate the same --help texts as its messages. A message line that a
counted page holds word for word is left out.

  japanese_text.py [PACKAGE...]
      Prints the pages counted and held out, with their paragraphs, on stdout
      (default packages: manpages-ja manpages-ja-dev).

  japanese_text.py --messages [PACKAGE...]
      Prints the message lines of the packages (default: the held-out ones).

  japanese_text.py --guides
      Prints the guides' documents, held out, development or counted, with
      their paragraphs and characters.

Exit status: 0 listed, 1 a package is not installed or a page unreadable,
2 bad arguments.
"""

import argparse
import gzip
import html.parser
import os
import re
import struct
import subprocess
import sys

PACKAGES = ("manpages-ja", "manpages-ja-dev")
HELD_OUT_PACKAGE, HELD_OUT_SECTION, HELD_OUT_STEP = "manpages-ja", "man1", 10
MECAB_DIC = "/usr/share/mecab/dic/naist-jdic-eucjp"
ROFF_ESCAPE = re.compile(r"\\f(\(..|\[[^]]*\]|.)|\\[&/,|^]|\\-")
ANCILLARY_FIRST = ("助詞", "助動詞")
DEPENDENT = ("非自立", "接尾")
NOMINALISERS = ("の", "ん")
MESSAGE_FOLDER = "/usr/share/locale/ja/LC_MESSAGES/"
# Programs that every build host has (essential, or what building needs).
MESSAGES_HELD_OUT = ("bash", "binutils-common", "bison", "diffutils", "findutils", "grep", "m4", "make", "sed",
                     "tar")
MESSAGES_DEVELOPMENT = ("apt", "dpkg", "libapt-pkg6.0", "login")
# A printf directive stands for a word of its own, which ends a run of text.
PRINTF_DIRECTIVE = re.compile(r"%(\d+\$)?[-+ #0']*(\*|\d+)?(\.(\*|\d+))?(hh|h|ll|l|L|q|j|z|Z|t)?[a-zA-Z%]")
JAPANESE = re.compile("[\u3041-\u30ff\u4e00-\u9fff]")
# Debian's guides in Japanese (GPL-2+ or GPL-2), and where each keeps its
# chapters as HTML; the one-page forms and the indexes repeat them.
GUIDES = {
    "maint-guide-ja": re.compile(r"/usr/share/doc/maint-guide-ja/html/(?!index)[-\w]+\.ja\.html$"),
    "developers-reference-ja": re.compile(r"/usr/share/developers-reference/ja/(?!index|search|developers-reference)"
                                          r"[-\w]+\.html$"),
    "debian-policy-ja": re.compile(r"/usr/share/doc/debian-policy/ja/policy\.html/(?!index|genindex|search)"
                                   r"[-\w]+\.html$"),
    "aptitude-doc-ja": re.compile(r"/usr/share/doc/aptitude/html/ja/ch[\w]+\.html$"),
    # The bullseye manual is an older form of the bookworm one.
    "debian-edu-doc-ja": re.compile(r"/usr/share/doc/debian-edu-doc-ja/debian-edu-bookworm-manual\.html$"),
}
# A guide that is one page is read as a document per chapter.
ONE_PAGE_GUIDES = ("debian-edu-doc-ja",)
# Of the guides' documents in order, those at GUIDE_HELD_OUT modulo
# GUIDE_STEP are the held-out check's and those at GUIDE_DEVELOPMENT the set
# to try changes on; neither is ever counted.
GUIDE_STEP, GUIDE_HELD_OUT, GUIDE_DEVELOPMENT = 5, 0, 2


class Missing(Exception):
    """A package that is not installed."""


def pages_of(package):
    """The package's Japanese manual pages (not links), sorted by path."""
    r = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
    if r.returncode != 0:
        raise Missing(package)
    return sorted(p for p in r.stdout.split("\n")
                  if p.startswith("/usr/share/man/ja/man") and p.endswith(".gz") and not os.path.islink(p))


def held_out():
    """The pages the check reads and the counts never see."""
    section = [p for p in pages_of(HELD_OUT_PACKAGE) if p.split("/")[5] == HELD_OUT_SECTION]
    return section[::HELD_OUT_STEP]


def counted(packages):
    """The pages of the packages the counts read: all but the held-out ones."""
    kept = set(held_out()) if HELD_OUT_PACKAGE in packages else set()
    return [p for package in packages for p in pages_of(package) if p not in kept]


class GuideText(html.parser.HTMLParser):
    """A guide page's paragraphs (each block's text, its lines joined as a
    manual page's are); code and keys stand for a word of their own (a
    symbol, which ends a run), programs' listings and the navigation are
    left out. chapters: the index in paragraphs where each top-level chapter
    (h2) begins."""

    BLOCKS = {"p", "li", "dd", "dt", "td", "th", "h1", "h2", "h3", "h4", "h5", "h6", "div", "tr", "table", "ul",
              "ol", "dl", "section", "br", "caption", "blockquote", "title"}
    SKIPPED = {"script", "style", "pre", "head", "title"}
    CODE = {"code", "tt", "kbd", "samp", "var"}
    NAVIGATION = ("navheader", "navfooter", "related", "sphinxsidebar", "footer", "toc", "searchformwrapper",
                  "highlight", "literallayout", "programlisting", "screen", "synopsis")

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.paragraphs, self.chapters = [], []
        self.current, self.skip, self.code, self.stack = "", 0, 0, []

    def flush(self):
        text = re.sub(r"\s+", " ", self.current).strip()
        if text:
            self.paragraphs.append(text)
        self.current = ""

    def handle_starttag(self, tag, attrs):
        classes = (dict(attrs).get("class") or "").split()
        skipped = tag in self.SKIPPED or any(c.startswith(self.NAVIGATION) for c in classes)
        if tag not in ("br", "img", "meta", "link", "input", "col", "hr"):
            self.stack.append((tag, skipped))
            self.skip += skipped
        if tag in self.BLOCKS:
            self.flush()
        if tag == "h2" and not self.skip:
            self.chapters.append(len(self.paragraphs))
        if tag in self.CODE:
            if not self.code and not self.skip:
                self.add("\uff0a")
            self.code += 1

    def handle_endtag(self, tag):
        if tag in self.CODE:
            self.code = max(0, self.code - 1)
        if tag in self.BLOCKS:
            self.flush()
        # Unclosed tags (p, li) close with their parent.
        while self.stack:
            t, skipped = self.stack.pop()
            self.skip -= skipped
            if t == tag:
                break

    def add(self, text):
        lines = [line.strip() for line in text.split("\n")]
        for line in lines:
            if not line:
                continue
            if self.current and (self.current[-1].isascii() or line[0].isascii()):
                self.current += " "
            self.current += line

    def handle_data(self, data):
        if not self.skip and not self.code:
            self.add(data)


def guide_documents(package):
    """The guide's documents as (name, paragraphs), in order: a chapter
    file each, or a chapter each of a one-page guide; raises Missing or
    OSError."""
    r = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
    if r.returncode != 0:
        raise Missing(package)
    documents = []
    for path in sorted(p for p in r.stdout.split("\n") if GUIDES[package].match(p) and os.path.isfile(p)):
        parser = GuideText()
        with open(path, encoding="utf-8", errors="replace") as f:
            parser.feed(f.read())
        parser.close()
        parser.flush()
        if package not in ONE_PAGE_GUIDES:
            documents.append((path, parser.paragraphs))
            continue
        starts = [0] + parser.chapters + [len(parser.paragraphs)]
        for n, (a, b) in enumerate(zip(starts, starts[1:])):
            if b > a:
                documents.append((f"{path}#{n}", parser.paragraphs[a:b]))
    if not documents:
        raise Missing(f"{package}'s Japanese documents")
    return documents


def guides(packages, part):
    """The documents of the guides of the part: "held-out" (the check's),
    "development" (to try changes on) or "counted" (the rest), in order."""
    listed = [d for package in GUIDES if package in packages for d in guide_documents(package)]
    kind = {GUIDE_HELD_OUT: "held-out", GUIDE_DEVELOPMENT: "development"}
    return [d for i, d in enumerate(listed) if kind.get(i % GUIDE_STEP, "counted") == part]


def counted_paragraphs(packages):
    """(documents, paragraphs) that the counts read of the packages: the
    manual pages but the held-out ones, and the counted guides' documents."""
    pages = [p for p in counted([p for p in packages if p not in GUIDES])]
    documents = [d for d in guides([p for p in packages if p in GUIDES], "counted")]
    lines = [line for page in pages for line in text_lines(page)] + [line for _, ps in documents for line in ps]
    return len(pages) + len(documents), lines


def source_lines(path):
    """A page's source lines, roff escapes dropped; a request or an empty
    line is "" (it ends a paragraph); raises OSError."""
    with gzip.open(path, "rt", encoding="utf-8", errors="replace") as f:
        return ["" if line.startswith((".", "'")) else ROFF_ESCAPE.sub("", line).strip() for line in f]


def text_lines(path):
    """A page's text, a paragraph a line: roff requests and escapes dropped,
    the source lines of a paragraph joined (roff fills them into one text,
    and a source line often breaks a sentence in the middle); raises OSError."""
    paragraphs, current = [], ""
    for line in source_lines(path) + [""]:
        if not line:
            if current:
                paragraphs.append(current)
            current = ""
        elif not current:
            current = line
        else:
            # Japanese runs on without a space; a latin word keeps its own.
            current += ("" if not current[-1].isascii() and not line[0].isascii() else " ") + line
    return paragraphs


def attaches(previous, feature, surface):
    """Whether a word belongs to the bunsetsu of the word before it, as the
    language has them: particles and auxiliaries, the dependent and suffix
    verbs and adjectives, the particle の (ん) that MeCab calls a dependent
    noun, and a form of する or できる after a noun that takes する
    (作成する is one verb, 変更できる its potential). previous and feature
    are MeCab's fields of the two words (previous None at the start of a
    run)."""
    if previous is None:
        return False
    feature, previous = tuple(feature), tuple(previous)
    if feature[0] in ANCILLARY_FIRST:
        return True
    if feature[0] in ("動詞", "形容詞") and feature[1] in DEPENDENT:
        return True
    if feature[:2] == ("名詞", "非自立") and surface in NOMINALISERS:
        return True
    return feature[0] == "動詞" and previous[0] == "名詞" and "サ変接続" in previous[1:3] and \
        ((feature[4:5] == ("サ変・スル",) and feature[6:7] == ("する",)) or feature[6:7] == ("できる",))


def catalogues_of(package):
    """The package's Japanese message catalogues, sorted by path."""
    r = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
    if r.returncode != 0:
        raise Missing(package)
    # A system that leaves the translations out (dpkg's path-exclude) lists them all the same.
    paths = sorted(p for p in r.stdout.split("\n") if p.startswith(MESSAGE_FOLDER) and p.endswith(".mo") and
                   os.path.isfile(p))
    if not paths:
        raise Missing(f"{package}'s Japanese messages")
    return paths


def catalogue_texts(path):
    """The translated texts of a gettext catalogue (.mo), each plural form
    apart, the header left out; raises OSError or ValueError."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 20:
        raise ValueError(f"{path}: not a message catalogue")
    order = {0x950412DE: "<", 0xDE120495: ">"}.get(struct.unpack("<I", data[:4])[0])
    if order is None:
        raise ValueError(f"{path}: not a message catalogue")
    count, originals, translations = struct.unpack(order + "3I", data[8:20])

    def string(table, i):
        length, offset = struct.unpack(order + "2I", data[table + 8 * i:table + 8 * i + 8])
        if offset + length > len(data):
            raise ValueError(f"{path}: a string beyond the end")
        return data[offset:offset + length]

    charset = "utf-8"
    texts = []
    for i in range(count):
        text = string(translations, i)
        # The header (the empty message id) says who translated, and in which charset.
        if string(originals, i) == b"":
            found = re.search(rb"charset=([-\w]+)", text)
            charset = found.group(1).decode() if found else charset
            continue
        texts += text.split(b"\0")
    return [t.decode(charset, errors="replace") for t in texts]


def message_lines(packages):
    """The distinct lines of the packages' Japanese messages, in sorted
    order, printf directives made symbols, without the lines a counted page
    holds; raises OSError or ValueError."""
    seen = set()
    for package in packages:
        for path in catalogues_of(package):
            for text in catalogue_texts(path):
                for line in text.split("\n"):
                    line = PRINTF_DIRECTIVE.sub("\uff0a", line).strip()
                    if JAPANESE.search(line):
                        seen.add(line)
    counted_lines = {line for path in counted(PACKAGES) for line in source_lines(path)}
    return sorted(seen - counted_lines)


def mecab(lines, node_format="%m\\t%H\\n", dictionary=MECAB_DIC):
    """MeCab's output over NAIST-jdic (or another dictionary in EUC-JP) for
    the lines (one per input line, "EOS" after each), as bytes in EUC-JP,
    each node as node_format gives it."""
    text = "".join(line + "\n" for line in lines).encode("euc-jp", errors="ignore")
    return subprocess.run(["mecab", "-d", dictionary, f"--node-format={node_format}", f"--unk-format={node_format}"],
                          input=text, capture_output=True, check=True).stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n\n".join(__doc__.split("\n\n")[1:]))
    parser.add_argument("--messages", action="store_true",
                        help="print the message lines of the packages (default the held-out ones)")
    parser.add_argument("--guides", action="store_true", help="print the guides' documents and their parts")
    parser.add_argument("packages", nargs="*", metavar="PACKAGE",
                        help=f"the packages whose pages are counted (default {' '.join(PACKAGES)})")
    args = parser.parse_args()
    try:
        if args.messages:
            for line in message_lines(args.packages or MESSAGES_HELD_OUT):
                print(line)
            return 0
        if args.guides:
            for part in ("held-out", "development", "counted"):
                for name, paragraphs in guides(list(GUIDES), part):
                    print(f"{part}\t{name}\t{len(paragraphs)} paragraphs\t{sum(map(len, paragraphs))} characters")
            return 0
        packages = args.packages or list(PACKAGES)
        listed = [("held-out", p) for p in held_out()] + [("counted", p) for p in counted(packages)]
        for kind, path in listed:
            print(f"{kind}\t{path}\t{len(text_lines(path))} paragraphs")
    except Missing as e:
        print(f"japanese_text: {e} is not installed", file=sys.stderr)
        return 1
    except (OSError, EOFError, ValueError) as e:
        print(f"japanese_text: {getattr(e, 'filename', None) or ''}: {getattr(e, 'strerror', None) or e}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
