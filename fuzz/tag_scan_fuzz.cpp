// The tag scan over a file whose tag is the input: byte 0 picks an MP3 (the
// rest is an ID3v2 tag before fixed MPEG frames) or a FLAC file (the rest is
// the metadata blocks after "fLaC", a fixed frame after them). Two copies at
// two depths are scanned twice (the second pass reads nothing); then every
// browse mode is walked with its texts, the song's title is searched, and a
// favourite is added, moved and deleted.
#include "fuzz/fuzz_support.h"
#include "library/db/file_db.h"
#include "library/db/tag_db.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"
#include "tools/file_db_fill.h"
#include "tools/tag_feed.h"

#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const kPaths[] = {"/nand2/a/song.mp3", "/nand2/a/b/c/song.mp3", "/nand2/a/song.flac",
                              "/nand2/a/b/c/song.flac"};

// The file database of the four paths, made once: each input rewrites the
// files and their sizes and times, as a changed file would.
void ready_once()
{
    static const bool ready = [] {
        for (const char* p : kPaths)
            fuzz_write(p, std::string("x"));
        FDB_initialize();
        file_db_fill(0, std::vector<std::string>(std::begin(kPaths), std::end(kPaths)));
        tdb_open();
        return true;
    }();
    (void)ready;
}

const std::string& mpeg_audio()
{
    static const std::string frames = mpeg_frames(3);
    return frames;
}

// A FLAC frame header and a little of its body: what follows the metadata.
const std::string kFlacFrame("\xFF\xF8\x69\x08\x00\x17\x45\x00\x00\x00\x00\x00", 12);

void walk(int depth)
{
    const int n = tdb_list_get_cnt();
    for (int row = 0; row < n && row < 3; ++row) {
        const char* text = nullptr;
        const char* second = nullptr;
        tdb_list_get_string_by_index(row, &text, &second);
        tdb_list_get_id_by_index(row);
        int file_db = 0;
        tdb_list_get_file_db_id_by_index(row, &file_db);
        tdb_list_get_title_string();
        if (depth < 4 && tdb_list_go_next_step(row) >= 0) {
            walk(depth + 1);
            tdb_list_go_prev_step();
        }
    }
}

int input_number = 0;

}  // namespace

// Each scan ends in a save (SQLite's VACUUM and a file copy): a few MB of
// allocations. A small quarantine keeps them warm and still catches a use after
// free within an input or two. ASAN_OPTIONS given at run time still win.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    ready_once();
    if (size == 0 || gTDB == nullptr)
        return;
    const bool flac = (data[0] & 1) != 0;
    const std::string tag(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string file = flac ? "fLaC" + tag + kFlacFrame : tag + mpeg_audio();
    ++input_number;
    for (const char* p : kPaths) {
        const bool is_flac = std::string(p).size() > 5 && std::string(p).substr(std::string(p).size() - 5) == ".flac";
        const std::string bytes = is_flac == flac ? file : std::string();
        fuzz_write(p, bytes);
        if (entry_info* e = FDB_info_get_entry_p(DB_info_get_db_index_by_filepath(p))) {
            e->file.size = bytes.size();
            e->file.mtime = input_number;
        }
    }
    tag_feed(2, 1, 0, nullptr, nullptr);
    tag_feed(2, 1, 0, nullptr, nullptr);
    for (int mode : {TDB_MODE_FAVORITE, TDB_MODE_ALL_TRACKS, TDB_MODE_ARTIST, TDB_MODE_ALBUM, TDB_MODE_GENRE,
                     TDB_MODE_RECENTLY_ADDED, TDB_MODE_PLAYLIST}) {
        if (tdb_list_set_mode(mode) >= 0)
            walk(1);
    }
    tdb_list_init();
    // The title the scan read, searched.
    int audio_id = 0;
    if (tdb_get_audio_id_by_index(-1, -1, -1, 0, &audio_id) == 1) {
        tdb_audio_names names{};
        if (tdb_get_audio_by_audio_id(audio_id, &names) == 1 && names.title != nullptr) {
            tdb_search_info info{};
            tdb_search_find(names.title, &info);
            for (int row = 0; row < info.total && row < 8; ++row) {
                int kind = 0, id = 0;
                const char* text = nullptr;
                tdb_search_get_entry_by_index(row, &kind, &id, &text);
                tdb_search_get_id_by_index(row, &kind, &id);
            }
        }
        tdb_free_audio_names(&names);
        const int songs[] = {audio_id, audio_id};
        tdb_favorite_add_song_by_audio_id_list(1, 2, songs);
        if (tdb_list_set_mode(TDB_MODE_FAVORITE) > 0 && tdb_list_go_next_step(0) > 0) {
            tdb_list_move_pos(0, 1);
            const int rows[] = {0};
            tdb_list_delete_index_list(1, rows);
        }
        tdb_favorite_delete_all_song(1);
    }
    tdb_list_init();
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    const std::string script = std::string(KQ_SOURCE_DIR) + "/tests/library/db/tag_scan_media.py";
    const std::string mp3 = mdp_lame("tagscan.mp3", 1, 44100, 2, {});
    const std::string flac = mdp_flac_file("tagscan.flac", 1, 44100, 2, 16);
    const std::string jpeg = mdp_jpeg(), png = mdp_png();
    struct Made {
        const char* name;
        bool flac;
        std::vector<std::string> tags;
    } made[] = {
        {"id3_tags_and_jpeg", false, {"title=One", "artist=Bob", "album=First", "genre=Rock", "tracknumber=1/9",
                                      "picture=" + jpeg}},
        {"id3_two_pictures", false, {"title=it's 100%", "artist=Ärger", "picture=" + png, "picture=" + jpeg}},
        {"vorbis_tags_and_png", true, {"title=Two", "artist=bob", "album=first", "discnumber=2", "picture=" + png}},
        {"vorbis_tags_only", true, {"title=Ünïcode", "genre=Späß"}},
    };
    for (const Made& m : made) {
        const std::string out = fuzz_host("/nand1/seed") + (m.flac ? ".flac" : ".mp3");
        std::vector<std::string> argv = {"/usr/bin/python3", script, "tag", m.flac ? flac : mp3, out};
        argv.insert(argv.end(), m.tags.begin(), m.tags.end());
        if (run_tool(argv).status != 0)
            continue;
        const std::string bytes = fuzz_read(m.flac ? "/nand1/seed.flac" : "/nand1/seed.mp3");
        std::string seed;
        if (!m.flac && bytes.size() > 10 && bytes.compare(0, 3, "ID3") == 0) {
            // The ID3v2 tag: its header's synchsafe size plus the header.
            const size_t tag_size = 10 + ((static_cast<size_t>(bytes[6] & 0x7F) << 21) |
                                          (static_cast<size_t>(bytes[7] & 0x7F) << 14) |
                                          (static_cast<size_t>(bytes[8] & 0x7F) << 7) |
                                          static_cast<size_t>(bytes[9] & 0x7F));
            seed = std::string(1, '\0') + bytes.substr(0, std::min(tag_size, bytes.size()));
        } else if (m.flac && bytes.size() > 4 && bytes.compare(0, 4, "fLaC") == 0) {
            // The metadata blocks, up to the last one's end.
            size_t at = 4;
            while (at + 4 <= bytes.size()) {
                const unsigned char h = static_cast<unsigned char>(bytes[at]);
                const size_t length = (static_cast<size_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
                                      (static_cast<size_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
                                      static_cast<unsigned char>(bytes[at + 3]);
                at += 4 + length;
                if ((h & 0x80) != 0)
                    break;
            }
            seed = std::string(1, '\1') + bytes.substr(4, std::min(at, bytes.size()) - 4);
        }
        seeds.push_back({std::string(m.name) + ".bin", seed});
    }
    return seeds;
}
