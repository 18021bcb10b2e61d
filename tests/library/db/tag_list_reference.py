#!/usr/bin/env python3
"""What each browse list of a saved tag database shows, computed from its
plain tables alone: the rows come from the sqlite3 shell (read-only, JSON
output, no ORDER BY), every order and grouping is made here, names sorted by
bytes.lower() of their UTF-8 (SQLite's NOCASE: ASCII letters folded, other
bytes as they are), ties by id.

  tag_list_reference.py TAG_DB ALL_WORD [TEXT ...]

ALL_WORD is the text of the 'all' rows. Output: for the card present (1),
then absent (0), every list of modes 1 to 5 and 8 reached by entering rows
that lead deeper, depth first, then mode 7's count, then what a search for
each TEXT finds:

  card C mode M [ROWS] count N      the list entered through ROWS (a/b/c)
   ID|TEXT                          a category, group or 'all' row
   ID|TITLE|ARTIST                  a song row
  card C search TEXT kind K: IDS    ids in ascending order (kinds 1 to 7:
                                    folder, file, group, genre, artist,
                                    album, title)

A search matches LIKE '%TEXT%' as SQLite does: % any run, _ one character,
ASCII letters without case, every other character as it is. Without the card
it finds the internal storage's folders, files and titles and the categories
of its songs; groups either way.

Before that, one line "nocase: N names in the same order" after checking
that the shell's ORDER BY ... COLLATE NOCASE agrees with the sort here; exit
status 1 when it does not, or when the shell fails.
"""
import json
import re
import subprocess
import sys


def query(db, sql):
    out = subprocess.run(["sqlite3", "-readonly", "-json", db, sql], check=True, capture_output=True).stdout
    return json.loads(out) if out.strip() else []


def key(name):
    return name.encode("utf-8").lower()


def bracket(text):
    b = text.encode("utf-8")
    return "[" + (b if len(b) < 254 else b[:253]).decode("utf-8", "replace") + "]"


def like(text):
    """A regular expression matching what LIKE '%text%' matches."""
    parts = []
    for ch in text:
        if ch == "%":
            parts.append(".*")
        elif ch == "_":
            parts.append(".")
        elif ch.isascii() and ch.isalpha():
            parts.append("[%s%s]" % (ch.lower(), ch.upper()))
        else:
            parts.append(re.escape(ch))
    return re.compile(".*" + "".join(parts) + ".*", re.DOTALL)


def check_nocase(db):
    names = query(db, "SELECT 1 AS kind, genre_id AS id, genre_name AS name FROM genre UNION ALL "
                      "SELECT 2, artist_id, artist_name FROM artist UNION ALL SELECT 3, album_id, album_name FROM album "
                      "UNION ALL SELECT 4, audio_id, audio_title FROM audio UNION ALL "
                      "SELECT 5, group_id, group_name FROM favorite_group")
    ours = sorted(names, key=lambda r: (key(r["name"]), r["kind"], r["id"]))
    shell = query(db, "SELECT kind, id, name FROM (SELECT 1 AS kind, genre_id AS id, genre_name AS name FROM genre "
                      "UNION ALL SELECT 2, artist_id, artist_name FROM artist UNION ALL "
                      "SELECT 3, album_id, album_name FROM album UNION ALL SELECT 4, audio_id, audio_title FROM audio "
                      "UNION ALL SELECT 5, group_id, group_name FROM favorite_group) "
                      "ORDER BY name COLLATE NOCASE, kind, id")
    if [(r["kind"], r["id"]) for r in ours] != [(r["kind"], r["id"]) for r in shell]:
        print("NOCASE and bytes.lower() disagree:\n  %s\n  %s" % ([r["name"] for r in shell],
                                                                   [r["name"] for r in ours]), file=sys.stderr)
        sys.exit(1)
    return len(ours)


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    db, all_word, texts = sys.argv[1], sys.argv[2], sys.argv[3:]
    try:
        out = ["nocase: %d names in the same order" % check_nocase(db)]
        songs = query(db, "SELECT audio_id, storage_type, genre_id, artist_id, album_id, audio_title, disc, track, "
                          "date_added FROM audio")
        genre = {r["genre_id"]: r["genre_name"] for r in query(db, "SELECT genre_id, genre_name FROM genre")}
        artist = {r["artist_id"]: r["artist_name"] for r in query(db, "SELECT artist_id, artist_name FROM artist")}
        album = {r["album_id"]: r["album_name"] for r in query(db, "SELECT album_id, album_name FROM album")}
        groups = query(db, "SELECT group_id, group_name FROM favorite_group")
        entries = query(db, "SELECT order_number, group_id, audio_id FROM favorite_song")
        month_ago = query(db, "SELECT date('now', '-1 month') AS d")[0]["d"]
        folders = query(db, "SELECT dir_id, dir_name, storage_type FROM directory")
        files = query(db, "SELECT audio_id, file_name FROM audio")
    except subprocess.CalledProcessError as e:
        print("sqlite3 failed: %s" % e.stderr.decode(errors="replace"), file=sys.stderr)
        return 1
    by_id = {s["audio_id"]: s for s in songs}
    all_row = (0, bracket(all_word))

    def by_title(rows):
        return sorted(rows, key=lambda s: (key(s["audio_title"]), s["audio_id"]))

    def by_track(rows):
        return sorted(rows, key=lambda s: (s["disc"], s["track"], key(s["audio_title"]), s["audio_id"]))

    def song_rows(rows):
        return [(s["audio_id"], s["audio_title"], artist.get(s["artist_id"], "")) for s in rows]

    def categories(rows, column, names):
        ids = sorted({s[column] for s in rows}, key=lambda i: (key(names[i]), i))
        return [(i, bracket(names[i])) for i in ids]

    for card in (1, 0):
        seen = [s for s in songs if card or s["storage_type"] == 1]

        def where(**ids):
            return [s for s in seen if all(s[c] == v for c, v in ids.items())]

        def show(mode, path, rows, deeper=None):
            out.append("card %d mode %d [%s] count %d" % (card, mode, "/".join(map(str, path)), len(rows)))
            for r in rows:
                out.append(" " + "|".join(map(str, r)))
            if deeper is not None:
                for i, r in enumerate(rows):
                    deeper(path + [i], r[0])

        # Favourites: groups by name; a group's songs by order, the card's only with the card.
        def group_songs(path, group):
            entry = sorted((e for e in entries if e["group_id"] == group and e["audio_id"] in by_id),
                           key=lambda e: e["order_number"])
            show(1, path, song_rows([by_id[e["audio_id"]] for e in entry
                                     if card or by_id[e["audio_id"]]["storage_type"] == 1]))
        ordered = sorted(groups, key=lambda g: key(g["group_name"]))
        show(1, [], [(g["group_id"], bracket(g["group_name"])) for g in ordered], group_songs)
        show(2, [], song_rows(by_title(seen)))

        # Artist -> 'all' or an album -> songs.
        def artist_albums(path, a):
            def songs_of(p, al):
                show(3, p, song_rows(by_track(where(artist_id=a, album_id=al)) if al > 0
                                     else by_title(where(artist_id=a))))
            show(3, path, [all_row] + categories(where(artist_id=a), "album_id", album), songs_of)
        show(3, [], categories(seen, "artist_id", artist), artist_albums)

        def album_songs(path, al):
            show(4, path, song_rows(by_track(where(album_id=al))))
        show(4, [], categories(seen, "album_id", album), album_songs)

        # Genre -> 'all' artists (its songs) or an artist -> 'all' or an album -> songs.
        def genre_artists(path, g):
            def artist_step(p, a):
                if a <= 0:
                    show(5, p, song_rows(by_title(where(genre_id=g))))
                    return

                def songs_of(q, al):
                    show(5, q, song_rows(by_track(where(genre_id=g, artist_id=a, album_id=al)) if al > 0
                                         else by_title(where(genre_id=g, artist_id=a))))
                show(5, p, [all_row] + categories(where(genre_id=g, artist_id=a), "album_id", album), songs_of)
            show(5, path, [all_row] + categories(where(genre_id=g), "artist_id", artist), artist_step)
        show(5, [], categories(seen, "genre_id", genre), genre_artists)

        # Added after the day a month ago (dates compared as text), newest first.
        recent = sorted((s for s in seen if s["date_added"] is not None and month_ago < str(s["date_added"])),
                        key=lambda s: (str(s["date_added"]), s["audio_id"]), reverse=True)
        show(8, [], song_rows(recent))
        out.append("card %d mode 7 count %d" % (card, len(seen)))

        named = {
            1: [(f["dir_id"], f["dir_name"]) for f in folders if card or f["storage_type"] == 1],
            2: [(f["audio_id"], f["file_name"]) for f in files if card or by_id[f["audio_id"]]["storage_type"] == 1],
            3: [(g["group_id"], g["group_name"]) for g in groups],
            4: [(i, genre[i]) for i in sorted({s["genre_id"] for s in seen})],
            5: [(i, artist[i]) for i in sorted({s["artist_id"] for s in seen})],
            6: [(i, album[i]) for i in sorted({s["album_id"] for s in seen})],
            7: [(s["audio_id"], s["audio_title"]) for s in seen],
        }
        for text in texts:
            match = like(text)
            for kind in range(1, 8):
                ids = sorted(i for i, name in named[kind] if match.fullmatch(name))
                out.append("card %d search %s kind %d:%s" % (card, text, kind, "".join(" %d" % i for i in ids)))
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
