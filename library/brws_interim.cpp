// Interim browser: an empty recently-played record, no files.
#include "library/brws.h"

#include "system/interim_calls.h"

namespace {

recently_played_info music_played_info{0, 0, 0, ""};

}  // namespace

int BRWS_initialize_onBooting()
{
    interim_call("BRWS_initialize_onBooting");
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
void BRWS_set_after_ums_mode_flag(int flag) { interim_call("BRWS_set_after_ums_mode_flag", "%d", flag); }

int BRWS_etc_info_init()
{
    interim_call("BRWS_etc_info_init");
    return 0;
}
