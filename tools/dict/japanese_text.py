#!/usr/bin/python3
"""Japanese text that Debian ships, for the Japanese image's word frequencies
and for its check: the manual pages of installed packages (manpages-ja,
manpages-ja-dev), their roff requests and escapes dropped, as MeCab over
NAIST-jdic splits them.

The pages are split once for both: every HELD_OUT_STEP-th page of
manpages-ja's section 1 (in name order) is held out for the check and never
counted; the generator counts every other page of the packages it is given.
Links (aliases of another page) are left out, so no page is read twice.

  japanese_text.py [PACKAGE...]
      Prints the pages counted and held out, with their lines, on stdout
      (default packages: manpages-ja manpages-ja-dev).

Exit status: 0 listed, 1 a package is not installed or a page unreadable,
2 bad arguments.
"""

import argparse
import gzip
import os
import re
import subprocess
import sys

PACKAGES = ("manpages-ja", "manpages-ja-dev")
HELD_OUT_PACKAGE, HELD_OUT_SECTION, HELD_OUT_STEP = "manpages-ja", "man1", 10
MECAB_DIC = "/usr/share/mecab/dic/naist-jdic-eucjp"
ROFF_ESCAPE = re.compile(r"\\f(\(..|\[[^]]*\]|.)|\\[&/,|^]|\\-")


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


def text_lines(path):
    """A page's text lines, roff requests and escapes dropped; raises OSError."""
    lines = []
    with gzip.open(path, "rt", encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith((".", "'")):
                continue
            line = ROFF_ESCAPE.sub("", line).strip()
            if line:
                lines.append(line)
    return lines


def mecab(lines, node_format="%m\\t%H\\n"):
    """MeCab's output over NAIST-jdic for the lines (one per input line,
    "EOS" after each), as bytes in EUC-JP, each node as node_format gives it."""
    text = "".join(line + "\n" for line in lines).encode("euc-jp", errors="ignore")
    return subprocess.run(["mecab", "-d", MECAB_DIC, f"--node-format={node_format}", f"--unk-format={node_format}"],
                          input=text, capture_output=True, check=True).stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n\n".join(__doc__.split("\n\n")[1:]))
    parser.add_argument("packages", nargs="*", metavar="PACKAGE",
                        help=f"the packages whose pages are counted (default {' '.join(PACKAGES)})")
    packages = parser.parse_args().packages or list(PACKAGES)
    try:
        listed = [("held-out", p) for p in held_out()] + [("counted", p) for p in counted(packages)]
        for kind, path in listed:
            print(f"{kind}\t{path}\t{len(text_lines(path))} lines")
    except Missing as e:
        print(f"japanese_text: {e} is not installed", file=sys.stderr)
        return 1
    except (OSError, EOFError) as e:
        print(f"japanese_text: {getattr(e, 'filename', None) or ''}: {getattr(e, 'strerror', None) or e}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
