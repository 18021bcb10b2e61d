#!/usr/bin/env python3
"""Tagged copies of an MP3 or FLAC file for the tag scan's tests, and what
mutagen reads back from them.

  tag_scan_media.py tag SRC OUT [key=value ...]
      keys: title artist album genre tracknumber discnumber (tags), picture
      (a file path; repeatable, in order), cuesheet (a file path, FLAC only).
  tag_scan_media.py read PATH ...
      one line per file, tab-separated: title artist album genre track disc
      (easy tags, "" when missing; track and disc before any "/"), then
      offset:format:size of each picture in file order, found by data.find().
"""
import os
import shutil
import subprocess
import sys

import mutagen
from mutagen.flac import FLAC, Picture
from mutagen.id3 import APIC, ID3, TALB, TCON, TIT2, TPE1, TPOS, TRCK

FORMATS = {b"\xff\xd8": 1, b"GI": 2, b"\x89P": 3}
MIMES = {1: "image/jpeg", 2: "image/gif", 3: "image/png"}


def picture_format(data):
    return FORMATS.get(data[:2], 0)


def tag(src, out, pairs):
    shutil.copyfile(src, out)
    tags = {}
    pictures = []
    cuesheet = None
    for p in pairs:
        k, v = p.split("=", 1)
        if k == "picture":
            pictures.append(open(v, "rb").read())
        elif k == "cuesheet":
            cuesheet = v
        else:
            tags[k] = v
    if out.lower().endswith(".mp3"):
        id3 = ID3()
        frames = {"title": TIT2, "artist": TPE1, "album": TALB, "genre": TCON, "tracknumber": TRCK,
                  "discnumber": TPOS}
        for k, v in tags.items():
            id3.add(frames[k](encoding=3, text=v))
        for i, data in enumerate(pictures):
            id3.add(APIC(encoding=3, mime=MIMES.get(picture_format(data), "image/jpeg"), type=3,
                         desc="p%d" % i, data=data))
        if tags or pictures:
            id3.save(out, v2_version=3)
    else:
        f = FLAC(out)
        for k, v in tags.items():
            f[k] = v
        for data in pictures:
            pic = Picture()
            pic.type = 3
            pic.mime = MIMES.get(picture_format(data), "image/jpeg")
            pic.data = data
            f.add_picture(pic)
        f.save()
        if cuesheet is not None:
            subprocess.run(["metaflac", "--set-tag-from-file=CUESHEET=" + cuesheet, out], check=True)


def read(paths):
    for path in paths:
        easy = mutagen.File(path, easy=True)
        def first(key):
            try:
                return str(easy[key][0]) if easy is not None and key in easy else ""
            except (KeyError, ValueError):
                return ""
        fields = [first("title"), first("artist"), first("album"), first("genre"),
                  first("tracknumber").split("/")[0], first("discnumber").split("/")[0]]
        full = mutagen.File(path)
        datas = []
        if full is not None and isinstance(full, FLAC):
            datas = [p.data for p in full.pictures]
        elif full is not None and full.tags is not None:
            datas = [f.data for f in full.tags.getall("APIC")]
        blob = open(path, "rb").read()
        pics = []
        for d in datas:
            pics.append("%d:%d:%d" % (blob.find(d), picture_format(d), len(d)))
        print("\t".join(fields + pics))


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "tag":
        tag(sys.argv[2], sys.argv[3], sys.argv[4:])
    elif len(sys.argv) >= 3 and sys.argv[1] == "read":
        read(sys.argv[2:])
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
