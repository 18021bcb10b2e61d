#!/usr/bin/python3
"""Level, peak and noise-plus-distortion of a stereo recording of one tone.

Usage: tone_analysis.py IN RATE FREQ FORMAT
  FORMAT  f32 (floats, full scale 1.0) or s32 (24-bit values in 32-bit words)
Prints per channel: level in dBFS (RMS re a full-scale sine), peak (full scale
1.0) and noise plus distortion from 20 Hz to 20 kHz in dB below the tone, over
the recording without its first and last 10 %.
"""
import sys

import numpy as np


def main():
    data = open(sys.argv[1], "rb").read()
    rate, freq, fmt = int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    if fmt == "f32":
        x = np.frombuffer(data, dtype="<f4").astype(np.float64)
    else:
        x = np.frombuffer(data, dtype="<i4").astype(np.float64) / 8388608.0
    x = x[: len(x) // 2 * 2].reshape(-1, 2)
    n = len(x)
    x = x[n // 10 : n - n // 10]
    for c in range(2):
        s = x[:, c]
        w = np.blackman(len(s))
        power = np.abs(np.fft.rfft(s * w)) ** 2
        f = np.fft.rfftfreq(len(s), 1.0 / rate)
        tone = np.abs(f - freq) <= 30
        band = (f >= 20) & (f <= 20000) & ~tone
        level = 10 * np.log10(np.mean(s * s) * 2)
        nd = 10 * np.log10(power[band].sum() / power[tone].sum())
        print("%.4f %.6f %.2f" % (level, np.max(np.abs(s)), nd))


if __name__ == "__main__":
    main()
