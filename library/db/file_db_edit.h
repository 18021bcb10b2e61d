// Entry insertion and deletion: the file database kept in step with files
// and folder trees that the player itself removes (the browser's delete
// command), and the insertion of one existing file or folder at its sorted
// place. A removal takes the file from the storage first, then marks its
// slot deleted, unlinks it and lowers the music counts above it, clears its
// row in the browser's current list and records the result of each of the
// batch's targets. The database file is saved by the caller after the batch.
#pragma once

#include "system/base/path_size.h"

#include <cstdint>

// The batch record of one delete command, set up and read by the browser.
// The deleters write a result byte for each target they remove (1) or fail
// to remove (2); a count of 0 or -1 means there are no result bytes.
extern int* gDeleteTargetArr_FDBIndex;
extern int gDeleteTargetCnt_FDBIndex;
extern uint8_t* gDeleteSuccessFlagArr_FDBIndex;
extern int gDeleteSuccessCnt_FDBIndex;
extern int gDeleteFailOccurFlag;
// Selected folders removed by this delete (each clears its row).
extern int gDeletedFolderCnt;

constexpr uint8_t FILE_DELETE_FLAG_SUCCESS = 1;
constexpr uint8_t FILE_DELETE_FLAG_FAIL = 2;

// The path of the entry being removed by the folder walk (a device path).
extern char g_sz_cur_entry_path[KQ_PATH_BYTES];

// The batch's targets were set anew: results are looked up among them from
// now on. The browser calls it after collecting; a batch whose array or
// count changed is noticed without it.
void FDB_delete_targets_changed();
// The result of one removal (0 removed, anything else failed) for the first
// target equal to db_index: byte 1 and the success count, or byte 2 and the
// fail flag. Nothing for an invalid index, a batch without result bytes, or
// an index that is no target.
void FDB_delete_success_flag_update(int db_index, int result);

// Removes one file of the file database from its storage (row: its position
// in the browser's current list, cleared once it is gone): the result of
// cpdb_entry_delete_entry, or -1 for an invalid or virtual index, a path that
// cannot be built, or a file the storage refuses to remove.
int DB_delete_file(int db_index, int row);
// Removes a folder and everything below it: -1 for an invalid index, a
// storage root, or a path that cannot be built; else cpdb_frmdir_all's 0.
int DB_delete_dir(int db_index, int row);
// The folder at a full device path with its contents: 0.
int cpdb_frmdir_all(const char* path, int row);
// The contents of a folder, depth first: 0. Symbolic links, devices and
// entries whose path would not fit a path buffer are left where they are.
int cpdb_frmdir_recursive(int storage, const char* path);
// Marks the slot of a removed device path deleted; a path without a slot
// changes nothing. 0, or -1 for no slot.
int cpdb_frmdir_db_sync(const char* path);
// Marks one slot deleted, unlinks it from its siblings and parent and lowers
// the music counts above a music file: 0, or -1 when the slot does not exist.
int cpdb_entry_delete_entry(int storage, int local);

// Inserts an existing file or folder (a full device path) at its sorted
// place: its new db_index, or -1.
int DB_add_entry(const char* full_path);
// The same inside a storage ("/" is its root): the new local index; -1 the
// path cannot be read (or is neither a file nor a folder); -2 no parent path;
// -3 no slot at the parent; -4 no last component; -7 a sibling of the same
// kind has the name; -8 no slot to reuse.
int cpdb_entry_add_entry(int storage, const char* path);
