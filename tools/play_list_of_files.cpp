// The browser's choice for host tools, tests and benchmarks.
#include "tools/play_list_of_files.h"

#include "library/browse/plist.h"
#include "library/browse/plist_shuffle.h"
#include "library/browse/plist_state.h"
#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/file_db_file.h"
#include "library/db/music_list.h"
#include "library/db/path_query.h"
#include "library/db/tag_db.h"
#include "library/db/track_list.h"
#include "library/db/track_list_source.h"
#include "system/base/char_encoding.h"
#include "system/base/device_path.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_thread.h"
#include "system/settings/setting.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kBuildCompleteMessage = 54;

bool is_folder(const char* device_path)
{
    struct stat st;
    return ::stat(kq_device_path(device_path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

namespace {

// An empty card folder holds nothing to build: the SD card's database, and
// the wait before it is loaded, are left out.
bool has_entries(const char* device_path)
{
    DIR* dir = ::opendir(kq_device_path(device_path).c_str());
    if (dir == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Track lists are read in the code page of the display language, as the
// player's start-up sets it. False, with a line, when there is no /nand2.
bool root_usable()
{
    CHAR_ENCODING_SetCodePage(setting_GetDisplayLanguage());
    if (!is_folder(FDB_get_storage_path_from_storage_type(STORAGE_INTL0))) {
        std::fprintf(stderr, "/nand2: no such folder under KQ_ROOT=%s\n", kq_device_root().c_str());
        return false;
    }
    return true;
}

// Every storage scanned by the build thread, none loaded from a file of an
// earlier build.
int build_by_scan(bool sd)
{
    DB_remove_saved_FDB();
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

// One storage's saved database and track-list sources, read as the build
// thread reads them; a file that cannot be used is deleted by the loader.
bool load_storage(int storage)
{
    if (::access(kq_device_path(cpdb_entry_get_dbfile_path(storage)).c_str(), F_OK) != 0)
        return false;
    if (cpdb_entry_make_db_by_load(storage) != 0 || KQ_CUE_load_file_info(storage) != 0)
        return false;
    TLIST_set_db_file_store_flag(storage, 0);
    return true;
}

// The file is in the library as it is now on the storage.
bool listed_as_it_is(const std::string& device_path)
{
    const int db_index = play_list_db_index(device_path);
    struct stat st;
    return db_index != 0 && ::stat(kq_device_path(device_path.c_str()).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           DB_info_get_file_size(db_index) == static_cast<uint64_t>(st.st_size) &&
           DB_info_get_mtime(db_index) == static_cast<int32_t>(st.st_mtime);
}

// The library an earlier build saved, as a build that loads every storage
// leaves it, when it holds each file as it is and its tags need no scan.
bool load_saved_library(bool sd, const std::vector<std::string>& device_paths)
{
    FDB_load_media_DB();
    if (!load_storage(STORAGE_INTL0) || (sd && !load_storage(STORAGE_EXTL)))
        return false;
    if (!std::all_of(device_paths.begin(), device_paths.end(), listed_as_it_is))
        return false;
    if (tdb_scan_check_scan_necessity(sd ? 3 : 1) != 0)
        return false;
    DB_check_reserved_folder();
    DB_info_set_is_EXTL_exist(sd ? 1 : 0);
    tdb_list_prepare(sd ? 1 : 0);
    DB_link_history_to_loaded_db(sd ? STORAGE_ALL : STORAGE_INTL0);
    KQ_CUE_parse_all_and_make_other_info(sd ? STORAGE_ALL : STORAGE_INTL0);
    return true;
}

}  // namespace

int play_list_open_tag_database() { return tdb_open() == 1 ? 0 : -1; }

int play_list_build_library()
{
    if (!root_usable())
        return -1;
    return build_by_scan(is_folder(FDB_get_storage_path_from_storage_type(STORAGE_EXTL)));
}

int play_list_load_library(const std::vector<std::string>& device_paths)
{
    if (!root_usable())
        return -1;
    const bool sd = has_entries(FDB_get_storage_path_from_storage_type(STORAGE_EXTL));
    if (load_saved_library(sd, device_paths))
        return 0;
    return build_by_scan(sd);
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
    std::lock_guard<kq_recursive_mutex> hold(plist_lock);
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
