// Interim play list: no saved track, so nothing is restored.
#include "library/plist.h"

#include "library/brws.h"
#include "system/interim_calls.h"

void PLIST_initialize_onBooting() { interim_call("PLIST_initialize_onBooting"); }
void PLIST_destroy() { interim_call("PLIST_destroy"); }
void PLIST_job_after_db_creation() { interim_call("PLIST_job_after_db_creation"); }

void PLIST_load_played_info(int mode, char* path)
{
    interim_call("PLIST_load_played_info", "%d", mode);
    if (path != nullptr)
        path[0] = '\0';
}

void PLIST_save_played_info(int mode, int flag) { interim_call("PLIST_save_played_info", "%d,%d", mode, flag); }

void PLIST_remake_media_list_force(const char* path, int db_index, int mode)
{
    interim_call("PLIST_remake_media_list_force", "%s,%d,%d", path ? path : "", db_index, mode);
}

recently_played_info* PLIST_clear_music_playlist()
{
    interim_call("PLIST_clear_music_playlist");
    return BRWS_get_played_info(0);
}
