#!/usr/bin/env python3
"""The browser's record files as python's struct reads them.

  record_files.py played FILE
      the recently-played file: "size N", the header ("signature", "payload",
      "version"), then one "FIELD VALUE" line per field of the record at its
      offset (texts up to their first NUL, as UTF-8 with errors replaced),
      and "tail_zero 1" when every byte after the record is zero.
  record_files.py search FILE
      the search file in the same form.
"""
import struct
import sys

HEADER = struct.Struct("<9sIH")

PLAYED = [
    ("track_db_index", 15, "<i"),
    ("track_path", 19, "2048s"),
    ("scope_db_index", 2067, "<i"),
    ("scope_path", 2071, "2048s"),
    ("category", 4119, "<i"),
    ("favorite_group_id", 4123, "<i"),
    ("resume_ms", 4127, "<i"),
    ("total_ms", 4131, "<i"),
    ("track_no", 4135, "<i"),
    ("track_list_string", 4139, "8192s"),
    ("track_list_origin", 12331, "<i"),
]
PLAYED_END = 12335

SEARCH = [
    ("search_text", 15, "32s"),
    ("search_value", 47, "<i"),
]
SEARCH_END = 51


def show(path, fields, end):
    with open(path, "rb") as f:
        data = f.read()
    print("size %d" % len(data))
    signature, payload, version = HEADER.unpack_from(data, 0)
    print("signature %s" % signature.hex())
    print("payload %d" % payload)
    print("version %d" % version)
    for name, offset, form in fields:
        (value,) = struct.unpack_from(form, data, offset)
        if isinstance(value, bytes):
            value = value.split(b"\0", 1)[0].decode("utf-8", "replace")
        print("%s %s" % (name, value))
    print("tail_zero %d" % (1 if all(b == 0 for b in data[end:]) else 0))
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "played":
        return show(argv[2], PLAYED, PLAYED_END)
    if len(argv) == 3 and argv[1] == "search":
        return show(argv[2], SEARCH, SEARCH_END)
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
