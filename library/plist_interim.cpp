// Interim play list: no saved track, so nothing is restored; the list is at
// most one item, the one last made. Calls that change it are noted.
#include "library/plist.h"

#include "library/brws.h"
#include "system/interim_calls.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {
// These three values describe one item and change together: PLIST_make_media_list sets them,
// PLIST_clear_music_playlist resets them. has_item decides whether the other two mean anything,
// since 0 is also a valid index to store.
std::string current_path;
int current_db_index = 0;
bool has_item = false;
}  // namespace

void PLIST_initialize_onBooting() { interim_call("PLIST_initialize_onBooting"); }
void PLIST_destroy() { interim_call("PLIST_destroy"); }
void PLIST_job_after_db_creation() { interim_call("PLIST_job_after_db_creation"); }

// A non-null path is cut to an empty string, which is how the caller learns that there is no
// track.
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
    has_item = false;
    current_path.clear();
    current_db_index = 0;
    return BRWS_get_played_info(0);
}


int PLIST_set_audio_shuffle(int new_flag, int old_flag)
{
    interim_call("PLIST_set_audio_shuffle", "%d, %d", new_flag, old_flag);
    return 0;
}

// Returns 1 when the item was stored. A null path or a nonzero mode returns 0 and leaves the
// earlier item in place.
int PLIST_make_media_list(const char* path, int db_index, int mode)
{
    interim_call("PLIST_make_media_list", "%s, %d, %d", path ? path : "(null)", db_index, mode);
    if (path == nullptr || mode != 0)
        return 0;
    current_path = path;
    current_db_index = db_index;
    has_item = true;
    return 1;
}

// Returns -1 with the outputs untouched when there is no item or mode is not 0. Each output may be
// null and is then skipped. path needs room for 2048 bytes; longer text is cut to 2047 characters.
int PLIST_get_current_item(int mode, int* db_index, char* path, char* name)
{
    interim_call("PLIST_get_current_item", "%d", mode);
    if (mode != 0 || !has_item)
        return -1;
    if (db_index != nullptr)
        *db_index = current_db_index;
    if (path != nullptr)
        std::snprintf(path, 2048, "%s", current_path.c_str());
    if (name != nullptr) {
        size_t slash = current_path.rfind('/');
        // For "/mnt/a/b.flac" the last slash is at 6, so the copy starts at 7 and gives "b.flac";
        // without a slash the whole path is the name.
        std::strcpy(name, current_path.c_str() + (slash == std::string::npos ? 0 : slash + 1));
    }
    return 0;
}

void PLIST_remake_media_list(const char* path, int mode)
{
    interim_call("PLIST_remake_media_list", "%s, %d", path ? path : "(null)", mode);
}

int LIST_resume_info_delete_by_setting(int mode)
{
    interim_call("LIST_resume_info_delete_by_setting", "%d", mode);
    return mode;
}

int list_get_current_db_index_music_mode() { return has_item ? current_db_index : 0; }
