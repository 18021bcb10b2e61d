#!/usr/bin/env python3
"""Folder trees for the browser's tests, and what a folder view of them shows.

  browse_tree.py make SEED_MP3 SEED_FLAC ROOT < entries.json
      entries: a JSON list of {"path": device path, "kind": "mp3" | "flac" |
      "file" | "dir", "tags": {title, artist, album, genre, tracknumber},
      "cuesheet": text (FLAC: stored as its CUESHEET comment), "text": the
      bytes of a plain file}. Music files are tagged copies of the seeds.
  browse_tree.py walk ROOT STORAGE
      every folder of the storage ("/nand2" or "/sd") as a line "F<TAB>path",
      followed by its rows "D<TAB>name" (sub-folders) and "L<TAB>name" (music
      and list files), each group in the order of name.encode().lower().
      Entries the scan leaves out are left out: hidden names, names of 512
      bytes or more, "FOUND.nnn", "/nand2/System", "System Volume
      Information", links, and files of other kinds; images are not listed.
  browse_tree.py playlist ROOT FOLDER...
      the device paths of the music files a folder-tree play list of each
      FOLDER holds, one a line, the FOLDERs one after the other: folders
      without music below them are left out; a folder's sub-folders come
      first, depth first, then its own music files; each group in the order
      of name.encode().lower().
"""
import json
import os
import shutil
import sys

MUSIC = ["MP3", "FLAC", "OGG", "APE", "AAC", "3GP", "M4A", "MP4", "MP2", "ASF", "WMA", "DSF", "DFF", "ISO",
         "AIFF", "AIF", "TTA", "TAK", "WV", "DCF", "WAV"]
IMAGES = ["PNG", "JPG"]
LISTS = ["CUE", "M3U"]


def tag(path, kind, tags, cuesheet):
    if kind == "mp3":
        from mutagen.id3 import ID3, TALB, TCON, TIT2, TPE1, TRCK
        frames = {"title": TIT2, "artist": TPE1, "album": TALB, "genre": TCON, "tracknumber": TRCK}
        id3 = ID3()
        for k, v in tags.items():
            id3.add(frames[k](encoding=3, text=v))
        if tags:
            id3.save(path, v2_version=3)
    else:
        from mutagen.flac import FLAC
        f = FLAC(path)
        for k, v in tags.items():
            f[k] = v
        if cuesheet is not None:
            f["CUESHEET"] = cuesheet
        f.save()


def make(seed_mp3, seed_flac, root):
    for e in json.load(sys.stdin):
        host = root + e["path"]
        kind = e["kind"]
        if kind == "dir":
            os.makedirs(host, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(host), exist_ok=True)
        if kind in ("mp3", "flac"):
            shutil.copyfile(seed_mp3 if kind == "mp3" else seed_flac, host)
            tag(host, kind, e.get("tags", {}), e.get("cuesheet"))
        else:
            with open(host, "wb") as f:
                f.write(e.get("text", "").encode())


def extension(name):
    """The kind of a name as the file database reads it."""
    dot = name.rfind(".")
    if dot < 0:
        return None
    ext = name[dot + 1:]
    if len(ext) < 2 or len(ext) > 4:
        return None
    ext = "".join(c.upper() if "a" <= c <= "z" else c for c in ext)
    return ext if ext in MUSIC + IMAGES + LISTS else None


def left_out(name):
    if name.startswith(".") and not name.startswith(".."):
        return True
    if name == ".." or len(name.encode()) >= 512:
        return True
    return len(name) == 9 and name.startswith("FOUND.")


def walk(root, storage):
    top = root + storage
    pending = [storage]
    while pending:
        device = pending.pop(0)
        host = root + device
        folders, files = [], []
        for entry in os.scandir(host):
            name = entry.name
            if left_out(name):
                continue
            path = device + "/" + name
            if entry.is_symlink():
                continue
            if entry.is_dir():
                if path == "/nand2/System" or name == "System Volume Information":
                    continue
                folders.append(name)
            elif entry.is_file():
                ext = extension(name)
                if ext is not None and ext not in IMAGES:
                    files.append(name)
        key = lambda n: n.encode().lower()
        folders.sort(key=key)
        files.sort(key=key)
        print("F\t" + device)
        for n in folders:
            print("D\t" + n)
        for n in files:
            print("L\t" + n)
        pending.extend(device + "/" + n for n in folders)
    return 0 if os.path.isdir(top) else 1


def entries(root, device):
    """A folder's sub-folders and music files as the scan keeps them, sorted."""
    folders, files = [], []
    for entry in os.scandir(root + device):
        name = entry.name
        if left_out(name) or entry.is_symlink():
            continue
        path = device + "/" + name
        if entry.is_dir():
            if path != "/nand2/System" and name != "System Volume Information":
                folders.append(name)
        elif entry.is_file() and extension(name) in MUSIC:
            files.append(name)
    key = lambda n: n.encode().lower()
    return sorted(folders, key=key), sorted(files, key=key)


def playlist(root, folders):
    def tree(device):
        subs, files = entries(root, device)
        out = []
        for n in subs:
            out.extend(tree(device + "/" + n))
        out.extend(device + "/" + n for n in files)
        return out

    for folder in folders:
        for path in tree(folder):
            print(path)
    return 0


def main(argv):
    if len(argv) == 5 and argv[1] == "make":
        make(argv[2], argv[3], argv[4])
        return 0
    if len(argv) == 4 and argv[1] == "walk":
        return walk(argv[2], argv[3])
    if len(argv) >= 4 and argv[1] == "playlist":
        return playlist(argv[2], argv[3:])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
