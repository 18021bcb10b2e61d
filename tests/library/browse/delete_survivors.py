#!/usr/bin/env python3
"""What a delete from the folder view leaves of a storage, worked out from
the tree before it.

  delete_survivors.py ROOT STORAGE [SELECTED...]

SELECTED are device paths ("/nand2/Music/Alpha") of the files and folders
deleted. Prints every entry of ROOT/STORAGE that survives, as host paths in
byte order, one a line, the way
  find ROOT/STORAGE -mindepth 1 -path ROOT/nand2/System -prune -o -print
prints them: entries outside the selection stay; inside it, symbolic links
(never followed), devices and FIFOs stay, and so do entries whose device path
is longer than 2047 bytes, with every folder that holds one of them. Exit
status 0, 2 for bad arguments.
"""
import os
import stat
import sys

PATH_LIMIT = 2047


def main(argv):
    if len(argv) < 2 or argv[0] in ("-h", "--help"):
        sys.stderr.write(__doc__)
        return 0 if argv and argv[0] in ("-h", "--help") else 2
    root, storage = argv[0], argv[1]
    selected = [root + s for s in argv[2:]]
    top = root + "/" + storage.strip("/")
    system = root + "/nand2/System"

    def in_selection(path):
        return any(path == s or path.startswith(s + "/") for s in selected)

    kept = set()
    for folder, dirs, files in os.walk(top):
        if folder == system:
            dirs[:] = []
            continue
        dirs[:] = [d for d in dirs if os.path.join(folder, d) != system]
        for name in dirs + files:
            path = os.path.join(folder, name)
            if not in_selection(path):
                kept.add(path)
                continue
            mode = os.lstat(path).st_mode
            too_long = len(path) - len(root) > PATH_LIMIT
            if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)) or too_long:
                kept.add(path)
                # Its folders cannot be removed while it is there.
                parent = os.path.dirname(path)
                while len(parent) > len(top):
                    kept.add(parent)
                    parent = os.path.dirname(parent)
    for path in sorted(p.encode() for p in kept):
        sys.stdout.buffer.write(path + b"\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
