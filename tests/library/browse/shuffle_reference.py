#!/usr/bin/env python3
"""Shuffle orders of a play list, made the plain way: the plain shuffle, the
weights of the listening history, the bubble sort by weight and the linear
weighted draw, with glibc's srand and rand through ctypes.

Input (stdin): one case per line, space-separated: seconds kind avoid n, then
n track fields "known:priority:disliked" (known 1 when the listening history
has the track). kind: plain, high, reverse or normal.
Output: per case one line "weights w0 w1 ..." and one line "order o0 o1 ..."
(-1 at a position the draw wrote nothing for).
"""
import ctypes
import sys

libc = ctypes.CDLL("libc.so.6")
libc.srand.argtypes = [ctypes.c_uint]
libc.rand.restype = ctypes.c_int

MASK32 = 0xFFFFFFFF


def plain(seconds, n, avoid):
    libc.srand(seconds)
    order = list(range(n))
    for i in range(n - 1):
        j = i + 1 + (libc.rand() & MASK32) % (n - 1 - i)
        order[i], order[j] = order[j], order[i]
    if avoid != -1 and n > 1 and order[0] == avoid:
        order[0], order[n - 1] = order[n - 1], order[0]
    return order


def weight(known, priority, disliked, n):
    if not known:
        return 0
    if priority > 0:
        w = 100 * (priority + 1)
    elif priority == 0:
        w = 100
    else:
        w = 100 // -priority  # C's -100 / p truncates toward zero
    if n < 1000 and disliked:
        w = 1
    return w


def ai(seconds, kind, tracks):
    n = len(tracks)
    libc.srand(seconds)
    weights = [weight(k, p, d, n) for (k, p, d) in tracks]
    total = sum(weights)
    if kind in ("high", "reverse"):
        order = plain(seconds, n, -1)
        for k in range(n - 1, 0, -1):
            for j in range(k):
                a, b = weights[order[j]], weights[order[j + 1]]
                if (a < b) if kind == "high" else (a > b):
                    order[j], order[j + 1] = order[j + 1], order[j]
        return weights, order
    order = [-1] * n
    used = [False] * n
    for i in range(n):
        z = (libc.rand() % total) if total > 0 else 0
        run = 0
        for k in range(n):
            if used[k]:
                continue
            w = weights[k]
            if run <= z < ((run + w) & MASK32):
                order[i] = k
                used[k] = True
                total -= w
                break
            run = (run + w) & MASK32
    return weights, order


def main():
    out = []
    for line in sys.stdin.read().splitlines():
        f = line.split()
        seconds, kind, avoid, n = int(f[0]), f[1], int(f[2]), int(f[3])
        tracks = [tuple(int(x) for x in t.split(":")) for t in f[4:4 + n]]
        if kind == "plain":
            weights, order = [0] * n, plain(seconds, n, avoid)
        else:
            weights, order = ai(seconds, kind, tracks)
        out.append("weights " + " ".join(map(str, weights)))
        out.append("order " + " ".join(map(str, order)))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
