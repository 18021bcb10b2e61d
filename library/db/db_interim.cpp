// Interim library database: a build completes at once and reports through the
// same completion message the real build thread sends. Start-up and power-off
// open and close the tag database, so that it is kept across a restart.
#include "library/db/db.h"

#include "library/art/albumart.h"
#include "library/db/tag_db.h"
#include "system/base/device_path.h"
#include "system/base/interim_calls.h"
#include "system/base/layer_hooks.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

std::atomic<int> flag_DB_make_force_stop{0};

namespace {

db_hooks hooks{};

}  // namespace

void DB_set_hooks(const db_hooks& registered) { hooks = registered; }

int DB_initialize_onBooting()
{
    interim_call("DB_initialize_onBooting");
    tdb_open();
    DB_open_jpeg_return();
    return 0;
}

int DB_make_DB(int storage, int rebuild_internal, int internal_fs_kind, int sd_fs_kind, int full_tag_rescan)
{
    interim_call("DB_make_DB", "%d,%d,%d,%d,%d", storage, rebuild_internal, internal_fs_kind, sd_fs_kind,
                 full_tag_rescan);
    flag_DB_make_force_stop.store(0, std::memory_order_relaxed);
    KQ_UPCALL(hooks, SCN_DB_DB_creation_complete);
    return 0;
}

int DB_stop_DB_make()
{
    interim_call("DB_stop_DB_make");
    return 0;
}

void DB_initialize_ID3_curr_info() { interim_call("DB_initialize_ID3_curr_info"); }
void DB_destroy()
{
    interim_call("DB_destroy");
    tdb_close();
    DB_close_jpeg_return();
}

int DB_get_music_info(int db_index, int field, char* buffer)
{
    interim_call("DB_get_music_info", "%d, %d", db_index, field);
    return -1;
}

// Asked at every look at the current item: not noted.
int DB_update_ID3_curr_info(int) { return -1; }

int DB_get_music_albumart_totalnum(int db_index)
{
    interim_call("DB_get_music_albumart_totalnum", "%d", db_index);
    return DB_info_is_invalid_index(db_index) != 0 ? -1 : 0;
}

int DB_destory_EXTL_DB()
{
    interim_call("DB_destory_EXTL_DB");
    return 0;
}

// ---------------------------------------------------------------------------
// The current-song lock

std::mutex DB_media_info_mutex;
