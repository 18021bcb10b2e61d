// The browser's choice for host tools, tests and benchmarks.
#include "tools/play_list_of_files.h"

#include "library/browse/plist.h"
#include "library/browse/plist_shuffle.h"
#include "library/browse/plist_state.h"
#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/track_list.h"
#include "system/base/char_encoding.h"
#include "system/base/device_path.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_thread.h"
#include "system/settings/setting.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

constexpr int kBuildCompleteMessage = 54;

bool is_folder(const char* device_path)
{
    struct stat st;
    return ::stat(kq_device_path(device_path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int play_list_build_library()
{
    // Track lists are read in the code page of the display language, as the
    // player's start-up sets it.
    CHAR_ENCODING_SetCodePage(setting_GetDisplayLanguage());
    if (!is_folder(FDB_get_storage_path_from_storage_type(STORAGE_INTL0))) {
        std::fprintf(stderr, "/nand2: no such folder under KQ_ROOT=%s\n", kq_device_root().c_str());
        return -1;
    }
    // Every storage scanned, none loaded from a file of an earlier build.
    DB_remove_saved_FDB();
    const bool sd = is_folder(FDB_get_storage_path_from_storage_type(STORAGE_EXTL));
    // The host's file systems keep the case of names: they are matched exactly.
    if (DB_make_DB(sd ? STORAGE_ALL : STORAGE_INTL0, 1, 0, sd ? 0 : 2, 0) != 0) {
        std::fprintf(stderr, "the library build did not start\n");
        return -1;
    }
    while (DB_get_DB_thread_state() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Without a scenario thread the completion message is taken here; the
    // others stay queued in their order.
    if (SCN_message_thread_running.load() == 0) {
        std::vector<QueueMessage*> others;
        while (QueueMessage* m = SCN_Message_Queue_Get_Message()) {
            if (m->command == kBuildCompleteMessage)
                message_queue_destroy_message(m);
            else
                others.push_back(m);
        }
        for (QueueMessage* m : others) {
            SCN_Message_Queue_Add_Command(m->command, m->data, m->handler);
            m->data = nullptr;
            message_queue_destroy_message(m);
        }
    }
    return 0;
}

int play_list_db_index(const std::string& device_path)
{
    const int db_index = DB_info_get_db_index_by_filepath(device_path.c_str());
    return DB_info_is_invalid_index(db_index) != 0 ? 0 : db_index;
}

int play_list_track_db_index(const std::string& source_path, int number)
{
    const int list = KQ_CUE_info_get_cuedb_index_from_cue_filepath(source_path.c_str());
    if (list <= 0 || number < 0)
        return 0;
    const int storage = FDB_get_storage_type_from_db_index(list);
    const int source = KQ_CUE_info_get_cue_file_index_from_db_index(list);
    if (number >= KQ_CUE_info_get_tentry_cnt(storage, source))
        return 0;
    return KQ_CUE_info_get_start_track_db_index_from_cue_file_index(storage, source) + number;
}

int play_list_set(const std::vector<int>& db_indexes)
{
    std::lock_guard<std::recursive_mutex> hold(plist_lock);
    const int n = static_cast<int>(std::min<size_t>(db_indexes.size(), PLIST_MAX_ITEMS));
    std::copy(db_indexes.begin(), db_indexes.begin() + n, uiPlayFileList);
    playlist_mode = 0;
    UI_DRV_SetTotalMusicFileNum(n);
    UI_DRV_SetCurrentFileNum(n > 0 ? 0 : -1);
    if (n > 0 && setting_GetMusicShuffle() == 1) {
        list_Music_MakeShffuleList();
        list_Music_InitShffuleList_by_startPLIndex(0, 1);
    }
    return n;
}

int play_list_of_files(const std::vector<std::string>& device_paths)
{
    std::vector<int> db_indexes;
    for (const std::string& path : device_paths) {
        const int db_index = play_list_db_index(path);
        if (db_index == 0) {
            std::fprintf(stderr, "%s: not found under KQ_ROOT=%s\n", path.c_str(), kq_device_root().c_str());
            return -1;
        }
        db_indexes.push_back(db_index);
    }
    return play_list_set(db_indexes);
}
