// Fills the open tag database with the rows a tag scan writes, for tests, fuzz
// seeds and benchmarks: folders of both storages, songs with every column,
// their pictures, favourite groups and songs; then the list tables.
#pragma once

#include "library/db/tag_db.h"

#include <string>
#include <vector>

struct tag_fill_song {
    int storage = TDB_STORAGE_INTERNAL;  // tag-database code: 1 internal, 2 SD card
    std::string folder;                  // below the storage root, "A/B"; "" for the root
    std::string file_name;
    std::string title;                   // "" takes the file name without its extension
    std::string artist;                  // "" takes the unknown word, as the scan does
    std::string album;
    std::string genre;
    int track = 999;
    int disc = 999;
    int file_db_id = 0;                  // 0: numbered from 2 in the order given
    long long file_size = 1000;
    long long date_modified = 1700000000;
    int picture_is_encoded = 0;
    std::vector<tdb_picture> pictures;
};

struct tag_fill_group {
    std::string name;
    std::vector<int> songs;  // indexes into the songs
};

struct tag_fill {
    std::vector<tag_fill_song> songs;
    std::vector<tag_fill_group> groups;  // beside "my favorite", which takes group 1's songs if named so
    // A folder's file_db_id is folder_file_db_id_base + its dir_id.
    int folder_file_db_id_base = 100000;
};

// The audio_id and dir_id the fill gave, in the songs' order and by folder.
struct tag_fill_ids {
    std::vector<int> audio_id;
    std::vector<std::pair<std::string, int>> dir_id;  // "storage:folder" -> dir_id
};

// 1, or -1 when a statement fails. Marks the database dirty.
int tag_db_fill(const tag_fill& fill, tag_fill_ids* ids = nullptr);

// Opens the tag database when it is not open, fills it with one song per
// album, the albums taking the ids given and sorting in that order, and opens
// the album list: its row count, or -1.
int tag_db_fill_album_list(const std::vector<int>& album_ids);
