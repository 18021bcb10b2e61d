// Removing files and folder trees from a storage together with their slots,
// the batch's per-target results, and inserting an existing entry.
#include "library/db/file_db_edit.h"

#include "library/browse/brws.h"
#include "library/db/file_db.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

int* gDeleteTargetArr_FDBIndex = nullptr;
int gDeleteTargetCnt_FDBIndex = 0;
uint8_t* gDeleteSuccessFlagArr_FDBIndex = nullptr;
int gDeleteSuccessCnt_FDBIndex = 0;
int gDeleteFailOccurFlag = 0;
int gDeletedFolderCnt = 0;

char g_sz_cur_entry_path[KQ_PATH_BYTES];

namespace {

constexpr int kRootLocal = 1;

// ---------------------------------------------------------------------------
// The batch's targets: the first position of each db_index, so that a result
// is recorded without a pass over the targets per removed entry.

struct target_index {
    const int* array = nullptr;
    int count = 0;
    bool stale = true;
    std::unordered_map<int, int> first;
};
target_index targets;

bool batch_has_results()
{
    return gDeleteTargetArr_FDBIndex != nullptr && gDeleteSuccessFlagArr_FDBIndex != nullptr &&
           gDeleteTargetCnt_FDBIndex > 0;
}

// The position of the first target equal to db_index, or -1.
int target_position(int db_index)
{
    if (!batch_has_results())
        return -1;
    if (targets.stale || targets.array != gDeleteTargetArr_FDBIndex || targets.count != gDeleteTargetCnt_FDBIndex) {
        targets.first.clear();
        targets.first.reserve(static_cast<size_t>(gDeleteTargetCnt_FDBIndex));
        for (int i = 0; i < gDeleteTargetCnt_FDBIndex; i++)
            targets.first.emplace(gDeleteTargetArr_FDBIndex[i], i);
        targets.array = gDeleteTargetArr_FDBIndex;
        targets.count = gDeleteTargetCnt_FDBIndex;
        targets.stale = false;
    }
    const auto found = targets.first.find(db_index);
    return found != targets.first.end() ? found->second : -1;
}

bool target_failed(int db_index)
{
    const int i = target_position(db_index);
    return i >= 0 && gDeleteSuccessFlagArr_FDBIndex[i] == FILE_DELETE_FLAG_FAIL;
}

// ---------------------------------------------------------------------------
// Slots

int as_db_index(int storage, int local) { return local + FDB_get_db_offset_from_storage_type(storage); }
int local_of(int db_index) { return db_index - FDB_get_db_offset_from_storage_type(FDB_get_storage_type_from_db_index(db_index)); }

bool is_folder(const entry_info* e) { return e != nullptr && e->ext_info == EXT_INFO_FOLDER; }
bool is_live_folder(const entry_info* e) { return is_folder(e) && e->is_deleted == 0; }

void clear_row(int row, int db_index)
{
    // The row the caller named; positions past the list's array name none.
    if (row >= 0 && row < BRWS_LIST_CAPACITY && brws_info_p != nullptr && brws_info_p->mDisplayList[row] == db_index)
        brws_info_p->mDisplayList[row] = 0;
}

// A folder's live children by name, as a lookup of their paths finds them:
// the first live entry of the chain with that name (exactly, or without
// ASCII case on a FAT storage).
class child_names {
public:
    child_names(int storage, int folder_local)
    {
        const db_st* db = cpdb_entry_get_db(storage);
        no_case_ = db != nullptr && db->fs_type != 0;
        const entry_info* folder = folder_local > 0 ? cpdb_entry_get_entry_p(storage, folder_local) : nullptr;
        if (!is_live_folder(folder))
            return;
        int local = folder->dir.first_sub_dir != 0 ? folder->dir.first_sub_dir : folder->dir.first_sub_file;
        // A damaged chain must not loop: it is at most the database long.
        for (int steps = 0; local > 0 && db != nullptr && steps < db->count; steps++) {
            const entry_info* e = cpdb_entry_get_entry_p(storage, local);
            if (e == nullptr)
                break;
            if (e->is_deleted == 0 && e->name != nullptr)
                slots_[key(e->name)].push_back(local);
            local = e->next;
        }
    }
    // The slot the name maps to, 0 for none.
    int find(const char* name) const
    {
        const auto found = slots_.find(key(name));
        return found != slots_.end() && !found->second.empty() ? found->second.front() : 0;
    }
    // The slot was marked deleted: the next of that name answers from now on.
    void removed(const char* name, int local)
    {
        auto found = slots_.find(key(name));
        if (found != slots_.end() && !found->second.empty() && found->second.front() == local)
            found->second.pop_front();
    }

private:
    std::string key(const char* name) const
    {
        std::string k = name;
        if (no_case_)
            for (char& c : k)
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
        return k;
    }
    bool no_case_ = false;
    std::unordered_map<std::string, std::deque<int>> slots_;
};

// ---------------------------------------------------------------------------
// The folder walk: g_sz_cur_entry_path holds the folder's path in its first
// `length` bytes, and each entry's path is put behind it in turn.

int walk_folder(int storage, int folder_local, size_t length);

// Puts "/name" (or "name" after a trailing "/") behind the folder's path;
// false, with the path unchanged, when it does not fit.
bool enter_name(size_t length, const char* name, size_t* entry_length)
{
    while (*name == '/')
        name++;
    const bool slash = length == 0 || g_sz_cur_entry_path[length - 1] != '/';
    const size_t name_length = std::strlen(name);
    const size_t total = length + (slash ? 1 : 0) + name_length;
    if (total >= KQ_PATH_BYTES)
        return false;
    size_t at = length;
    if (slash)
        g_sz_cur_entry_path[at++] = '/';
    std::memcpy(g_sz_cur_entry_path + at, name, name_length + 1);
    *entry_length = total;
    return true;
}

// The kind of an entry without following a link: DT_REG, DT_DIR or another.
unsigned char entry_kind(unsigned char d_type)
{
    if (d_type != DT_UNKNOWN)
        return d_type;
    struct stat st;
    if (::lstat(kq_device_path(g_sz_cur_entry_path).c_str(), &st) != 0)
        return DT_UNKNOWN;
    return S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
}

// Records a removal's result and, when the entry is gone, marks its slot.
void removed_entry(int storage, int local, int result, child_names& names, const char* name)
{
    const int db_index = local > 0 ? as_db_index(storage, local) : 0;
    FDB_delete_success_flag_update(db_index, result);
    if (result == 0 && local > 0) {
        cpdb_entry_delete_entry(storage, local);
        names.removed(name, local);
    }
}

int walk_folder(int storage, int folder_local, size_t length)
{
    std::vector<std::pair<std::string, unsigned char>> entries;
    {
        DIR* dir = ::opendir(kq_device_path(g_sz_cur_entry_path).c_str());
        if (dir == nullptr)
            return 0;
        // Read whole before anything is removed, and closed before going
        // deeper, so that a deep tree holds one open folder at a time.
        while (const dirent* d = ::readdir(dir)) {
            if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
                continue;
            entries.emplace_back(d->d_name, d->d_type);
        }
        ::closedir(dir);
    }
    child_names names(storage, folder_local);
    for (const auto& [name, d_type] : entries) {
        size_t entry_length = 0;
        // An entry whose path does not fit stays, as one that cannot be removed.
        if (!enter_name(length, name.c_str(), &entry_length))
            continue;
        const unsigned char kind = entry_kind(d_type);
        const int local = names.find(name.c_str());
        if (kind == DT_REG) {
            const int result = std::remove(kq_device_path(g_sz_cur_entry_path).c_str());
            removed_entry(storage, local, result, names, name.c_str());
        } else if (kind == DT_DIR) {
            const int db_index = local > 0 ? as_db_index(storage, local) : 0;
            const bool skip = gDeleteFailOccurFlag != 0 && (DB_info_is_invalid_index(db_index) != 0 || target_failed(db_index));
            if (!skip) {
                walk_folder(storage, local, entry_length);
                const int result = ::rmdir(kq_device_path(g_sz_cur_entry_path).c_str());
                removed_entry(storage, local, result, names, name.c_str());
            }
        }
        // Links and devices stay where they are.
        g_sz_cur_entry_path[length] = '\0';
    }
    return 0;
}

// A device path of a storage, copied into the walk's buffer: its length, or
// 0 when it does not fit.
size_t set_walk_path(const char* path)
{
    const size_t length = strnlen(path, KQ_PATH_BYTES);
    if (length == 0 || length >= KQ_PATH_BYTES)
        return 0;
    std::memcpy(g_sz_cur_entry_path, path, length + 1);
    return length;
}

bool is_storage_root(int db_index) { return DB_info_is_invalid_index(db_index) == 0 && DB_is_CUE_db_index(db_index) == 0 && local_of(db_index) == kRootLocal; }

}  // namespace

// ---------------------------------------------------------------------------
// The batch's results

void FDB_delete_targets_changed()
{
    targets.stale = true;
    // A full storage's batch is 70,002 entries: its index goes with it.
    std::unordered_map<int, int>().swap(targets.first);
}

void FDB_delete_success_flag_update(int db_index, int result)
{
    if (DB_info_is_invalid_index(db_index) != 0)
        return;
    const int i = target_position(db_index);
    if (i < 0)
        return;
    if (result != 0) {
        std::printf("fdb_index : %d  = FILE_DELETE_FLAG_FAIL \n", db_index);
        std::fflush(stdout);
        gDeleteSuccessFlagArr_FDBIndex[i] = FILE_DELETE_FLAG_FAIL;
        gDeleteFailOccurFlag = 1;
    } else {
        gDeleteSuccessFlagArr_FDBIndex[i] = FILE_DELETE_FLAG_SUCCESS;
        gDeleteSuccessCnt_FDBIndex++;
    }
}

// ---------------------------------------------------------------------------
// Slots

int cpdb_entry_delete_entry(int storage, int local)
{
    entry_info* e = local > kRootLocal ? cpdb_entry_get_entry_p(storage, local) : nullptr;
    if (e == nullptr) {
        DB_ERROR("p_del_entry_info == NULL\n");
        return -1;
    }
    // Its neighbours no longer lead to it: unlinking again would break them.
    if (e->is_deleted != 0)
        return 0;
    if (e->ext_info >= 0 && e->ext_info <= EXT_INFO_LAST_MUSIC)
        cpdb_entry_change_count_info(storage, e->parent, -1);
    if (entry_info* prev = e->prev > 0 ? cpdb_entry_get_entry_p(storage, e->prev) : nullptr)
        prev->next = e->next;
    if (entry_info* next = e->next > 0 ? cpdb_entry_get_entry_p(storage, e->next) : nullptr)
        next->prev = e->prev;
    entry_info* parent = e->parent > 0 ? cpdb_entry_get_entry_p(storage, e->parent) : nullptr;
    if (is_folder(parent)) {
        if (parent->dir.first_sub_dir == local) {
            const entry_info* next = e->next > 0 ? cpdb_entry_get_entry_p(storage, e->next) : nullptr;
            parent->dir.first_sub_dir = is_folder(next) ? e->next : 0;
        }
        if (parent->dir.first_sub_file == local)
            parent->dir.first_sub_file = e->next;
    }
    e->is_deleted = 1;
    return 0;
}

int cpdb_frmdir_db_sync(const char* path)
{
    const int db_index = DB_info_get_db_index_by_filepath(path);
    if (db_index <= 0)
        return -1;
    return cpdb_entry_delete_entry(FDB_get_storage_type_from_db_index(db_index), local_of(db_index));
}

// ---------------------------------------------------------------------------
// Removals

int DB_delete_file(int db_index, int row)
{
    if (DB_info_is_invalid_index(db_index) != 0) {
        DB_ERROR("DB_info_is_invalid_index\n");
        return -1;
    }
    // A track of a list stands for a whole file that others share (a cue
    // sheet's tracks, one album's audio): no track removes it.
    if (DB_is_CUE_db_index(db_index) != 0) {
        DB_ERROR("DB_is_CUE_db_index\n");
        return -1;
    }
    char path[KQ_PATH_BYTES];
    if (DB_info_get_filepath(db_index, path) < 0) {
        DB_ERROR("DB_info_get_filepath\n");
        return -1;
    }
    const int result = std::remove(kq_device_path(path).c_str());
    const int error = errno;
    FDB_delete_success_flag_update(db_index, result);
    if (result != 0) {
        DB_ERROR("errno : %d / %s \n", error, std::strerror(error));
        return -1;
    }
    clear_row(row, db_index);
    return cpdb_entry_delete_entry(FDB_get_storage_type_from_db_index(db_index), local_of(db_index));
}

int DB_delete_dir(int db_index, int row)
{
    if (DB_info_is_invalid_index(db_index) != 0 || DB_is_CUE_db_index(db_index) != 0) {
        DB_ERROR("DB_info_is_invalid_index\n");
        return -1;
    }
    // A storage root holds the system's own files besides the music.
    if (is_storage_root(db_index)) {
        DB_ERROR("storage root %d is never deleted\n", db_index);
        return -1;
    }
    char path[KQ_PATH_BYTES];
    if (DB_info_get_filepath(db_index, path) < 0) {
        DB_ERROR("DB_info_get_filepath\n");
        return -1;
    }
    return cpdb_frmdir_all(path, row);
}

int cpdb_frmdir_all(const char* path, int row)
{
    if (path == nullptr)
        return 0;
    const int storage = cpdb_entry_get_storage_type_by_fullpath(path);
    if (storage != STORAGE_INTL0 && storage != STORAGE_EXTL)
        return 0;
    const int db_index = DB_info_get_db_index_by_filepath(path);
    if (is_storage_root(db_index)) {
        DB_ERROR("storage root %d is never deleted\n", db_index);
        return 0;
    }
    const size_t length = set_walk_path(path);
    if (length == 0)
        return 0;
    walk_folder(storage, db_index > 0 ? local_of(db_index) : 0, length);
    const int result = ::rmdir(kq_device_path(path).c_str());
    FDB_delete_success_flag_update(db_index, result);
    if (result == 0) {
        if (db_index > 0)
            cpdb_entry_delete_entry(storage, local_of(db_index));
        gDeletedFolderCnt++;
        clear_row(row, db_index);
    }
    return 0;
}

int cpdb_frmdir_recursive(int storage, const char* path)
{
    if (path == nullptr || (storage != STORAGE_INTL0 && storage != STORAGE_EXTL))
        return 0;
    const int db_index = DB_info_get_db_index_by_filepath(path);
    const size_t length = set_walk_path(path);
    if (length == 0)
        return 0;
    walk_folder(storage, db_index > 0 ? local_of(db_index) : 0, length);
    return 0;
}

// ---------------------------------------------------------------------------
// Insertion

int cpdb_entry_add_entry(int storage, const char* path)
{
    const char* root = FDB_get_storage_path_from_storage_type(storage);
    db_st* db = cpdb_entry_get_db(storage);
    if (root == nullptr || db == nullptr || path == nullptr || path[0] != '/')
        return -1;
    std::string inner = std::strcmp(path, "/") == 0 ? "" : path;
    if (inner.size() > 1 && inner.back() == '/')
        inner.pop_back();
    const std::string full = std::string(root) + inner;
    struct stat st;
    if (::lstat(kq_device_path(full).c_str(), &st) != 0) {
        DB_ERROR("add_entry fail! because lstat error!!\n");
        return -1;
    }
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder && !S_ISREG(st.st_mode)) {
        DB_ERROR("add_entry fail! not a file or a folder\n");
        return -1;
    }

    const size_t slash = inner.rfind('/');
    if (inner.empty() || slash == std::string::npos)
        return -2;
    const std::string parent_path = slash == 0 ? "/" : inner.substr(0, slash);
    const int parent_local = cpdb_entry_find_entry_index_by_sys_path(storage, parent_path.c_str(), 1);
    entry_info* parent = parent_local > 0 ? cpdb_entry_get_entry_p(storage, parent_local) : nullptr;
    if (!is_live_folder(parent))
        return -3;
    const std::string name = inner.substr(slash + 1);
    if (name.empty())
        return -4;

    // The new entry goes before the first sibling of its kind whose name is
    // greater, else behind the last of its kind.
    int before = 0;
    int last = 0;
    int last_folder = 0;
    for (int local = parent->dir.first_sub_dir, steps = 0; local > 0 && steps < db->count; steps++) {
        const entry_info* e = cpdb_entry_get_entry_p(storage, local);
        if (!is_folder(e))
            break;
        last_folder = local;
        if (folder && before == 0) {
            const int order = strcasecmp(e->name != nullptr ? e->name : "", name.c_str());
            if (order == 0) {
                DB_ERROR("add_entry fail! because \"%s\" exists\n", name.c_str());
                return -7;
            }
            if (order > 0)
                before = local;
            else
                last = local;
        }
        local = e->next;
    }
    if (!folder) {
        for (int local = parent->dir.first_sub_file, steps = 0; local > 0 && steps < db->count; steps++) {
            const entry_info* e = cpdb_entry_get_entry_p(storage, local);
            if (e == nullptr)
                break;
            const int order = strcasecmp(e->name != nullptr ? e->name : "", name.c_str());
            if (order == 0) {
                DB_ERROR("add_entry fail! because \"%s\" exists\n", name.c_str());
                return -7;
            }
            if (order > 0) {
                before = local;
                break;
            }
            last = local;
            local = e->next;
        }
    }
    int prev = 0;
    int next = 0;
    if (before > 0) {
        prev = cpdb_entry_get_entry_p(storage, before)->prev;
        next = before;
    } else if (last > 0) {
        prev = last;
        next = cpdb_entry_get_entry_p(storage, last)->next;
    } else if (folder) {
        next = parent->dir.first_sub_file;
    } else {
        prev = last_folder;
    }

    const int ext = folder ? EXT_INFO_FOLDER : DB_info_extract_ext_of_file(name.c_str());
    const long made = folder ? cpdb_entry_make_dir_entry_data(db, 0, parent_local, prev, next, 0, 0, 0, ext, name.c_str())
                             : cpdb_entry_make_file_entry_data(db, 0, parent_local, prev, next,
                                                               static_cast<uint64_t>(st.st_size),
                                                               static_cast<int>(st.st_mtime), ext, name.c_str());
    if (made < 0) {
        std::printf("[DB] add_entry Fail!! i_err = %ld\n", made);
        std::fflush(stdout);
        return -8;
    }
    const int local = static_cast<int>(made);
    if (entry_info* p = prev > 0 ? cpdb_entry_get_entry_p(storage, prev) : nullptr)
        p->next = local;
    if (entry_info* n = next > 0 ? cpdb_entry_get_entry_p(storage, next) : nullptr)
        n->prev = local;
    if (folder) {
        if (parent->dir.first_sub_dir == 0 || parent->dir.first_sub_dir == before)
            parent->dir.first_sub_dir = local;
    } else {
        if (parent->dir.first_sub_file == 0 || parent->dir.first_sub_file == before)
            parent->dir.first_sub_file = local;
    }
    if (ext >= 0 && ext <= EXT_INFO_LAST_MUSIC)
        cpdb_entry_change_count_info(storage, parent_local, 1);
    return local;
}

int DB_add_entry(const char* full_path)
{
    const int storage = cpdb_entry_get_storage_type_by_fullpath(full_path);
    if (storage != STORAGE_INTL0 && storage != STORAGE_EXTL)
        return -1;
    const char* root = FDB_get_storage_path_from_storage_type(storage);
    const size_t root_length = std::strlen(root);
    std::string rest = full_path + root_length;
    if (rest.empty())
        rest = "/";
    if (cpdb_entry_add_entry(storage, rest.c_str()) < 0)
        return -1;
    std::string lookup = full_path;
    if (lookup.size() > root_length + 1 && lookup.back() == '/')
        lookup.pop_back();
    const int db_index = DB_info_get_db_index_by_filepath(lookup.c_str());
    return db_index > 0 ? db_index : -1;
}
