// The storage scan.
#include "library/db/storage_scan.h"

#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/music_list.h"
#include "library/db/track_list_source.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/base/path_size.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Relaxed order is enough because only the flag's own value matters here. It is polled before the
// first folder, before each folder, before each directory entry and once after the loop.
bool stop_requested() { return flag_DB_make_force_stop.load(std::memory_order_relaxed) != 0; }

bool is_folder(const entry_info& e) { return e.ext_info == EXT_INFO_FOLDER; }

// Names the scan leaves out before looking at the entry itself.
bool skipped_name(const char* name, size_t length)
{
    // A name is dropped here by its text alone. A name such as "..old" passes the next two tests
    // and is kept, as only "." followed by something other than a second dot counts as hidden.
    if (length == 0)
        return true;
    if (name[0] == '.' && name[1] != '.')
        return true;  // ".", hidden names
    if (std::strcmp(name, "..") == 0)
        return true;
    // Exactly nine characters are needed: "FOUND.000" is dropped, "FOUND.0001" is kept.
    if (length == 9 && std::strncmp(name, "FOUND.", 6) == 0)
        return true;
    // The name and its terminator must fit DB_NAME_BYTES, so a name of exactly that length is
    // already too long.
    return length >= static_cast<size_t>(DB_NAME_BYTES);
}

enum class read_end { done, stopped };

// Reads one folder's kept entries into the scratch, registering its sheets
// and lists as it goes.
read_end read_folder(int storage, DIR* dir, const std::string& folder_path)
{
    // The scratch is the global FDB_buf_data_st that cpdb_entry_set_db_data later reads. The
    // caller empties it before each folder.
    db_st* scratch = &FDB_buf_data_st;
    const std::string host_folder = kq_device_path(folder_path);
    while (true) {
        if (stop_requested())
            return read_end::stopped;
        const dirent* d = ::readdir(dir);
        if (d == nullptr)
            return read_end::done;
        const char* name = d->d_name;
        const size_t length = std::strlen(name);
        // The sum counts the folder, the slash and the name. With >= one byte stays free for the
        // terminator in the KQ_PATH_BYTES buffers used for paths.
        if (skipped_name(name, length) || folder_path.size() + 1 + length >= KQ_PATH_BYTES)
            continue;
        const std::string path = folder_path + "/" + name;
        // Device paths, never the host's: the root may lie anywhere.
        if (storage == STORAGE_INTL0 && path == "/nand2/System")
            continue;
        struct stat st;
        // lstat does not follow links, so a symbolic link reaches the last branch and is skipped,
        // and a link back to a parent cannot make the scan loop. An entry that cannot be examined
        // is left out.
        if (::lstat((host_folder + "/" + name).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (std::strcmp(name, "System Volume Information") == 0)
                continue;
            // When the scratch takes no more, the folder ends as done and not as stopped, so the
            // entries read so far are still sorted and stored.
            if (cpdb_entry_make_dir_entry_data(scratch, 0, 0, 0, 0, 0, 0, 0, EXT_INFO_FOLDER, name) < 0) {
                SCN_NOTE("i_err == -3\n");
                return read_end::done;
            }
        } else if (S_ISREG(st.st_mode)) {
            const int ext = DB_info_extract_ext_of_file(name);
            if (ext == EXT_INFO_UNSUPPORTED)
                continue;
            if (ext == 23 || ext == 24)
                KQ_CUE_add_file_info_not_embedded(storage, path.c_str(), folder_path.c_str(), ext);
            if (cpdb_entry_make_file_entry_data(scratch, 0, 0, 0, 0, static_cast<uint64_t>(st.st_size),
                                                static_cast<int>(st.st_mtime), ext, name) < 0) {
                SCN_NOTE("i_err == -4\n");
                return read_end::done;
            }
        } else {
            continue;  // symbolic links, devices, pipes, sockets
        }
        if (scratch->count >= scratch->capacity)
            return read_end::done;
    }
}

}  // namespace

// The qsort order for the scratch. Because folders come first, a folder's children form one run of
// folders followed by one run of files. Names equal without case compare as 0, and qsort leaves
// their order open.
int cpdb_entry_cmp(const void* a, const void* b)
{
    const auto* x = static_cast<const entry_info*>(a);
    const auto* y = static_cast<const entry_info*>(b);
    if (is_folder(*x) != is_folder(*y))
        return is_folder(*x) ? -1 : 1;
    return strcasecmp(x->name, y->name);
}

// Copies the scratch to the end of the database. With count 5 and three children they take slots
// 5, 6 and 7, with prev 0, 5, 6 and next 6, 7, 0. Index 0 means "none", which works because slot 0
// holds a dummy.
int cpdb_entry_set_db_data(db_st* db, int folder)
{
    if (db == nullptr || db->m_p_entry_info == nullptr) {
        SCN_NOTE("m_p_entry_info == NULL\n");
        return -1;
    }
    const int left = db->capacity - db->count;
    if (left <= 0) {
        std::printf("[%s] left_count==0\n", __func__);
        return -1;
    }
    const db_st& scratch = FDB_buf_data_st;
    const int n = scratch.count < left ? scratch.count : left;
    const int base = db->count;
    int first_dir = 0;
    int first_file = 0;
    for (int i = 0; i < n; i++) {
        const entry_info& from = scratch.m_p_entry_info[i];
        const size_t length = std::strlen(from.name);
        // The name heap can run out before the slots do. The previous child already points to the
        // slot that will not be filled, so its next is cut to 0.
        if (db->heap_size - db->heap_used < length + 1) {
            std::printf("[%s] overflow !\n", __func__);
            if (i > 0)
                db->m_p_entry_info[base + i - 1].next = 0;
            break;
        }
        entry_info& to = db->m_p_entry_info[base + i];
        // The record is copied whole and then its name is redirected to the database's own heap,
        // since the scratch heap is overwritten by the next folder.
        to = from;
        to.parent = folder;
        to.prev = i > 0 ? base + i - 1 : 0;
        to.next = i < n - 1 ? base + i + 1 : 0;
        to.name = db->m_p_name_heap + db->heap_used;
        std::memcpy(to.name, from.name, length + 1);
        db->heap_used += length + 1;
        db->count++;
        if (is_folder(to) && first_dir == 0)
            first_dir = base + i;
        if (!is_folder(to) && first_file == 0)
            first_file = base + i;
    }
    // A folder without subfolders or without files gets 0 in the matching field.
    entry_info& parent = db->m_p_entry_info[folder];
    if (is_folder(parent)) {
        parent.dir.first_sub_dir = first_dir;
        parent.dir.first_sub_file = first_file;
    }
    return 0;
}

int DB_make_db_by_scan(int storage, int reserved, int init_music_list, int fs_type)
{
    (void)reserved;
    if (storage != STORAGE_INTL0 && storage != STORAGE_EXTL) {
        SCN_NOTE("db_kind wrong argument\n");
        return -1;
    }
    if (storage == STORAGE_EXTL)
        DB_info_set_is_EXTL_exist(0);
    db_st* db = cpdb_entry_get_db(storage);
    DB_entry_destroy(storage);
    DB_entry_init(storage, fs_type);
    if (db == nullptr || db->m_p_entry_info == nullptr) {
        SCN_NOTE("db_p === NULL\n");
        return -1;
    }
    if (init_music_list != 0)
        DB_init_media_DB();
    db->count = 0;
    db->heap_used = 0;

    db_st* scratch = &FDB_buf_data_st;
    // Releases a scratch left by an earlier scan: the stop returns before and inside the folder
    // loop leave it allocated.
    cpdb_entry_db_destroy(scratch);
    if (cpdb_entry_db_new(scratch, 0, storage, fs_type) < 0) {
        SCN_NOTE("i_err < 0  ret value : -2\n");
        return -2;
    }
    // The first "/" becomes the dummy in slot 0 and the second becomes the root in slot 1, where
    // the folder loop begins.
    if (cpdb_entry_make_dir_entry_data(scratch, 0, 0, 0, 0, 0, 0, 0, EXT_INFO_FOLDER, "/") < 0) {
        cpdb_entry_db_destroy(scratch);
        return -3;
    }
    if (cpdb_entry_make_dir_entry_data(scratch, 0, 0, 0, 0, 0, 0, 0, EXT_INFO_FOLDER, "/") < 0) {
        cpdb_entry_db_destroy(scratch);
        return -4;
    }
    if (stop_requested())
        return -1000;
    cpdb_entry_set_db_data(db, 0);

    const std::string root = FDB_get_storage_path_from_storage_type(storage);
    char sys_path[KQ_PATH_BYTES];
    // The database serves as its own queue. Children are appended behind the existing slots while
    // f only moves up. If the root's children are folders in 2 and 3 and a file in 4, folder 2 is
    // read next, its children start at 5, then folder 3 follows.
    for (int f = 1; f > 0;) {
        scratch->count = 0;
        scratch->heap_used = 0;
        const bool have_path = cpdb_entry_get_sys_path(storage, f, sys_path) == 0;
        const std::string folder_path = root + (have_path && std::strcmp(sys_path, "/") != 0 ? sys_path : "");
        if (stop_requested())
            return -1000;
        DIR* dir = have_path ? ::opendir(kq_device_path(folder_path).c_str()) : nullptr;
        // A folder that cannot be opened keeps its entry without children, and the scan goes on
        // with the next one.
        if (dir == nullptr) {
            SCN_NOTE("opendir error !!\n");
        } else {
            const read_end end = read_folder(storage, dir, folder_path);
            ::closedir(dir);
            if (end == read_end::stopped)
                return -1000;
            if (scratch->count >= 2)
                std::qsort(scratch->m_p_entry_info, static_cast<size_t>(scratch->count), sizeof(entry_info),
                           cpdb_entry_cmp);
            // Only the children that fit are counted: a full database keeps
            // its ancestors' counts true.
            const int fits = scratch->count < db->capacity - db->count ? scratch->count : db->capacity - db->count;
            int music = 0;
            for (int i = 0; i < fits; i++)
                if (DB_info_get_brws_type_from_ext(scratch->m_p_entry_info[i].ext_info) == 2)
                    music++;
            if (music > 0)
                cpdb_entry_change_count_info(storage, f, music);
            // A failure here means no slot is free, so the loop ends and the partial database is
            // still finished and returned as 0.
            if (scratch->count > 0 && cpdb_entry_set_db_data(db, f) < 0)
                break;
        }
        int next = 0;
        for (int i = f + 1; i < db->count; i++)
            if (db->m_p_entry_info[i].is_deleted == 0 && is_folder(db->m_p_entry_info[i])) {
                next = i;
                break;
            }
        f = next;
    }
    cpdb_entry_db_destroy(scratch);
    // A stop raised during the last folder still gives -1000, and the database is then not shrunk.
    if (stop_requested())
        return -1000;
    cpdb_entry_shrink_db(db);
    return 0;
}
