/*
 * Turns a description of songs, folders and favourite groups into rows of the open tag database,
 * inside one transaction, and then makes the list tables anew. A helper class hands out the ids of
 * folders, genres, artists and albums from maps of its own, so a name met again adds no second
 * row. Song ids follow the input order, which lets groups name songs by index. The album list
 * variant builds on the same fill and renumbers the albums afterwards.
 */
#include "tools/tag_db_fill.h"

#include "library/db/tag_db_internal.h"

#include <cstdio>
#include <map>
#include <sqlite3.h>
#include <string>

namespace {

// The scan matches names without ASCII case, as the columns' collation does.
std::string folded(const std::string& name)
{
    // Bytes outside A to Z stay as they are: "ROCK" and "rock" fold together, "É" and "é" in UTF-8
    // do not.
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// New ids count up from the sizes of its own maps, which begin empty; rows already in the tables
// are not looked at. One filler therefore serves one fill.
class filler {
public:
    // Integers are bound first and texts after them, so the statement must place its placeholders
    // in that order. Only SQLITE_DONE counts as success, which a statement returning rows would
    // not give at the first step.
    bool exec(const char* sql, std::initializer_list<sqlite3_int64> ints, std::initializer_list<const char*> texts = {})
    {
        sqlite_stmt stmt = tdb_prepare(gTDB, sql);
        if (stmt == nullptr)
            return false;
        int at = 1;
        for (sqlite3_int64 v : ints)
            sqlite3_bind_int64(stmt.get(), at++, v);
        for (const char* t : texts)
            sqlite3_bind_text(stmt.get(), at++, t, -1, SQLITE_TRANSIENT);
        return sqlite3_step(stmt.get()) == SQLITE_DONE;
    }

    // The id of a genre, artist or album of that name, made when new.
    int category(const char* table, const std::string& name, bool with_art, bool* ok)
    {
        std::map<std::string, int>& ids = categories_[table];
        const auto found = ids.find(folded(name));
        if (found != ids.end())
            return found->second;
        // The third new genre gets 3. The id enters the map even when the insert fails; the
        // cleared ok flag then makes the whole fill roll back.
        const int id = static_cast<int>(ids.size()) + 1;
        const std::string t = table;
        bool done;
        if (t == "album")
            done = exec("INSERT INTO album (album_id, album_art, album_name) VALUES (?, ?, ?);", {id, with_art ? 1 : 0},
                        {name.c_str()});
        else
            done = exec(("INSERT INTO " + t + " (" + t + "_id, " + t + "_name) VALUES (?, ?);").c_str(), {id},
                        {name.c_str()});
        *ok = *ok && done;
        ids[folded(name)] = id;
        return id;
    }

    // The dir_id of a folder below a storage root, its parents made first.
    int folder(int storage, const std::string& path, int file_db_id_base, tag_fill_ids* ids, bool* ok)
    {
        if (path.empty())
            return 0;
        // The storage is part of the key, so the same path on both storages gives two folders.
        const std::string key = std::to_string(storage) + ":" + folded(path);
        const auto found = folders_.find(key);
        if (found != folders_.end())
            return found->second;
        const size_t slash = path.rfind('/');
        // Recursion makes the parents first: "A/B" in an empty map gives A the id 1 with parent 0,
        // then B the id 2 with parent 1.
        const int parent = slash == std::string::npos ? 0 : folder(storage, path.substr(0, slash), file_db_id_base, ids, ok);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // Must come after the recursion, which adds the parents to the map and so changes its
        // size.
        const int dir_id = static_cast<int>(folders_.size()) + 1;
        *ok = *ok && exec("INSERT INTO directory (dir_id, parent_dir_id, storage_type, check_flag, memory_db_id, "
                          "dir_name) VALUES (?, ?, ?, 1, ?, ?);",
                          {dir_id, parent, storage, file_db_id_base + dir_id}, {name.c_str()});
        folders_[key] = dir_id;
        if (ids != nullptr)
            ids->dir_id.emplace_back(std::to_string(storage) + ":" + path, dir_id);
        return dir_id;
    }

private:
    std::map<std::string, std::map<std::string, int>> categories_;
    std::map<std::string, int> folders_;
};

std::string without_extension(const std::string& name)
{
    // Cuts at the last dot only: "a.b.mp3" gives "a.b", while ".mp3" stays whole since its dot
    // stands first.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

int tag_db_fill(const tag_fill& fill, tag_fill_ids* ids)
{
    if (gTDB == nullptr)
        return -1;
    const char* unknown = tdb_get_string(7);
    const std::string unknown_word = unknown != nullptr ? unknown : "Unknown";
    filler f;
    bool ok = tdb_exec(gTDB, "tag_db_fill", "BEGIN;") == 1;
    int next_file_db_id = 2;
    for (size_t i = 0; i < fill.songs.size(); ++i) {
        const tag_fill_song& s = fill.songs[i];
        const int dir_id = f.folder(s.storage, s.folder, fill.folder_file_db_id_base, ids, &ok);
        const bool art = !s.pictures.empty() && s.picture_is_encoded == 0;
        const int genre = f.category("genre", s.genre.empty() ? unknown_word : s.genre, false, &ok);
        const int artist = f.category("artist", s.artist.empty() ? unknown_word : s.artist, false, &ok);
        const int album = f.category("album", s.album.empty() ? unknown_word : s.album, art, &ok);
        const int audio_id = static_cast<int>(i) + 1;
        // An explicit id also moves the counter: songs asking for 0, 50 and 0 get 2, 50 and 51.
        const int file_db_id = s.file_db_id != 0 ? s.file_db_id : next_file_db_id;
        next_file_db_id = file_db_id + 1;
        const std::string title = s.title.empty() ? without_extension(s.file_name) : s.title;
        ok = ok && f.exec("INSERT INTO audio (audio_id, artist_id, album_id, album_art_cnt, genre_id, track, "
                          "storage_type, file_size, date_modified, parent_dir_id, memory_db_id, check_flag, "
                          "picture_is_encoded, disc, audio_title, file_name, date_added) VALUES (?, ?, ?, ?, ?, ?, ?, "
                          "?, ?, ?, ?, 1, ?, ?, ?, ?, date('now'));",
                          {audio_id, artist, album, static_cast<sqlite3_int64>(s.pictures.size()), genre, s.track,
                           s.storage, s.file_size, s.date_modified, dir_id, file_db_id, s.picture_is_encoded, s.disc},
                          {title.c_str(), s.file_name.c_str()});
        for (const tdb_picture& p : s.pictures)
            ok = ok && f.exec("INSERT INTO album_art (audio_id, album_art_file_offset, album_art_image_format, "
                              "album_art_image_size) VALUES (?, ?, ?, ?);",
                              {audio_id, p.offset, p.format, p.size});
        if (ids != nullptr)
            ids->audio_id.push_back(audio_id);
    }
    // One running number for all groups: after a first group of two songs the next one starts at
    // 3.
    int order = 1;
    for (const tag_fill_group& g : fill.groups) {
        int group_id = 1;
        if (folded(g.name) != "my favorite") {
            ok = ok && f.exec("INSERT INTO favorite_group (group_name) VALUES (?);", {}, {g.name.c_str()});
            // Read straight after the insert, before another statement can change the last rowid.
            // When ok is already false the value is stale but goes unused.
            group_id = static_cast<int>(sqlite3_last_insert_rowid(gTDB));
        }
        for (int song : g.songs)
            ok = ok && f.exec("INSERT INTO favorite_song (order_number, group_id, audio_id) VALUES (?, ?, ?);",
                              {order++, group_id, song + 1});
    }
    // The trailing test is needed because a ROLLBACK that works also gives 1.
    ok = tdb_exec(gTDB, "tag_db_fill", ok ? "COMMIT;" : "ROLLBACK;") == 1 && ok;
    if (!ok)
        return -1;
    tdb_db_drop_schema(TDB_SCHEMA_LIST);
    if (tdb_db_create_schema(TDB_SCHEMA_LIST) != 1)
        return -1;
    gTDBDATA.dirty = 1;
    return 1;
}

int tag_db_fill_album_list(const std::vector<int>& album_ids)
{
    if (gTDB == nullptr && tdb_open() != 1)
        return -1;
    tdb_db_drop_schema(TDB_SCHEMA_DATA | TDB_SCHEMA_LIST);
    if (tdb_db_create_schema(TDB_SCHEMA_DATA | TDB_SCHEMA_SUB) != 1)
        return -1;
    tag_fill fill;
    for (size_t i = 0; i < album_ids.size(); ++i) {
        tag_fill_song s;
        char name[32];
        // Zero padding makes text order equal input order; without it "Album 10" would sort before
        // "Album 2".
        std::snprintf(name, sizeof(name), "Album %06zu", i);
        s.folder = "Albums";
        s.file_name = std::string(name) + ".mp3";
        s.album = name;
        fill.songs.push_back(s);
    }
    if (tag_db_fill(fill) != 1)
        return -1;
    // The fill numbers albums from 1 in order; moved out of the way first, so
    // that the ids asked for may be any.
    constexpr long long kAside = 1LL << 40;
    const std::string aside = std::to_string(kAside);
    if (tdb_exec(gTDB, "tag_db_fill_album_list", ("UPDATE album SET album_id = album_id + " + aside + ";").c_str()) !=
            1 ||
        tdb_exec(gTDB, "tag_db_fill_album_list", ("UPDATE audio SET album_id = album_id + " + aside + ";").c_str()) != 1)
        return -1;
    // With ids {2, 1}, album 2^40+1 becomes 2 and 2^40+2 becomes 1; renumbering in place would
    // have met the other album's id. The ids asked for must differ, or two albums' songs would
    // share one.
    for (size_t i = 0; i < album_ids.size(); ++i) {
        const std::string from = std::to_string(kAside + static_cast<long long>(i) + 1);
        const std::string to = std::to_string(album_ids[i]);
        if (tdb_exec(gTDB, "tag_db_fill_album_list",
                     ("UPDATE album SET album_id = " + to + " WHERE album_id = " + from + ";").c_str()) != 1 ||
            tdb_exec(gTDB, "tag_db_fill_album_list",
                     ("UPDATE audio SET album_id = " + to + " WHERE album_id = " + from + ";").c_str()) != 1)
            return -1;
    }
    // The fill made its lists with the first numbering, so they are made again from the final ids.
    if (tdb_db_remake_list_tables("tag_db_fill_album_list") != 1)
        return -1;
    gTDBDATA.list_rebuild = 0;
    tdb_list_prepare(1);
    return tdb_list_set_mode(TDB_MODE_ALBUM);
}
