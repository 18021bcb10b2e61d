// The music list's file media.db: the input is the file, loaded as at
// start-up. What the load keeps must stay inside the list and the file
// databases' ranges; a kept list is saved again.
#include "fuzz/fuzz_support.h"
#include "library/db/file_db.h"
#include "library/db/music_list.h"

#include <cstdlib>
#include <cstring>
#include <vector>

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    music_list_clear_all();
    fuzz_write(MEDIA_DB_PATH, data, size);
    FDB_load_media_DB();
    const MTPUIDB& r = *pstMTPUIDB;
    if (r.music_count < 0 || r.music_count > MTPUIDB_MAX || r.shuffle_count < 0 || r.shuffle_count > MTPUIDB_MAX)
        std::abort();
    for (int i = 0; i < r.music_count; i++)
        if (DB_info_is_invalid_index(r.list[i]) || DB_is_CUE_db_index(r.list[i]))
            std::abort();
    if (FDB_useStoredShuffleList == 1) {
        std::vector<char> seen(static_cast<size_t>(r.shuffle_count), 0);
        for (int i = 0; i < r.shuffle_count; i++) {
            int v = r.shuffle_list[i];
            if (v < 0 || v >= r.shuffle_count || seen[static_cast<size_t>(v)] != 0)
                std::abort();
            seen[static_cast<size_t>(v)] = 1;
        }
    }
    if (r.music_count > 0)
        FDB_save_media_DB();
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    fuzz_make_dir("/nand1/DB");
    std::vector<FuzzSeed> seeds;
    music_list_clear_all();
    FDB_save_media_DB();
    seeds.push_back({"empty.db", fuzz_read(MEDIA_DB_PATH)});
    MTPUIDB& r = *pstMTPUIDB;
    r.music_count = 5;
    for (int i = 0; i < 5; i++)
        r.list[i] = i < 3 ? 2 + i : 140006 + i;
    r.shuffle_count = 5;
    const int order[5] = {3, 0, 4, 1, 2};
    std::memcpy(r.shuffle_list, order, sizeof order);
    FDB_save_media_DB();
    seeds.push_back({"five.db", fuzz_read(MEDIA_DB_PATH)});
    // The same with the reuse flag set, as a save with shuffle on leaves it.
    std::string flagged = fuzz_read(MEDIA_DB_PATH);
    if (flagged.size() > 8)
        flagged[4] = 1;
    seeds.push_back({"five_shuffled.db", flagged});
    return seeds;
}
