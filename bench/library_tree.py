#!/usr/bin/python3
"""Makes a device root with a generated music library for the library
benchmarks: copies of one small MP3 (sox -> lame) and one small FLAC (sox ->
flac), tagged with mutagen, one file in 50 with a cover picture.

  library_tree.py [--sd] SHAPE ENTRIES ROOT

SHAPE: albums (album folders in artist folders, a cue sheet and an M3U list
every 20 albums), wide (folders of 999 files) or flat (one folder, at most
65535 files). ENTRIES counts the storage's folders and files (the dummy and
the root come on top). ROOT gets nand2/, nand1/DB/ and proc/kq_partitions;
an existing ROOT/.done is kept as it is. --sd puts a copy of nand2/ on the
SD card too (ROOT/sd/, with its partition), added to a kept ROOT when it has
none. Exit status 0, 1 when an encoder fails or the copy cannot be made, 2 for
bad arguments.
"""
import os
import shutil
import subprocess
import sys
import tempfile


def seeds(work):
    """The four seed files: mp3, flac, and each with a cover."""
    from mutagen.flac import FLAC, Picture
    from mutagen.id3 import APIC, ID3, TIT2, TPE1
    wav = os.path.join(work, "s.wav")
    subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", wav, "synth", "0.05", "sine", "440"], check=True)
    mp3 = os.path.join(work, "s.mp3")
    flac = os.path.join(work, "s.flac")
    subprocess.run(["lame", "--quiet", "-b", "8", wav, mp3], check=True)
    subprocess.run(["flac", "-s", "-f", wav, "-o", flac], check=True)
    cover = os.path.join(work, "c.jpg")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:size=32x32", "-frames:v", "1",
                    cover], check=True)
    picture = open(cover, "rb").read()
    out = {}
    for name, covered in (("mp3", False), ("mp3c", True)):
        path = os.path.join(work, name + ".mp3")
        shutil.copyfile(mp3, path)
        tags = ID3()
        tags.add(TIT2(encoding=3, text="Song"))
        tags.add(TPE1(encoding=3, text="Artist"))
        if covered:
            tags.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="", data=picture))
        tags.save(path)
        out[name] = path
    for name, covered in (("flac", False), ("flacc", True)):
        path = os.path.join(work, name + ".flac")
        shutil.copyfile(flac, path)
        tags = FLAC(path)
        tags["title"] = "Song"
        tags["artist"] = "Artist"
        if covered:
            p = Picture()
            p.type = 3
            p.mime = "image/jpeg"
            p.data = picture
            tags.add_picture(p)
        tags.save()
        out[name] = path
    return out


PARTITION = "%s 4096 62500000 50000000 0x4d44\n"


def add_sd(root):
    """Copies nand2/ to sd/ (names, sizes and times kept) and lists the SD
    card's partition. The copy is made beside sd/ and renamed into place, so a
    cut run leaves no half card behind."""
    sd = os.path.join(root, "sd")
    if os.path.isdir(sd):
        return 0
    part = sd + ".part"
    shutil.rmtree(part, ignore_errors=True)
    try:
        shutil.copytree(os.path.join(root, "nand2"), part, symlinks=True)
        with open(os.path.join(root, "proc", "kq_partitions"), "w") as f:
            f.write(PARTITION % "/nand2")
            f.write(PARTITION % "/sd")
        os.rename(part, sd)
    except OSError as e:
        print("library_tree.py: the SD card's copy could not be made: %s" % e, file=sys.stderr)
        shutil.rmtree(part, ignore_errors=True)
        return 1
    return 0


def main():
    args = sys.argv[1:]
    if args in (["-h"], ["--help"]):
        print(__doc__.strip())
        return 0
    sd = bool(args) and args[0] == "--sd"
    if sd:
        args = args[1:]
    if len(args) != 3 or args[0] not in ("albums", "wide", "flat") or not args[1].isdigit():
        print("usage: " + __doc__.strip().splitlines()[4].strip(), file=sys.stderr)
        return 2
    shape, entries, root = args[0], int(args[1]), args[2]
    if not os.path.exists(os.path.join(root, ".done")):
        status = make(shape, entries, root)
        if status != 0:
            return status
    return add_sd(root) if sd else 0


def make(shape, entries, root):
    shutil.rmtree(root, ignore_errors=True)
    storage = os.path.join(root, "nand2")
    os.makedirs(storage)
    os.makedirs(os.path.join(root, "nand1", "DB"))
    os.makedirs(os.path.join(root, "proc"))
    with open(os.path.join(root, "proc", "kq_partitions"), "w") as f:
        f.write(PARTITION % "/nand2")
    with tempfile.TemporaryDirectory() as work:
        try:
            seed = seeds(work)
        except (subprocess.CalledProcessError, FileNotFoundError) as e:
            print("library_tree.py: an encoder failed: %s" % e, file=sys.stderr)
            return 1
        made = 0
        count = 0

        def put(folder, name):
            nonlocal made
            kind = "flac" if made % 2 else "mp3"
            src = seed[kind + ("c" if made % 50 == 0 else "")]
            shutil.copyfile(src, os.path.join(folder, name + "." + kind))
            made += 1

        if shape == "flat":
            for i in range(min(entries, 65535)):
                put(storage, "%05d Song" % i)
        elif shape == "wide":
            while count < entries:
                folder = os.path.join(storage, "Folder %03d" % (count // 1000))
                os.makedirs(folder)
                count += 1
                for i in range(min(999, entries - count)):
                    put(folder, "%03d Song" % i)
                    count += 1
        else:
            # 69 files per 70 entries: an artist folder per 10 albums.
            album = 0
            while count < entries:
                artist = os.path.join(storage, "Artist %03d" % (album // 10))
                if album % 10 == 0:
                    os.makedirs(artist)
                    count += 1
                folder = os.path.join(artist, "Album %05d" % album)
                os.makedirs(folder)
                count += 1
                tracks = min(68, entries - count)
                names = []
                for i in range(tracks):
                    names.append("%02d Song" % (i + 1))
                    put(folder, names[-1])
                    count += 1
                if album % 20 == 0 and tracks > 0 and count + 2 <= entries:
                    first = [n for n in os.listdir(folder) if n.startswith("01 ")][0]
                    with open(os.path.join(folder, "album.cue"), "w") as f:
                        f.write('TITLE "Album %d"\nFILE "%s" WAVE\n' % (album, first))
                        for t in range(1, 6):
                            f.write("TRACK %02d AUDIO\n  TITLE \"Part %d\"\n  INDEX 01 00:%02d:00\n" % (t, t, t - 1))
                    with open(os.path.join(folder, "album.m3u"), "w", newline="") as f:
                        f.write("#EXTM3U\r\n")
                        for n in sorted(os.listdir(folder)):
                            if n.endswith((".mp3", ".flac")):
                                f.write("#EXTINF:1,%s\r\n%s\r\n" % (n, n))
                    count += 2
                album += 1
    open(os.path.join(root, ".done"), "w").close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
