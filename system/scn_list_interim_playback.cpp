// Interim lyrics and resume requests of the playback engine and the music
// module: no lyrics thread runs and no resume point is kept; the calls are
// noted.
#include "system/scn_list.h"

#include "system/interim_calls.h"

int SCN_LIST_reset_curr_resume_info(int mode)
{
    interim_call("SCN_LIST_reset_curr_resume_info", "%d", mode);
    return 0;
}

int SCN_LYRICS_stop()
{
    interim_call("SCN_LYRICS_stop");
    return -1;
}

int SCN_LYRICS_seek()
{
    interim_call("SCN_LYRICS_seek");
    return -1;
}

void SCN_LYRICS_clear_check_normally()
{
    interim_call("SCN_LYRICS_clear_check_normally");
}

int SCN_LYRICS_init()
{
    interim_call("SCN_LYRICS_init");
    return 9999;
}

int SCN_LYRICS_destroy()
{
    interim_call("SCN_LYRICS_destroy");
    return 0;
}
