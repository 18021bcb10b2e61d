/*
 * Puts the code-page tables in place, then walks a storage's finished track-list tables with every
 * lookup and drops the answers, since the calls themselves are the exercise. The code page is
 * loaded first, a target then fills one storage, and the walk takes its bounds from that storage's
 * own counts. The sample is a seed that mixes whole M3U entries with broken ones.
 */
#include "fuzz/track_list_fuzz_common.h"

#include "fuzz/fuzz_support.h"
#include "library/db/track_list.h"
#include "system/base/char_encoding.h"
#include "tests/support/codepage_tables.h"

#include <fstream>
#include <sstream>

bool fuzz_load_code_page()
{
    // The tables must be in the fuzz root before the page is set; the first one that cannot be had
    // ends the work with false.
    for (const std::string& name : codepage_table_names()) {
        const std::string host = cached_codepage_table(name);
        if (host.empty())
            return false;
        std::ifstream in(host, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        fuzz_write(("/nand1/Codepage/" + name).c_str(), bytes.str());
    }
    return CHAR_ENCODING_SetCodePage(1) == 0;
}

void fuzz_ask_track_lists(int storage)
{
    char text[TLIST_PATH_BYTES];
    for (int source = 0; source < KQ_CUE_info_get_total_cue_cnt(storage); source++) {
        KQ_CUE_info_get_tentry_cnt(storage, source);
        KQ_CUE_info_get_tlist_state_from_tlist_trackdb_index(storage, source);
        KQ_CUE_info_get_parent_db_index_from_cue_file_index(storage, source);
        KQ_CUE_info_get_start_track_db_index_from_cue_file_index(storage, source);
    }
    // The bound is inclusive, so the index just past the counted entries is asked too: 3 entries
    // give offsets 0 to 3, and an empty storage is still asked once.
    for (int entry = 0; entry <= KQ_CUE_total_db_cnt[storage]; entry++) {
        const int db_index = KQ_CUE_first_db_index(storage) + entry;
        KQ_CUE_info_get_is_tentry(db_index);
        KQ_CUE_info_get_cue_file_index_from_db_index(db_index);
        KQ_CUE_info_get_tlist_type(db_index);
        KQ_CUE_info_get_ui_index_from_db_index(db_index);
        KQ_CUE_info_get_parent_db_index_from_child(db_index);
        KQ_CUE_info_get_tlist_filepath(db_index, text);
        KQ_CUE_info_get_tlist_filename(db_index, text);
        KQ_CUE_info_get_tlist_title(db_index, text);
        KQ_CUE_info_get_tlist_artist(db_index, text);
        KQ_CUE_info_get_tlist_genre(db_index, text);
        KQ_CUE_info_get_tlist_list_string(db_index, text);
        KQ_CUE_info_get_tentry_title(db_index, text);
        KQ_CUE_info_get_tentry_artist(db_index, text);
        KQ_CUE_info_get_tentry_genre(db_index, text);
        KQ_CUE_info_get_tentry_filepath(db_index, text);
        KQ_CUE_info_get_tentry_filename(db_index, text);
        KQ_CUE_info_get_tentry_list_string(db_index, text);
        KQ_CUE_info_get_tentry_trackdb_index(db_index);
        KQ_CUE_info_get_track_file_not_exist(db_index);
        KQ_CUE_info_get_is_play_error(db_index);
        unsigned int start = 0;
        int end = 0;
        KQ_CUE_info_get_play_info(db_index, &start, &end);
    }
}

std::string fuzz_m3u_sample()
{
    // A bare LF and a bare CR come before x.mp3, and the last #EXTINF has neither a line end nor a
    // path.
    return "#EXTM3U\r\n#EXTINF:123,Artist - Song\r\n/Music/a.mp3\r\n\r\n#EXTINF:-1,Live\r\nC:\\m\\b.flac\r\n"
           "#EXTINF:5\r\nrel\\c.wav\r\n#EXTINF:2.5,\r\n\r\n\n\rx.mp3\r\n#EXTINF:1,cut";
}
