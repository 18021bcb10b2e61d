// File database: the slot arrays of both storages, entry creation, the
// accessors by db_index and the paths of entries.
#include "library/db/file_db.h"

#include "library/db/music_list.h"
#include "library/db/track_list.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/base/path_size.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

// The position in this list is the type code stored in ext_info: MP3 is 0, FLAC 1, ISO 13, PNG 21
// and M3U 24. Code elsewhere compares with these numbers directly, so reordering or inserting
// entries changes the meaning of every stored code.
const char* const ppSupportFileList[SUPPORT_FILE_TYPES] = {
    "MP3", "FLAC", "OGG", "APE", "AAC", "3GP", "M4A", "MP4", "MP2", "ASF", "WMA", "DSF", "DFF",
    "ISO", "AIFF", "AIF", "TTA", "TAK", "WV",  "DCF", "WAV", "PNG", "JPG", "CUE", "M3U",
};
// Stays zero until FDB_initialize fills it; the extension lookup takes a zero as "not measured
// yet".
int extension_length[SUPPORT_FILE_TYPES];

db_st g_db_st_INTL0;
db_st g_db_st_EXTL;
db_st FDB_buf_data_st;

std::atomic<int> is_EXTL_DB_exist{0};

// Holds slot numbers of the internal storage, which are also db_index values because that
// storage's offset is 0.
int DB_reserved_folder_index[DB_RESERVED_FOLDERS];
int DB_reserved_folder_num;

namespace {

// Indexed by the storage constants, in the same order as storage_roots below; both arrays must be
// kept in step.
db_st* const databases[2] = {&g_db_st_INTL0, &g_db_st_EXTL};

constexpr const char* storage_roots[2] = {"/nand2", "/sd"};

// Slots of a storage, null when the storage has no database.
db_st* loaded_db(int storage)
{
    if (storage != STORAGE_INTL0 && storage != STORAGE_EXTL)
        return nullptr;
    // The slot array's pointer alone tells whether a storage is loaded: cpdb_entry_db_destroy sets
    // it to null, while the db_st itself is static and stays reachable.
    db_st* db = databases[storage];
    return db->m_p_entry_info != nullptr ? db : nullptr;
}

// The bounds check that the slot accessors here go through. The limit is count, not capacity, so
// allocated but unused slots cannot be reached. Slot 0 passes, although a link of 0 means "none",
// so chain walkers must test for 0 themselves. The pointer is stale once the array is shrunk or
// destroyed.
entry_info* slot_of(int storage, int local)
{
    db_st* db = loaded_db(storage);
    if (db == nullptr || local < 0 || local >= db->count)
        return nullptr;
    return &db->m_p_entry_info[local];
}

bool is_folder(const entry_info* e) { return e->ext_info == EXT_INFO_FOLDER; }
bool is_live_folder(const entry_info* e) { return e->is_deleted == 0 && is_folder(e); }

// The slot of a db_index outside the virtual range, null when it does not exist.
entry_info* real_slot(int db_index, int* storage = nullptr)
{
    // Splits a db_index into a storage and a slot number by subtracting the storage's offset;
    // DB_SD_OFFSET + 1 becomes slot 1 of the SD card, its root. Deleted slots are returned as
    // well, so callers that need a live entry must check is_deleted.
    int s = FDB_get_storage_type_from_db_index(db_index);
    if (storage != nullptr)
        *storage = s;
    return slot_of(s, db_index - FDB_get_db_offset_from_storage_type(s));
}

int as_db_index(int storage, int local) { return local + FDB_get_db_offset_from_storage_type(storage); }

// The kind of slot an accessor by db_index reads.
enum class slot_kind { any, folder, file };

// What an accessor by db_index notes for a missing, deleted or wrong-kind slot.
enum class slot_note {
    deleted,           // "this was deleted"
    invalid_argument,  // "invalid argument"
    with_index,        // "this was deleted / db_index : %d, is_deleted : %d"
    with_kind,         // "is_deleted : %d, ext_info : %d"
};

bool is_kind(const entry_info* e, slot_kind kind)
{
    // For the kinds folder and file the two truth values must agree: a file slot asked for as a
    // file gives false == false, which passes.
    return kind == slot_kind::any || (kind == slot_kind::folder) == is_folder(e);
}

void note_wrong_slot(const char* func, slot_note note, int db_index, const entry_info* e)
{
    // A missing slot is noted with -1, which tells it apart from a slot that exists and is marked
    // deleted.
    const int deleted = e != nullptr ? e->is_deleted : -1;
    if (note == slot_note::with_index)
        kq_scn_note(func, "this was deleted / db_index : %d, is_deleted : %d\n", db_index, deleted);
    else if (note == slot_note::with_kind)
        kq_scn_note(func, "is_deleted : %d, ext_info : %d\n", deleted, e != nullptr ? e->ext_info : -1);
    else
        kq_scn_note(func, note == slot_note::invalid_argument ? "invalid argument\n" : "this was deleted\n");
}

// The checks that open the DB_info_ accessors by db_index, in this order: an
// invalid index, a virtual index, then a missing or deleted slot or one of
// the other kind. Null, noted under the accessor's name, when one fails.
entry_info* live_slot(const char* func, int db_index, slot_kind kind = slot_kind::any,
                      slot_note note = slot_note::deleted, int* storage = nullptr)
{
    if (DB_info_is_invalid_index(db_index)) {
        kq_scn_note(func, "invalid_index\n");
        return nullptr;
    }
    if (DB_is_CUE_db_index(db_index)) {
        kq_scn_note(func, "invalid argument\n");
        return nullptr;
    }
    entry_info* e = real_slot(db_index, storage);
    // A deleted slot can still carry its former name, links and type, so its contents look valid
    // and only is_deleted shows that they are not.
    if (e == nullptr || e->is_deleted != 0 || !is_kind(e, kind)) {
        note_wrong_slot(func, note, db_index, e);
        return nullptr;
    }
    return e;
}

// A link of a live slot as a db_index of its storage; 0 when a check fails.
int link_as_db_index(const char* func, int db_index, slot_kind kind, slot_note note, int (*link)(const entry_info&))
{
    // The offset is added to a link of 0 as well: at the end of a chain on the internal storage
    // the result is 0, but on the SD card it is DB_SD_OFFSET. 0 is also the answer when live_slot
    // refuses the index.
    int storage = 0;
    const entry_info* e = live_slot(func, db_index, kind, note, &storage);
    return e != nullptr ? as_db_index(storage, link(*e)) : 0;
}

// A valid virtual index: the accessors that answer for virtual entries ask
// the track lists before their checks.
bool virtual_entry(int db_index) { return DB_info_is_invalid_index(db_index) == 0 && DB_is_CUE_db_index(db_index) != 0; }

}  // namespace

// Relaxed order is enough for the flag's own value, but it orders nothing else: reading 1 here
// does not make another thread's writes to the SD card's slots visible.
int DB_info_get_is_EXTL_exist() { return is_EXTL_DB_exist.load(std::memory_order_relaxed); }
void DB_info_set_is_EXTL_exist(int value) { is_EXTL_DB_exist.store(value, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// Ranges and storages

int DB_info_is_invalid_index(int db_index)
{
    if (db_index < 1 || db_index > DB_LAST_INDEX)
        return 1;
    // The number space is cut into blocks of 70002, and the last number of each of these five
    // blocks belongs to no entry: 70001 is valid, 70002 is not, and 70003 is again.
    switch (db_index) {
    case 70002:
    case 140004:
    case 210006:
    case 280008:
    case 350010:
        return 1;
    default:
        return 0;
    }
}

// Virtual indices start right after the third block, at 3 * 70002 + 1 = 210007. They have no slot
// in either array and are answered by the track lists.
int DB_is_CUE_db_index(int db_index) { return db_index >= 210007 && db_index <= DB_LAST_INDEX ? 1 : 0; }

int FDB_get_storage_type_from_db_index(int db_index)
{
    // Does not validate: whatever falls outside the two SD card ranges counts as internal, 0 and
    // negative numbers included. In the virtual range, 210007 to 350010 belong to the internal
    // storage and higher ones to the SD card.
    return (db_index >= 140005 && db_index <= 210006) || db_index > 350010 ? STORAGE_EXTL : STORAGE_INTL0;
}

int FDB_get_db_offset_from_storage_type(int storage)
{
    if (storage == STORAGE_INTL0)
        return 0;
    if (storage == STORAGE_EXTL)
        return DB_SD_OFFSET;
    // An unknown storage gets the internal storage's offset, so the result alone does not show the
    // error.
    SCN_NOTE("error \n");
    return 0;
}

const char* FDB_get_storage_path_from_storage_type(int storage)
{
    if (storage == STORAGE_INTL0 || storage == STORAGE_EXTL)
        return storage_roots[storage];
    SCN_NOTE("error !\n");
    return nullptr;
}

int cpdb_entry_get_storage_type_by_fullpath(const char* path)
{
    // Only the prefix counts: "/sdx" is the SD card too.
    if (path != nullptr && std::strncmp(path, "/nand2", 6) == 0)
        return STORAGE_INTL0;
    if (path != nullptr && std::strncmp(path, "/sd", 3) == 0)
        return STORAGE_EXTL;
    SCN_NOTE("fullpath is wrong !!\n");
    return STORAGE_UNKNOWN;
}

int DB_get_storage_type_by_dbp(const db_st* db)
{
    // Compares addresses, so a db_st other than the two global ones, even a copy of one of them,
    // is unknown here.
    if (db == &g_db_st_INTL0)
        return STORAGE_INTL0;
    if (db == &g_db_st_EXTL)
        return STORAGE_EXTL;
    SCN_NOTE("unknown db structure\n");
    return -1;
}

// Returns the structure even while nothing is loaded, unlike loaded_db; callers must check
// m_p_entry_info before they touch a slot.
db_st* cpdb_entry_get_db(int storage)
{
    if (storage == STORAGE_INTL0 || storage == STORAGE_EXTL)
        return databases[storage];
    SCN_NOTE("db structure is null\n");
    return nullptr;
}

// ---------------------------------------------------------------------------
// Type codes

void FDB_initialize()
{
    // Measured once here so that the lookup, which compares a name with up to 25 extensions, need
    // not call strlen for each.
    for (int i = 0; i < SUPPORT_FILE_TYPES; i++)
        extension_length[i] = static_cast<int>(std::strlen(ppSupportFileList[i]));
    music_list_clear_all();
}

// Turns a file name into its position in ppSupportFileList. For "song.flac" the last dot gives
// "flac", its length 4 is in range, the upper-case copy is "FLAC", and the result is 1. A name
// such as "a.mp3.bak" is judged by "BAK" and is unsupported.
int DB_info_extract_ext_of_file(const char* name)
{
    if (name == nullptr)
        return EXT_INFO_UNSUPPORTED;
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr)
        return EXT_INFO_UNSUPPORTED;
    const char* ext = dot + 1;
    size_t length = std::strlen(ext);
    // The listed extensions are 2 to 4 characters long. The upper limit also keeps the copy below
    // within its five bytes.
    if (length < 2 || length > 4)
        return EXT_INFO_UNSUPPORTED;
    char upper[5] = {};
    // Only a to z are converted, by arithmetic, so the result does not depend on the locale, and
    // other bytes stay as they are.
    for (size_t i = 0; i < length; i++)
        upper[i] = ext[i] >= 'a' && ext[i] <= 'z' ? static_cast<char>(ext[i] - 'a' + 'A') : ext[i];
    for (int i = 0; i < SUPPORT_FILE_TYPES; i++) {
        size_t known = extension_length[i] != 0 ? static_cast<size_t>(extension_length[i])
                                                 : std::strlen(ppSupportFileList[i]);
        // The lengths must match before the bytes are compared; otherwise "AIF" would match the
        // first three bytes of "AIFF", which stands earlier in the list.
        if (known == length && std::memcmp(upper, ppSupportFileList[i], length) == 0)
            return i;
    }
    return EXT_INFO_UNSUPPORTED;
}

// Groups the type codes for the browser: music gives 2, PNG and JPG (21, 22) give 3, CUE and M3U
// (23, 24) give 5, a folder 1 and the rest 6. The literal codes are positions in ppSupportFileList
// and must follow any change there.
int DB_info_get_brws_type_from_ext(int ext_info)
{
    if (ext_info >= 0 && ext_info <= EXT_INFO_LAST_MUSIC)
        return 2;
    if (ext_info == 21 || ext_info == 22)
        return 3;
    if (ext_info == 23 || ext_info == 24)
        return 5;
    if (ext_info == EXT_INFO_FOLDER)
        return 1;
    return 6;
}

int DB_info_get_brws_type_from_db_index(int db_index)
{
    if (DB_is_CUE_db_index(db_index))
        return 6;
    return DB_info_get_brws_type_from_ext(DB_info_get_ext_info(db_index));
}

// ---------------------------------------------------------------------------
// Reserved folders

int DB_check_reserved_folder()
{
    // Starts over at each call, so the array holds at most one entry: the walk returns at the
    // first folder named "Music" in any letter case directly under the internal root, which is
    // slot 1.
    DB_reserved_folder_num = 0;
    for (int local = cpdb_entry_get_first_sub_dir_index(STORAGE_INTL0, 1), steps = 0;
         local > 0 && steps < DB_ENTRY_CAPACITY; local = cpdb_entry_get_next_index(STORAGE_INTL0, local), steps++) {
        const entry_info* e = slot_of(STORAGE_INTL0, local);
        // A slot that is not a folder ends the search, since the chain may run on from the folders
        // into the files.
        if (e == nullptr || !is_folder(e))
            break;
        if (e->name != nullptr && strcasecmp(e->name, "Music") == 0) {
            DB_reserved_folder_index[DB_reserved_folder_num++] = local;
            return local;
        }
    }
    return 0;
}

int DB_info_is_reserved_folder(int db_index)
{
    // Compares a db_index with a stored slot number, which works only because the internal
    // storage's offset is 0. An SD card folder named "Music" is not reserved.
    for (int i = 0; i < DB_reserved_folder_num && i < DB_RESERVED_FOLDERS; i++)
        if (DB_reserved_folder_index[i] == db_index)
            return 1;
    return 0;
}

void DB_print_reserved_folder()
{
    for (int i = 0; i < DB_reserved_folder_num && i < DB_RESERVED_FOLDERS; i++)
        std::printf("DB_reserved_folder_index[%d] : %d\n", i, DB_reserved_folder_index[i]);
}

// ---------------------------------------------------------------------------
// Life cycle

int cpdb_entry_db_new(db_st* db, size_t heap_size, int storage, int fs_type, int capacity)
{
    // Wipes the structure without freeing anything: arrays it still holds would be leaked, so a
    // loaded database has to go through cpdb_entry_db_destroy first.
    std::memset(db, 0, sizeof *db);
    if (heap_size == 0)
        heap_size = DB_NAME_HEAP_DEFAULT;
    if (capacity <= 0 || capacity > DB_ENTRY_CAPACITY)
        capacity = DB_ENTRY_CAPACITY;
    // Zeroed slots matter: a fresh slot has no name and no links and is not marked deleted.
    db->m_p_entry_info = static_cast<entry_info*>(std::calloc(static_cast<size_t>(capacity), sizeof(entry_info)));
    if (db->m_p_entry_info == nullptr) {
        SCN_NOTE("calloc for m_p_entry_info fail!!\n");
        return -1;
    }
    db->m_p_name_heap = static_cast<char*>(std::calloc(heap_size, 1));
    if (db->m_p_name_heap == nullptr) {
        SCN_NOTE("calloc for m_p_name_heap fail!!\n");
        std::free(db->m_p_entry_info);
        // The pointer is cleared because loaded_db would otherwise report a database whose array
        // is already freed.
        db->m_p_entry_info = nullptr;
        return -2;
    }
    db->capacity = capacity;
    db->heap_size = heap_size;
    db->storage_type = storage;
    db->fs_type = fs_type;
    return 0;
}

// Allocates a storage's database, then checks that its root folder exists. A return of 0 does not
// mean that a database is there: an absent SD card also gives 0, with its arrays released again,
// as does an unknown storage. For the internal storage a missing root is an error, -1.
int DB_entry_init(int storage, int fs_type)
{
    if (storage != STORAGE_INTL0 && storage != STORAGE_EXTL) {
        SCN_NOTE("default \n");
        return 0;
    }
    db_st* db = databases[storage];
    if (cpdb_entry_db_new(db, 0, storage, fs_type) < 0) {
        SCN_NOTE(" i_err < 0\n");
        return -1;
    }
    struct stat st;
    if (::stat(kq_device_path(storage_roots[storage]).c_str(), &st) == 0)
        return 0;
    cpdb_entry_db_destroy(db);
    if (storage == STORAGE_INTL0) {
        SCN_NOTE("INTL dir is not exist\n");
        return -1;
    }
    SCN_NOTE("EXTL dir is not exist\n");
    return 0;
}

// Can be called again on a database that is already destroyed, as free accepts null. The storage
// type and fs_type keep their values. Every entry_info pointer and every name pointer taken from
// the database is invalid afterwards.
void cpdb_entry_db_destroy(db_st* db)
{
    if (db == nullptr)
        return;
    std::free(db->m_p_entry_info);
    std::free(db->m_p_name_heap);
    db->m_p_entry_info = nullptr;
    db->m_p_name_heap = nullptr;
    db->capacity = 0;
    db->count = 0;
    db->heap_used = 0;
    db->heap_size = 0;
}

void DB_entry_destroy(int storage)
{
    db_st* db = cpdb_entry_get_db(storage);
    if (db == nullptr)
        return;
    cpdb_entry_db_destroy(db);
    // Only the SD card has a presence flag, and it must not outlive the slots it announces.
    if (storage == STORAGE_EXTL)
        DB_info_set_is_EXTL_exist(0);
}

void FDB_destroy()
{
    DB_entry_destroy(STORAGE_INTL0);
    DB_entry_destroy(STORAGE_EXTL);
}

void cpdb_entry_finalize() { FDB_destroy(); }

// Gives back the unused tail of both arrays once a database is complete. The halves are
// independent: when one realloc fails, its old block stays in use and the other half may still
// shrink, so -1 means "not fully shrunk" and the database remains usable.
int cpdb_entry_shrink_db(db_st* db)
{
    if (db == nullptr || db->m_p_entry_info == nullptr)
        return -1;
    int result = 0;
    // An empty database is left alone, since realloc to zero bytes may free the block. After a
    // shrink capacity equals count, so a later entry can go only into a deleted slot.
    if (db->count > 0 && db->count < db->capacity) {
        void* smaller = std::realloc(db->m_p_entry_info, static_cast<size_t>(db->count) * sizeof(entry_info));
        if (smaller == nullptr) {
            SCN_NOTE("Out of Memory\n");
            result = -1;
        } else {
            db->m_p_entry_info = static_cast<entry_info*>(smaller);
            db->capacity = db->count;
        }
    }
    if (db->m_p_name_heap != nullptr && db->heap_used > 0 && db->heap_used < db->heap_size) {
        // Taken as a number before the realloc, because the old block may be gone afterwards. Each
        // name keeps its distance from the base: one that was 40 bytes into the old heap is 40
        // bytes into the new one.
        const uintptr_t old_base = reinterpret_cast<uintptr_t>(db->m_p_name_heap);
        char* smaller = static_cast<char*>(std::realloc(db->m_p_name_heap, db->heap_used));
        if (smaller == nullptr) {
            SCN_NOTE("Out of Memory\n");
            result = -1;
        } else {
            // The names point into the heap: move them with it.
            for (int i = 0; i < db->count; i++)
                if (db->m_p_entry_info[i].name != nullptr)
                    db->m_p_entry_info[i].name = smaller + (reinterpret_cast<uintptr_t>(db->m_p_entry_info[i].name) - old_base);
            db->m_p_name_heap = smaller;
            // No spare bytes are left from here on, so a new name fits only over the old name of a
            // reused slot.
            db->heap_size = db->heap_used;
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Entries

int cpdb_entry_get_can_use_db_index(db_st* db, int* reuse_name, const char* name)
{
    // Cleared before any return, so a caller never acts on an old value when no slot is found.
    if (reuse_name != nullptr)
        *reuse_name = 0;
    if (db == nullptr || db->m_p_entry_info == nullptr)
        return -1;
    // Appending comes first; deleted slots are looked at only when the array is full. The slot is
    // not claimed here, as count grows only in cpdb_entry_make_common_entry_data.
    if (db->count < db->capacity)
        return db->count;
    size_t wanted = name != nullptr ? std::strlen(name) : 0;
    for (int i = 0; i < db->count; i++) {
        const entry_info& e = db->m_p_entry_info[i];
        // Prefers a deleted slot whose old name is at least as long as the new one, because the
        // name can then be written in place without using heap space.
        if (e.is_deleted != 0 && e.name != nullptr && std::strlen(e.name) >= wanted) {
            if (reuse_name != nullptr)
                *reuse_name = 1;
            return i;
        }
    }
    // Second choice: any deleted slot. reuse_name stays 0, so the name must find room in the heap,
    // and the creation fails if there is none.
    for (int i = 0; i < db->count; i++)
        if (db->m_p_entry_info[i].is_deleted != 0)
            return i;
    return -1;
}

int cpdb_entry_make_common_entry_data(db_st* db, int reuse_name, int index, int is_deleted, int parent, int prev,
                                      int next, int ext_info, const char* name)
{
    // An index equal to count appends; a larger one would leave a gap of unwritten slots below
    // count and is refused.
    if (db == nullptr || db->m_p_entry_info == nullptr || index < 0 || index >= db->capacity || index > db->count)
        return -1;
    entry_info& e = db->m_p_entry_info[index];
    // For a deleted entry only the name and the mark are written. With its name gone, the slot can
    // later be reused only by the second search, which takes new heap space.
    if (is_deleted != 0) {
        e.name = nullptr;
        e.is_deleted = static_cast<uint8_t>(is_deleted);
    } else {
        if (name == nullptr)
            return -1;
        size_t length = std::strlen(name);
        // Readers copy names into DB_NAME_BYTES buffers.
        if (length >= static_cast<size_t>(DB_NAME_BYTES))
            return -1;
        // "Intro" (5) fits over "Summer" (6), but not the other way round. The usable room is
        // measured by the old text, so it shrinks to the new name's length.
        if (reuse_name == 1 && e.name != nullptr && std::strlen(e.name) >= length) {
            std::memcpy(e.name, name, length + 1);
        } else {
            // heap_used never exceeds heap_size, so the unsigned difference cannot wrap. The extra
            // byte is the terminator. Heap space is only handed out, never taken back: a replaced
            // name's bytes stay occupied until the database is destroyed.
            if (db->m_p_name_heap == nullptr || db->heap_size - db->heap_used < length + 1)
                return -1;
            e.name = db->m_p_name_heap + db->heap_used;
            std::memcpy(e.name, name, length + 1);
            db->heap_used += length + 1;
        }
        // Written only once the name has its place, so a failure above leaves the slot's type,
        // links and deleted mark as they were.
        e.ext_info = static_cast<int8_t>(ext_info);
        e.parent = parent;
        e.prev = prev;
        e.next = next;
        e.is_deleted = 0;
    }
    if (index == db->count)
        db->count++;
    return index;
}

namespace {

// The slot of a new entry with its common fields written: the live slot to
// fill in, or null for a deleted entry or when none can be made (*index -1).
entry_info* new_entry(db_st* db, int* index, int is_deleted, int parent, int prev, int next, int ext_info,
                      const char* name)
{
    int reuse = 0;
    *index = cpdb_entry_get_can_use_db_index(db, &reuse, name);
    // The reuse flag and the index belong together: both come from the same search and hold only
    // until the database changes.
    if (*index >= 0 &&
        cpdb_entry_make_common_entry_data(db, reuse, *index, is_deleted, parent, prev, next, ext_info, name) < 0)
        *index = -1;
    return *index >= 0 && is_deleted == 0 ? &db->m_p_entry_info[*index] : nullptr;
}

}  // namespace

// Fills one slot and nothing else: the neighbours' links, the parent's first_sub_file and the
// music counts are left to the caller. Returns the slot number, or -1 when no slot or no name
// space is left; for a deleted entry size and mtime are not stored.
int cpdb_entry_make_file_entry_data(db_st* db, int is_deleted, int parent, int prev, int next, uint64_t size,
                                    int mtime, int ext_info, const char* name)
{
    int index = -1;
    if (entry_info* e = new_entry(db, &index, is_deleted, parent, prev, next, ext_info, name)) {
        e->file.size = size;
        e->file.mtime = mtime;
        e->file.is_play_error = 0;
    }
    return index;
}

int cpdb_entry_make_dir_entry_data(db_st* db, int is_deleted, int parent, int prev, int next, int first_sub_dir,
                                   int first_sub_file, int music_count, int ext_info, const char* name)
{
    int index = -1;
    // The folder fields count only when ext_info is EXT_INFO_FOLDER, because is_folder decides by
    // that code which set of fields a reader uses.
    if (entry_info* e = new_entry(db, &index, is_deleted, parent, prev, next, ext_info, name)) {
        e->dir.first_sub_dir = first_sub_dir;
        e->dir.first_sub_file = first_sub_file;
        e->dir.music_count = music_count;
    }
    return index;
}

// Adds delta to a folder and to each of its ancestors. One song added in /Music/Rock raises Rock,
// Music and the root by 1 each. Returns -1 only when the starting slot is not a folder; a chain
// broken higher up ends the climb quietly.
int cpdb_entry_change_count_info(int storage, int folder, int delta)
{
    entry_info* e = slot_of(storage, folder);
    if (e == nullptr || !is_folder(e))
        return -1;
    // A damaged chain of parents must not loop.
    for (int steps = 0; e != nullptr && is_folder(e) && steps < DB_ENTRY_CAPACITY; steps++) {
        int count = e->dir.music_count + delta;
        // A count never goes below 0, so a removal counted twice does not turn it negative.
        e->dir.music_count = count < 0 ? 0 : count;
        // The root has parent 0; a folder that names itself as parent also ends the climb.
        if (e->parent == 0 || e->parent == folder)
            break;
        folder = e->parent;
        e = slot_of(storage, folder);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Local accessors

entry_info* cpdb_entry_get_entry_p(int storage, int local) { return slot_of(storage, local); }

int cpdb_entry_get_next_index(int storage, int local)
{
    // Gives the link of a deleted slot too, so a walk over local slots can step past it. 0 stands
    // for the end of the chain and for a slot that does not exist.
    const entry_info* e = slot_of(storage, local);
    return e != nullptr ? e->next : 0;
}

int cpdb_entry_get_prev_index(int storage, int local)
{
    const entry_info* e = slot_of(storage, local);
    return e != nullptr ? e->prev : 0;
}

int cpdb_entry_get_first_sub_dir_index(int storage, int local)
{
    // Unlike the next and previous links, children are given only for a live folder; a file or a
    // deleted folder answers 0, like an empty one.
    const entry_info* e = slot_of(storage, local);
    return e != nullptr && is_live_folder(e) ? e->dir.first_sub_dir : 0;
}

int cpdb_entry_get_first_sub_file_index(int storage, int local)
{
    const entry_info* e = slot_of(storage, local);
    return e != nullptr && is_live_folder(e) ? e->dir.first_sub_file : 0;
}

int DB_info_get_fs_type(int storage)
{
    db_st* db = cpdb_entry_get_db(storage);
    return db != nullptr ? db->fs_type : 0;
}

// Makes none of live_slot's checks and notes nothing: the entry may be marked deleted, and the
// caller has to look.
entry_info* FDB_info_get_entry_p(int db_index) { return real_slot(db_index); }

// ---------------------------------------------------------------------------
// Accessors by db_index

int DB_info_get_next_index(int db_index)
{
    // A deleted slot answers 0, so a walk with this accessor stops there, where
    // cpdb_entry_get_next_index goes on.
    return link_as_db_index(__func__, db_index, slot_kind::any, slot_note::deleted,
                            [](const entry_info& e) { return e.next; });
}

int DB_info_get_prev_index(int db_index)
{
    return link_as_db_index(__func__, db_index, slot_kind::any, slot_note::deleted,
                            [](const entry_info& e) { return e.prev; });
}

int DB_info_get_parent_dir_index(int db_index)
{
    // Has to come before link_as_db_index, since live_slot refuses every virtual index.
    if (virtual_entry(db_index))
        return KQ_CUE_info_get_parent_db_index_from_child(db_index);
    return link_as_db_index(__func__, db_index, slot_kind::any, slot_note::with_index,
                            [](const entry_info& e) { return e.parent; });
}

int DB_info_get_first_sub_dir_index(int db_index)
{
    return link_as_db_index(__func__, db_index, slot_kind::folder, slot_note::with_kind,
                            [](const entry_info& e) { return e.dir.first_sub_dir; });
}

int DB_info_get_first_sub_file_index(int db_index)
{
    return link_as_db_index(__func__, db_index, slot_kind::folder, slot_note::deleted,
                            [](const entry_info& e) { return e.dir.first_sub_file; });
}

int DB_info_get_music_count(int db_index)
{
    entry_info* e = live_slot(__func__, db_index, slot_kind::folder);
    return e != nullptr ? e->dir.music_count : 0;
}

uint64_t DB_info_get_file_size(int db_index)
{
    entry_info* e = live_slot(__func__, db_index, slot_kind::file);
    return e != nullptr ? e->file.size : 0;
}

int DB_info_get_mtime(int db_index)
{
    entry_info* e = live_slot(__func__, db_index, slot_kind::file, slot_note::invalid_argument);
    return e != nullptr ? e->file.mtime : 0;
}

int DB_info_get_is_play_error(int db_index)
{
    if (virtual_entry(db_index))
        return KQ_CUE_info_get_is_play_error(db_index);
    entry_info* e = live_slot(__func__, db_index, slot_kind::file);
    // 0xFF marks a missing, deleted or folder entry, as 0 and 1 are both real answers.
    return e != nullptr ? e->file.is_play_error : 0xFF;
}

int DB_info_set_is_play_error(int db_index, int value)
{
    if (virtual_entry(db_index))
        return KQ_CUE_info_set_is_play_error(db_index, value);
    entry_info* e = live_slot(__func__, db_index, slot_kind::file);
    if (e == nullptr)
        return 0xFF;
    // Any value other than 1 is stored as 0, and the stored value is returned, not the one passed
    // in.
    e->file.is_play_error = value == 1 ? 1 : 0;
    return e->file.is_play_error;
}

// 0 does not prove that an entry exists: invalid and virtual indices give 0 as well, while a valid
// index without a slot gives -1.
int DB_info_get_is_deleted(int db_index)
{
    if (DB_info_is_invalid_index(db_index) || DB_is_CUE_db_index(db_index))
        return 0;
    entry_info* e = real_slot(db_index);
    return e != nullptr ? e->is_deleted : -1;
}

// Answers for deleted slots too, and notes nothing when the slot is missing.
int DB_info_get_ext_info(int db_index)
{
    if (DB_is_CUE_db_index(db_index))
        return -1;
    entry_info* e = real_slot(db_index);
    return e != nullptr ? e->ext_info : -1;
}

// The pointer leads into the name heap, not to a copy. It ends with a shrink or destroy of the
// database, and reusing the slot can overwrite the text. It is null for an entry created as
// deleted.
const char* DB_info_get_filename_ptr(int db_index)
{
    if (DB_is_CUE_db_index(db_index))
        return nullptr;
    entry_info* e = real_slot(db_index);
    if (e == nullptr) {
        SCN_NOTE("db_index out of bound !\n");
        return nullptr;
    }
    return e->name;
}

int DB_info_get_filename(int db_index, char* buffer)
{
    const char* name = DB_info_get_filename_ptr(db_index);
    if (name == nullptr || buffer == nullptr)
        return -1;
    // The buffer must hold DB_NAME_BYTES. cpdb_entry_make_common_entry_data refuses longer names,
    // so those it stored are not cut.
    std::snprintf(buffer, DB_NAME_BYTES, "%s", name);
    return 0;
}

int DB_info_check_is_DB_entry(int db_index)
{
    // Tells only that the slot exists; one marked deleted counts as well.
    if (real_slot(db_index) != nullptr)
        return 1;
    SCN_NOTE("db_index out of bound !\n");
    return 0;
}

int DB_info_print_db(int storage)
{
    db_st* db = cpdb_entry_get_db(storage);
    if (db == nullptr) {
        SCN_NOTE("db_p==NULL\n");
        return -1;
    }
    if (db->m_p_entry_info == nullptr) {
        SCN_NOTE("db_p->m_p_entry_info==NULL\n");
        return -2;
    }
    std::printf("storage %d: %d of %d slots, %zu of %zu heap bytes, fs_type %d\n", storage, db->count,
                db->capacity, db->heap_used, db->heap_size, db->fs_type);
    for (int i = 0; i < db->count; i++) {
        const entry_info& e = db->m_p_entry_info[i];
        std::printf("[%d] del %u ext %d parent %d prev %d next %d name %s", i, e.is_deleted, e.ext_info, e.parent,
                    e.prev, e.next, e.name != nullptr ? e.name : "(null)");
        if (is_folder(&e))
            std::printf(" dir %d file %d music %d\n", e.dir.first_sub_dir, e.dir.first_sub_file, e.dir.music_count);
        else
            std::printf(" size %llu mtime %d\n", static_cast<unsigned long long>(e.file.size), e.file.mtime);
    }
    return 0;
}

void DB_info_print_media() {}

// ---------------------------------------------------------------------------
// Free space and the index list

namespace {

int deleted_slots(const db_st* db)
{
    // Counts by going through every used slot, so the callers below ask for it only when few
    // unused slots remain.
    int n = 0;
    for (int i = 0; i < db->count; i++)
        n += db->m_p_entry_info[i].is_deleted != 0 ? 1 : 0;
    return n;
}

}  // namespace

int cpdb_entry_get_free_size(int storage)
{
    db_st* db = loaded_db(storage);
    if (db == nullptr)
        return 0;
    int free_slots = db->capacity - db->count;
    // Deleted slots are added only when at most 4 unused ones remain. With 100 slots, 98 used and
    // 7 of those deleted, the result is 2 + 7 = 9; with 90 used it is 10, whatever is deleted. The
    // number is thus a lower bound on what can be filled.
    return free_slots <= 4 ? free_slots + deleted_slots(db) : free_slots;
}

int cpdb_entry_has_free_size(int storage)
{
    db_st* db = loaded_db(storage);
    if (db == nullptr)
        return 0;
    int free_slots = db->capacity - db->count;
    // Asks for at least 5 usable slots: 2 unused and 3 deleted are enough, 2 and 2 are not. The
    // scan is skipped when more than 4 are unused.
    return free_slots > 4 || free_slots + deleted_slots(db) >= 5 ? 1 : 0;
}

int cpdb_entry_create_new(cpdb_index_list* list, int n)
{
    if (list == nullptr || n < 0)
        return -1;
    // A size of 0 asks for room for every slot a storage can have.
    if (n == 0)
        n = DB_ENTRY_CAPACITY;
    // The list owns this array until cpdb_entry_destroy. An array the list already holds is not
    // freed here.
    list->array = static_cast<int*>(std::calloc(static_cast<size_t>(n), sizeof(int)));
    if (list->array == nullptr)
        return -1;
    list->capacity = n;
    list->count = 0;
    return 0;
}

int cpdb_entry_delete_index(cpdb_index_list* list, int i)
{
    if (list == nullptr || list->array == nullptr || i < 0 || i >= list->count)
        return -1;
    // Closes the gap and keeps the order: removing position 1 from 4, 7, 9 moves 3 - 1 - 1 = 1
    // number and leaves 4, 9.
    std::memmove(list->array + i, list->array + i + 1, static_cast<size_t>(list->count - i - 1) * sizeof(int));
    list->count--;
    return 0;
}

void cpdb_entry_destroy(cpdb_index_list* list)
{
    if (list == nullptr)
        return;
    std::free(list->array);
    list->array = nullptr;
    list->capacity = 0;
    list->count = 0;
}

// ---------------------------------------------------------------------------
// Paths

int cpdb_entry_get_sys_path(int storage, int local, char* buffer)
{
    if (buffer == nullptr)
        return -1;
    // Emptied first, so that after any failure the caller holds an empty string and not a partial
    // path.
    buffer[0] = '\0';
    // The chain from the slot up to a slot without a parent, bounded so that
    // a damaged tree cannot loop.
    const char* names[KQ_PATH_BYTES / 2];
    int depth = 0;
    // Names are collected from the entry upwards, because a slot knows only its parent. The
    // array's bound also stops a loop of parents. A deleted slot that still has its name yields a
    // path too.
    for (const entry_info* e = slot_of(storage, local);; e = slot_of(storage, e->parent)) {
        if (e == nullptr || e->name == nullptr || depth == static_cast<int>(KQ_PATH_BYTES / 2))
            return -1;
        names[depth++] = e->name;
        if (e->parent == 0)
            break;
    }
    size_t used = 0;
    for (int i = depth - 1; i >= 0; i--) {
        // The root's name "/" already ends in a slash, so none is added after it: "/", then
        // "/Music", then "/Music/a.mp3".
        bool slash = used > 0 && buffer[used - 1] != '/';
        size_t length = std::strlen(names[i]);
        // With >= one byte is kept for the terminator, which the copy below brings along with each
        // name.
        if (used + (slash ? 1 : 0) + length >= KQ_PATH_BYTES) {
            buffer[0] = '\0';
            return -1;
        }
        if (slash)
            buffer[used++] = '/';
        std::memcpy(buffer + used, names[i], length + 1);
        used += length;
    }
    return 0;
}

int cpdb_entry_get_full_path(char* buffer, int storage, const char* path)
{
    if (storage != STORAGE_INTL0 && storage != STORAGE_EXTL) {
        SCN_NOTE("storage is wrong\n");
        SCN_NOTE("storage : %d\n", storage);
        return -1;
    }
    if (buffer == nullptr || path == nullptr)
        return -1;
    int n = std::snprintf(buffer, KQ_PATH_BYTES, "%s%s", storage_roots[storage], path);
    // A path that would be cut is treated as a failure, since a shortened path could name another
    // file.
    if (n < 0 || static_cast<size_t>(n) >= KQ_PATH_BYTES) {
        buffer[0] = '\0';
        return -1;
    }
    return 0;
}

int cpdb_entry_get_real_path(int storage, int local, char* buffer)
{
    char sys_path[KQ_PATH_BYTES];
    if (cpdb_entry_get_sys_path(storage, local, sys_path) < 0)
        return -1;
    // The root is passed on as an empty string, so the SD card's root becomes "/sd" and not
    // "/sd/", the form that DB_info_get_db_index_by_filepath recognises as a root.
    return cpdb_entry_get_full_path(buffer, storage, std::strcmp(sys_path, "/") == 0 ? "" : sys_path);
}

int DB_info_get_filepath(int db_index, char* buffer)
{
    if (buffer == nullptr || DB_info_is_invalid_index(db_index))
        return -1;
    if (DB_is_CUE_db_index(db_index)) {
        // A virtual index has no slot to build a path from, so the track lists supply it.
        if (KQ_CUE_info_get_is_tentry(db_index) == 1)
            return KQ_CUE_info_get_tentry_filepath(db_index, buffer);
        return KQ_CUE_info_get_tlist_filepath(db_index, buffer);
    }
    int storage = FDB_get_storage_type_from_db_index(db_index);
    return cpdb_entry_get_real_path(storage, db_index - FDB_get_db_offset_from_storage_type(storage), buffer);
}

// The way back from a full path to a db_index, for real entries only; 0 means not found. It never
// yields a virtual index.
int DB_info_get_db_index_by_filepath(const char* path)
{
    if (path == nullptr)
        return 0;
    int storage = cpdb_entry_get_storage_type_by_fullpath(path);
    if (storage == STORAGE_UNKNOWN) {
        SCN_NOTE("STORAGE_UNKNOWN !\n");
        return 0;
    }
    // A storage without a database finds nothing, its root included.
    db_st* db = loaded_db(storage);
    if (db == nullptr)
        return 0;
    int no_case = 1;
    // Only fs_type 0 compares names with their exact case. Types 1 and 2 ignore case, and so does
    // any other value, after a note.
    if (db->fs_type == 0)
        no_case = 0;
    else if (db->fs_type != 1 && db->fs_type != 2)
        SCN_NOTE("exceptional case\n");
    size_t root_length = std::strlen(storage_roots[storage]);
    // The prefix was matched above, so an equal length means that the path is the root itself,
    // slot 1.
    if (std::strlen(path) == root_length)
        return as_db_index(storage, 1);
    // "/sd/Music/a.mp3" is searched as "/Music/a.mp3". For "/sdx/a.mp3" the rest is "x/a.mp3",
    // which has no leading slash and finds nothing.
    int local = cpdb_entry_find_entry_index_by_sys_path(storage, path + root_length, no_case);
    return local > 0 ? as_db_index(storage, local) : 0;
}

int cpdb_entry_find_entry_index_by_sys_path(int storage, const char* path, int no_case)
{
    if (path == nullptr || path[0] != '/' || slot_of(storage, 1) == nullptr)
        return 0;
    if (path[1] == '\0')
        return 1;
    size_t length = strnlen(path, KQ_PATH_BYTES);
    if (length >= KQ_PATH_BYTES)
        return 0;
    // The search cuts the path into names by overwriting its slashes, so it works on a copy.
    char copy[KQ_PATH_BYTES];
    std::memcpy(copy, path, length + 1);

    int (*same)(const char*, const char*) = no_case != 0 ? strcasecmp : std::strcmp;
    // Only one chain is searched at each level. Where sub-folders exist, a file beside them is
    // found only if the folders' chain runs on into the files; the file chain is the start only
    // when there are no sub-folders.
    int chain = cpdb_entry_get_first_sub_dir_index(storage, 1);
    if (chain == 0)
        chain = cpdb_entry_get_first_sub_file_index(storage, 1);
    char* component = copy + 1;
    db_st* db = loaded_db(storage);
    for (;;) {
        char* slash = std::strchr(component, '/');
        bool last = slash == nullptr;
        if (!last)
            *slash = '\0';
        int match = 0;
        // Every chain is at most the database long.
        for (int local = chain, steps = 0; local > 0 && steps < db->count; steps++) {
            const entry_info* e = slot_of(storage, local);
            if (e == nullptr)
                break;
            // Deleted entries are stepped over and the chain goes on behind them; the first live
            // entry with the name wins.
            if (e->is_deleted == 0 && e->name != nullptr && same(e->name, component) == 0) {
                match = local;
                break;
            }
            local = e->next;
        }
        // A trailing slash ends here as well: "/Music/" leaves an empty last name, which equals no
        // named entry.
        if (match == 0)
            return 0;
        if (last)
            return match;
        component = slash + 1;
        // The file chain is tried only for the last name, as a file cannot contain anything. If
        // the match was itself a file, both lookups give 0 and the next round finds nothing.
        bool next_is_last = std::strchr(component, '/') == nullptr;
        chain = cpdb_entry_get_first_sub_dir_index(storage, match);
        if (chain == 0 && next_is_last)
            chain = cpdb_entry_get_first_sub_file_index(storage, match);
    }
}
