// The file database's saved files: the writer, the free-size stamp, the
// checked loader and the build's load with retries.
#include "library/db/file_db_file.h"

#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/path_query.h"
#include "library/db/track_list.h"
#include "library/db/track_list_source.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/hal/hal_storage.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Writes one storage's entry database to a file and rebuilds it from there, so that an unchanged
// storage needs no scan. A save runs from FDB_entry_save_db through the buffered writer and ends
// by stamping the internal file with its free size. A load starts at cpdb_entry_db_initialize,
// which calls cpdb_entry_make_db_by_load: this reads the whole file into FDB_LOAD_buf, checks
// trailer and version, has the slots rebuilt in record order and then checks the links between
// them. A failed load deletes the file and leads to a scan, while a stop request gives -1000 and
// keeps the file.
FILE* FDB_LOAD_fp = nullptr;
// One pair of globals serves both storages, so two loads must not overlap. release_load frees the
// buffer and sets it back to null.
unsigned char* FDB_LOAD_buf = nullptr;

namespace {

bool valid_storage(int storage) { return storage == STORAGE_INTL0 || storage == STORAGE_EXTL; }
// Relaxed order is enough because the flag is polled on its own and no other data is read on the
// strength of it.
bool stop_requested() { return flag_DB_make_force_stop.load(std::memory_order_relaxed) != 0; }

// Any value other than STORAGE_INTL0 counts as the external storage here and in free_size, so
// callers check valid_storage first.
int total_size(int storage)
{
    return storage == STORAGE_INTL0 ? HAL_Get_Userdata_Partition_Total_Size() : HAL_Get_SDCard_Partition_Total_Size();
}

int free_size(int storage)
{
    return storage == STORAGE_INTL0 ? HAL_Get_Userdata_Partition_Free_Size() : HAL_Get_SDCard_Partition_Free_Size();
}

std::string host_file(int storage) { return kq_device_path(cpdb_entry_get_dbfile_path(storage)); }

// ---------------------------------------------------------------------------
// Writing through a buffer of the save's own

// The fields are gathered in blocks of this size before they are written.
constexpr size_t kWriteBlockBytes = 32000;

// Its block is its own: no other thread (the keypad's lists, a settings
// save) writes it between a field's copy and the block's write.
struct buffered_writer {
    // The descriptor is borrowed: the save opens and closes it. There is no flush on destruction
    // either, so the save must call flush() after its last field or the tail of the file is lost.
    int fd;
    std::vector<unsigned char> block = std::vector<unsigned char>(kWriteBlockBytes);
    size_t used = 0;
    bool failed = false;

    void flush()
    {
        // write() may take only part of the block, so the loop goes on from `done`. A result of 0
        // counts as a failure too, which keeps the loop from spinning.
        size_t done = 0;
        while (!failed && done < used) {
            ssize_t n = ::write(fd, block.data() + done, used - done);
            if (n <= 0)
                failed = true;
            else
                done += static_cast<size_t>(n);
        }
        // Reset even after a failure: the unwritten bytes are dropped, later fields still find
        // room, and the save learns of it from `failed` at the end.
        used = 0;
    }
};

// Appends a field, writing the buffer out first when the field would not
// fit; -1 for a field larger than the buffer.
int cpdb_entry_fill_buffer(buffered_writer& w, const void* bytes, size_t size)
{
    // Must come before the copy: a field larger than the block would not fit even after a flush.
    // Only a very long name can get here, since the numbers take 8 bytes at most.
    if (size > w.block.size()) {
        SCN_NOTE("overflow !!\n");
        return -1;
    }
    // With 31998 bytes used, a 4-byte field would reach 32002 of 32000, so the block goes out
    // first and the field starts at 0. A field that fills the block exactly is still accepted.
    if (w.used + size > w.block.size())
        w.flush();
    std::memcpy(w.block.data() + w.used, bytes, size);
    w.used += size;
    return 0;
}

int put_u32(buffered_writer& w, uint32_t v)
{
    // Lowest byte first whatever the processor's own order, as FDB_str2Num reads it back:
    // 0x01020304 is stored as 04 03 02 01.
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    return cpdb_entry_fill_buffer(w, b, 4);
}

int put_u8(buffered_writer& w, uint8_t v) { return cpdb_entry_fill_buffer(w, &v, 1); }

int put_u64(buffered_writer& w, uint64_t v)
{
    // The low half goes first, so the eight bytes together are one lowest-byte-first number that
    // the reader takes in a single step.
    const int low = put_u32(w, static_cast<uint32_t>(v));
    const int high = put_u32(w, static_cast<uint32_t>(v >> 32));
    return low < 0 ? low : high;
}

int write_records(buffered_writer& w, const db_st* db)
{
    int r = 0;
    // Records carry no index of their own: the position in the file is the slot number that
    // parent, prev and next refer to. The first field that is refused makes r nonzero and ends the
    // loop.
    for (int i = 0; i < db->count && r == 0; i++) {
        const entry_info& e = db->m_p_entry_info[i];
        r |= put_u32(w, FDB_FILE_RECORD_MAGIC);
        r |= put_u8(w, e.is_deleted);
        // A deleted slot is written as magic and flag only, 5 bytes, but it is still written.
        // Leaving it out would shift each later slot and break the links to them.
        if (e.is_deleted != 0)
            continue;
        // The cast keeps the low byte and the loader casts it back to int8_t, so a negative kind
        // survives: -1 is stored as 255 and read as -1.
        r |= put_u8(w, static_cast<uint8_t>(e.ext_info));
        r |= put_u32(w, static_cast<uint32_t>(e.parent));
        r |= put_u32(w, static_cast<uint32_t>(e.prev));
        r |= put_u32(w, static_cast<uint32_t>(e.next));
        const char* name = e.name != nullptr ? e.name : "";
        // The terminating NUL is part of the field, because the reader finds the end of the name
        // by it. A null name is stored as the single NUL.
        r |= cpdb_entry_fill_buffer(w, name, std::strlen(name) + 1);
        if (e.ext_info == EXT_INFO_FOLDER) {
            r |= put_u32(w, static_cast<uint32_t>(e.dir.first_sub_dir));
            r |= put_u32(w, static_cast<uint32_t>(e.dir.first_sub_file));
            r |= put_u32(w, static_cast<uint32_t>(e.dir.music_count));
        } else {
            r |= put_u64(w, e.file.size);
            r |= put_u32(w, static_cast<uint32_t>(e.file.mtime));
        }
    }
    return r;
}

// ---------------------------------------------------------------------------
// Reading, every read checked against the buffer

struct reader {
    const unsigned char* p;
    size_t size;
    // Never passes `size`, so `size - at` in the checks below cannot wrap. A read that fails
    // leaves `at` where it was.
    size_t at = 0;

    bool u32(uint32_t* v)
    {
        if (size - at < 4)
            return false;
        *v = static_cast<uint32_t>(FDB_str2Num(p + at, 4));
        at += 4;
        return true;
    }
    bool u64(uint64_t* v)
    {
        if (size - at < 8)
            return false;
        *v = FDB_str2Num(p + at, 8);
        at += 8;
        return true;
    }
    bool u8(uint8_t* v)
    {
        if (size - at < 1)
            return false;
        *v = p[at++];
        return true;
    }
    // A NUL-terminated name inside the buffer.
    const char* name(size_t* length)
    {
        const void* nul = std::memchr(p + at, '\0', size - at);
        if (nul == nullptr)
            return nullptr;
        // The result points into the load's buffer and is no copy, so it is valid only as long as
        // that buffer is.
        const char* text = reinterpret_cast<const char*>(p + at);
        *length = static_cast<size_t>(static_cast<const unsigned char*>(nul) - (p + at));
        at += *length + 1;
        return text;
    }
};

// Keeps the first failure found in a damaged file, for its one line on
// stderr; the note is a local of the load, handed down to its checks.
void set_damage(std::string& damage, const std::string& what)
{
    if (damage.empty())
        damage = what;
}

bool link_ok(int32_t link, int count) { return link >= 0 && link < count; }

// True when following `link` from every slot reaches 0; a walk stops early
// at a slot already known to end. Each slot is walked once.
template <typename Link>
bool links_end(int count, Link link)
{
    // 0 not walked, 1 on the current walk, 2 known to end.
    std::vector<uint8_t> mark(static_cast<size_t>(count), 0);
    std::vector<int> walk;
    // With 1 -> 2 -> 3 -> 0 the walk from 1 marks all three as ending, and the starts at 2 and 3
    // stop at once. With 2 -> 3 -> 2 the walk from 2 meets its own mark 1 and the result is false.
    // `link` must return values inside the count, as they index `mark`.
    for (int i = 0; i < count; i++) {
        walk.clear();
        int k = i;
        while (k != 0 && mark[static_cast<size_t>(k)] == 0) {
            mark[static_cast<size_t>(k)] = 1;
            walk.push_back(k);
            k = link(k);
        }
        if (k != 0 && mark[static_cast<size_t>(k)] == 1)
            return false;
        // Must be done before the next start: a 1 left over from this walk would look like a loop
        // to a later walk that joins the same chain.
        for (int w : walk)
            mark[static_cast<size_t>(w)] = 2;
    }
    return true;
}

// Links inside the count, parents that are live folders, sibling and parent
// chains that end.
bool tree_is_sound(const db_st* db, std::string& damage)
{
    const int count = db->count;
    const entry_info* e = db->m_p_entry_info;
    for (int i = 0; i < count; i++) {
        if (e[i].is_deleted != 0)
            continue;
        const bool folder = e[i].ext_info == EXT_INFO_FOLDER;
        // Comes first because the parent lookup below and both links_end walks use these numbers
        // as indexes. Deleted slots are skipped here, so the walks must not follow their links
        // either.
        if (!link_ok(e[i].parent, count) || !link_ok(e[i].prev, count) || !link_ok(e[i].next, count) ||
            (folder && (!link_ok(e[i].dir.first_sub_dir, count) || !link_ok(e[i].dir.first_sub_file, count)))) {
            set_damage(damage, "record " + std::to_string(i) + ": a link at or past the count");
            return false;
        }
        const entry_info& parent = e[e[i].parent];
        // Slots 0 and 1 are not exempt: a live slot with parent 0 needs slot 0 itself to be a live
        // folder.
        if (parent.is_deleted != 0 || parent.ext_info != EXT_INFO_FOLDER) {
            set_damage(damage, "record " + std::to_string(i) + ": its parent is not a live folder");
            return false;
        }
    }
    if (!links_end(count, [e](int k) { return e[k].is_deleted == 0 ? e[k].next : 0; })) {
        set_damage(damage, "a chain of siblings that loops");
        return false;
    }
    // The walk ends at slot 1, the root, whatever parent it stores, so a root that names itself as
    // parent is no loop.
    if (!links_end(count, [e](int k) { return k > 1 && e[k].is_deleted == 0 ? e[k].parent : 0; })) {
        set_damage(damage, "a parent chain that loops");
        return false;
    }
    return true;
}

void release_load()
{
    // Both pointers are set to null after use, so this may be called at any stage of a load and
    // more than once.
    if (FDB_LOAD_fp != nullptr)
        std::fclose(FDB_LOAD_fp);
    FDB_LOAD_fp = nullptr;
    std::free(FDB_LOAD_buf);
    FDB_LOAD_buf = nullptr;
}

// Ends a load that failed: the file goes, a damaged one is named.
int fail_load(int storage, int result, const std::string& damage)
{
    release_load();
    // The note is empty when the file could not be opened or read, or when only the storage's
    // sizes differ. Such a load ends without a line on stderr, but its file is removed all the
    // same.
    if (!damage.empty())
        std::fprintf(stderr, "[cpdb_entry_make_db_by_load] %s: %s\n", cpdb_entry_get_dbfile_path(storage),
                     damage.c_str());
    ::unlink(host_file(storage).c_str());
    return result;
}

// Steps 3 to 5 of the build's load: the list sources, and the spares of a
// storage that is to be scanned.
int load_sources(int storage, bool loaded)
{
    // Called whether or not the database was loaded, but its result counts only for a loaded one.
    // The function returns 0 only when the database was loaded and this call gave 0; in the other
    // cases the store flag is set to 1 and the result is -1.
    const int sources = KQ_CUE_load_file_info(storage);
    TLIST_set_db_file_store_flag(storage, 0);
    if (loaded) {
        if (sources == 0)
            return 0;
        TLIST_set_db_file_store_flag(storage, 1);
        return -1;
    }
    KQ_CUE_move_file_info_to_spare(storage);
    TLIST_destroy(storage, 1);
    TLIST_set_db_file_store_flag(storage, 1);
    return -1;
}

}  // namespace

uint64_t FDB_str2Num(const unsigned char* bytes, int length)
{
    uint64_t v = 0;
    // Starts at the last byte, which is the highest: 01 02 00 00 gives 0, 0, 2 and then 2 * 256 +
    // 1 = 513. More than 8 bytes would push the first ones read out of the result.
    for (int i = length - 1; i >= 0; i--)
        v = v << 8 | bytes[i];
    return v;
}

// Returns 0, or -1000 for an unknown storage, no database or a file that cannot be opened, -9 for
// a total size of 0, -1 for a field larger than the write block, and -2 when writing or syncing
// failed. The file is rewritten in place, so the previous contents are gone once it is open.
int FDB_entry_save_db(int storage)
{
    const db_st* db = cpdb_entry_get_db(storage);
    if (!valid_storage(storage) || db == nullptr)
        return -1000;
    int fd = ::open(host_file(storage).c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0666);
    if (fd < 0)
        return -1000;
    const int total = total_size(storage);
    if (total == 0) {
        ::close(fd);
        // Opening has already cut the file to nothing, so an empty file stays behind. The loader
        // refuses a size of 0 and removes it.
        return -9;
    }
    buffered_writer w{fd};
    int r = put_u32(w, static_cast<uint32_t>(std::strlen(FDB_FILE_VERSION)));
    r |= cpdb_entry_fill_buffer(w, FDB_FILE_VERSION, std::strlen(FDB_FILE_VERSION));
    r |= put_u32(w, static_cast<uint32_t>(total));
    r |= put_u32(w, static_cast<uint32_t>(free_size(storage)));
    r |= put_u32(w, FDB_FILE_TABLE_ENTRIES);
    r |= put_u32(w, FDB_FILE_WORD_8);
    r |= put_u32(w, static_cast<uint32_t>(db->fs_type));
    r |= put_u32(w, FDB_FILE_HEADER_MAGIC);
    // A database without slots is saved with a count of 0, which the loader refuses, as it wants
    // at least 2 records.
    const int count = db->m_p_entry_info != nullptr ? db->count : 0;
    r |= put_u32(w, static_cast<uint32_t>(count));
    if (r == 0 && count > 0)
        r = write_records(w, db);
    // The trailer goes in only after the records were all accepted, so its presence at the end
    // tells the loader that the save got that far.
    if (r == 0)
        r = put_u32(w, FDB_FILE_TRAILER);
    w.flush();
    // The flush above must come first: it can still set `failed`, and fsync covers only bytes
    // already handed to write().
    if (r == 0 && (w.failed || ::fsync(fd) != 0))
        r = -2;
    ::close(fd);
    // The build writes to the internal storage itself (tags, album art,
    // settings): its file is stamped with the free size that leaves.
    FDB_update_free_size(STORAGE_INTL0);
    return r;
}

// Returns the free size it stored, or -1. The loader compares this word with the free size at that
// moment, so space used or freed after the last stamp makes the file count as outdated.
int FDB_update_free_size(int storage)
{
    if (!valid_storage(storage))
        return -1;
    // No O_TRUNC, unlike in the save: only four bytes are replaced and the rest of the file must
    // stay.
    int fd = ::open(host_file(storage).c_str(), O_CREAT | O_WRONLY, 0666);
    if (fd < 0)
        return -1;
    const int size = free_size(storage);
    const uint32_t v = static_cast<uint32_t>(size);
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    // The offset has to be that of the second word behind the version text, which for a text of L
    // bytes is 4 + L + 4. A version text of another length moves it.
    const bool written = ::pwrite(fd, b, 4, FDB_FILE_STAMP_OFFSET) == 4 && ::fsync(fd) == 0;
    ::close(fd);
    return written ? size : -1;
}

namespace {

// `rest` starts behind the version text and stops before the trailer. -10 and -11 mean that the
// storage's sizes differ from the saved ones, -2 a wrong record magic, -1000 a stop request; other
// negative results are bad arguments or a malformed file.
int make_db_from_buf(int storage, db_st* db, const unsigned char* rest, size_t size, std::string& damage)
{
    if (!valid_storage(storage) || db == nullptr)
        return -20;
    reader in{rest, size};
    uint32_t v = 0;
    // No damage is noted for the two sizes: the file may be intact and merely belong to another
    // state of the storage.
    if (!in.u32(&v) || static_cast<int>(v) != total_size(storage))
        return -10;
    if (!in.u32(&v) || static_cast<int>(v) != free_size(storage))
        return -11;
    if (!in.u32(&v) || v != FDB_FILE_TABLE_ENTRIES) {
        set_damage(damage, "the extension table's size");
        return -31;
    }
    if (!in.u32(&v) || v != FDB_FILE_WORD_8) {
        set_damage(damage, "the word after the extension table's size");
        return -32;
    }
    uint32_t fs_type = 0;
    uint32_t count = 0;
    if (!in.u32(&fs_type) || !in.u32(&v) || v != FDB_FILE_HEADER_MAGIC || !in.u32(&count)) {
        set_damage(damage, "the header's magic");
        return -1;
    }
    // The dummy and the root at least, and no more than a database holds.
    if (count < 2 || count > static_cast<uint32_t>(DB_ENTRY_CAPACITY)) {
        set_damage(damage, "a count of " + std::to_string(count) + " records");
        return -1;
    }
    // A record takes 5 bytes at least.
    if (static_cast<size_t>(count) * 5 > size - in.at) {
        // Checked before the database is made, so that a false count cannot ask for slots the file
        // has no bytes for: 1000 records need at least 5000 bytes.
        set_damage(damage, "a count of " + std::to_string(count) + " records past the end");
        return -1;
    }
    // Made for what the file holds (slots and names), as the shrink at the
    // end would leave it anyway.
    DB_entry_destroy(storage);
    // Only the success of the stat matters; its data is not used. The names are part of the
    // remaining bytes, so `size` is enough room for them.
    struct stat st;
    if (::stat(kq_device_path(FDB_get_storage_path_from_storage_type(storage)).c_str(), &st) != 0 ||
        cpdb_entry_db_new(db, size, storage, static_cast<int>(fs_type), static_cast<int>(count)) < 0) {
        set_damage(damage, "no database for the storage");
        return -1;
    }
    for (uint32_t i = 0; i < count; i++) {
        // Leaves the database half built. The caller passes -1000 on without deleting the file, so
        // a later load can use it.
        if (stop_requested())
            return -1000;
        const std::string record = "record " + std::to_string(i);
        uint8_t is_deleted = 0;
        if (!in.u32(&v) || v != FDB_FILE_RECORD_MAGIC) {
            set_damage(damage, record + ": its magic");
            return -2;
        }
        if (!in.u8(&is_deleted)) {
            set_damage(damage, record + ": cut");
            return -1;
        }
        int made = -1;
        if (is_deleted != 0) {
            // The record holds nothing but its flag, so the slot is made with zero links and no
            // name, just to keep the numbering.
            made = cpdb_entry_make_dir_entry_data(db, is_deleted, 0, 0, 0, 0, 0, 0, 0, nullptr);
            if (made >= 0)
                std::memset(&db->m_p_entry_info[made].dir, 0, sizeof db->m_p_entry_info[made].dir);
        } else {
            uint8_t ext = 0;
            uint32_t parent = 0, prev = 0, next = 0;
            size_t length = 0;
            const char* name = nullptr;
            // The order of these operands is the order of the fields in the file, and the first
            // read that fails skips the rest.
            if (!in.u8(&ext) || !in.u32(&parent) || !in.u32(&prev) || !in.u32(&next) ||
                (name = in.name(&length)) == nullptr) {
                set_damage(damage, record + ": cut, or a name without its NUL");
                return -1;
            }
            // `length` leaves out the NUL, so a name of exactly DB_NAME_BYTES would already be one
            // byte too long.
            if (length >= static_cast<size_t>(DB_NAME_BYTES)) {
                set_damage(damage, record + ": a name of " + std::to_string(length) + " bytes");
                return -1;
            }
            if (static_cast<int8_t>(ext) == EXT_INFO_FOLDER) {
                uint32_t first_dir = 0, first_file = 0, music = 0;
                if (!in.u32(&first_dir) || !in.u32(&first_file) || !in.u32(&music)) {
                    set_damage(damage, record + ": cut");
                    return -1;
                }
                made = cpdb_entry_make_dir_entry_data(db, 0, static_cast<int>(parent), static_cast<int>(prev),
                                                      static_cast<int>(next), static_cast<int>(first_dir),
                                                      static_cast<int>(first_file), static_cast<int>(music),
                                                      EXT_INFO_FOLDER, name);
            } else {
                uint64_t file_size = 0;
                uint32_t mtime = 0;
                if (!in.u64(&file_size) || !in.u32(&mtime)) {
                    set_damage(damage, record + ": cut");
                    return -1;
                }
                made = cpdb_entry_make_file_entry_data(db, 0, static_cast<int>(parent), static_cast<int>(prev),
                                                       static_cast<int>(next), file_size, static_cast<int>(mtime),
                                                       static_cast<int8_t>(ext), name);
            }
        }
        // The stored links are record numbers, so record i has to land in slot i. Any other slot
        // would make them point at the wrong entries.
        if (made != static_cast<int>(i)) {
            set_damage(damage, record + ": cannot be made");
            return -1;
        }
    }
    if (in.at != in.size) {
        set_damage(damage, "bytes after the last record");
        return -1;
    }
    // Can run only now: a record may link to a later one, which did not exist while the earlier
    // records were being made.
    return tree_is_sound(db, damage) ? 0 : -1;
}

}  // namespace

// The same build without the damage note. After a failure the slots made so far stay in `db`;
// destroying them is left to the caller, as cpdb_entry_make_db_by_load does.
int cpdb_entry_make_db_from_buf(int storage, db_st* db, const unsigned char* rest, size_t size)
{
    std::string damage;
    return make_db_from_buf(storage, db, rest, size, damage);
}

int cpdb_entry_make_db_by_load(int storage)
{
    if (!valid_storage(storage))
        return -1;
    std::string damage;
    db_st* db = cpdb_entry_get_db(storage);
    db->count = 0;
    db->heap_used = 0;
    // Also frees the buffer of an earlier load that ended with -1000, since those returns leave it
    // allocated.
    release_load();
    FDB_LOAD_fp = std::fopen(host_file(storage).c_str(), "rb");
    if (FDB_LOAD_fp == nullptr) {
        SCN_NOTE("open error\n");
        return fail_load(storage, -1, damage);
    }
    // One read of the whole file.
    std::setvbuf(FDB_LOAD_fp, nullptr, _IONBF, 0);
    // Stays -1 when seeking fails, so that case and an empty file are both refused by the one test
    // below.
    long size = -1;
    if (std::fseek(FDB_LOAD_fp, 0, SEEK_END) == 0)
        size = std::ftell(FDB_LOAD_fp);
    if (size <= 0 || std::fseek(FDB_LOAD_fp, 0, SEEK_SET) != 0)
        return fail_load(storage, -1, damage);
    FDB_LOAD_buf = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
    if (FDB_LOAD_buf == nullptr ||
        std::fread(FDB_LOAD_buf, 1, static_cast<size_t>(size), FDB_LOAD_fp) != static_cast<size_t>(size))
        return fail_load(storage, -1, damage);
    std::fclose(FDB_LOAD_fp);
    // Cleared at once, or release_load would close the same file a second time.
    FDB_LOAD_fp = nullptr;
    if (stop_requested())
        return -1000;

    const size_t n = static_cast<size_t>(size);
    if (n < 4) {
        set_damage(damage, "shorter than 4 bytes");
        return fail_load(storage, -2, damage);
    }
    if (FDB_str2Num(FDB_LOAD_buf + n - 4, 4) != FDB_FILE_TRAILER) {
        set_damage(damage, "no trailer");
        return fail_load(storage, -3, damage);
    }
    // The length word and the trailer take 8 bytes, so in a file of 20 the version text may have
    // 12. Below 8 bytes `n - 8` wraps around; UINT64_MAX then fails either this test or the
    // comparison with the real length.
    const uint64_t version_length = n >= 8 ? FDB_str2Num(FDB_LOAD_buf, 4) : UINT64_MAX;
    if (version_length > n - 8) {
        set_damage(damage, "a version text past the end");
        return fail_load(storage, -5, damage);
    }
    if (version_length != std::strlen(FDB_FILE_VERSION) ||
        std::memcmp(FDB_LOAD_buf + 4, FDB_FILE_VERSION, version_length) != 0) {
        set_damage(damage, "another version");
        return fail_load(storage, -4, damage);
    }
    if (stop_requested())
        return -1000;
    const size_t header = 4 + static_cast<size_t>(version_length);
    // For a file of 100 bytes and a version text of 10, the header is 14 and 82 bytes are passed
    // on.
    const int built = make_db_from_buf(storage, db, FDB_LOAD_buf + header, n - header - 4, damage);
    if (built == -1000)
        return -1000;
    // The build's own code is not passed on: even outdated sizes, -10 and -11, become -5 for the
    // caller.
    if (built < 0) {
        // Nothing of the damaged file stays: the storage has no database
        // until it is scanned.
        DB_entry_destroy(storage);
        return fail_load(storage, -5, damage);
    }
    if (stop_requested())
        return -1000;
    release_load();
    cpdb_entry_shrink_db(db);
    return 0;
}

// Returns 0 when the database and its list sources were loaded, -1000 when stopped, and -1 when
// the storage has to be scanned or is unknown.
int cpdb_entry_db_initialize(int storage)
{
    if (!valid_storage(storage))
        return -1;
    if (storage == STORAGE_EXTL)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int attempt = 0; attempt < 3; attempt++) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        // A failed load removes the file, so the attempt after it normally ends here, one second
        // later. Further loads happen only while the file is still there.
        if (::access(host_file(storage).c_str(), F_OK) != 0)
            return load_sources(storage, false);
        if (stop_requested())
            return -1000;
        const int loaded = cpdb_entry_make_db_by_load(storage);
        if (loaded == -1000)
            return -1000;
        if (loaded == 0)
            return load_sources(storage, true);
    }
    return load_sources(storage, false);
}

int DB_remove_saved_FDB()
{
    ::unlink(host_file(STORAGE_INTL0).c_str());
    // Only the external file's result is returned, and it is -1 as well when that file did not
    // exist.
    return ::unlink(host_file(STORAGE_EXTL).c_str());
}
