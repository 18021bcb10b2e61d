#!/usr/bin/env python3
"""Positions, counts and rows of the tag lists, computed from the songs' rows.

Input (stdin): one song per line, tab-separated: audio_id storage genre_id
genre_name artist_id artist_name album_id album_name title disc track
file_db_id. Output: one line per query, in the order the test asks them.
Names sort as UTF-8 bytes with ASCII letters folded (SQLite's NOCASE).
"""
import sys


def key(name):
    return name.encode("utf-8").lower()


def main():
    songs = []
    for line in sys.stdin.read().splitlines():
        f = line.split("\t")
        songs.append(dict(audio=int(f[0]), storage=int(f[1]), genre=int(f[2]), genre_name=f[3],
                          artist=int(f[4]), artist_name=f[5], album=int(f[6]), album_name=f[7],
                          title=f[8], disc=int(f[9]), track=int(f[10]), file_db_id=int(f[11])))
    by_title = sorted(songs, key=lambda s: (key(s["title"]), s["audio"]))
    by_track = sorted(songs, key=lambda s: (s["disc"], s["track"], key(s["title"]), s["audio"]))

    def distinct(rows, cols):
        seen, out = set(), []
        for r in rows:
            t = tuple(r[c] for c in cols)
            if t not in seen:
                seen.add(t)
                out.append(r)
        return out

    album_rows = sorted(distinct(by_track, ("storage", "genre", "artist", "album")),
                        key=lambda s: (key(s["album_name"]), s["album"], s["storage"], s["genre"], s["artist"]))
    artist_rows = sorted(distinct(album_rows, ("storage", "genre", "artist")),
                         key=lambda s: (key(s["artist_name"]), s["artist"], s["storage"], s["genre"]))
    genre_rows = sorted(distinct(artist_rows, ("storage", "genre")),
                        key=lambda s: (key(s["genre_name"]), s["genre"], s["storage"]))

    def ranked(rows, col):
        out = []
        for r in rows:
            if r[col] not in [x[col] for x in out]:
                out.append(r)
        return out

    genres = sorted({s["genre"] for s in songs})
    artists = sorted({s["artist"] for s in songs})
    albums = sorted({s["album"] for s in songs})
    out = []
    for card in (0, 1):
        def shown(r, g=-1, a=-1, al=-1):
            return ((card or r["storage"] == 1) and (g <= 0 or r["genre"] == g)
                    and (a <= 0 or r["artist"] == a) and (al <= 0 or r["album"] == al))

        gl = ranked([r for r in genre_rows if shown(r)], "genre")
        out.append("genre_cnt %d = %d" % (card, len(gl)))
        for g in genres:
            ids = [r["genre"] for r in gl]
            out.append("genre_index %d %d = %d" % (card, g, ids.index(g) if g in ids else -1))
        for pos in range(len(gl) + 1):
            r = gl[pos] if pos < len(gl) else None
            out.append("genre_at %d %d = %s" % (card, pos, "%d %s" % (r["genre"], r["genre_name"]) if r else "none"))
        for g in [-1] + genres:
            al_ = ranked([r for r in artist_rows if shown(r, g)], "artist")
            ids = [r["artist"] for r in al_]
            for a in artists:
                out.append("artist_index %d %d %d = %d" % (card, g, a, ids.index(a) if a in ids else 0))
            for pos in range(len(al_) + 1):
                r = al_[pos] if pos < len(al_) else None
                out.append("artist_at %d %d %d = %s" % (card, g, pos,
                                                        "%d %s" % (r["artist"], r["artist_name"]) if r else "none"))
            for a in [-1] + artists:
                bl = ranked([r for r in album_rows if shown(r, g, a)], "album")
                ids = [r["album"] for r in bl]
                for al in albums:
                    out.append("album_index %d %d %d %d = %d" % (card, g, a, al, ids.index(al) if al in ids else -1))
                for pos in range(len(bl) + 1):
                    r = bl[pos] if pos < len(bl) else None
                    out.append("album_at %d %d %d %d = %s" % (card, g, a, pos,
                                                              "%d %s" % (r["album"], r["album_name"]) if r else "none"))
                for al in [-1] + albums:
                    tl = [r for r in (by_track if al > 0 else by_title) if shown(r, g, a, al)]
                    out.append("audio_cnt %d %d %d %d = %d" % (card, g, a, al, len(tl)))
                    ids = [r["audio"] for r in tl]
                    for s in songs:
                        out.append("audio_index %d %d %d %d %d = %d" % (card, g, a, al, s["audio"],
                                                                        ids.index(s["audio"]) if s["audio"] in ids else -1))
                    for pos in range(len(tl) + 1):
                        r = tl[pos] if pos < len(tl) else None
                        out.append("audio_at %d %d %d %d %d = %s" % (card, g, a, al, pos,
                                                                     "%d %d" % (r["audio"], r["file_db_id"]) if r else "none"))
                    out.append("audio_list %d %d %d %d = %s" % (card, g, a, al,
                                                                " ".join(str(r["file_db_id"]) for r in tl) if tl else "none"))
    print("\n".join(out))


if __name__ == "__main__":
    main()
