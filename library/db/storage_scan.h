// The storage scan: builds a storage's file database from its folder tree,
// breadth first, keeping every folder and every supported file, each
// folder's children sorted (folders first, names without case) in
// consecutive slots, with the music count of every subtree. Cue sheets and
// M3U lists met on the way become track-list sources. Runs on the library
// build thread; flag_DB_make_force_stop stops it between entries.
#pragma once

struct db_st;

// Builds storage 0 or 1 (the second argument has no effect; a nonzero
// init_music_list first empties the music list). 0, also for a partial
// database when the storage holds more than fits; -1 for another storage
// or no database; -2 without memory for the scratch; -3 or -4 when the
// dummy or root cannot be made; -1000 when stopped.
int DB_make_db_by_scan(int storage, int reserved, int init_music_list, int fs_type);

// Appends the children held in FDB_buf_data_st to db as the children of
// `folder` (a local index) and links them; those that do not fit are
// dropped. 0, or -1 without a slot array or a free slot.
int cpdb_entry_set_db_data(db_st* db, int folder);

// The order of a folder's children (entry_info records): a folder before a
// file, otherwise strcasecmp of the names.
int cpdb_entry_cmp(const void* a, const void* b);
