#!/usr/bin/python3
"""Lists the cangjie codes of libcangjie's database for make-chinese-ldb.

  cangjie_codes.py [--db FILE] [--version N] OUTPUT

Reads libcangjie2-data's cangjie.db (its code table is public domain) and
writes one line per code of the cangjie version asked for (default 5): the
character, a tab and the code, in the database's order, so that each
character's main code comes first. Characters beyond the BMP are left out.

Exit status 0 on success, 1 when the database cannot be read, 2 for wrong
arguments.
"""

import argparse
import sqlite3
import sys

DB = "/usr/share/libcangjie/cangjie.db"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--db", default=DB, help="the database (default %(default)s)")
    parser.add_argument("--version", type=int, default=5, help="the cangjie version (default %(default)s)")
    parser.add_argument("output")
    args = parser.parse_args()
    try:
        # Read only: the package's file is never written.
        db = sqlite3.connect("file:%s?mode=ro" % args.db, uri=True)
        rows = db.execute("SELECT chars.chchar, codes.code FROM codes JOIN chars USING (char_index) "
                          "WHERE codes.version = ? ORDER BY codes.rowid", (args.version,)).fetchall()
    except sqlite3.Error as e:
        print("cangjie_codes: %s: %s" % (args.db, e), file=sys.stderr)
        return 1
    with open(args.output, "w", encoding="utf-8") as out:
        for char, code in rows:
            if len(char) == 1 and ord(char) <= 0xFFFF and code:
                out.write("%s\t%s\n" % (char, code))
    return 0


if __name__ == "__main__":
    sys.exit(main())
