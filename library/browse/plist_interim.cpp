// Interim play list: the music play list is a list of files (made from files,
// or the one item chosen in the browser) in list order, without shuffle;
// nothing is saved or restored. Items can carry the window of a virtual track
// and an unplayable mark. Calls that change the list are noted.
#include "library/browse/plist.h"

#include "library/browse/brws.h"
#include "library/db/file_db.h"
#include "playback/engine/ai_audio.h"
#include "system/base/diag.h"
#include "system/base/interim_calls.h"
#include "system/base/path_size.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Audio ids of the listening history: record 0 holds its version.
constexpr uint32_t kAudioIds = 140006;

// One entry of the list. The window fields count only when cue_kind is not 0.
struct Item {
    std::string path;
    // Either a number of the file database or a plain counter from 1, as decided for the whole
    // list when it is made.
    int db_index;
    int cue_kind;
    unsigned int cue_start;
    int cue_end;
    // Set when playing the item failed; it stays until the list is replaced or cleared.
    bool unplayable;
};

// Guards items and current. It is not recursive, so a function that holds it must not call a
// public one that locks it again. The helpers valid, copy_out, step and cue_info expect it to be
// held, while move and peek take it themselves.
std::mutex list_lock;
std::vector<Item> items;
// -1 means no current item, as in an empty list.
int current = -1;

bool valid(int position)
{
    return position >= 0 && position < static_cast<int>(items.size());
}

void copy_out(const Item& item, int* db_index, char* path, char* name)
{
    // Null outputs are skipped. The path and name buffers must each hold KQ_PATH_BYTES.
    if (db_index != nullptr)
        *db_index = item.db_index;
    if (path != nullptr)
        std::snprintf(path, KQ_PATH_BYTES, "%s", item.path.c_str());
    if (name != nullptr) {
        // The name is what follows the last slash: "/sd/a/b.flac" gives "b.flac". A path without a
        // slash is its own name.
        size_t slash = item.path.rfind('/');
        std::snprintf(name, KQ_PATH_BYTES, "%s", item.path.c_str() + (slash == std::string::npos ? 0 : slash + 1));
    }
}

// The position one step from `from` (direction +1 or -1), over unplayable
// items when skipping; -1 for an empty list. When every item is
// unplayable the step lands on the next one.
int step(int from, int direction, bool skip, int* wrapped)
{
    int n = static_cast<int>(items.size());
    if (n == 0)
        return -1;
    // May be -1 when going forward, so that the first step lands on position 0.
    int position = from;
    bool wrap = false;
    int first = -1;
    bool first_wrap = false;
    // At most n steps, which visits each item once. From position 2 of 3 going forward, the step
    // passes the end and lands on 0 with the wrap noted.
    for (int tries = 0; tries < n; tries++) {
        position += direction;
        if (position >= n || position < 0) {
            position = position >= n ? 0 : n - 1;
            wrap = true;
        }
        // The first landing is kept with its own wrap mark, since the mark may change while the
        // search goes on over unplayable items.
        if (first < 0) {
            first = position;
            first_wrap = wrap;
        }
        if (!skip || !items[static_cast<size_t>(position)].unplayable) {
            *wrapped = wrap ? 1 : 0;
            return position;
        }
    }
    *wrapped = first_wrap ? 1 : 0;
    return first;
}

int move(int mode, int direction, int skip, int* wrapped, int* db_index, char* path, char* name)
{
    // The wrap output is required here, whereas peek accepts null for it.
    if (wrapped == nullptr || mode != 0)
        return -1;
    std::lock_guard<std::mutex> lock(list_lock);
    // With no current item, a step forward starts before the list and lands on 0. A step back
    // starts at 0 and lands on the last item, which counts as a wrap.
    int position = step(current < 0 ? (direction > 0 ? -1 : 0) : current, direction, skip != 0, wrapped);
    if (position < 0)
        return -1;
    current = position;
    copy_out(items[static_cast<size_t>(position)], db_index, path, name);
    return position;
}

int peek(int direction, int skip, int* wrapped, char* path, int* db_index)
{
    // Receives the wrap mark when the caller does not want it, because step writes through the
    // pointer. Unlike move, this function leaves current alone.
    int unused = 0;
    std::lock_guard<std::mutex> lock(list_lock);
    int position = step(current < 0 ? (direction > 0 ? -1 : 0) : current, direction, skip != 0,
                        wrapped != nullptr ? wrapped : &unused);
    if (position < 0) {
        DB_ERROR("pl_index == -1\n");
        return -1;
    }
    copy_out(items[static_cast<size_t>(position)], db_index, path, nullptr);
    return position;
}

int cue_info(int position, unsigned int* start_ms, int* end_ms)
{
    // -2 stands both for a position outside the list and for an item without a window. Success
    // returns the position itself.
    if (!valid(position) || items[static_cast<size_t>(position)].cue_kind == 0)
        return -2;
    const Item& item = items[static_cast<size_t>(position)];
    if (start_ms != nullptr)
        *start_ms = item.cue_start;
    if (end_ms != nullptr)
        *end_ms = item.cue_end;
    return position;
}

// A stable audio id per path, so that the history of a file survives a
// different list; ids already given in this list are passed over.
uint32_t audio_id_of(const std::string& path, std::set<uint32_t>& taken)
{
    // A 32-bit FNV-1a hash of the path's bytes. Changing it would give files other ids and cut
    // them off from their history.
    uint32_t hash = 2166136261u;
    for (unsigned char c : path)
        hash = (hash ^ c) * 16777619u;
    // Maps the hash to 1 up to 140005, keeping clear of record 0. A remainder of 0 gives id 1.
    uint32_t id = hash % (kAudioIds - 1) + 1;
    // An id already taken moves on to the next one, and 140005 goes round to 1. A path that is in
    // the list twice therefore gets two different ids.
    while (!taken.insert(id).second)
        id = id % (kAudioIds - 1) + 1;
    return id;
}

void register_with_history()
{
    // The old mapping is dropped first, so that ids of the previous list do not point at items of
    // the new one.
    ai_audio_reset_db_index();
    std::set<uint32_t> taken;
    for (const Item& item : items)
        ai_audio_set_audio_id_to_db_index(static_cast<int>(audio_id_of(item.path, taken)), item.db_index);
}

}  // namespace

// These three calls are only noted; the interim list needs no setting up.
void PLIST_initialize_onBooting() { interim_call("PLIST_initialize_onBooting"); }
void PLIST_destroy() { interim_call("PLIST_destroy"); }
void PLIST_job_after_db_creation() { interim_call("PLIST_job_after_db_creation"); }

void PLIST_load_played_info(int mode, char* path)
{
    interim_call("PLIST_load_played_info", "%d", mode);
    // Emptied so that the caller finds no saved item to resume.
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
    {
        // The block releases the lock before the played record is fetched. The record's fields are
        // not changed here.
        std::lock_guard<std::mutex> lock(list_lock);
        items.clear();
        current = -1;
    }
    return BRWS_get_played_info(0);
}

int PLIST_set_audio_shuffle(int new_flag, int old_flag)
{
    interim_call("PLIST_set_audio_shuffle", "%d, %d", new_flag, old_flag);
    return 0;
}

int PLIST_make_media_list(const char* path, int db_index, int mode)
{
    interim_call("PLIST_make_media_list", "%s, %d, %d", path ? path : "(null)", db_index, mode);
    // A null path or another mode leaves the list as it is.
    if (path == nullptr || mode != 0)
        return 0;
    // Every answer copies the path into a path buffer: one that does not fit is refused.
    if (kq_path_fits(path) == 0) {
        DB_ERROR("path too long\n");
        return 0;
    }
    std::lock_guard<std::mutex> lock(list_lock);
    // A file of the list made from files becomes current; any other file is
    // a list of its own.
    for (size_t i = 0; i < items.size(); i++) {
        // Paths are compared byte for byte, and the first match wins. The list keeps its windows
        // and unplayable marks.
        if (items[i].path == path) {
            current = static_cast<int>(i);
            return static_cast<int>(items.size());
        }
    }
    // The item takes the caller's index and has no window. The former list is dropped.
    items.assign(1, Item{path, db_index, 0, 0, 0, false});
    current = 0;
    return 1;
}

int PLIST_make_media_list_of_files(const plist_file_item* list, int count)
{
    interim_call("PLIST_make_media_list_of_files", "%d", count);
    // The file database's numbers when it holds every file of the list, else 1..N.
    std::vector<int> numbers;
    // The look-ups are done before the lock is taken, so that readers of the list do not wait for
    // the database.
    for (int i = 0; list != nullptr && i < count; i++) {
        const char* path = list[i].path;
        // Stays 0, which counts as invalid, for a path that is null, too long or on a storage
        // without a loaded database.
        int db_index = 0;
        if (path != nullptr && kq_path_fits(path) != 0) {
            // Asked only where a database is loaded: the look-up notes other paths.
            int storage = std::strncmp(path, "/nand2", 6) == 0 ? 0 : std::strncmp(path, "/sd", 3) == 0 ? 1 : -1;
            const db_st* db = storage >= 0 ? cpdb_entry_get_db(storage) : nullptr;
            if (db != nullptr && db->m_p_entry_info != nullptr)
                db_index = DB_info_get_db_index_by_filepath(path);
        }
        if (DB_info_is_invalid_index(db_index) != 0) {
            // One file without a number drops the numbers of the whole list: with three files and
            // the second unknown, the items get 1, 2 and 3. Mixing both kinds could give two items
            // the same number.
            numbers.clear();
            break;
        }
        numbers.push_back(db_index);
    }
    std::lock_guard<std::mutex> lock(list_lock);
    items.clear();
    for (int i = 0; list != nullptr && i < count; i++) {
        const plist_file_item& f = list[i];
        if (f.path != nullptr && kq_path_fits(f.path) == 0) {
            DB_ERROR("path too long\n");
            continue;
        }
        // Counts by the place in the caller's list. If the second of three files is refused as too
        // long, the other two keep 1 and 3.
        int db_index = numbers.empty() ? i + 1 : numbers[static_cast<size_t>(i)];
        // A null path is kept as an item with an empty path, so the files after it do not move up.
        items.push_back(Item{f.path != nullptr ? f.path : "", db_index, f.cue_kind, f.cue_start_ms, f.cue_end_ms, false});
    }
    current = items.empty() ? -1 : 0;
    // Must come after the items are filled, as it pairs each item's path with its number.
    register_with_history();
    // May be less than count when paths were refused.
    return static_cast<int>(items.size());
}

int PLIST_get_current_item(int mode, int* db_index, char* path, char* name)
{
    interim_call("PLIST_get_current_item", "%d", mode);
    if (mode != 0 && mode != 1 && mode != 5) {
        DB_ERROR("undefined !\n");
        return -1;
    }
    std::lock_guard<std::mutex> lock(list_lock);
    // Modes 1 and 5 are accepted but have no list here, so they get -1 without a log entry.
    if (mode != 0 || !valid(current))
        return -1;
    copy_out(items[static_cast<size_t>(current)], db_index, path, name);
    return current;
}

int PLIST_get_item_by_pl_index(int pl_index, int mode, int* db_index, char* path, char* name)
{
    std::lock_guard<std::mutex> lock(list_lock);
    if (mode != 0 || !valid(pl_index))
        return -1;
    // This look-up also makes the item current, so a later step starts from it.
    current = pl_index;
    copy_out(items[static_cast<size_t>(pl_index)], db_index, path, name);
    return 0;
}

int PLIST_get_pl_size(int mode)
{
    if (mode != 0 && mode != 1 && mode != 5) {
        DB_ERROR("undefined !\n");
        return 0;
    }
    std::lock_guard<std::mutex> lock(list_lock);
    return mode == 0 ? static_cast<int>(items.size()) : 0;
}

int PLIST_get_current_pl_index(int mode)
{
    if (mode != 0 && mode != 1 && mode != 5) {
        DB_ERROR("undefined !\n");
        return -1;
    }
    std::lock_guard<std::mutex> lock(list_lock);
    return mode == 0 && valid(current) ? current : -1;
}

int PLIST_set_current_item(int pl_index, int mode, int* db_index, char* path, char* name)
{
    interim_call("PLIST_set_current_item", "%d, %d", pl_index, mode);
    if (pl_index < 0)
        return 5;
    if (mode > 1) {
        DB_ERROR("undefined !\n");
        return 2;
    }
    std::lock_guard<std::mutex> lock(list_lock);
    // Mode 1 has no list here and gets the same answer as an empty one.
    if (mode != 0 || items.empty())
        return 1301;
    // A position past the end shares code 5 with a negative one.
    if (!valid(pl_index))
        return 5;
    current = pl_index;
    copy_out(items[static_cast<size_t>(pl_index)], db_index, path, name);
    return 0;
}

int PLIST_get_next_item(int mode, int skip, int* wrapped, int* db_index, char* path, char* name)
{
    // The step moves current; the peek calls below find the same item but leave current where it
    // is.
    return move(mode, 1, skip, wrapped, db_index, path, name);
}

int PLIST_get_prev_item(int mode, int skip, int* wrapped, int* db_index, char* path, char* name)
{
    return move(mode, -1, skip, wrapped, db_index, path, name);
}

int PLIST_peek_next_music_item(int skip, int* wrapped, char* path, int* db_index)
{
    return peek(1, skip, wrapped, path, db_index);
}

int PLIST_peek_prev_music_item(int skip, int* wrapped, char* path, int* db_index)
{
    return peek(-1, skip, wrapped, path, db_index);
}

int PLIST_get_current_item_cue_or_sacd()
{
    std::lock_guard<std::mutex> lock(list_lock);
    // 0 for an item without a window, -1 when there is no current item.
    return valid(current) ? items[static_cast<size_t>(current)].cue_kind : -1;
}

int PLIST_get_cue_info_current_item(unsigned int* start_ms, int* end_ms)
{
    std::lock_guard<std::mutex> lock(list_lock);
    return cue_info(current, start_ms, end_ms);
}

int PLIST_get_cue_info_by_pl_index(int pl_index, unsigned int* start_ms, int* end_ms)
{
    std::lock_guard<std::mutex> lock(list_lock);
    return cue_info(pl_index, start_ms, end_ms);
}

void PLIST_remake_media_list(const char* path, int mode)
{
    interim_call("PLIST_remake_media_list", "%s, %d", path ? path : "(null)", mode);
}

int LIST_resume_info_delete_by_setting(int mode)
{
    interim_call("LIST_resume_info_delete_by_setting", "%d", mode);
    // The mode is handed back unchanged.
    return mode;
}

int list_get_current_db_index_music_mode()
{
    std::lock_guard<std::mutex> lock(list_lock);
    // 0 stands for no current item; the counters given by this list start at 1.
    return valid(current) ? items[static_cast<size_t>(current)].db_index : 0;
}

void PLIST_ERROR_FILE_set_error_flag()
{
    interim_call("PLIST_ERROR_FILE_set_error_flag");
    std::lock_guard<std::mutex> lock(list_lock);
    // The mark makes later steps pass over the item when the caller asks for skipping. Without a
    // current item nothing is marked.
    if (valid(current))
        items[static_cast<size_t>(current)].unplayable = true;
}

int PLIST_ERROR_FILE_get_error_flag()
{
    std::lock_guard<std::mutex> lock(list_lock);
    if (!valid(current))
        return -1;
    return items[static_cast<size_t>(current)].unplayable ? 1 : 0;
}

int PLIST_ERROR_FILE_is_all_error()
{
    std::lock_guard<std::mutex> lock(list_lock);
    // Without this test an empty list would fall through the loop and count as all unplayable.
    if (items.empty())
        return -1;
    for (const Item& item : items)
        if (!item.unplayable)
            return 0;
    return 1;
}

void list_update_pl_by_delete_file(int mode) { interim_call("list_update_pl_by_delete_file", "%d", mode); }

int UI_DRV_GetTotalMusicFileNum()
{
    std::lock_guard<std::mutex> hold(list_lock);
    int count = static_cast<int>(items.size());
    // Noted while the lock is held, because the note carries the count just read.
    interim_call("UI_DRV_GetTotalMusicFileNum", "%d", count);
    return count;
}

int list_get_db_index_from_pl_index(int list, int position, int shuffle)
{
    // The interim list keeps no shuffle order: shuffle is recorded only.
    interim_call("list_get_db_index_from_pl_index", "%d, %d, %d", list, position, shuffle);
    // The list number is checked before the position, so a bad list answers 0 even when the
    // position is negative. In list 0, a position outside it answers -1.
    if (list > 1) {
        SCN_ERROR("list %d\n", list);
        return 0;
    }
    if (list != 0)
        return 0;
    if (position < 0)
        return -1;
    std::lock_guard<std::mutex> hold(list_lock);
    return valid(position) ? items[static_cast<size_t>(position)].db_index : -1;
}
