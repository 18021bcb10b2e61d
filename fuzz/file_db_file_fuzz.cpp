// The internal storage's saved file database: the input is the file, loaded
// as at a library build, with the partition table set from the input's own
// size stamp so that the loader reaches its records. A good load is walked:
// every entry's path is built and looked up again.
#include "fuzz/fuzz_support.h"
#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/file_db_file.h"
#include "library/db/storage_scan.h"
#include "library/db/track_list.h"
#include "system/base/path_size.h"

#include <cstdlib>
#include <string>

namespace {

const char* const kFile = "/nand1/DB/storage_intl0.db";

uint32_t word_at(const uint8_t* data, size_t size, size_t at)
{
    if (at + 4 > size)
        return 0;
    return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
           static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

// Blocks of 1024 bytes: the sizes in KiB are the block counts.
void set_partitions(uint32_t total, uint32_t free_blocks)
{
    fuzz_write("/proc/kq_partitions", "/nand2 1024 " + std::to_string(total) + " " + std::to_string(free_blocks) +
                                          " 0x4d44\n/sd 1024 1000 500 0x4d44\n");
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        ready = true;
        FDB_initialize();
        fuzz_make_dir("/nand1/DB");
    }
    // The stamp sits after the version text.
    const uint32_t version = word_at(data, size, 0);
    const size_t stamp = version < size ? 4 + version : 8;
    set_partitions(word_at(data, size, stamp), word_at(data, size, stamp + 4));
    fuzz_write(kFile, data, size);
    if (cpdb_entry_make_db_by_load(0) == 0) {
        const db_st* db = cpdb_entry_get_db(0);
        char path[KQ_PATH_BYTES];
        for (int i = 0; i < db->count; i++) {
            const int db_index = FDB_get_db_offset_from_storage_type(0) + i;
            if (DB_info_get_filepath(db_index, path) == 0)
                DB_info_get_db_index_by_filepath(path);
            DB_info_get_music_count(db_index);
            DB_info_get_next_index(db_index);
            DB_info_get_first_sub_file_index(db_index);
        }
    }
    std::free(FDB_LOAD_buf);
    FDB_LOAD_buf = nullptr;
    DB_entry_destroy(0);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    fuzz_make_dir("/nand1/DB");
    set_partitions(1000000, 400000);
    FDB_initialize();
    std::vector<FuzzSeed> seeds;
    const std::vector<std::vector<std::string>> trees = {
        {},
        {"/nand2/a.mp3"},
        {"/nand2/Music/Artist/Album/01 One.flac", "/nand2/Music/Artist/Album/02 Two.flac",
         "/nand2/Music/Artist/Album/cover.jpg", "/nand2/Music/Artist/Album/album.cue", "/nand2/Music/list.m3u",
         "/nand2/Music/b.wav", "/nand2/Other/c.dsf"},
    };
    int n = 0;
    for (const std::vector<std::string>& tree : trees) {
        for (const std::string& f : tree)
            fuzz_write(f.c_str(), "xyz");
        if (DB_make_db_by_scan(0, 0, 0, n % 2) == 0 && FDB_entry_save_db(0) == 0)
            seeds.push_back({"saved_" + std::to_string(n) + ".db", fuzz_read(kFile)});
        TLIST_destroy(0, 0);
        n++;
    }
    DB_entry_destroy(0);
    return seeds;
}
