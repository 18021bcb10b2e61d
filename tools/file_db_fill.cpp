// The fill of the file database and the track-list tables.
#include "tools/file_db_fill.h"

#include "library/db/cue_sheet.h"
#include "library/db/file_db.h"
#include "library/metadata/mdp_sacd.h"
#include "system/base/device_path.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Fills the database of one storage from a list of device paths, and later removes entries from it
// or adds track tables beside it. file_db_fill folds the paths into a tree of nodes, each owning
// its children, and gives every node its slot before any entry is written, so links can point
// forward. Link value 0 means none. The track-list fill looks up its sources and tracks by path,
// so their files must already be in the database to be found.
struct node {
    std::string name;
    std::string device_path;
    bool is_dir = false;
    std::vector<std::unique_ptr<node>> children;
    int index = 0;  // slot
};

// Finds or creates a child, so paths that share a folder, or repeat, meet in one node. A file and
// a folder of the same name stay apart. The returned pointer survives growth and sorting of the
// vector, because the nodes themselves do not move.
node* child_named(node* folder, const std::string& name, bool is_dir, const std::string& device_path)
{
    for (auto& child : folder->children)
        if (child->name == name && child->is_dir == is_dir)
            return child.get();
    folder->children.push_back(std::make_unique<node>());
    node* made = folder->children.back().get();
    made->name = name;
    made->is_dir = is_dir;
    made->device_path = device_path;
    return made;
}

// Folders come before files, then names compare without case. The bytewise tie-break fixes the
// order of names that differ only in case: "A.mp3" precedes "a.mp3".
bool before(const std::unique_ptr<node>& a, const std::unique_ptr<node>& b)
{
    if (a->is_dir != b->is_dir)
        return a->is_dir;
    int order = strcasecmp(a->name.c_str(), b->name.c_str());
    return order != 0 ? order < 0 : a->name < b->name;
}

bool is_music(int ext_info) { return ext_info >= 0 && ext_info <= EXT_INFO_LAST_MUSIC; }

}  // namespace

// Returns 0, or -1 on failure. Paths and the slot count are checked before the old database is
// destroyed, so a bad list leaves it in place.
int file_db_fill(int storage, const std::vector<std::string>& device_paths, int fs_type)
{
    const char* root_path = FDB_get_storage_path_from_storage_type(storage);
    if (root_path == nullptr)
        return -1;
    // The closing slash keeps a sibling such as "/x/ab" from matching the root "/x/a".
    const std::string root_prefix = std::string(root_path) + "/";
    node root;
    for (const std::string& path : device_paths) {
        if (path.compare(0, root_prefix.size(), root_prefix) != 0)
            return -1;
        node* folder = &root;
        size_t at = root_prefix.size();
        while (at < path.size()) {
            // For root "/r", the path "/r/A/b.flac" yields folder "A" with path "/r/A", then file
            // "b.flac" with the full path. A path ending in a slash just adds the folder.
            size_t slash = path.find('/', at);
            bool dir = slash != std::string::npos;
            std::string name = path.substr(at, dir ? slash - at : std::string::npos);
            if (name.empty())
                return -1;
            // Only the file is skipped; folders made on the way stay and get entries, even if they
            // end up empty.
            if (!dir && DB_info_extract_ext_of_file(name.c_str()) == EXT_INFO_UNSUPPORTED)
                break;
            folder = child_named(folder, name, dir, path.substr(0, dir ? slash : path.size()));
            at = dir ? slash + 1 : path.size();
        }
    }

    // Slots breadth first: each folder's children are consecutive.
    std::vector<node*> order;
    // Runs parallel to order: parents[i] is the folder of order[i], whose slot is i + 2.
    std::vector<node*> parents;
    // Slot 0 is kept back, the root has 1 and the rest start at 2. A root with folder A and file
    // x, where A holds y, gives A = 2, x = 3, y = 4.
    root.index = 1;
    int next_slot = 2;
    std::vector<node*> queue{&root};
    // Goes by position because the loop appends to the queue, which could invalidate iterators.
    for (size_t q = 0; q < queue.size(); q++) {
        node* folder = queue[q];
        std::sort(folder->children.begin(), folder->children.end(), before);
        for (auto& child : folder->children) {
            child->index = next_slot++;
            order.push_back(child.get());
            parents.push_back(folder);
            if (child->is_dir)
                queue.push_back(child.get());
        }
    }
    if (next_slot > DB_ENTRY_CAPACITY)
        return -1;

    DB_entry_destroy(storage);
    db_st* db = cpdb_entry_get_db(storage);
    if (cpdb_entry_db_new(db, 0, storage, fs_type) < 0)
        return -1;
    // Relies on the sorted children: the first match is the head of the folders or of the files.
    auto first_of = [](const node* folder, bool dirs) {
        for (const auto& child : folder->children)
            if (child->is_dir == dirs)
                return child->index;
        return 0;
    };
    // These two entries take slots 0 and 1 and must be made first, so that the loop below starts
    // at slot 2.
    cpdb_entry_make_dir_entry_data(db, 0, 0, 0, 1, 1, 0, 0, EXT_INFO_FOLDER, "/");
    cpdb_entry_make_dir_entry_data(db, 0, 0, 0, 0, first_of(&root, true), first_of(&root, false), 0, EXT_INFO_FOLDER,
                                   "/");
    for (size_t i = 0; i < order.size(); i++) {
        const node* n = order[i];
        const node* parent = parents[i];
        int prev = 0;
        int next = 0;
        // Sibling links cross from the last folder to the first file, giving one chain per parent.
        // mark_subtree depends on this.
        for (size_t k = 0; k < parent->children.size(); k++) {
            if (parent->children[k].get() != n)
                continue;
            prev = k > 0 ? parent->children[k - 1]->index : 0;
            next = k + 1 < parent->children.size() ? parent->children[k + 1]->index : 0;
        }
        int made;
        if (n->is_dir) {
            made = cpdb_entry_make_dir_entry_data(db, 0, parent->index, prev, next, first_of(n, true),
                                                  first_of(n, false), 0, EXT_INFO_FOLDER, n->name.c_str());
        } else {
            struct stat st {};
            // A file that cannot be examined still gets its entry, with size and time 0. A
            // symbolic link is measured itself, not its target.
            bool exists = ::lstat(kq_device_path(n->device_path).c_str(), &st) == 0;
            made = cpdb_entry_make_file_entry_data(db, 0, parent->index, prev, next,
                                                   exists ? static_cast<uint64_t>(st.st_size) : 0,
                                                   exists ? static_cast<int>(st.st_mtime) : 0,
                                                   DB_info_extract_ext_of_file(n->name.c_str()), n->name.c_str());
        }
        // Neighbours already link to the precomputed slot, so any other slot would break the
        // chains; the whole database is dropped instead.
        if (made != n->index) {
            DB_entry_destroy(storage);
            return -1;
        }
    }
    // Folders are written with a count of 0, and each music file adds 1 through its parent once
    // all entries exist.
    for (size_t i = 0; i < order.size(); i++)
        if (!order[i]->is_dir && is_music(DB_info_extract_ext_of_file(order[i]->name.c_str())))
            cpdb_entry_change_count_info(storage, parents[i]->index, 1);
    cpdb_entry_shrink_db(db);
    if (storage == STORAGE_EXTL)
        DB_info_set_is_EXTL_exist(1);
    return 0;
}

namespace {

// Gives what an entry adds to its parent's music count: a folder's stored count, or 1 for a music
// file. Deleted entries give 0, so nothing is subtracted twice.
int live_music_below(int storage, int local)
{
    const entry_info* e = cpdb_entry_get_entry_p(storage, local);
    if (e == nullptr || e->is_deleted != 0)
        return 0;
    if (e->ext_info != EXT_INFO_FOLDER)
        return is_music(e->ext_info) ? 1 : 0;
    return e->dir.music_count;
}

// Clears the links of the entry and everything below it, so the caller must first join its
// neighbours. The parent link is left intact.
void mark_subtree(int storage, int local)
{
    entry_info* e = cpdb_entry_get_entry_p(storage, local);
    if (e == nullptr)
        return;
    if (e->ext_info == EXT_INFO_FOLDER && e->is_deleted == 0) {
        // Starting at the first folder also reaches the files, which follow in the same chain.
        int child = e->dir.first_sub_dir != 0 ? e->dir.first_sub_dir : e->dir.first_sub_file;
        while (child != 0) {
            // Read before the recursion, which sets the child's next to 0.
            int next = cpdb_entry_get_next_index(storage, child);
            mark_subtree(storage, child);
            child = next;
        }
        e->dir.first_sub_dir = 0;
        e->dir.first_sub_file = 0;
        e->dir.music_count = 0;
    }
    e->is_deleted = 1;
    e->prev = 0;
    e->next = 0;
}

}  // namespace

// Returns -1 for an unknown path, a track-list index, or slots 0 and 1, which hold the root.
int file_db_fill_mark_deleted(const std::string& device_path)
{
    int db_index = DB_info_get_db_index_by_filepath(device_path.c_str());
    if (DB_info_is_invalid_index(db_index) || DB_is_CUE_db_index(db_index))
        return -1;
    int storage = FDB_get_storage_type_from_db_index(db_index);
    // Entry links are numbered within one storage, so the storage's offset is taken off first.
    int local = db_index - FDB_get_db_offset_from_storage_type(storage);
    entry_info* e = cpdb_entry_get_entry_p(storage, local);
    if (e == nullptr || local < 2)
        return -1;
    entry_info* parent = cpdb_entry_get_entry_p(storage, e->parent);
    entry_info* prev = cpdb_entry_get_entry_p(storage, e->prev);
    entry_info* next = e->next != 0 ? cpdb_entry_get_entry_p(storage, e->next) : nullptr;
    if (e->prev != 0 && prev != nullptr)
        prev->next = e->next;
    if (next != nullptr)
        next->prev = e->prev;
    if (parent != nullptr) {
        // The next sibling of the last folder may be a file, which must not become the folder
        // head. Removing A = 2 before file x = 3 sets first_sub_dir to 0 and leaves first_sub_file
        // at 3.
        if (parent->dir.first_sub_dir == local)
            parent->dir.first_sub_dir = next != nullptr && next->ext_info == EXT_INFO_FOLDER ? e->next : 0;
        if (parent->dir.first_sub_file == local)
            parent->dir.first_sub_file = e->next;
    }
    // Must be read before mark_subtree, which zeroes the count and sets the deleted flag.
    int music = live_music_below(storage, local);
    mark_subtree(storage, local);
    if (music > 0)
        cpdb_entry_change_count_info(storage, e->parent, -music);
    return 0;
}

cue_file_info file_db_fill_source_info(int kind, const std::string& device_path, int embedded)
{
    cue_file_info info;
    std::memset(&info, 0, sizeof info);
    info.kind = kind;
    // Paths too long for the fixed fields are cut short but stay terminated.
    std::snprintf(info.path, sizeof info.path, "%s", device_path.c_str());
    std::string folder = device_path.substr(0, device_path.rfind('/'));
    std::snprintf(info.folder, sizeof info.folder, "%s", folder.c_str());
    info.embedded = static_cast<uint8_t>(embedded);
    return info;
}

// Returns one past the last used entry, 0 for no sources, or -1 for another storage. The lists are
// stored as pointers, not copied, so they must outlive the tables.
int file_db_fill_track_lists(int storage, const std::vector<file_db_fill_source>& sources)
{
    if (storage != STORAGE_INTL0 && storage != STORAGE_EXTL)
        return -1;
    TLIST_destroy(storage, 0);
    const int n = static_cast<int>(sources.size());
    if (n == 0) {
        KQ_CUE_total_db_cnt[storage] = 0;
        return 0;
    }
    int tracks = 0;
    for (const auto& s : sources) {
        if (s.list == nullptr)
            continue;
        tracks += s.info.kind == TLIST_KIND_SACD ? static_cast<const mdp_sacd_iso_metadata*>(s.list)->track_count
                                                 : cd_get_ntrack(static_cast<const cue_cd*>(s.list));
    }
    // Room for all tracks, one list entry per source and the unused entries 0 and 1. Lists of 10
    // and 5 tracks need 15 + 2 + 2 = 19: list 2 with tracks 3 to 12, then list 13 with tracks 14
    // to 18.
    int total = std::min(tracks + n + 2, TLIST_MAX_ENTRIES);
    KQ_CUE_file_info_save_p[storage] = static_cast<cue_file_info*>(std::calloc(n, sizeof(cue_file_info)));
    KQ_CUE_file_info_not_save_p[storage] = static_cast<cue_file_state*>(std::calloc(n, sizeof(cue_file_state)));
    KQ_CUE_Cd_p[storage] = static_cast<void**>(std::calloc(n, sizeof(void*)));
    KQ_CUE_DB_entry_p[storage] = static_cast<cue_db_entry*>(std::calloc(total, sizeof(cue_db_entry)));
    TLIST_file_cnt[storage] = n;
    KQ_CUE_total_db_cnt[storage] = 0;
    KQ_CUE_tentry_cnt[storage] = 0;

    int entry = 2;
    for (int i = 0; i < n; i++) {
        const file_db_fill_source& s = sources[i];
        KQ_CUE_file_info_save_p[storage][i] = s.info;
        KQ_CUE_Cd_p[storage][i] = s.list;
        cue_file_state& state = KQ_CUE_file_info_not_save_p[storage][i];
        state.source_db_index = DB_info_get_db_index_by_filepath(s.info.path);
        int count = 0;
        int channels = 2;
        if (s.list != nullptr && s.info.kind == TLIST_KIND_SACD) {
            const auto* disc = static_cast<const mdp_sacd_iso_metadata*>(s.list);
            count = disc->track_count;
            channels = disc->channel_count;
        } else if (s.list != nullptr) {
            count = cd_get_ntrack(static_cast<const cue_cd*>(s.list));
        }
        // A source that does not fit keeps its place in the per-source arrays but uses no entries,
        // so a shorter one after it may still fit.
        if (entry + 1 + count > TLIST_MAX_ENTRIES) {
            state.state = TLIST_STATE_NO_ROOM;
            state.first_track_entry = -1;
            continue;
        }
        // A null or trackless list is marked unreadable, yet still gets a list entry.
        state.state = count > 0 ? TLIST_STATE_USABLE : TLIST_STATE_UNREADABLE;
        state.list_entry = entry;
        state.track_count = count;
        state.first_track_entry = count > 0 ? entry + 1 : -1;
        KQ_CUE_DB_entry_p[storage][entry] = cue_db_entry{0, i, 0, 0, 0};
        entry++;
        for (int t = 0; t < count; t++, entry++) {
            cue_db_entry& e = KQ_CUE_DB_entry_p[storage][entry];
            e = cue_db_entry{1, i, t, 0, 0};
            // The count is raised to cover this entry before its path is asked for by index.
            KQ_CUE_total_db_cnt[storage] = entry + 1;
            char path[TLIST_PATH_BYTES];
            int file = KQ_CUE_info_get_tentry_filepath(KQ_CUE_first_db_index(storage) + entry, path) == 0
                           ? DB_info_get_db_index_by_filepath(path)
                           : 0;
            // Set for every track of a disc with more than two channels, even when its file is
            // found. The validity test comes first, so the type is asked only for a valid index.
            e.file_missing = DB_info_is_invalid_index(file) || !is_music(DB_info_get_ext_info(file)) || channels > 2;
            KQ_CUE_tentry_cnt[storage]++;
        }
        // Also counts a list entry that has no tracks.
        KQ_CUE_total_db_cnt[storage] = entry;
    }
    return KQ_CUE_total_db_cnt[storage];
}
