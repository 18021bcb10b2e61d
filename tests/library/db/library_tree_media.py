#!/usr/bin/env python3
"""A small music library on a device root for the library build's checks:
copies of one MP3 (lame) and one FLAC (flac), each tagged with mutagen,
under names in mixed case and beginning with "_" and "[", beside images, a
text file, empty folders and a folder 18 levels deep.

  library_tree_media.py MP3 FLAC JPEG ROOT STORAGE [--cue] [--pictures N]

STORAGE is the folder under ROOT (nand2 or sd); its files differ per
storage. Every music file has a title, an artist, an album, a genre and a
track number; no two artists, albums or genres differ only in ASCII case.
--cue adds a cue sheet beside its FLAC file; --pictures N adds N more FLAC
files, each with the JPEG as its picture, in albums of ten. Prints the
device paths of the music files, one a line. Exit status 0, 2 for bad
arguments.
"""
import os
import shutil
import sys

from mutagen.flac import FLAC, Picture
from mutagen.id3 import ID3, TALB, TCON, TIT2, TPE1, TRCK

ARTISTS = ["Alpha Band", "[Bracket] Ensemble", "_Under Score", "Élan Vital", "MiXeD CaSe Trio"]
GENRES = ["Rock", "Jazz", "Ambient"]


def tag(path, title, artist, album, genre, track, picture=None):
    if path.endswith(".mp3"):
        t = ID3()
        t.add(TIT2(encoding=3, text=title))
        t.add(TPE1(encoding=3, text=artist))
        t.add(TALB(encoding=3, text=album))
        t.add(TCON(encoding=3, text=genre))
        t.add(TRCK(encoding=3, text=str(track)))
        t.save(path, v2_version=3)
        return
    f = FLAC(path)
    f["title"] = title
    f["artist"] = artist
    f["album"] = album
    f["genre"] = genre
    f["tracknumber"] = str(track)
    if picture is not None:
        p = Picture()
        p.type = 3
        p.mime = "image/jpeg"
        p.data = picture
        f.add_picture(p)
    f.save()


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    cue = "--cue" in argv
    pictures = 0
    if "--pictures" in argv:
        at = argv.index("--pictures")
        if at + 1 >= len(argv):
            print(__doc__, file=sys.stderr)
            return 2
        pictures = int(argv[at + 1])
        args.remove(argv[at + 1])
    if len(args) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    mp3, flac, jpeg, root, storage = args
    picture = open(jpeg, "rb").read()
    base = os.path.join(root, storage)
    prefix = "/" + storage
    songs = []
    mark = "S" if storage == "sd" else "N"

    def put(rel, title, artist, album, genre, track, with_picture=False):
        host = os.path.join(base, rel)
        os.makedirs(os.path.dirname(host), exist_ok=True)
        shutil.copyfile(mp3 if rel.endswith(".mp3") else flac, host)
        tag(host, title, artist, album, genre, track, picture if with_picture else None)
        songs.append(prefix + "/" + rel)

    for a, artist in enumerate(ARTISTS):
        for b in range(2):
            album = "%s %s Album %d" % (artist, mark, b + 1)
            folder = "Music/%s/%s" % (artist, album)
            for t in range(2):
                ext = ".flac" if (a + b + t) % 2 == 0 else ".mp3"
                names = ["%02d Song%s" % (t + 1, ext), "%s%02d song%s" % ("_" if t else "[x] ", t + 1, ext)]
                put(folder + "/" + names[b], "%s %s %d" % (album, "Song", t + 1), artist, album,
                    GENRES[(a + t) % len(GENRES)], t + 1, with_picture=(t == 0 and ext == ".flac"))
            with open(os.path.join(base, folder, "cover.jpg"), "wb") as f:
                f.write(picture)
    deep = "/".join("d%02d" % i for i in range(1, 19))
    put("Deep/" + deep + "/deep.flac", "Deep down", "Alpha Band", "Deep %s" % mark, "Ambient", 1)
    put("UPPER lower.mp3", "Top level", "_Under Score", "Loose %s" % mark, "Jazz", 1)
    os.makedirs(os.path.join(base, "Empty", "Inner"), exist_ok=True)
    os.makedirs(os.path.join(base, "[Empty]"), exist_ok=True)
    with open(os.path.join(base, "Music", "notes.txt"), "w") as f:
        f.write("not music\n")
    if cue:
        put("Live/live.flac", "Live set", "Alpha Band", "Live %s" % mark, "Rock", 1)
        with open(os.path.join(base, "Live", "live.cue"), "w") as f:
            f.write('TITLE "Live %s"\nPERFORMER "Alpha Band"\nFILE "live.flac" WAVE\n'
                    '  TRACK 01 AUDIO\n    TITLE "Opening"\n    INDEX 01 00:00:00\n' % mark)
    for i in range(pictures):
        put("Pictures/Set %03d/p%04d.flac" % (i // 10, i), "Picture %d" % i, ARTISTS[i % len(ARTISTS)],
            "Pictures %s %03d" % (mark, i // 10), GENRES[i % len(GENRES)], i % 10 + 1, with_picture=True)
    for s in songs:
        print(s)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
