// The tag database's file: the input is tag.db, opened as at start-up, read
// through the row queries, then two and six songs are deleted (the two roads
// of a deletion) and the database is closed, which saves it.
//
// What an input costs is SQLite's allocations under ASan (some ten thousand of
// them, a few MB), so the seeds are the program's saves re-paged to 512-byte
// pages (9-13 KB instead of 48-68 KB) and the quarantine holds a few inputs'
// frees rather than ASan's 256 MB, which made every allocation cold memory.
#include "fuzz/fuzz_support.h"
#include "library/db/tag_db.h"
#include "tests/support/tag_db_fixtures.h"

#include <sqlite3.h>

#include <cstdlib>
#include <string>

namespace {

const char* const kTagDb = "/nand2/System/.TAGDB/tag.db";

// Each query once or twice: every statement costs, and inputs per second matter.
void query_everything(int card)
{
    {
        gTDBDATA.card_present = card;
        tdb_get_genre_cnt();
        for (int pos = 0; pos < 2; ++pos) {
            int id = 0;
            char name[256];
            tdb_get_genre_by_index(pos, &id, name);
            tdb_get_artist_id_name_by_index(id, pos, &id, name);
            tdb_get_album_id_name_by_index(-1, id, pos, &id, name);
            int file_db_id = 0, audio_id = 0;
            if (tdb_get_audio_file_db_id_by_index(-1, -1, -1, pos, &file_db_id) == 1) {
                std::free(tdb_get_audio_file_path_by_file_db_id(file_db_id));
                tdb_audio_detail detail{};
                if (tdb_get_audio_by_file_db_id(file_db_id, &detail) == 1)
                    tdb_free_audio_detail(&detail);
                char title[64], artist[64], genre[8];
                tdb_get_audio_title_n_artist_name_by_file_db_id(file_db_id, title, sizeof title, artist, sizeof artist);
                tdb_get_genre_str_by_file_db_id(file_db_id, sizeof genre, genre);
                tdb_get_album_index_by_file_db_id(file_db_id);
            }
            if (tdb_get_audio_id_by_index(-1, -1, 1, pos, &audio_id) == 1) {
                int data[4];
                tdb_get_audio_data_by_audio_id(audio_id, data);
                tdb_audio_names names{};
                if (tdb_get_audio_by_audio_id(audio_id, &names) == 1) {
                    tdb_get_genre_index_by_id(names.genre_id);
                    tdb_get_artist_index_by_id(names.genre_id, names.artist_id);
                    tdb_get_album_index_by_id(names.genre_id, names.artist_id, names.album_id);
                    tdb_get_audio_index_by_id(names.genre_id, names.artist_id, names.album_id, audio_id);
                }
                tdb_free_audio_names(&names);
            }
        }
        int count = 0;
        int* list = nullptr;
        if (tdb_get_audio_file_db_id_list(-1, -1, -1, &count, &list) == 1)
            std::free(list);
        int out = 0;
        tdb_get_file_db_id_by_dir_id(1, &out);
        tdb_get_file_db_id_by_audio_id(1, &out);
    }
}

// The saved file with SQLite's smallest pages: fewer bytes to mutate and to
// copy at every open and save (the load keeps the file's page size).
std::string repaged(const std::string& host_db)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(host_db.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
        sqlite3_exec(db, "PRAGMA page_size = 512; VACUUM;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return fuzz_read(kTagDb);
}

}  // namespace

// One input frees a few MB; 32 MB of quarantine still catches a use after
// free anywhere within it. ASAN_OPTIONS given at run time still win.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32"; }

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_remove("/nand2/System/.TAGDB/tagdb.cfg");
    fuzz_remove("/nand2/System/.TAGDB/resume.dat");
    fuzz_write(kTagDb, data, size);
    if (tdb_open() != 1)
        return;
    // The card flag from the input, so that both kinds of condition are met.
    query_everything(size > 0 ? data[size - 1] & 1 : 0);
    const int two[] = {1, 2};
    const int six[] = {3, 4, 5, 6, 7, 8};
    tdb_list_delete_audio_id_list(2, two);
    tdb_list_delete_audio_id_list(6, six);
    tdb_list_delete_dir_by_fild_db_id(100001);
    tdb_get_audio_cnt(-1, -1, -1);
    tdb_close();
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    auto saved = [&](const char* name, const tag_fill* fill) {
        fuzz_remove(kTagDb);
        tdb_open();
        if (fill != nullptr)
            tag_db_fill(*fill);
        gTDBDATA.dirty = 1;
        tdb_close();
        seeds.push_back({name, repaged(fuzz_host(kTagDb))});
    };
    saved("empty.db", nullptr);
    const tag_fill sample = sample_tag_fill();
    saved("sample.db", &sample);
    return seeds;
}
