// Path services of the file database.
#include "library/db/path_query.h"

#include "library/db/db.h"
#include "library/db/file_db.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/base/path_size.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes prefix + rest, or leaves the buffer empty when that does not fit.
int write_joined(char* buffer, size_t size, const char* prefix, const char* rest)
{
    // Without room for even a terminator, nothing can be written, not even the empty text.
    if (buffer == nullptr || size == 0)
        return -1;
    const size_t a = std::strlen(prefix);
    const size_t b = std::strlen(rest);
    // The extra byte is the terminator: a prefix of 4 and a rest of 5 need a buffer of 10.
    if (a + b + 1 > size) {
        buffer[0] = '\0';
        return -1;
    }
    std::memmove(buffer + a, rest, b + 1);  // rest may lie in the buffer
    // The prefix goes in last, since writing it first could overwrite a rest that still lies at
    // the start of the buffer. The prefix itself must lie outside the buffer.
    std::memcpy(buffer, prefix, a);
    return 0;
}

// Leaves a displayable text, cut to the buffer, yet returns -1 so that callers can pass the
// failure straight on.
int write_unknown(char* buffer, size_t size)
{
    if (buffer != nullptr && size > 0)
        std::snprintf(buffer, size, "%s", "Unknown");
    return -1;
}

bool prefixed(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Calls `take` for each live image file of the folder, in its chain order;
// the number taken, or -1 for a folder that is not in the database.
template <typename Take>
int walk_images(const char* folder, Take take)
{
    const int folder_index = DB_info_get_db_index_by_filepath(folder);
    // An index of 0 or below means the path was not found; a file's index is refused as well,
    // since only a folder has a chain to walk.
    if (folder_index <= 0 || DB_info_get_ext_info(folder_index) != EXT_INFO_FOLDER)
        return -1;
    const int storage = FDB_get_storage_type_from_db_index(folder_index);
    const db_st* db = cpdb_entry_get_db(storage);
    // The cpdb_entry functions count slots within one storage, so the storage's offset is taken
    // off the global index.
    const int local = folder_index - FDB_get_db_offset_from_storage_type(storage);
    int count = 0;
    // A chain is at most the database long.
    int steps = 0;
    // A link of 0 or below ends the chain. The step count ends the walk even if damaged links form
    // a loop.
    for (int i = cpdb_entry_get_first_sub_file_index(storage, local); i > 0 && steps < db->count; steps++) {
        const entry_info* e = cpdb_entry_get_entry_p(storage, i);
        if (e == nullptr)
            break;
        // Deleted entries can still be linked into the chain, so they are skipped but their next
        // link is followed.
        if (e->is_deleted == 0 && e->name != nullptr && DB_info_get_brws_type_from_ext(e->ext_info) == 3) {
            // A refusal from take ends the walk before the count rises, so the result covers just
            // the names that were stored.
            if (!take(e->name, count))
                break;
            count++;
        }
        i = e->next;
    }
    return count;
}

}  // namespace

// Turns a full path into its display form by swapping the storage's root for the storage's name.
// The root is cut off by length without being compared, so the path must belong to the given
// storage.
int DB_replace_to_open_filepath(int storage, char* buffer, size_t size, const char* path)
{
    if (path == nullptr || (storage != STORAGE_INTL0 && storage != STORAGE_EXTL))
        return write_unknown(buffer, size);
    const size_t root = static_cast<size_t>(cpdb_entry_get_media_root_length(storage));
    const size_t length = std::strlen(path);
    // A path shorter than the root leaves an empty rest instead of a pointer past its end, and the
    // result is the storage name alone.
    return write_joined(buffer, size, storage == STORAGE_INTL0 ? STORAGE_NAME_INTL0 : STORAGE_NAME_EXTL,
                        path + (root < length ? root : length));
}

// The reverse of DB_replace_to_open_filepath: the leading storage name picks the storage and is
// replaced by its root. A text with neither name gives "Unknown" and -1.
int DB_replace_to_original_filepath(char* buffer, size_t size, const char* display_path)
{
    if (display_path == nullptr)
        return write_unknown(buffer, size);
    if (prefixed(display_path, STORAGE_NAME_EXTL))
        return write_joined(buffer, size, FDB_get_storage_path_from_storage_type(STORAGE_EXTL),
                            display_path + std::strlen(STORAGE_NAME_EXTL));
    if (prefixed(display_path, STORAGE_NAME_INTL0))
        return write_joined(buffer, size, FDB_get_storage_path_from_storage_type(STORAGE_INTL0),
                            display_path + std::strlen(STORAGE_NAME_INTL0));
    return write_unknown(buffer, size);
}

// Returns 0 for a match, -1 for a difference and -2 for a null name. Each name is cut at its first
// dot, so "a.b.mp3" is compared as "a"; a name without a dot matches nothing.
int DB_compare_filename_without_extension(const char* name1, const char* name2)
{
    if (name1 == nullptr || name2 == nullptr)
        return -2;
    const char* dot1 = std::strchr(name1, '.');
    const char* dot2 = std::strchr(name2, '.');
    // Equal stem lengths are required first, so that a shorter stem cannot match the start of a
    // longer one: "cover.jpg" and "cover2.mp3" have their dots at 5 and 6 and differ.
    if (dot1 == nullptr || dot2 == nullptr || dot1 - name1 != dot2 - name2)
        return -1;
    return strncasecmp(name1, name2, static_cast<size_t>(dot1 - name1)) == 0 ? 0 : -1;
}

// Walks the folder's chain as walk_images does, but stops at the first match and returns its
// global index, ready for the DB_info functions.
int DB_find_similar_name_music_db_index(const char* folder, const char* name)
{
    if (folder == nullptr || name == nullptr)
        return -1;
    const int folder_index = DB_info_get_db_index_by_filepath(folder);
    if (folder_index <= 0 || DB_info_get_ext_info(folder_index) != EXT_INFO_FOLDER)
        return -1;
    const int storage = FDB_get_storage_type_from_db_index(folder_index);
    const int offset = FDB_get_db_offset_from_storage_type(storage);
    const db_st* db = cpdb_entry_get_db(storage);
    int steps = 0;
    for (int i = cpdb_entry_get_first_sub_file_index(storage, folder_index - offset); i > 0 && steps < db->count;
         steps++) {
        const entry_info* e = cpdb_entry_get_entry_p(storage, i);
        if (e == nullptr)
            break;
        if (e->is_deleted == 0 && e->name != nullptr && DB_info_get_brws_type_from_ext(e->ext_info) == 2 &&
            DB_compare_filename_without_extension(e->name, name) == 0)
            return offset + i;
        i = e->next;
    }
    return -1;
}

// Grows the caller's array by one pointer per image, so *out must start as null or a heap block.
// The names still belong to the database: the caller frees the array alone and must not write to
// or keep the names beyond their entries.
int DB_info_get_image_filename_ptr_in_folder(const char* folder, char*** out)
{
    if (folder == nullptr || out == nullptr)
        return -1;
    return walk_images(folder, [out](const char* name, int count) {
        auto** grown = static_cast<char**>(std::realloc(*out, static_cast<size_t>(count + 1) * sizeof(char*)));
        // *out is replaced only after success, so on failure it still points to the names gathered
        // so far.
        if (grown == nullptr)
            return false;
        grown[count] = const_cast<char*>(name);
        *out = grown;
        return true;
    });
}

// Unlike the pointer variant, this copies the names into one block of DB_NAME_BYTES slots, the
// third starting at 2 * DB_NAME_BYTES. A longer name is cut to its slot.
int DB_info_get_image_filename_in_folder(const char* folder, char** out)
{
    if (folder == nullptr || out == nullptr)
        return -1;
    return walk_images(folder, [out](const char* name, int count) {
        auto* grown = static_cast<char*>(std::realloc(*out, static_cast<size_t>(count + 1) * DB_NAME_BYTES));
        if (grown == nullptr)
            return false;
        std::snprintf(grown + static_cast<size_t>(count) * DB_NAME_BYTES, DB_NAME_BYTES, "%s", name);
        *out = grown;
        return true;
    });
}

// Each output is optional. They are filled in order, so a failure at the name leaves the index and
// path already written.
int DB_info_get_file_info_by_db_index(int db_index, int* db_index_out, char* path, char* name)
{
    if (db_index_out != nullptr)
        *db_index_out = db_index;
    if (path != nullptr && DB_info_get_filepath(db_index, path) != 0) {
        std::fprintf(stderr, "**ERROR1** DB_info_get_file_info_by_db_index\n");
        return -1;
    }
    if (name != nullptr && DB_info_get_filename(db_index, name) != 0) {
        std::fprintf(stderr, "**ERROR2** DB_info_get_file_info_by_db_index\n");
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Path utilities

int cpentry_get_entry_sys_name(char* path, char* buffer)
{
    // The path is changed as well: one trailing slash is removed, so "/a/b/" becomes "/a/b" and
    // gives "b". The buffer must hold KQ_PATH_BYTES.
    if (path == nullptr || buffer == nullptr)
        return -1;
    if (std::strcmp(path, "/") == 0) {
        std::strcpy(buffer, "/");
        return 0;
    }
    size_t length = std::strlen(path);
    if (length > 0 && path[length - 1] == '/')
        path[--length] = '\0';
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return -1;
    std::snprintf(buffer, KQ_PATH_BYTES, "%s", slash + 1);
    return 0;
}

// Leaves the path alone and works on a copy, so the buffer needs room for the whole path, not just
// the parent. "/a/b/" gives "/a", "/a" gives "/", and "/" gives an empty text.
int cpentry_get_parent_sys_path(const char* path, char* buffer)
{
    if (path == nullptr || buffer == nullptr)
        return -1;
    if (std::strcmp(path, "/") == 0) {
        buffer[0] = '\0';
        return 0;
    }
    const size_t length = std::strlen(path);
    if (length <= 1 || length >= KQ_PATH_BYTES)
        return -1;
    std::memcpy(buffer, path, length + 1);
    if (buffer[length - 1] == '/')
        buffer[length - 1] = '\0';
    char* slash = std::strrchr(buffer, '/');
    if (slash == nullptr)
        return -1;
    // When the only slash left is the leading one, it is kept, as the parent is the root itself.
    if (slash == buffer)
        buffer[1] = '\0';
    else
        *slash = '\0';
    return 0;
}

int cpentry_is_exist(const char* path)
{
    return path != nullptr && ::access(kq_device_path(path).c_str(), F_OK) == 0 ? 1 : 0;
}

int cpentry_is_dots(const char* name)
{
    return name != nullptr && (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) ? 1 : 0;
}

// The second character rules out "..", which cpentry_is_dots reports.
int cpentry_is_hidden(const char* name) { return name != nullptr && name[0] == '.' && name[1] != '.' ? 1 : 0; }

int cpentry_mkdir(const char* path)
{
    if (path == nullptr)
        return -1;
    const std::string device(path);
    // Creates each missing level in turn, since mkdir makes only one. For "/a/b" it stops at 2 for
    // "/a" and at 4, the end, for "/a/b"; starting at 1 passes over the leading slash.
    for (size_t at = 1; at <= device.size(); at++) {
        if (at != device.size() && device[at] != '/')
            continue;
        const std::string host = kq_device_path(device.substr(0, at));
        if (::access(host.c_str(), F_OK) == 0)
            continue;
        const int result = ::mkdir(host.c_str(), 0777);
        // Levels made before the failure are left in place.
        if (result != 0)
            return result;
    }
    return 0;
}

int cpdb_entry_get_media_root_length(int storage)
{
    const char* root = storage == STORAGE_INTL0 || storage == STORAGE_EXTL
                           ? FDB_get_storage_path_from_storage_type(storage)
                           : nullptr;
    if (root == nullptr) {
        DB_ERROR("unknown storage %d\n", storage);
        DB_ERROR("no root length\n");
        return 0;
    }
    return static_cast<int>(std::strlen(root));
}

const char* cpdb_entry_get_dbfile_path(int storage)
{
    static const char* const paths[2] = {"/nand1/DB/storage_intl0.db", "/nand1/DB/storage_extl.db"};
    // The storage number is itself the table index, so the test must come before the lookup;
    // another storage gives null.
    return storage == STORAGE_INTL0 || storage == STORAGE_EXTL ? paths[storage] : nullptr;
}
