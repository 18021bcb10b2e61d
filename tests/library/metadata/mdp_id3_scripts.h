// Python scripts (Debian's python3 with mutagen) that write and read back the
// ID3 and APE fixtures of the metadata tests.
#pragma once

// argv: source mp3, output, ID3v2 version (3 or 4), text encoding, jpeg, png,
// "v1" or "-". Writes every frame the player reads.
inline const char* kMutagenWriteId3 = R"PY(
import sys, shutil
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TCOM, TCON, TDRC, TRCK, TPOS, APIC, USLT, SYLT
src, out, ver, enc, jpeg, png, v1 = sys.argv[1:8]
shutil.copy(src, out)
e = int(enc)
t = ID3()
t.add(TIT2(encoding=e, text="Caf\u00e9 Title"))
t.add(TPE1(encoding=e, text="The Artist"))
t.add(TALB(encoding=e, text="Album \u00c9t\u00e9"))
t.add(TCOM(encoding=e, text="Composer"))
t.add(TCON(encoding=e, text="(17)"))
t.add(TDRC(encoding=e, text="2009-06-01"))
t.add(TRCK(encoding=e, text="03/12"))
t.add(TPOS(encoding=e, text="2/3"))
t.add(APIC(encoding=e, mime="image/jpeg", type=3, desc="front", data=open(jpeg, "rb").read()))
t.add(APIC(encoding=e, mime="image/png", type=4, desc="back", data=open(png, "rb").read()))
t.add(USLT(encoding=e, lang="eng", desc="d", text="line one\nline two"))
t.add(SYLT(encoding=e, lang="eng", format=2, type=1, desc="s", text=[("hello", 1000), ("world", 2000)]))
t.save(out, v2_version=int(ver), v1=(2 if v1 == "v1" else 0))
)PY";

// argv: file. Prints mutagen's view as "key value" lines, in the player's
// rules where they are plain: the first genre name, the leading number of
// year, track and disc, each picture's type, file offset (-1 when its bytes
// are not in the file as they are), size and CRC-32, and where the bodies of
// the lyric frames lie.
inline const char* kMutagenDumpId3 = R"PY(
import sys, re, zlib
from mutagen.id3 import ID3
path = sys.argv[1]
raw = open(path, "rb").read()
t = ID3(path)
def text(k):
    f = t.get(k)
    return str(f.text[0]) if f is not None and f.text else ""
def lead(s):
    m = re.match(r"\d+", s)
    return int(m.group(0)) if m else 0
print("title", text("TIT2"))
print("artist", text("TPE1"))
print("album", text("TALB"))
print("composer", text("TCOM"))
g = t.get("TCON")
print("genre", g.genres[0] if g is not None and g.genres else "")
y = text("TDRC") or text("TYER")
print("year", lead(y) if y else -1)
print("track", lead(text("TRCK")) if "TRCK" in t else 999)
print("disc", lead(text("TPOS")) if "TPOS" in t else 999)
for p in t.getall("APIC"):
    print("picture", int(p.type), raw.find(p.data), len(p.data), "%08x" % (zlib.crc32(p.data) & 0xffffffff))
for k in ("USLT", "SYLT"):
    for f in t.getall(k):
        if k == "USLT":
            body = f.text
        else:
            body = "".join(s for s, _ in f.text)
        print(k.lower(), f.encoding)
)PY";

// argv: output path, jpeg. A mutagen APEv2 tag with mixed-case keys.
inline const char* kMutagenWriteApe = R"PY(
import sys
from mutagen.apev2 import APEv2, APEValue, BINARY
out, jpeg = sys.argv[1:3]
t = APEv2()
t["TITLE"] = "Ape Title \u00e9"
t["artist"] = "Ape Artist"
t["Album"] = "Ape Album"
t["Genre"] = "Jazz"
t["Year"] = "20150601"
t["Track"] = "7/12"
t["DISCNUMBER"] = "2"
t["Composer"] = "Ape Composer"
t["Lyrics"] = "la la la"
t["Cover Art (Front)"] = APEValue(b"cover.jpg\x00" + open(jpeg, "rb").read(), BINARY)
t.save(out)
a = APEv2(out)
print("title", a["Title"])
print("artist", a["Artist"])
print("album", a["Album"])
print("genre", a["genre"])
)PY";
