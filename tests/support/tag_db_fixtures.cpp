/*
 * Builds a song list over storages 1 and 2 in memory, and gives tests a way to query a database
 * file on the host through the sqlite3 program. The path functions ask kq_device_path on each call
 * and keep nothing, so they can be used again after the root changes.
 */
#include "tests/support/tag_db_fixtures.h"

#include "system/base/device_path.h"
#include "tests/support/run_tool.h"

tag_fill sample_tag_fill()
{
    tag_fill f;
    auto song = [&](int storage, const char* folder, const char* file, const char* title, const char* artist,
                    const char* album, const char* genre, int disc, int track) {
        tag_fill_song s;
        s.storage = storage;
        s.folder = folder;
        s.file_name = file;
        s.title = title;
        s.artist = artist;
        s.album = album;
        s.genre = genre;
        s.disc = disc;
        s.track = track;
        f.songs.push_back(s);
    };
    // The order of these calls matters: the pictures and groups below refer to songs by position,
    // so a song inserted in the middle would shift them onto other songs. New songs belong at the
    // end.
    song(1, "Rock/Alpha", "01.flac", "Zebra", "ärger", "Alpha", "Rock", 1, 1);
    song(1, "Rock/Alpha", "02.flac", "apple", "ärger", "Alpha", "Rock", 1, 2);
    song(1, "Rock/Alpha", "03.flac", "[x]", "ärger", "Alpha", "Rock", 2, 1);
    song(1, "Rock/Beta", "a.mp3", "_under", "Bob", "beta", "rock", 999, 999);
    song(1, "Jazz", "b.mp3", "a_b", "Bob", "Gamma", "Jazz", 999, 3);
    song(1, "", "root.mp3", "Ωmega", "Carol", "Delta", "Pop", 999, 999);
    song(2, "Music/Alpha", "s1.flac", "Mango", "ärger", "Alpha", "Rock", 1, 3);
    song(2, "Music/Alpha", "s2.flac", "kiwi", "Dave", "Alpha", "Rock", 1, 4);
    song(2, "Music", "s3.ogg", "Äpfel", "Dave", "Epsilon", "Pop", 999, 2);
    song(2, "Music", "s4.ogg", "Banana", "Erin", "Epsilon", "Jazz", 999, 1);
    song(2, "", "s5.wav", "cherry", "Carol", "Zeta", "Pop", 999, 999);
    f.songs[0].pictures = {{100, 1, 5000}, {6000, 3, 700}};
    // Index 6 is "s1.flac", the first song of storage 2.
    f.songs[6].pictures = {{64, 1, 2000}};
    f.groups = {{"my favorite", {0, 3}}, {"road", {1, 5}}};
    return f;
}

std::string sqlite_cli(const std::string& host_db, const std::string& sql, int* status, std::string* err)
{
    const ToolResult r = run_tool({"sqlite3", "-readonly", "-batch", host_db}, sql);
    // The output is returned even when the shell fails, so a caller that must tell an empty result
    // from a failed query has to pass `status`.
    if (status != nullptr)
        *status = r.status;
    if (err != nullptr)
        *err = r.err;
    return r.out;
}

std::string host_tag_db() { return kq_device_path("/nand2/System/.TAGDB/tag.db"); }
std::string host_tagdb_cfg() { return kq_device_path("/nand2/System/.TAGDB/tagdb.cfg"); }
std::string host_resume_dat() { return kq_device_path("/nand2/System/.TAGDB/resume.dat"); }
