// Python scripts (Debian's python3 with mutagen) of the lossless metadata tests.
#pragma once

// argv: file, kind ("wv", "ape", "tta"). Adds an APEv2 tag (Title, Artist,
// Year, Track) unless the kind ends in "-read"; prints mutagen's stream info
// as "channels rate bits length".
inline const char* kMutagenLossless = R"PY(
import sys
from mutagen.apev2 import APEv2
from mutagen.wavpack import WavPack
from mutagen.monkeysaudio import MonkeysAudio
from mutagen.trueaudio import TrueAudio
path, kind = sys.argv[1:3]
if not kind.endswith("-read"):
    t = APEv2()
    t["Title"] = "Ape Title"
    t["Artist"] = "Ape Artist"
    t["Year"] = "2016"
    t["Track"] = "5/9"
    t.save(path)
kind = kind.replace("-read", "")
f = {"wv": WavPack, "ape": MonkeysAudio, "tta": TrueAudio}[kind](path)
bits = getattr(f.info, "bits_per_sample", 0)
# TrueAudio's info has no channel count; WavPack's is a bool for mono.
print(int(getattr(f.info, "channels", 0)), f.info.sample_rate, bits, int(f.info.length))
)PY";
