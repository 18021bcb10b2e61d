// Host tool: the library database of a device root as a build makes it. Each
// storage's saved file database is loaded, or the storage is scanned (always
// with --scan); --tags then runs the tag scan over the built storages, as the
// player's build does before its track lists; the cue sheets and M3U lists are
// read and bound to their audio files; with --save a scanned storage's
// database and its list sources are written back. Then, per storage, the
// entries, the music files and every track-list source with its state and
// tracks (--tree adds the folders), and with --tags the tag lists.
//
// Exit status: 0 done, 1 a storage could not be loaded, scanned or saved, 2
// bad arguments.
#include "library/db/db.h"
#include "library/db/tag_db.h"
#include "library/db/file_db.h"
#include "library/db/file_db_file.h"
#include "library/db/storage_scan.h"
#include "library/db/track_list.h"
#include "library/db/track_list_source.h"
#include "system/base/char_encoding.h"
#include "system/base/device_path.h"
#include "system/base/path_size.h"
#include "system/hal/hal_storage.h"
#include "system/scenario/scn_hooks.h"
#include "system/scenario/scn_power.h"
#include "tools/tag_feed.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>

namespace {

constexpr const char kUsage[] = "usage: library [--root DIR] [--scan] [--save] [--tree] [--tags]\n";

constexpr const char kHelp[] =
    "Builds the library's file database and track lists of a device root as the\n"
    "player does at start-up, and prints them.\n"
    "\n"
    "Reads the storages DIR/nand2 and DIR/sd (the SD card when its partition is\n"
    "listed), their saved file databases DIR/nand1/DB/storage_intl0.db and\n"
    "storage_extl.db, the saved track-list sources DIR/nand1/DB/cue_file_info_intl.db\n"
    "and _extl.db, the partition sizes in DIR/proc/kq_partitions and the code page\n"
    "in DIR/nand1/Codepage. A saved database whose storage sizes still match is\n"
    "loaded; otherwise (and with --scan) the storage is scanned.\n"
    "\n"
    "  --root DIR   the device root (default: $KQ_ROOT, else /)\n"
    "  --scan       scan every storage, even when its saved database loads\n"
    "  --save       write the file database and the list sources of each scanned\n"
    "               storage (making the folders the player's start-up makes, such\n"
    "               as DIR/nand1/DB); without it the only writes are the player's\n"
    "               own repairs: a saved database that cannot be used is deleted,\n"
    "               and a missing or damaged list-source file is written empty\n"
    "  --tree       also print every folder with its db_index\n"
    "  --tags       then run the tag scan over the built storages: it reads the\n"
    "               tags of new and changed music files only, and writes the tag\n"
    "               database DIR/nand2/System/.TAGDB/tag.db and tagdb.cfg (and\n"
    "               empties DIR/nand2/System/.ALBUMIMG when the database is new)\n"
    "               and the list sources with those of the cue sheets embedded in\n"
    "               the music files, as the player's build does after its tag scan;\n"
    "               it prints what the scan read, the numbers of songs, artists,\n"
    "               albums, genres and favourite groups, and each browse mode's\n"
    "               first rows\n"
    "  -h, --help   show this help\n"
    "\n"
    "Per storage: the entries and music files, then each list source (kind, path,\n"
    "state, tracks) and its tracks: db_index, list string, the audio file it is\n"
    "bound to or \"missing\", and its play window in ms (end -1: to the end).\n"
    "Exit status: 0 done, 1 a storage could not be loaded, scanned or saved, 2 bad\n"
    "arguments.\n";

struct Options {
    std::string root;
    bool scan = false;
    bool save = false;
    bool tree = false;
    bool tags = false;
};

const char* const kind_names[] = {"cue", "disc image", "m3u"};

int fs_type_of(int storage)
{
    const int kind = storage == STORAGE_INTL0 ? HAL_Get_Userdata_Partition_Filesystem_Type()
                                              : HAL_Get_SDcard_Filesystem_Type();
    return kind == 0 ? 1 : 0;  // FAT compares names without case
}

void print_tree(int storage, int local, int depth)
{
    const db_st* db = cpdb_entry_get_db(storage);
    if (depth > 1024)
        return;
    for (int i = cpdb_entry_get_first_sub_dir_index(storage, local), steps = 0; i > 0 && steps < db->count; steps++) {
        const entry_info* e = cpdb_entry_get_entry_p(storage, i);
        if (e == nullptr || e->ext_info != EXT_INFO_FOLDER)
            break;
        if (e->is_deleted == 0) {
            std::printf("  %*s%s/ %d (%d music)\n", 2 * depth, "", e->name, FDB_get_db_offset_from_storage_type(storage) + i,
                        e->dir.music_count);
            print_tree(storage, i, depth + 1);
        }
        i = e->next;
    }
}

void print_storage(int storage, const char* how, bool tree)
{
    const db_st* db = cpdb_entry_get_db(storage);
    int music = 0;
    for (int i = 0; i < db->count; i++)
        if (db->m_p_entry_info[i].is_deleted == 0 && DB_info_get_brws_type_from_ext(db->m_p_entry_info[i].ext_info) == 2)
            music++;
    std::printf("%s: %s, %d entries, %d music files, %d track-list sources\n",
                FDB_get_storage_path_from_storage_type(storage), how, db->count, music, TLIST_file_cnt[storage]);
    if (tree) {
        std::printf("  / %d (%d music)\n", FDB_get_db_offset_from_storage_type(storage) + 1,
                    DB_info_get_music_count(FDB_get_db_offset_from_storage_type(storage) + 1));
        print_tree(storage, 1, 1);
    }
    char text[TLIST_PATH_BYTES];
    char path[TLIST_PATH_BYTES];
    for (int j = 0; j < TLIST_file_cnt[storage]; j++) {
        const cue_file_info& info = KQ_CUE_file_info_save_p[storage][j];
        const cue_file_state* s = KQ_CUE_file_info_not_save_p[storage] != nullptr
                                      ? &KQ_CUE_file_info_not_save_p[storage][j]
                                      : nullptr;
        const int kind = info.kind >= 0 && info.kind <= 2 ? info.kind : 0;
        std::printf("  source %d: %s%s %s, state %d, %d tracks\n", j, kind_names[kind],
                    info.embedded == 1 && kind == TLIST_KIND_CUE ? " (embedded)" : "", info.path,
                    s != nullptr ? s->state : -1, s != nullptr ? s->track_count : 0);
        if (s == nullptr || s->first_track_entry < 0)
            continue;
        for (int t = 0; t < s->track_count; t++) {
            const int db_index = KQ_CUE_first_db_index(storage) + s->first_track_entry + t;
            if (KQ_CUE_info_get_tentry_list_string(db_index, text) != 0)
                std::strcpy(text, "");
            if (KQ_CUE_info_get_tentry_filepath(db_index, path) != 0)
                std::strcpy(path, "");
            unsigned int start = 0;
            int end = 0;
            KQ_CUE_info_get_play_info(db_index, &start, &end);
            std::printf("    %d \"%s\" -> %s, %u..%d ms\n", db_index, text,
                        KQ_CUE_info_get_track_file_not_exist(db_index) == 0 ? path : "missing", start, end);
        }
    }
}

// What the build made of a storage.
struct built_storage {
    bool present = false;
    bool loaded = false;  // else scanned
};

// Loads or scans one storage; false on failure.
bool build_storage(int storage, const Options& o, built_storage* built)
{
    const char* root = FDB_get_storage_path_from_storage_type(storage);
    struct stat st;
    // The SD card is in when its partition is.
    if (storage == STORAGE_EXTL && HAL_Get_SDCard_Partition_Total_Size() <= 0)
        return true;
    if (::stat(kq_device_path(root).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (storage == STORAGE_INTL0) {
            std::fprintf(stderr, "library: %s: no such folder under the root\n", root);
            return false;
        }
        return true;
    }
    bool loaded = false;
    if (!o.scan) {
        loaded = cpdb_entry_db_initialize(storage) == 0;
    } else {
        KQ_CUE_load_file_info(storage);
        KQ_CUE_move_file_info_to_spare(storage);
        TLIST_destroy(storage, 1);
        TLIST_set_db_file_store_flag(storage, 1);
    }
    if (!loaded) {
        const int r = DB_make_db_by_scan(storage, 0, 0, fs_type_of(storage));
        if (r != 0) {
            std::fprintf(stderr, "library: %s: the scan failed (%d)\n", root, r);
            return false;
        }
    }
    if (!o.save)
        TLIST_set_db_file_store_flag(storage, 0);
    if (storage == STORAGE_EXTL)
        DB_info_set_is_EXTL_exist(1);
    built->present = true;
    built->loaded = loaded;
    return true;
}

// The storage's track lists (after the tag scan, which adds the sources of
// the sheets it finds embedded and takes those of unchanged files from the
// saved list sources), the save of a scanned storage, and its lines; false
// when the save failed.
bool finish_storage(int storage, const Options& o, const built_storage& built)
{
    const bool loaded = built.loaded;
    KQ_CUE_parse_all_and_make_other_info(storage);
    bool saved = true;
    if (!loaded && o.save) {
        const int r = FDB_entry_save_db(storage);
        if (r != 0) {
            std::fprintf(stderr, "library: %s: the database could not be saved (%d)\n",
                         cpdb_entry_get_dbfile_path(storage), r);
            saved = false;
        }
    }
    print_storage(storage, loaded ? "loaded" : "scanned", o.tree);
    return saved;
}

int count_of(const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    int n = -1;
    if (sqlite3_prepare_v2(gTDB, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        n = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
}

struct mode_name {
    int mode;
    const char* name;
};

constexpr mode_name kModes[] = {
    {TDB_MODE_FAVORITE, "favourites"}, {TDB_MODE_ALL_TRACKS, "all tracks"}, {TDB_MODE_ARTIST, "artists"},
    {TDB_MODE_ALBUM, "albums"},        {TDB_MODE_GENRE, "genres"},          {TDB_MODE_RECENTLY_ADDED, "recently added"},
};

// The tag scan over the built storages; the database stays open for print_tags.
bool scan_tags(tag_feed_counts* counts)
{
    if (tdb_open() != 1) {
        std::fprintf(stderr, "library: the tag database cannot be opened\n");
        return false;
    }
    const bool sd = DB_info_get_is_EXTL_exist() == 1;
    const int r = tag_feed(sd ? 2 : 0, TDB_RESCAN_INTERNAL | (sd ? TDB_RESCAN_SD : 0), 0, nullptr, counts);
    if (r != 1) {
        std::fprintf(stderr, "library: the tag scan did not run\n");
        tdb_close();
        return false;
    }
    return true;
}

// What the tag scan read and what the lists show; closes the database.
void print_tags(const tag_feed_counts& counts)
{
    std::printf("tags: %d music files, %d read (%d with a cue sheet), %d unchanged, %d failed\n", counts.files,
                counts.read, counts.cue_sheets, counts.unchanged, counts.failed);
    std::printf("tags: %d songs, %d artists, %d albums, %d genres, %d favourite groups\n",
                count_of("SELECT COUNT(*) FROM audio;"), count_of("SELECT COUNT(*) FROM artist;"),
                count_of("SELECT COUNT(*) FROM album;"), count_of("SELECT COUNT(*) FROM genre;"),
                count_of("SELECT COUNT(*) FROM favorite_group;"));
    constexpr int kShown = 5;
    for (const mode_name& m : kModes) {
        const int n = tdb_list_set_mode(m.mode);
        std::printf("  %s: %d rows\n", m.name, n);
        for (int row = 0; row < n && row < kShown; ++row) {
            const char* text = nullptr;
            const char* second = nullptr;
            tdb_list_get_string_by_index(row, &text, &second);
            if (second != nullptr && second[0] != '\0')
                std::printf("    %s - %s\n", text != nullptr ? text : "", second);
            else
                std::printf("    %s\n", text != nullptr ? text : "");
        }
    }
    tdb_list_init();
    tdb_close();
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::printf("%s\n%s", kUsage, kHelp);
            return 0;
        }
        if (a == "--root" && i + 1 < argc) {
            o.root = argv[++i];
        } else if (a == "--scan") {
            o.scan = true;
        } else if (a == "--save") {
            o.save = true;
        } else if (a == "--tree") {
            o.tree = true;
        } else if (a == "--tags") {
            o.tags = true;
        } else {
            std::fprintf(stderr, "library: unknown argument \"%s\"\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (!o.root.empty()) {
        struct stat st;
        if (::stat(o.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "library: %s: no such folder\n", o.root.c_str());
            return 2;
        }
        ::setenv("KQ_ROOT", o.root.c_str(), 1);
    }
    SCN_HOOKS_register();
    g_storagedev.sd_state = 1;
    // Lists in a code page are read through the first table.
    CHAR_ENCODING_SetCodePage(0);
    // What is written goes into the player's folders, made as its start-up makes them.
    if (o.save || o.tags)
        scn_power_make_system_directories();
    FDB_initialize();
    bool ok = true;
    built_storage built[2];
    for (int storage : {STORAGE_INTL0, STORAGE_EXTL})
        ok = build_storage(storage, o, &built[storage]) && ok;
    // As in the player's build: the tag scan, then the track lists and the saves.
    tag_feed_counts counts;
    const bool tags = ok && o.tags && scan_tags(&counts);
    ok = ok && (tags || !o.tags);
    for (int storage : {STORAGE_INTL0, STORAGE_EXTL})
        if (built[storage].present)
            ok = finish_storage(storage, o, built[storage]) && ok;
    if (tags)
        print_tags(counts);
    TLIST_destroy_all(0);
    FDB_destroy();
    return ok ? 0 : 1;
}
