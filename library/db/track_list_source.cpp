// Track-list sources: collecting them during a build, reading and parsing
// each one, and making the virtual entries with their file binding.
#include "library/db/track_list_source.h"

#include "library/db/cue_sheet.h"
#include "library/db/db.h"
#include "library/db/file_db.h"
#include "library/db/m3u_import.h"
#include "library/db/path_query.h"
#include "library/db/track_list.h"
#include "library/lyrics/lyrics_encoding.h"
#include "library/metadata/mdp_sacd.h"
#include "system/base/char_encoding.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// STORAGE_ALL fails this test because it is not an array index; the entry points that accept it
// split it into the two storages beforehand.
bool valid_storage(int storage) { return storage == STORAGE_INTL0 || storage == STORAGE_EXTL; }

// Grows an array of `count` records to count + 1, the new one zeroed; the
// array is left as it was when that fails.
template <typename T>
bool grow_by_one(T** array, int count)
{
    // The result goes to a separate pointer so that a failed realloc leaves *array on its old
    // block. A null *array works too, since realloc then allocates the first record.
    auto* grown = static_cast<T*>(std::realloc(*array, static_cast<size_t>(count + 1) * sizeof(T)));
    if (grown == nullptr)
        return false;
    // realloc leaves the added record undefined. In KQ_CUE_temp_array this zero is also what marks
    // a new spare as unused.
    std::memset(&grown[count], 0, sizeof(T));
    *array = grown;
    return true;
}

// Appends a source. The state and list arrays, when present, grow with it,
// so that every table of the storage keeps one slot per source.
int append_source(int storage, const cue_file_info& info)
{
    const int count = TLIST_file_cnt[storage];
    // The count is raised only once every present array has grown. When a later one fails, the
    // earlier ones merely own a slot beyond the count, and the next append asks for the same count
    // + 1 again.
    if (!grow_by_one(&KQ_CUE_file_info_save_p[storage], count) ||
        (KQ_CUE_file_info_not_save_p[storage] != nullptr && !grow_by_one(&KQ_CUE_file_info_not_save_p[storage], count)) ||
        (KQ_CUE_Cd_p[storage] != nullptr && !grow_by_one(&KQ_CUE_Cd_p[storage], count))) {
        DB_ERROR("realloc error [---]\n");
        return -1;
    }
    // `info` must not refer into the source array, which the realloc above may have moved; the
    // callers pass a local record.
    KQ_CUE_file_info_save_p[storage][count] = info;
    TLIST_file_cnt[storage] = count + 1;
    // The new slot has no state or list yet. The parse flag makes the closing pass rebuild them,
    // the store flag makes it write the sources out.
    TLIST_parse_flag[storage] = 1;
    TLIST_store_file_flag[storage] = 1;
    return 0;
}

// A record of a path and folder; false when either does not fit.
bool make_record(cue_file_info* info, int kind, const char* path, const char* folder, int embedded, int32_t offset,
                 int32_t size)
{
    // The record is stored in the file as it is, so padding and the bytes behind the texts must
    // have defined values.
    std::memset(info, 0, sizeof *info);
    // The longest text that fits is 2047 bytes, one less than the field, because strcpy adds the
    // NUL.
    if (path == nullptr || std::strlen(path) >= sizeof info->path ||
        (folder != nullptr && std::strlen(folder) >= sizeof info->folder))
        return false;
    info->kind = kind;
    std::strcpy(info->path, path);
    if (folder != nullptr)
        std::strcpy(info->folder, folder);
    info->embedded = static_cast<uint8_t>(embedded);
    info->cue_offset = offset;
    info->cue_size = size;
    return true;
}

// A music file of the database at this path.
int found_music(const char* path)
{
    const int db_index = DB_info_get_db_index_by_filepath(path);
    // An entry with another browse type counts as not found, so callers can test the result with >
    // 0.
    if (DB_info_is_invalid_index(db_index) || DB_info_get_brws_type_from_db_index(db_index) != 2)
        return 0;
    return db_index;
}

void free_sacd(mdp_sacd_iso_metadata* disc)
{
    if (disc != nullptr) {
        // The tracks are a block of their own and must go first, while `disc` can still be read.
        std::free(disc->tracks);
        std::free(disc);
    }
}

void set_state(int storage, int source, int state)
{
    // Without a state array there is nowhere to note the outcome, and it is dropped.
    if (KQ_CUE_file_info_not_save_p[storage] != nullptr)
        KQ_CUE_file_info_not_save_p[storage][source].state = state;
}

// The source's text as UTF-8 (malloc()ed, NUL-terminated) and the size the
// parsers are given; null when it cannot be read.
char* read_source_text(int storage, int source, int* size_out, char** owner)
{
    const cue_file_info& info = KQ_CUE_file_info_save_p[storage][source];
    *owner = nullptr;
    int fd = ::open(kq_device_path(info.path).c_str(), O_RDONLY);
    if (fd < 0)
        return nullptr;
    off_t offset = 0;
    long long length = 0;
    struct stat st;
    // An embedded sheet is a window inside the audio file, so its size comes from the record and
    // not from the file, which may be far larger than the text limit.
    if (info.embedded == 1) {
        offset = info.cue_offset;
        length = info.cue_size;
    } else if (::fstat(fd, &st) == 0) {
        length = st.st_size;
    } else {
        length = -1;
    }
    // This comes before the cast to size_t, where a negative length would turn into a huge one. A
    // text of exactly TLIST_MAX_TEXT_BYTES is still accepted.
    if (offset < 0 || length < 0 || length > TLIST_MAX_TEXT_BYTES) {
        ::close(fd);
        return nullptr;
    }
    const size_t n_max = static_cast<size_t>(length);
    // One of the four extra bytes takes the line feed; the others stay zero and end the text for
    // byte strings and for 16-bit units alike.
    auto* raw = static_cast<char*>(std::calloc(n_max + 4, 1));
    if (raw == nullptr) {
        ::close(fd);
        return nullptr;
    }
    size_t n = 0;
    // pread may return less than asked, so it is repeated from where it stopped. End of file and a
    // read error both end the loop, and whatever was read until then is used as the text.
    while (n < n_max) {
        ssize_t got = ::pread(fd, raw + n, n_max - n, offset + static_cast<off_t>(n));
        if (got <= 0)
            break;
        n += static_cast<size_t>(got);
    }
    ::close(fd);
    // The text always ends with a line feed.
    raw[n] = '\n';

    const auto* bytes = reinterpret_cast<const unsigned char*>(raw);
    // An embedded sheet is handed on unconverted, without the byte order mark and encoding tests
    // that separate files go through.
    if (info.embedded == 1) {
        *owner = raw;
        *size_out = static_cast<int>(n + 4);
        return raw;
    }
    if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        // Every unit up to the first NUL unit: 3 bytes each fit 3n + 4.
        const size_t units_max = (n + 4 - 2) / 2;
        // For a file of n = 10 bytes units_max is 6: four units of text, one made of the added
        // line feed and the zero after it, and a NUL unit that stops the count at 5.
        auto* units = static_cast<unsigned short*>(std::calloc(units_max + 1, sizeof(unsigned short)));
        auto* utf8 = static_cast<char*>(std::calloc(3 * n + 4, 1));
        if (units == nullptr || utf8 == nullptr) {
            std::free(units);
            std::free(utf8);
            std::free(raw);
            return nullptr;
        }
        std::memcpy(units, raw + 2, units_max * sizeof(unsigned short));
        size_t count = 0;
        while (count < units_max && units[count] != 0)
            count++;
        CHAR_ENCODING_UnicodeToUTF8(utf8, units, static_cast<int>(count));
        std::free(units);
        std::free(raw);
        *owner = utf8;
        *size_out = static_cast<int>(3 * n + 4);
        return utf8;
    }
    // The text starts 3 bytes into the buffer, behind the mark, so it cannot be passed to free();
    // `owner` keeps the address that can.
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        *owner = raw;
        *size_out = static_cast<int>(n);
        return raw + 3;
    }
    // Text without a mark is tested for UTF-8 first, and only what fails is converted from the
    // local encoding. Converting valid UTF-8 that way would garble it.
    if (check_utf(bytes, static_cast<int>(n + 4)) == 1) {
        *owner = raw;
        *size_out = static_cast<int>(n + 4);
        return raw;
    }
    auto* utf8 = static_cast<char*>(std::calloc(3 * n + 4, 1));
    if (utf8 == nullptr) {
        std::free(raw);
        return nullptr;
    }
    // The line feed put after the text is converted with it.
    const int converted = CHAR_ENCODING_LocalToUTF8(utf8, raw, static_cast<int>(n + 1));
    std::free(raw);
    *owner = utf8;
    *size_out = converted;
    return utf8;
}

// Reads and parses one cue sheet or M3U list.
void parse_source(int storage, int source, bool m3u)
{
    if (!valid_storage(storage) || source < 0 || source >= TLIST_file_cnt[storage] ||
        KQ_CUE_file_info_save_p[storage] == nullptr || KQ_CUE_Cd_p[storage] == nullptr)
        return;
    // A list must be released before its source is parsed again. One still present is dropped and
    // the source marked unreadable, without reading it; the closing pass therefore frees the lists
    // first.
    if (KQ_CUE_Cd_p[storage][source] != nullptr) {
        std::printf("[%s][%d] cue_info_p != NULL [-]\n", m3u ? "KQ_M3U_parse" : "KQ_CUE_parse", source);
        TLIST_free_Cd_p(storage, source);
        set_state(storage, source, TLIST_STATE_UNREADABLE);
        return;
    }
    int size = 0;
    char* owner = nullptr;
    const char* text = read_source_text(storage, source, &size, &owner);
    if (text == nullptr) {
        set_state(storage, source, TLIST_STATE_UNREADABLE);
        return;
    }
    // Only the M3U parser is told the size; the cue sheet parser gets nothing but the pointer and
    // depends on the terminating NUL.
    cue_cd* cd = m3u ? KQ_M3U_parse_string(text, size, storage) : cue_parse_string(text);
    // Freed through `owner`, as `text` may point inside the block. Nothing in the parsed list may
    // point into the text after this.
    std::free(owner);
    KQ_CUE_Cd_p[storage][source] = cd;
    set_state(storage, source, cd != nullptr ? TLIST_STATE_USABLE : TLIST_STATE_PARSE_FAILED);
}

// Binds track `track` (from 1) of a cue sheet or M3U list to its audio
// file; 0 when found, 1 when missing.
uint8_t bind_track(const cue_file_info& info, cue_cd* cd, int track)
{
    cue_track* t = cd_get_track(cd, track);
    if (t == nullptr)
        return 1;
    const char* file_name = track_get_filename(t);
    if (file_name == nullptr)
        return 1;
    // Only cue sheet tracks take over the name stored in the database. A track of an M3U list
    // keeps the name from its list, apart from the trimming below.
    const bool replace = info.kind == TLIST_KIND_CUE;
    char candidate[TLIST_PATH_BYTES];
    char stored[DB_NAME_BYTES];
    // Three attempts follow, from strict to loose: the name as written, the name without outer
    // blanks, then a similar name in the source's folder. A path that cannot be joined counts as
    // not found.
    int db_index = TLIST_get_track_file_path(candidate, info, file_name) == 0 ? found_music(candidate) : 0;
    if (db_index > 0) {
        if (DB_info_get_filename(db_index, stored) != 0)
            return 1;
        if (replace)
            track_set_filename(t, stored);
        return 0;
    }
    // A name the work copy cannot hold is not trimmed: a cut name would
    // name another file.
    if (std::strlen(file_name) >= TLIST_TRIM_BYTES)
        return 1;
    char copy[TLIST_TRIM_BYTES];
    std::strcpy(copy, file_name);
    char* trimmed = TLIST_trim(copy);
    if (trimmed == nullptr)
        return 1;
    // `trimmed` points into `copy`, so replacing the track's name does not disturb the lookups
    // below. The trimmed name stays in the track even when no file is found.
    track_set_filename(t, trimmed);
    if (TLIST_get_track_file_path(candidate, info, trimmed) == 0 && found_music(candidate) > 0)
        return 0;
    // The similarity search covers info.folder, the folder recorded with the source.
    db_index = DB_find_similar_name_music_db_index(info.folder, trimmed);
    if (db_index <= 0 || DB_info_get_filename(db_index, stored) != 0)
        return 1;
    if (replace)
        track_set_filename(t, stored);
    return 0;
}

}  // namespace

int KQ_CUE_add_file_info_not_embedded(int storage, const char* path, const char* folder, int ext)
{
    cue_file_info info;
    // Any extension code but 24 makes a cue sheet. A path or folder too long for the record gives
    // -1 as well.
    if (!valid_storage(storage) ||
        !make_record(&info, ext == 24 ? TLIST_KIND_M3U : TLIST_KIND_CUE, path, folder, 0, 0, 0))
        return -1;
    return append_source(storage, info);
}

int TLIST_add_file_info_embedded(int storage, int kind, const char* path, const char* folder, int is_new,
                                 int32_t cue_offset, int32_t cue_size)
{
    if (!valid_storage(storage) || path == nullptr)
        return -1;
    const bool is_sheet = kind == TLIST_KIND_CUE;
    // Disc images count as fresh whatever is_new says, so only a sheet in an unchanged file has to
    // look for a spare.
    const bool fresh = kind != TLIST_KIND_CUE || is_new == 1;
    // A loaded list may hold this source already: it is kept, not doubled.
    for (int i = 0; i < TLIST_file_cnt[storage]; i++) {
        cue_file_info& have = KQ_CUE_file_info_save_p[storage][i];
        if (have.embedded != 1 || have.kind != kind || std::strcmp(have.path, path) != 0)
            continue;
        // Only a sheet that was read again can have moved inside its file. The store flag is
        // raised just for a real change, which spares rewriting the file for an identical record.
        if (is_sheet && is_new == 1 && (have.cue_offset != cue_offset || have.cue_size != cue_size)) {
            have.cue_offset = cue_offset;
            have.cue_size = cue_size;
            TLIST_store_file_flag[storage] = 1;
        }
        // Raised even when the record stayed the same, so that the closing pass rebuilds the lists
        // and entries.
        TLIST_parse_flag[storage] = 1;
        return 0;
    }
    cue_file_info info;
    if (fresh) {
        if (!make_record(&info, kind, path, folder, 1, is_sheet ? cue_offset : 0, is_sheet ? cue_size : 0))
            return -1;
        return append_source(storage, info);
    }
    // Unchanged file: its sheet's place comes from the spare of its path.
    for (int i = 0; i < KQ_CUE_file_spare_cnt[storage]; i++) {
        const cue_file_info& spare = KQ_CUE_file_info_save_spare_p[storage][i];
        // A taken spare is passed over, so one spare never yields two sources.
        if (KQ_CUE_temp_array[storage][i] != 0 || std::strcmp(spare.path, path) != 0)
            continue;
        KQ_CUE_temp_array[storage][i] = 1;
        // The offset and size are taken from the spare, not from the arguments. The copy is local
        // because append_source needs a record outside the arrays.
        info = spare;
        info.embedded = 1;
        return append_source(storage, info);
    }
    return 0;
}

int KQ_CUE_move_file_info_to_spare(int storage)
{
    if (storage == STORAGE_ALL)
        return KQ_CUE_move_file_info_to_spare_all();
    if (!valid_storage(storage))
        return -1;
    // Earlier spares are dropped and the count zeroed first, so the growing below starts from null
    // arrays and leaves every spare unused.
    std::free(KQ_CUE_file_info_save_spare_p[storage]);
    std::free(KQ_CUE_temp_array[storage]);
    KQ_CUE_file_info_save_spare_p[storage] = nullptr;
    KQ_CUE_temp_array[storage] = nullptr;
    KQ_CUE_file_spare_cnt[storage] = 0;
    int result = 0;
    for (int i = 0; i < TLIST_file_cnt[storage] && KQ_CUE_file_info_save_p[storage] != nullptr; i++) {
        const cue_file_info& source = KQ_CUE_file_info_save_p[storage][i];
        if (source.embedded != 1)
            continue;
        const int count = KQ_CUE_file_spare_cnt[storage];
        // The count goes up only after both arrays have grown, which keeps a used mark for each
        // counted spare. On failure the spares copied so far remain.
        if (!grow_by_one(&KQ_CUE_file_info_save_spare_p[storage], count) ||
            !grow_by_one(&KQ_CUE_temp_array[storage], count)) {
            DB_ERROR("realloc error [---]\n");
            result = -1;
            break;
        }
        KQ_CUE_file_info_save_spare_p[storage][count] = source;
        KQ_CUE_file_spare_cnt[storage] = count + 1;
    }
    return result;
}

int KQ_CUE_move_file_info_to_spare_all()
{
    // Both storages are handled even when the first fails; the first non-zero result is returned.
    const int a = KQ_CUE_move_file_info_to_spare(STORAGE_INTL0);
    const int b = KQ_CUE_move_file_info_to_spare(STORAGE_EXTL);
    return a != 0 ? a : b;
}

int KQ_CUE_parse(int storage, int source)
{
    parse_source(storage, source, false);
    return 0;
}

int KQ_M3U_parse(int storage, int source)
{
    parse_source(storage, source, true);
    return 0;
}

char* TLIST_trim(char* text)
{
    // Only the space character counts as blank, tabs do not. "  a b  " gives "a b", returned as a
    // pointer two bytes into `text`, so the result lives as long as that buffer and must not be
    // freed.
    if (text == nullptr || text[0] == '\0')
        return nullptr;
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ')
        text[--length] = '\0';
    char* start = text;
    while (*start == ' ')
        start++;
    return *start != '\0' ? start : nullptr;
}

int KQ_CUE_make_db_index(int storage, int source, int track_count, int next_entry)
{
    // With next_entry 2 and 3 tracks the list entry is 2, the track entries are 3 to 5 and 6 is
    // returned. The caller must have allocated the entry table for all of them.
    cue_file_state& state = KQ_CUE_file_info_not_save_p[storage][source];
    const cue_file_info& info = KQ_CUE_file_info_save_p[storage][source];
    cue_db_entry* entries = KQ_CUE_DB_entry_p[storage];
    state.track_count = track_count;
    state.list_entry = next_entry;
    entries[next_entry] = cue_db_entry{0, source, 0, 0, 0};
    if (track_count == 0) {
        state.first_track_entry = -1;
        return next_entry + 1;
    }
    state.first_track_entry = next_entry + 1;
    void* list = KQ_CUE_Cd_p[storage][source];
    for (int i = 1; i <= track_count; i++) {
        uint8_t missing = 1;
        if (info.kind == TLIST_KIND_SACD) {
            const auto* disc = static_cast<const mdp_sacd_iso_metadata*>(list);
            // The tracks of a disc share the image file, so they are missing together: when the
            // image is not in the database, or when the disc has more than two channels.
            missing = found_music(info.path) > 0 && disc != nullptr && disc->channel_count <= 2 ? 0 : 1;
        } else if (cd_get_track(static_cast<cue_cd*>(list), i) == nullptr) {
            missing = 1;
        } else if (info.embedded == 1) {
            // The audio is the source file itself, so the names inside the sheet are not looked
            // up.
            missing = found_music(info.path) > 0 ? 0 : 1;
        } else {
            missing = bind_track(info, static_cast<cue_cd*>(list), i);
        }
        // Tracks count from 1 in the parsed list but from 0 in the entry.
        entries[next_entry + i] = cue_db_entry{1, source, i - 1, 0, missing};
    }
    return next_entry + track_count + 1;
}

int KQ_CUE_parse_all_and_make_other_info(int storage)
{
    if (storage == STORAGE_ALL)
        return KQ_CUE_parse_all_and_make_other_info_all();
    if (!valid_storage(storage))
        return 0;
    // While this flag is 1 the parse flag and the spares are left alone, so a later call can still
    // do the work; only the store step below runs.
    if (KQ_UPCALL(DB_hooks(), BRWS_get_after_ums_mode_flag) != 1) {
        const int sources = TLIST_file_cnt[storage];
        if (TLIST_parse_flag[storage] == 1 && sources > 0 && KQ_CUE_file_info_save_p[storage] != nullptr) {
            // The lists have to go before the pointer array that holds them.
            for (int j = 0; j < sources; j++)
                TLIST_free_Cd_p(storage, j);
            std::free(KQ_CUE_file_info_not_save_p[storage]);
            std::free(KQ_CUE_Cd_p[storage]);
            std::free(KQ_CUE_DB_entry_p[storage]);
            KQ_CUE_DB_entry_p[storage] = nullptr;
            // The counts are zeroed together with the table, so that they never describe a freed
            // one if an allocation below fails.
            KQ_CUE_total_db_cnt[storage] = 0;
            KQ_CUE_tentry_cnt[storage] = 0;
            KQ_CUE_file_info_not_save_p[storage] =
                static_cast<cue_file_state*>(std::calloc(static_cast<size_t>(sources), sizeof(cue_file_state)));
            KQ_CUE_Cd_p[storage] = static_cast<void**>(std::calloc(static_cast<size_t>(sources), sizeof(void*)));
            auto* counts = static_cast<int*>(std::calloc(static_cast<size_t>(sources), sizeof(int)));
            if (KQ_CUE_file_info_not_save_p[storage] == nullptr || KQ_CUE_Cd_p[storage] == nullptr ||
                counts == nullptr) {
                DB_ERROR("calloc error [---]\n");
                std::free(counts);
                // The failure shows only in the emptied tables: the result is 0 as on success, and
                // the store step is not reached.
                TLIST_destroy(storage, 0);
                return 0;
            }
            cue_file_state* states = KQ_CUE_file_info_not_save_p[storage];
            int tracks = 0;
            for (int j = 0; j < sources; j++) {
                const cue_file_info& info = KQ_CUE_file_info_save_p[storage][j];
                states[j].source_db_index = DB_info_get_db_index_by_filepath(info.path);
                int count = 0;
                if (info.kind == TLIST_KIND_SACD) {
                    mdp_sacd_iso_metadata* disc = mdp_get_sacd_iso_metadata_by_file_name(info.path);
                    if (disc != nullptr && disc->track_count > 0) {
                        KQ_CUE_Cd_p[storage][j] = disc;
                        count = disc->track_count;
                        states[j].state = TLIST_STATE_USABLE;
                    } else {
                        free_sacd(disc);
                        states[j].state = TLIST_STATE_UNREADABLE;
                    }
                } else {
                    if (info.kind == TLIST_KIND_M3U)
                        KQ_M3U_parse(storage, j);
                    else
                        KQ_CUE_parse(storage, j);
                    // The parse calls return 0 whatever happens, so the outcome is read from the
                    // state. Usable means the list is not null and can be asked for its tracks.
                    if (states[j].state == TLIST_STATE_USABLE) {
                        count = cd_get_ntrack(static_cast<cue_cd*>(KQ_CUE_Cd_p[storage][j]));
                        if (count == 0)
                            states[j].state = TLIST_STATE_UNREADABLE;
                    }
                }
                counts[j] = count;
                tracks += count;
                // `sources` is counted in full from the start, which reserves a list entry for
                // each source, even those without tracks. With 10 sources 69990 tracks just fit:
                // 69990 + 10 + 2 = 70002.
                if (tracks + sources + 2 > TLIST_MAX_ENTRIES) {
                    // This source and every later one get no tracks.
                    TLIST_free_Cd_p(storage, j);
                    tracks -= count;
                    for (int k = j; k < sources; k++) {
                        counts[k] = 0;
                        states[k].state = TLIST_STATE_NO_ROOM;
                    }
                    break;
                }
            }
            const int total = tracks + sources + 2;
            KQ_CUE_DB_entry_p[storage] = static_cast<cue_db_entry*>(std::calloc(static_cast<size_t>(total), sizeof(cue_db_entry)));
            if (KQ_CUE_DB_entry_p[storage] == nullptr) {
                DB_ERROR("calloc error [---]\n");
                std::free(counts);
                TLIST_destroy(storage, 0);
                return 0;
            }
            KQ_CUE_total_db_cnt[storage] = total;
            KQ_CUE_tentry_cnt[storage] = tracks;
            // Entries 0 and 1 stay unused. Track counts of 3 and 0 give a total of 7: the first
            // list at 2 with tracks 3 to 5, the second list at 6, and `next` ends at 7.
            int next = 2;
            for (int k = 0; k < sources; k++)
                next = KQ_CUE_make_db_index(storage, k, counts[k], next);
            std::free(counts);
        }
        // Spares serve a single build. They go even when nothing was parsed, as by now the tag
        // scan has claimed those it needs.
        std::free(KQ_CUE_file_info_save_spare_p[storage]);
        std::free(KQ_CUE_temp_array[storage]);
        KQ_CUE_file_info_save_spare_p[storage] = nullptr;
        KQ_CUE_temp_array[storage] = nullptr;
        KQ_CUE_file_spare_cnt[storage] = 0;
        TLIST_parse_flag[storage] = 0;
    }
    if (TLIST_store_file_flag[storage] == 1) {
        TLIST_save_file_info(storage);
        TLIST_store_file_flag[storage] = 0;
    }
    return 0;
}

int KQ_CUE_parse_all_and_make_other_info_all()
{
    KQ_CUE_parse_all_and_make_other_info(STORAGE_INTL0);
    KQ_CUE_parse_all_and_make_other_info(STORAGE_EXTL);
    return 0;
}
