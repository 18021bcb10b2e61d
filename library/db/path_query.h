// Path services of the file database: display paths (the storage's display
// name in place of its mount point) and back, the similar-name search of a
// folder's music files, a folder's image files, the play list's combined
// path-and-name query and the path utilities.
#pragma once

#include <cstddef>

// "MIRANO/Music/a.flac" for "/nand2/Music/a.flac" (storage 0), "SD CARD/..."
// for "/sd/..." (storage 1): the display name and the path without as many
// bytes as the storage's root is long. 0; -1 with "Unknown" for another
// storage, and -1 (buffer empty) when the result does not fit `size` bytes.
int DB_replace_to_open_filepath(int storage, char* buffer, size_t size, const char* path);
// The way back: a text beginning with "SD CARD" or "MIRANO" (each prefix
// compared over its own length only) gets the root in its place. 0; -1 with
// "Unknown" for any other text, and -1 (buffer empty) when it does not fit.
int DB_replace_to_original_filepath(char* buffer, size_t size, const char* display_path);

// 0 when both names have their first '.' at the same position and the parts
// before it are equal without ASCII case; -1 otherwise; -2 for a null name.
int DB_compare_filename_without_extension(const char* name1, const char* name2);
// The db_index of the first live music file of the folder whose name matches
// by DB_compare_filename_without_extension; -1 for none.
int DB_find_similar_name_music_db_index(const char* folder, const char* name);

// The folder's PNG and JPG files in its order: pointers to the stored names
// (valid until the database is rebuilt) appended to *out, grown with
// realloc; the caller frees the array. The count; -1 for a null argument or
// a folder that is not in the database.
int DB_info_get_image_filename_ptr_in_folder(const char* folder, char*** out);
// The same names copied into 512-byte slots of *out (grown with realloc).
int DB_info_get_image_filename_in_folder(const char* folder, char** out);

// Any of the outputs may be null: the index itself, its full path
// (KQ_PATH_BYTES) and its stored name (DB_NAME_BYTES). 0; -1 when the path
// cannot be built, or a name is asked for and the entry has none (virtual
// tracks).
int DB_info_get_file_info_by_db_index(int db_index, int* db_index_out, char* path, char* name);

// Path utilities; buffers hold KQ_PATH_BYTES.
int cpentry_get_entry_sys_name(char* path, char* buffer);   // removes one trailing '/' in place
int cpentry_get_parent_sys_path(const char* path, char* buffer);
int cpentry_is_exist(const char* path);  // a device path
int cpentry_is_dots(const char* name);
int cpentry_is_hidden(const char* name);
int cpentry_mkdir(const char* path);  // a device path; every missing folder from the top
int cpdb_entry_get_media_root_length(int storage);
const char* cpdb_entry_get_dbfile_path(int storage);
