// Interim recently-played and search records: the recently-played record
// is kept in memory with its defaults, and nothing is read or written.
#include "library/browse/brws.h"

#include "system/base/interim_calls.h"

namespace {

// Value-initialised, so the other fields are zero and track_db_index 0 reads as no track; the
// group is the one default that differs from zero.
recently_played_info music_played_info = [] {
    recently_played_info defaults{};
    defaults.favorite_group_id = -1;
    return defaults;
}();
int after_ums_mode_flag = 0;

}  // namespace

int BRWS_etc_info_file_load()
{
    interim_call("BRWS_etc_info_file_load");
    return 0;
}

int BRWS_destroy()
{
    interim_call("BRWS_destroy");
    return 0;
}

// A getter: its reads are not noted.
recently_played_info* BRWS_get_played_info(int mode)
{
    return mode == 0 ? &music_played_info : nullptr;
}

void BRWS_played_info_file_store() { interim_call("BRWS_played_info_file_store"); }
void BRWS_set_after_ums_mode_flag(int flag)
{
    interim_call("BRWS_set_after_ums_mode_flag", "%d", flag);
    after_ums_mode_flag = flag;
}

int BRWS_get_after_ums_mode_flag()
{
    interim_call("BRWS_get_after_ums_mode_flag", "%d", after_ums_mode_flag);
    return after_ums_mode_flag;
}

int BRWS_etc_info_init()
{
    interim_call("BRWS_etc_info_init");
    return 0;
}

namespace {

// One resume point, kept apart from music_played_info: a store replaces the previous track's, and
// the load answers for this db_index alone.
int resume_db_index = 0;
int resume_position = 0;
int resume_total = 0;

}  // namespace

void BRWS_played_resume_info_data_store(int mode, int db_index, int position_ms, int total_ms)
{
    interim_call("BRWS_played_resume_info_data_store", "%d, %d, %d, %d", mode, db_index, position_ms, total_ms);
    if (mode != 0)
        return;
    resume_db_index = db_index;
    resume_position = position_ms;
    resume_total = total_ms;
}

// Gives back the stored point when mode is 0 and the track matches. After a store of track 42 at
// 61000 of 240000 ms, asking for 42 gives those two values, while asking for 43 returns -1 and
// leaves both out pointers untouched. Before the first store db_index 0 matches and gives zeros.
int BRWS_played_resume_info_data_load(int mode, int db_index, int* position_ms, int* total_ms)
{
    interim_call("BRWS_played_resume_info_data_load", "%d, %d", mode, db_index);
    if (mode != 0 || db_index != resume_db_index)
        return -1;
    if (position_ms != nullptr)
        *position_ms = resume_position;
    if (total_ms != nullptr)
        *total_ms = resume_total;
    return 0;
}
