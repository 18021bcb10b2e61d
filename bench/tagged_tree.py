#!/usr/bin/python3
"""Makes the "albums" library of library_tree.py with tags that differ from
file to file, for benchmarks of the tag lists: artist, album and track from
the file's folders and name, one of 25 genres by album (an artist's albums
spread over genres), a title of two words and a number picked by the file's
path (titles repeat, as in real libraries). Mutagen writes the tags; the
covers of the seed files stay.

  tagged_tree.py [--sd] ENTRIES ROOT

ENTRIES and ROOT as for library_tree.py; --sd puts a copy on the SD card too.
An existing ROOT/.tagged is kept as it is. Exit status 0, 1 when an encoder or
the tagging fails, 2 for bad arguments.
"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import library_tree  # noqa: E402

WORDS = ("love", "night", "river", "blue", "song", "light", "heart", "road", "rain", "fire", "dream", "home",
         "summer", "stone", "gold", "shadow", "wind", "city", "star", "morning", "ocean", "silver", "garden", "echo",
         "winter", "moon", "paper", "glass", "north", "velvet", "thunder", "honey")
GENRES = ("Rock", "Pop", "Jazz", "Blues", "Folk", "Soul", "Funk", "Metal", "Punk", "Reggae", "Country", "Disco",
          "House", "Techno", "Ambient", "Classical", "Opera", "Gospel", "Latin", "Ska", "Grunge", "Swing", "Bossa",
          "Trance", "Dub")


def tags_of(rel):
    """Tags of a file at a path below the storage: Artist NNN/Album NNNNN/NN Song.ext."""
    parts = rel.split(os.sep)
    artist, album, name = parts[0], parts[1], parts[2]
    h = int.from_bytes(hashlib.md5(rel.encode()).digest()[:4], "little")
    title = "%s %s %d" % (WORDS[h % len(WORDS)].capitalize(), WORDS[(h >> 8) % len(WORDS)], (h >> 16) % 100)
    return {"title": title, "artist": artist, "album": album, "genre": GENRES[int(album.split()[-1]) % len(GENRES)],
            "tracknumber": str(int(name.split()[0])), "discnumber": "1"}


def tag_file(path, tags):
    if path.endswith(".mp3"):
        from mutagen.id3 import ID3, TALB, TCON, TIT2, TPE1, TPOS, TRCK
        id3 = ID3(path)
        for frame, key in ((TIT2, "title"), (TPE1, "artist"), (TALB, "album"), (TCON, "genre"),
                           (TRCK, "tracknumber"), (TPOS, "discnumber")):
            id3.add(frame(encoding=3, text=tags[key]))
        id3.save(path, v2_version=3)
    else:
        from mutagen.flac import FLAC
        f = FLAC(path)
        for key, value in tags.items():
            f[key] = value
        f.save()


def main():
    args = sys.argv[1:]
    if args in (["-h"], ["--help"]):
        print(__doc__.strip())
        return 0
    sd = bool(args) and args[0] == "--sd"
    if sd:
        args = args[1:]
    if len(args) != 2 or not args[0].isdigit():
        print("usage: tagged_tree.py [--sd] ENTRIES ROOT", file=sys.stderr)
        return 2
    entries, root = int(args[0]), args[1]
    marker = os.path.join(root, ".tagged")
    if not os.path.exists(marker):
        # Tags are written before the card's copy is made, so a kept copy without them goes.
        library_tree.shutil.rmtree(os.path.join(root, "sd"), ignore_errors=True)
        if not os.path.exists(os.path.join(root, ".done")):
            status = library_tree.make("albums", entries, root)
            if status != 0:
                return status
        storage = os.path.join(root, "nand2")
        try:
            for folder, _, files in os.walk(storage):
                for name in files:
                    if name.endswith((".mp3", ".flac")):
                        path = os.path.join(folder, name)
                        tag_file(path, tags_of(os.path.relpath(path, storage)))
        except Exception as e:  # mutagen's errors have no common base
            print("tagged_tree.py: tagging failed: %s" % e, file=sys.stderr)
            return 1
        open(marker, "w").close()
    return library_tree.add_sd(root) if sd else 0


if __name__ == "__main__":
    sys.exit(main())
