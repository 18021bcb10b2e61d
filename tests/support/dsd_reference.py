#!/usr/bin/python3
"""The DSD-to-PCM conversion recomputed independently of the player's code:
+-1 samples convolved directly with the taps, no byte tables and no doubled
histories. The four tap tables are read from the converter's source.

Usage: dsd_reference.py SOURCE.cpp MODE GAIN IN.dsd OUT.s32
  IN.dsd  interleaved stereo DSD bytes (earliest sample in the most significant bit)
  GAIN    the gain factor applied to the whole stream (8, 15 or 31; the mode's sign is applied here)
  OUT.s32 little-endian 32-bit words, interleaved, whole output pairs only
"""
import re
import sys

import numpy as np

# mode: (first-stage taps, DSD bits per output, decimate-by-2 rows, sign)
MODES = {
    0: (160, 16, [0, 4], -1), 1: (80, 8, [0, 4], -1), 2: (80, 8, [4], 1), 3: (80, 8, [], -1),
    4: (160, 16, [0, 1, 4], 1), 5: (160, 16, [0, 4], -1), 6: (160, 16, [4], 1), 7: (160, 16, [], -1),
    8: (160, 16, [0, 1, 2, 4], -1), 9: (160, 16, [0, 1, 4], -1), 10: (160, 16, [0, 4], -1),
    11: (160, 16, [4], -1), 12: (160, 16, [0, 1, 2, 3, 4], -1), 13: (160, 16, [0, 1, 2, 4], -1),
    14: (160, 16, [0, 1, 4], -1), 15: (160, 16, [0, 4], -1),
}


def table(source, name):
    m = re.search(name + r"\[\d+\]\s*=\s*\{([^}]*)\}", source)
    return np.array([int(v) for v in m.group(1).replace("\n", " ").split(",") if v.strip()], dtype=np.int64)


def first_stage(bits, h, bytes_per_output):
    # Idle bytes before the stream fill the filter's whole window.
    taps = len(h)
    pre = np.unpackbits(np.full((taps + 7) // 8, 0x96, dtype=np.uint8))
    s = np.concatenate([pre, bits]).astype(np.int64) * 2 - 1
    full = np.convolve(s, h)  # full[t] = sum_k h[k] s[t - k]
    step = 8 * bytes_per_output
    n = len(bits) // step
    latest = len(pre) + step * np.arange(1, n + 1) - 1
    return full[latest]


def half(x, h):
    full = np.convolve(x, h)  # zeros before the stream
    n = len(x) // 2
    acc = full[2 * np.arange(n) + 1]
    return (acc + 1073741823) >> 30


def main():
    source = open(sys.argv[1]).read()
    mode, gain = int(sys.argv[2]), int(sys.argv[3])
    taps, dsd_bits, rows, sign = MODES[mode]
    h1 = table(source, "DSDFIR1_8_COEFS" if taps == 80 else "DSDFIR1_16_COEFS")
    h2, h3 = table(source, "PCMFIR2_2_COEFS"), table(source, "PCMFIR3_2_COEFS")
    data = np.frombuffer(open(sys.argv[4], "rb").read(), dtype=np.uint8)
    b = dsd_bits // 8
    unit = 2 * b * 2 ** len(rows)
    data = data[: len(data) // unit * unit]
    chans = []
    for c in range(2):
        y = first_stage(np.unpackbits(data[c::2]), h1, b)
        for r in rows:
            y = half(y, h3 if r == 4 else h2)
        chans.append(y)
    g = sign * gain
    out = np.stack(chans, axis=1).reshape(-1)
    y = (out >> 4) * g
    y = np.where(y > 134217727, 8388607, np.where(y < -134217728, -8388608, y >> 4))
    open(sys.argv[5], "wb").write(y.astype("<i4").tobytes())


if __name__ == "__main__":
    main()
