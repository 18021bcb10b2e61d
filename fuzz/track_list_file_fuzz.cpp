// The list-source file of the internal storage: the input is the file, loaded
// as at a library build. A good load is saved and loaded again, and the
// second save must give the same bytes as the first.
#include "fuzz/fuzz_support.h"
#include "library/db/cue_sheet.h"
#include "library/db/track_list.h"
#include "tools/file_db_fill.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const kFile = "/nand1/DB/cue_file_info_intl.db";

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_write(kFile, data, size);
    if (KQ_CUE_load_file_info(0) == 0) {
        for (int i = 0; i < KQ_CUE_info_get_total_cue_cnt(0); i++) {
            KQ_CUE_info_get_tlist_state_from_tlist_trackdb_index(0, i);
            KQ_CUE_info_get_tentry_cnt(0, i);
        }
        TLIST_save_file_info(0);
        const std::string first = fuzz_read(kFile);
        if (KQ_CUE_load_file_info(0) != 0)
            std::abort();
        TLIST_save_file_info(0);
        if (fuzz_read(kFile) != first)
            std::abort();
    }
    TLIST_destroy(0, 0);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    fuzz_make_dir("/nand1/DB");
    std::vector<FuzzSeed> seeds;
    const std::vector<std::vector<file_db_fill_source>> sets = {
        {},
        {{file_db_fill_source_info(TLIST_KIND_CUE, "/nand2/Music/album.cue"), nullptr}},
        {{file_db_fill_source_info(TLIST_KIND_CUE, "/nand2/Music/album.cue"), nullptr},
         {file_db_fill_source_info(TLIST_KIND_SACD, "/nand2/Music/disc.iso", 1), nullptr},
         {file_db_fill_source_info(TLIST_KIND_M3U, "/nand2/Music/list.m3u"), nullptr},
         {file_db_fill_source_info(TLIST_KIND_CUE, "/nand2/Music/embedded.flac", 1), nullptr}},
    };
    int n = 0;
    for (const auto& set : sets) {
        std::vector<file_db_fill_source> sources = set;
        if (sources.size() == 4) {
            sources[3].info.cue_offset = 8342;
            sources[3].info.cue_size = 512;
        }
        file_db_fill_track_lists(0, sources);
        TLIST_save_file_info(0);
        seeds.push_back({"saved_" + std::to_string(n++) + ".db", fuzz_read(kFile)});
        TLIST_destroy(0, 0);
    }
    return seeds;
}
