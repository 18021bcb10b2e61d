#!/usr/bin/env python3
"""Turns the heap calls a benchmark wrote under KQ_ALLOC_SITES into counts by
call site and size.

usage: alloc_sites.py PROGRAM SITES [--keys LABEL=N ...]

A call's site is the innermost source line of this tree on its stack that
is not the counting itself (std:: containers resolve to the line that used
them). Counts are per label; --keys divides them by the label's keystrokes.
"""
import argparse
import collections
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KINDS = {"m": "malloc", "c": "calloc", "r": "realloc", "f": "free", "n": "new", "d": "delete"}


def is_exec(program):
    with open(program, "rb") as f:
        head = f.read(18)
    return int.from_bytes(head[16:18], "little") == 2  # ET_EXEC: absolute addresses


def symbolise(program, addresses):
    """address -> list of (function, file:line), innermost first."""
    addresses = sorted(addresses)
    if not addresses:
        return {}
    # A return address points after the call: step back one byte into it.
    query = "\n".join("%x" % (a - 1) for a in addresses) + "\n"
    out = subprocess.run(["addr2line", "-f", "-C", "-i", "-a", "-e", program], input=query,
                         capture_output=True, text=True, check=True).stdout.splitlines()
    frames, current, i = {}, None, 0
    while i < len(out):
        line = out[i]
        if line.startswith("0x"):
            current = int(line, 16) + 1
            frames[current] = []
            i += 1
            continue
        function, where = line, out[i + 1] if i + 1 < len(out) else "??:0"
        frames[current].append((function, where.split(" (")[0]))
        i += 2
    return frames


TOP = set(d for d in os.listdir(ROOT) if os.path.isdir(os.path.join(ROOT, d)) and not d.startswith("."))
# The containers and the memory functions: a call's engine site is the first
# frame above them.
SUPPORT = ("ft/ft_mem.cpp", "ft/ft_mem_pool.cpp", "ft/ft_node.cpp", "ft/ft_link.cpp", "ft/ft_hash.cpp")


def in_tree(where):
    """where (file:line, the file perhaps built in another checkout) relative to the tree, or None."""
    path, _, line = where.rpartition(":")
    parts = os.path.normpath(path).split("/")
    for i, part in enumerate(parts):
        rel = "/".join(parts[i:])
        if part in TOP and os.path.exists(os.path.join(ROOT, rel)):
            if rel == "bench/alloc_count.cpp" or part == "build":
                return None
            return rel + ":" + line.split()[0] if line else rel
    return None


def site_of(stack, frames):
    """(innermost line of the tree, first line above the containers and memory functions)."""
    inner, caller = None, None
    for address in stack:
        for function, where in frames.get(address, []):
            rel = in_tree(where)
            if rel is None:
                continue
            name = "%s %s" % (rel, function.split("(")[0])
            if inner is None:
                inner = name
            if not rel.startswith(SUPPORT):
                caller = name
                break
        if caller is not None:
            break
    if inner is None:
        return "(outside the tree)"
    return inner if caller == inner or caller is None else "%s  <-  %s" % (inner, caller)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("sites")
    parser.add_argument("--keys", nargs="*", default=[], help="LABEL=N keystrokes of a label")
    args = parser.parse_args()
    keys = dict((k, int(v)) for k, v in (kv.split("=", 1) for kv in args.keys))
    rows = []
    addresses = set()
    with open(args.sites) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 3:
                continue
            stack = [int(a, 16) for a in parts[3:]]
            rows.append((parts[0], parts[1], int(parts[2]), stack))
    base = 0x400000 if is_exec(args.program) else 0
    if base:
        rows = [(l, k, s, [a + base for a in st]) for l, k, s, st in rows]
    for _, _, _, stack in rows:
        addresses.update(stack)
    frames = symbolise(args.program, addresses)
    by_label = collections.OrderedDict()
    for label, kind, size, stack in rows:
        counts = by_label.setdefault(label, collections.Counter())
        counts[(site_of(stack, frames), KINDS.get(kind, kind), size)] += 1
    for label, counts in by_label.items():
        total = sum(counts.values())
        n = keys.get(label, 1)
        print("%s: %d calls%s" % (label, total, " (%.1f per key over %d keys)" % (total / n, n) if n > 1 else ""))
        for (site, kind, size), count in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0])):
            print("  %8d  %-7s %8s  %s" % (count, kind, size if kind not in ("free", "delete") else "-", site))
    return 0


if __name__ == "__main__":
    sys.exit(main())
