// Track lists: the per-storage tables of list sources and virtual entries,
// their queries, the list-source file and the upkeep after deletions.
#include "library/db/track_list.h"

#include "library/db/cue_sheet.h"
#include "library/db/db_file.h"
#include "library/db/file_db.h"
#include "library/metadata/mdp_sacd.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The tables in this block have one slot per storage. The saved records, the run-time states and
// the parsed lists are parallel arrays: the same source number selects the same source in each, so
// a change of order in one must be made in all three.
cue_file_info* KQ_CUE_file_info_save_p[2];
// Run-time companion of the saved records. Loading the list-source file does not fill it, so it
// can be null while sources exist, and state_of guards for that.
cue_file_state* KQ_CUE_file_info_not_save_p[2];
// One parsed list per source, of a type that depends on the record's kind: mdp_sacd_iso_metadata
// for a disc image, cue_cd for the rest. A slot is null once its list has been freed.
void** KQ_CUE_Cd_p[2];
// Virtual entries for lists and tracks, addressed by entry number. Each names its source by
// number, or -1 once KQ_CUE_update_after_file_delete has dropped that source.
cue_db_entry* KQ_CUE_DB_entry_p[2];
int TLIST_file_cnt[2];
int KQ_CUE_total_db_cnt[2];
int KQ_CUE_tentry_cnt[2];
uint8_t TLIST_store_file_flag[2];
// Set to 1 when a load accepts a record count above zero. TLIST_destroy leaves it and the store
// flag alone.
uint8_t TLIST_parse_flag[2];
// The spare arrays outlive the main tables when TLIST_destroy is called with keep_spares equal to
// 1.
cue_file_info* KQ_CUE_file_info_save_spare_p[2];
int KQ_CUE_file_spare_cnt[2];
uint8_t* KQ_CUE_temp_array[2];
const char* const KQ_CUE_file_info_save_path[2] = {"/nand1/DB/cue_file_info_intl.db",
                                                    "/nand1/DB/cue_file_info_extl.db"};

namespace {

// 4 bytes of magic, 5 of version, 4 of record size and 4 of record count make 17. With the
// trailer, a file without sources is 21 bytes long.
constexpr int kHeaderBytes = 17;
constexpr int kTrailerBytes = 4;

// The tables have two slots, so a storage number has to pass this test before it is used as a
// subscript.
bool valid_storage(int storage) { return storage == STORAGE_INTL0 || storage == STORAGE_EXTL; }

// Where a virtual db_index lives.
struct entry_ref {
    int storage;
    int number;  // entry number
};

// Undoes KQ_CUE_first_db_index: on storage 1, db_index 350012 gives entry number 2. The number is
// not checked here; entry_at does that.
entry_ref entry_of(int db_index)
{
    int storage = FDB_get_storage_type_from_db_index(db_index);
    return {storage, db_index - KQ_CUE_first_db_index(storage)};
}

// Expects ref.storage to be 0 or 1, because it is used as a subscript at once. An entry number
// outside the table, negative ones included, gives null.
const cue_db_entry* entry_at(entry_ref ref)
{
    if (ref.number < 0 || ref.number >= KQ_CUE_total_db_cnt[ref.storage] || KQ_CUE_DB_entry_p[ref.storage] == nullptr)
        return nullptr;
    return &KQ_CUE_DB_entry_p[ref.storage][ref.number];
}

// The storage test comes first so that the count and the table are read only for a real slot. A
// true result means that the saved record can be indexed.
bool source_exists(int storage, int source)
{
    return valid_storage(storage) && source >= 0 && source < TLIST_file_cnt[storage] &&
           KQ_CUE_file_info_save_p[storage] != nullptr;
}

// Null also covers the time after a load, when records exist but their states do not. The getters
// built on this then answer -1.
const cue_file_state* state_of(int storage, int source)
{
    if (!source_exists(storage, source) || KQ_CUE_file_info_not_save_p[storage] == nullptr)
        return nullptr;
    return &KQ_CUE_file_info_not_save_p[storage][source];
}

// The result can be null for a valid source whose list was freed or not parsed. The caller must
// cast it by the record's kind.
void* list_of(int storage, int source)
{
    if (!source_exists(storage, source) || KQ_CUE_Cd_p[storage] == nullptr)
        return nullptr;
    return KQ_CUE_Cd_p[storage][source];
}

// The source of a virtual list or track entry; null for any other index and
// for an entry whose source was dropped.
const cue_file_info* source_of_entry(int db_index, entry_ref* ref_out = nullptr, const cue_db_entry** entry_out = nullptr)
{
    // Rejects ordinary file indexes before entry_of turns the number into a table position.
    if (!DB_is_CUE_db_index(db_index))
        return nullptr;
    entry_ref ref = entry_of(db_index);
    const cue_db_entry* e = entry_at(ref);
    // A dropped source is stored as -1, which source_exists refuses. The out parameters are
    // written only on success, so callers preset them.
    if (e == nullptr || !source_exists(ref.storage, e->source))
        return nullptr;
    if (ref_out != nullptr)
        *ref_out = ref;
    if (entry_out != nullptr)
        *entry_out = e;
    return &KQ_CUE_file_info_save_p[ref.storage][e->source];
}

// A track entry within the count, with a source that was kept.
const cue_db_entry* track_entry(int db_index, entry_ref* ref_out = nullptr)
{
    // Success here guarantees that the entry's source number is in range, which is why
    // cue_track_of, sacd_track_of and track_audio_path index the records without a test.
    const cue_db_entry* e = nullptr;
    if (source_of_entry(db_index, ref_out, &e) == nullptr || e->is_track != 1)
        return nullptr;
    return e;
}

// 0 with the text cut to 511 bytes; -1 for a missing or empty text.
int copy_text(char* dst, const char* text)
{
    if (dst == nullptr || text == nullptr || text[0] == '\0')
        return -1;
    // dst must have room for TLIST_TEXT_BYTES. strnlen stops at the limit, so a longer text is cut
    // and still gets its terminator.
    const size_t length = strnlen(text, TLIST_TEXT_BYTES - 1);
    std::memcpy(dst, text, length);
    dst[length] = '\0';
    return 0;
}

// A disc image's text: field 0 the title (the track's when one is given), 1
// the album artist, 2 the genre.
int copy_sacd_text(char* dst, const mdp_sacd_iso_metadata* disc, const mdp_sacd_track* track, int field)
{
    switch (field) {
    case 0:
        return copy_text(dst, track != nullptr ? track->title : disc->disc_title);
    case 1:
        return copy_text(dst, disc->disc_artist);
    case 2:
        return copy_text(dst, disc->genre);
    default:
        return -1;
    }
}

// Entries count tracks from 0 and cd_get_track counts from 1, so entry track 0 asks for track 1. A
// disc image gives null, because its list is not a cue_cd.
const cue_track* cue_track_of(const cue_db_entry* e, int storage)
{
    const cue_file_info& src = KQ_CUE_file_info_save_p[storage][e->source];
    if (src.kind == TLIST_KIND_SACD)
        return nullptr;
    const cue_cd* cd = static_cast<const cue_cd*>(list_of(storage, e->source));
    return cd != nullptr ? cd_get_track(cd, e->track + 1) : nullptr;
}

// For a source that is not a disc image, disc_out is left untouched. A non-null result means that
// the disc is non-null too, so callers may then read it unchecked.
const mdp_sacd_track* sacd_track_of(const cue_db_entry* e, int storage, const mdp_sacd_iso_metadata** disc_out)
{
    const cue_file_info& src = KQ_CUE_file_info_save_p[storage][e->source];
    if (src.kind != TLIST_KIND_SACD)
        return nullptr;
    const auto* disc = static_cast<const mdp_sacd_iso_metadata*>(list_of(storage, e->source));
    if (disc_out != nullptr)
        *disc_out = disc;
    if (disc == nullptr || disc->tracks == nullptr || e->track < 0 || e->track >= disc->track_count)
        return nullptr;
    return &disc->tracks[e->track];
}

// The audio file of a track entry into dst; -1 when its record or name is missing.
int track_audio_path(const cue_db_entry* e, int storage, char* dst)
{
    const cue_file_info& src = KQ_CUE_file_info_save_p[storage][e->source];
    // With embedded lists and disc images the source file itself holds the audio, so all their
    // tracks share its path. The track must still be found in the parsed list, or the entry counts
    // as having no file.
    if (src.embedded != 0 || src.kind == TLIST_KIND_SACD) {
        bool has_track = src.kind == TLIST_KIND_SACD ? sacd_track_of(e, storage, nullptr) != nullptr
                                                     : cue_track_of(e, storage) != nullptr;
        if (!has_track)
            return -1;
        std::snprintf(dst, TLIST_PATH_BYTES, "%s", src.path);
        return 0;
    }
    // Otherwise each track names its own file, which is resolved against the source's folder.
    const cue_track* track = cue_track_of(e, storage);
    const char* name = track != nullptr ? track_get_filename(track) : nullptr;
    if (name == nullptr)
        return -1;
    return TLIST_get_track_file_path(dst, src, name);
}

// Uses the same field numbers as copy_sacd_text, so callers can pass 0, 1 or 2 without knowing the
// kind of source.
int cd_text_code(int field)
{
    switch (field) {
    case 0:
        return PTI_TITLE;
    case 1:
        return PTI_PERFORMER;
    case 2:
        return PTI_GENRE;
    default:
        return -1;
    }
}

// The kind must be the one the list was built for, since it picks the way to free. A disc image
// owns its track array, which has to go before the struct that points to it.
void free_list(int kind, void* list)
{
    if (list == nullptr)
        return;
    if (kind == TLIST_KIND_SACD) {
        auto* disc = static_cast<mdp_sacd_iso_metadata*>(list);
        std::free(disc->tracks);
        std::free(disc);
    } else {
        cd_delete(static_cast<cue_cd*>(list));
    }
}

void free_spares(int storage)
{
    std::free(KQ_CUE_file_info_save_spare_p[storage]);
    std::free(KQ_CUE_temp_array[storage]);
    KQ_CUE_file_info_save_spare_p[storage] = nullptr;
    KQ_CUE_temp_array[storage] = nullptr;
    KQ_CUE_file_spare_cnt[storage] = 0;
}

// A short read counts as a failure, so a truncated file is not taken for a complete one.
bool read_exact(int fd, void* bytes, size_t size) { return db_file_read_up_to(fd, bytes, size) == size; }

// Assembles the value byte by byte, so neither host byte order nor alignment matters: bytes 01 02
// 00 00 give 1 + 2 * 256 = 513. Each byte is widened before its shift to keep the top bit out of
// signed arithmetic.
uint32_t le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void put_le32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Later code treats path and folder as C strings, so a terminator must lie inside each array. The
// kind must be in range because it decides how the parsed list is cast and freed.
bool record_is_sound(const cue_file_info& r)
{
    return r.kind >= TLIST_KIND_CUE && r.kind <= TLIST_KIND_M3U &&
           std::memchr(r.path, '\0', sizeof r.path) != nullptr &&
           std::memchr(r.folder, '\0', sizeof r.folder) != nullptr;
}

// Loads the file's sources; false when it is missing or damaged (damage is
// said on standard error).
bool load_sources(int storage)
{
    int fd = ::open(kq_device_path(KQ_CUE_file_info_save_path[storage]).c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    const char* damage = nullptr;
    unsigned char header[kHeaderBytes];
    struct stat st;
    // The file size is fetched before parsing because the record count is checked against it
    // further down.
    if (::fstat(fd, &st) != 0 || !read_exact(fd, header, sizeof header)) {
        damage = "short header";
    } else if (le32(header) != TLIST_FILE_MAGIC || std::memcmp(header + 4, TLIST_FILE_VERSION, 5) != 0 ||
               le32(header + 9) != sizeof(cue_file_info)) {
        // Records are stored as raw structs, so a file whose record size differs from
        // sizeof(cue_file_info) cannot be read into this layout and is refused like a wrong magic
        // or version.
        damage = "foreign header";
    } else {
        int32_t count = static_cast<int32_t>(le32(header + 13));
        // The stored count is checked against the file before anything is
        // allocated for it.
        long long needed = kHeaderBytes + static_cast<long long>(count) * sizeof(cue_file_info) + kTrailerBytes;
        // The file may be longer than needed but not shorter: 2 records need 17 + 2 *
        // sizeof(cue_file_info) + 4 bytes. The upper limit also bounds the allocation.
        if (count < 0 || count > TLIST_MAX_ENTRIES || static_cast<long long>(st.st_size) < needed) {
            damage = "record count does not fit the file";
        } else {
            if (count > 0) {
                TLIST_parse_flag[storage] = 1;
                auto* records = static_cast<cue_file_info*>(std::calloc(static_cast<size_t>(count), sizeof(cue_file_info)));
                if (records == nullptr) {
                    damage = "no memory for the records";
                } else {
                    // The table and its count are published before the read, so that if reading
                    // fails, the TLIST_destroy in KQ_CUE_load_file_info finds and frees them.
                    KQ_CUE_file_info_save_p[storage] = records;
                    TLIST_file_cnt[storage] = count;
                    if (!read_exact(fd, records, static_cast<size_t>(count) * sizeof(cue_file_info)))
                        damage = "short records";
                    for (int i = 0; damage == nullptr && i < count; i++)
                        if (!record_is_sound(records[i]))
                            damage = "damaged record";
                }
            }
            // Read for an empty list as well. The trailer follows the last record directly, so a
            // wrong value means that the file does not end where the count says.
            unsigned char trailer[kTrailerBytes];
            if (damage == nullptr && (!read_exact(fd, trailer, sizeof trailer) || le32(trailer) != TLIST_FILE_TRAILER))
                damage = "wrong trailer";
        }
    }
    ::close(fd);
    if (damage != nullptr)
        std::fprintf(stderr, "[KQ_CUE_load_file_info] %s: %s\n", KQ_CUE_file_info_save_path[storage], damage);
    return damage == nullptr;
}

}  // namespace

// Each storage owns a range of 140004 indexes: storage 0 starts at 210006 and storage 1 at 350010.
// entry_of subtracts the same base, so the two must change together.
int KQ_CUE_first_db_index(int storage) { return 210006 + 140004 * storage; }

// ---------------------------------------------------------------------------
// The list-source file

int TLIST_save_file_info(int storage)
{
    if (!valid_storage(storage))
        return -1;
    // A negative count would turn into a huge byte size in the cast to size_t below.
    if (TLIST_file_cnt[storage] < 0)
        TLIST_file_cnt[storage] = 0;
    // Without a table the count is written as 0, so the header matches the empty record block.
    const int count = KQ_CUE_file_info_save_p[storage] != nullptr ? TLIST_file_cnt[storage] : 0;
    unsigned char header[kHeaderBytes];
    put_le32(header, TLIST_FILE_MAGIC);
    std::memcpy(header + 4, TLIST_FILE_VERSION, 5);
    put_le32(header + 9, sizeof(cue_file_info));
    put_le32(header + 13, static_cast<uint32_t>(count));
    unsigned char trailer[kTrailerBytes];
    put_le32(trailer, TLIST_FILE_TRAILER);

    // The order of the three blocks is the one load_sources reads: header, records, trailer.
    return db_file_replace(KQ_CUE_file_info_save_path[storage],
                           {{header, sizeof header},
                            {KQ_CUE_file_info_save_p[storage], static_cast<size_t>(count) * sizeof(cue_file_info)},
                            {trailer, sizeof trailer}});
}

// Replaces whatever the storage holds, spares included. On success only the saved records and
// their count are filled; a missing or damaged file gives -1 and leaves no sources.
int KQ_CUE_load_file_info(int storage)
{
    if (!valid_storage(storage))
        return -1;
    TLIST_destroy(storage, 0);
    if (load_sources(storage))
        return 0;
    // Drops partly read records before saving. Without this step the save would see their table
    // and count, and would write the damaged data back under a good header.
    TLIST_destroy(storage, 0);
    // Leaves an empty file behind, so that if the write succeeds, the next load finds a valid list
    // of no sources.
    TLIST_save_file_info(storage);
    return -1;
}

// ---------------------------------------------------------------------------
// State and counts

int TLIST_set_db_file_store_flag(int storage, int flag)
{
    // Only the low 8 bits are stored, so 256 would be kept as 0. The return value is the argument
    // as given, even when the storage is refused.
    if (valid_storage(storage))
        TLIST_store_file_flag[storage] = static_cast<uint8_t>(flag);
    return flag;
}

int KQ_CUE_info_get_total_cue_cnt(int storage) { return valid_storage(storage) ? TLIST_file_cnt[storage] : 0; }

int KQ_CUE_is_cue_file_exist() { return TLIST_file_cnt[0] > 0 || TLIST_file_cnt[1] > 0 ? 1 : 0; }

int KQ_CUE_info_get_tentry_cnt(int storage, int source)
{
    const cue_file_state* s = state_of(storage, source);
    return s != nullptr ? s->track_count : -1;
}

int KQ_CUE_info_get_tlist_state_from_tlist_trackdb_index(int storage, int source)
{
    const cue_file_state* s = state_of(storage, source);
    return s != nullptr ? s->state : -1;
}

// The state holds entry numbers relative to its storage. With list_entry 2 on storage 1, the
// result is 350010 + 2 = 350012.
int KQ_CUE_info_get_parent_db_index_from_cue_file_index(int storage, int source)
{
    const cue_file_state* s = state_of(storage, source);
    return s != nullptr ? KQ_CUE_first_db_index(storage) + s->list_entry : -1;
}

// The index of the source's first track entry, or -1 when the source has no state.
int KQ_CUE_info_get_start_track_db_index_from_cue_file_index(int storage, int source)
{
    const cue_file_state* s = state_of(storage, source);
    return s != nullptr ? KQ_CUE_first_db_index(storage) + s->first_track_entry : -1;
}

// ---------------------------------------------------------------------------
// Entry lookups

int KQ_CUE_info_get_is_tentry(int db_index)
{
    // -1 means that the index is not a virtual one at all, while 0 covers a list entry as well as
    // a virtual index outside the current table.
    if (!DB_is_CUE_db_index(db_index))
        return -1;
    const cue_db_entry* e = entry_at(entry_of(db_index));
    return e != nullptr ? e->is_track : 0;
}

// A failed lookup returns 0, which is also the number of the first source, so the result alone
// does not show a failure. An entry whose source was dropped gives -1.
int KQ_CUE_info_get_cue_file_index_from_db_index(int db_index)
{
    entry_ref ref = entry_of(db_index);
    const cue_db_entry* e = entry_at(ref);
    if (e == nullptr) {
        DB_ERROR("invalid db_ori_index: %d\n", ref.number);
        return 0;
    }
    return e->source;
}

// Answers 0 when the entry or its source cannot be found.
int KQ_CUE_info_get_tlist_type(int db_index)
{
    entry_ref ref = entry_of(db_index);
    const cue_db_entry* e = entry_at(ref);
    if (e == nullptr || !source_exists(ref.storage, e->source))
        return 0;
    return KQ_CUE_file_info_save_p[ref.storage][e->source].kind;
}

// Finds the list entry whose source file has this index in the file database. Storage 0 is
// searched first and the first match wins.
int KQ_CUE_get_cuedb_index_by_fdb_index(int file_db_index)
{
    for (int storage = 0; storage < 2; storage++)
        for (int i = 0; i < TLIST_file_cnt[storage]; i++) {
            const cue_file_state* s = state_of(storage, i);
            if (s != nullptr && s->source_db_index == file_db_index)
                return KQ_CUE_first_db_index(storage) + s->list_entry;
        }
    return -1;
}

// The comparison is exact, including case. A null path gives -1 but an unknown path gives 0,
// unlike the -1 of KQ_CUE_get_cuedb_index_by_fdb_index.
int KQ_CUE_info_get_cuedb_index_from_cue_filepath(const char* path)
{
    if (path == nullptr)
        return -1;
    for (int storage = 0; storage < 2; storage++)
        for (int i = 0; i < TLIST_file_cnt[storage]; i++) {
            const cue_file_state* s = state_of(storage, i);
            if (s != nullptr && std::strcmp(KQ_CUE_file_info_save_p[storage][i].path, path) == 0)
                return KQ_CUE_first_db_index(storage) + s->list_entry;
        }
    return 0;
}

// A track gets its position within its own list. Lists are numbered across both storages, external
// after internal: with 3 internal sources, external source 1 becomes 4.
int KQ_CUE_info_get_ui_index_from_db_index(int db_index)
{
    int ui_index;
    const cue_db_entry* e = DB_is_CUE_db_index(db_index) ? entry_at(entry_of(db_index)) : nullptr;
    if (e != nullptr && e->is_track == 1) {
        ui_index = e->track;
    } else {
        ui_index = KQ_CUE_info_get_cue_file_index_from_db_index(db_index);
        if (FDB_get_storage_type_from_db_index(db_index) == STORAGE_EXTL)
            ui_index += TLIST_file_cnt[STORAGE_INTL0];
    }
    if (ui_index < 0) {
        DB_ERROR("ui_index < 0\n");
        return -1;
    }
    return ui_index;
}

// ---------------------------------------------------------------------------
// Source texts and paths

int KQ_CUE_info_get_tlist_filepath(int db_index, char* dst)
{
    const cue_file_info* src = source_of_entry(db_index);
    if (src == nullptr || dst == nullptr)
        return -1;
    std::snprintf(dst, TLIST_PATH_BYTES, "%s", src->path);
    return 0;
}

// dst is passed twice: as the first argument it only has to be non-null, which asks for the name
// without its extension.
int KQ_CUE_info_get_tlist_filename(int db_index, char* dst)
{
    const cue_file_info* src = source_of_entry(db_index);
    if (src == nullptr || dst == nullptr)
        return -1;
    return KQ_CUE_get_filename_from_filepath(dst, dst, src->path);
}

// Texts of the list as a whole, with field 0 for title, 1 for artist and 2 for genre. A missing or
// empty text gives -1, which lets callers fall back to something else.
int KQ_CUE_info_get_tlist_info(int db_index, int field, char* dst)
{
    entry_ref ref{};
    const cue_db_entry* e = nullptr;
    const cue_file_info* src = source_of_entry(db_index, &ref, &e);
    if (src == nullptr || dst == nullptr)
        return -1;
    void* list = list_of(ref.storage, e->source);
    if (list == nullptr)
        return -1;
    if (src->kind == TLIST_KIND_SACD) {
        return copy_sacd_text(dst, static_cast<const mdp_sacd_iso_metadata*>(list), nullptr, field);
    }
    int code = cd_text_code(field);
    if (code < 0)
        return -1;
    return copy_text(dst, cdtext_get(code, cd_get_cdtext(static_cast<const cue_cd*>(list))));
}

int KQ_CUE_info_get_tlist_title(int db_index, char* dst) { return KQ_CUE_info_get_tlist_info(db_index, 0, dst); }
int KQ_CUE_info_get_tlist_artist(int db_index, char* dst) { return KQ_CUE_info_get_tlist_info(db_index, 1, dst); }
int KQ_CUE_info_get_tlist_genre(int db_index, char* dst) { return KQ_CUE_info_get_tlist_info(db_index, 2, dst); }

// Prefers the title and falls back to the file name without its extension, so a list without a
// title still gets a label.
int KQ_CUE_info_get_tlist_list_string(int db_index, char* dst)
{
    if (dst == nullptr)
        return -1;
    if (KQ_CUE_info_get_tlist_title(db_index, dst) == 0)
        return 0;
    return KQ_CUE_info_get_tlist_filename(db_index, dst);
}

// ---------------------------------------------------------------------------
// Track texts, paths and flags

int KQ_CUE_info_get_tentry_info(int db_index, int field, char* dst)
{
    entry_ref ref{};
    const cue_db_entry* e = track_entry(db_index, &ref);
    if (e == nullptr || dst == nullptr) {
        DB_ERROR("KQ_CUE_info_get_is_tentry(track_db_index) != 1\n");
        return -1;
    }
    const mdp_sacd_iso_metadata* disc = nullptr;
    // sacd_track_of answers only for disc images and cue_track_of only for the other kinds. A disc
    // image whose track is missing therefore falls through and ends at the -1 below.
    if (const mdp_sacd_track* t = sacd_track_of(e, ref.storage, &disc))
        return copy_sacd_text(dst, disc, t, field);
    const cue_track* track = cue_track_of(e, ref.storage);
    int code = cd_text_code(field);
    if (track == nullptr || code < 0)
        return -1;
    return copy_text(dst, cdtext_get(code, track_get_cdtext(track)));
}

int KQ_CUE_info_get_tentry_title(int db_index, char* dst) { return KQ_CUE_info_get_tentry_info(db_index, 0, dst); }
int KQ_CUE_info_get_tentry_artist(int db_index, char* dst) { return KQ_CUE_info_get_tentry_info(db_index, 1, dst); }
int KQ_CUE_info_get_tentry_genre(int db_index, char* dst) { return KQ_CUE_info_get_tentry_info(db_index, 2, dst); }

int KQ_CUE_info_get_tentry_filepath(int db_index, char* dst)
{
    entry_ref ref{};
    const cue_db_entry* e = track_entry(db_index, &ref);
    if (e == nullptr || dst == nullptr)
        return -1;
    return track_audio_path(e, ref.storage, dst);
}

// The full path goes into a local buffer, so the caller's dst needs only TLIST_TEXT_BYTES for the
// name.
int KQ_CUE_info_get_tentry_filename(int db_index, char* dst)
{
    char path[TLIST_PATH_BYTES];
    if (dst == nullptr || KQ_CUE_info_get_tentry_filepath(db_index, path) < 0)
        return -1;
    return KQ_CUE_get_filename_from_filepath(dst, dst, path);
}

// Builds a label such as "05-Intro" for track 4 titled Intro. Without a title the file name is
// used with no number in front, and if that fails too, the label is empty and the result is still
// 0.
int KQ_CUE_info_get_tentry_list_string(int db_index, char* dst)
{
    const cue_db_entry* e = track_entry(db_index);
    if (e == nullptr || dst == nullptr)
        return -1;
    char title[TLIST_TEXT_BYTES];
    if (KQ_CUE_info_get_tentry_title(db_index, title) == 0) {
        int n = std::snprintf(dst, TLIST_TEXT_BYTES, "%02d-", e->track + 1);
        // The prefix takes its space from the title: with 512 bytes and "05-", 508 remain for the
        // title and one for the terminator. From track 100 on the prefix is a byte longer.
        size_t room = TLIST_TEXT_BYTES - 1 - static_cast<size_t>(n);
        size_t length = std::min(std::strlen(title), room);
        std::memcpy(dst + n, title, length);
        dst[n + length] = '\0';
        return 0;
    }
    if (KQ_CUE_info_get_tentry_filename(db_index, dst) == 0)
        return 0;
    dst[0] = '\0';
    return 0;
}

int KQ_CUE_info_get_tentry_trackdb_index(int db_index)
{
    const cue_db_entry* e = track_entry(db_index);
    return e != nullptr ? e->track : -1;
}

// Reports the flag that KQ_CUE_update_after_file_delete raises; the file itself is not looked up
// here.
int KQ_CUE_info_get_track_file_not_exist(int db_index)
{
    const cue_db_entry* e = track_entry(db_index);
    return e != nullptr ? e->file_missing : -1;
}

int KQ_CUE_info_get_is_play_error(int db_index)
{
    const cue_db_entry* e = track_entry(db_index);
    return e != nullptr ? e->play_error : -1;
}

// Goes back to the table by entry number because track_entry hands out a const pointer. The value
// is cut to 8 bits, and the stored result is returned rather than the argument.
int KQ_CUE_info_set_is_play_error(int db_index, int value)
{
    entry_ref ref{};
    const cue_db_entry* e = track_entry(db_index, &ref);
    if (e == nullptr)
        return -1;
    cue_db_entry& entry = KQ_CUE_DB_entry_p[ref.storage][ref.number];
    entry.play_error = static_cast<uint8_t>(value);
    return entry.play_error;
}

// From a track to the list entry it belongs to. Failure gives 0 here, not -1.
int KQ_CUE_info_get_parent_db_index_from_child(int db_index)
{
    entry_ref ref{};
    const cue_db_entry* e = track_entry(db_index, &ref);
    const cue_file_state* s = e != nullptr ? state_of(ref.storage, e->source) : nullptr;
    return s != nullptr ? KQ_CUE_first_db_index(ref.storage) + s->list_entry : 0;
}

// Gives the track's window in its audio file in milliseconds. The result tells the kind of source:
// 1 for a cue sheet, 2 or 3 for a disc image by its frame format, 4 for an M3U list, -1 on
// failure.
int KQ_CUE_info_get_play_info(int db_index, unsigned int* start_ms, int* end_ms)
{
    entry_ref ref{};
    const cue_db_entry* e = track_entry(db_index, &ref);
    if (e == nullptr) {
        DB_ERROR("KQ_CUE_info_get_is_entry(IN_track_db_index) != 1\n");
        return -1;
    }
    // In 64 bits: an audiobook's frames times 1000 pass 2^31.
    long long start = 0;
    // Stays -1 when the track has no positive length, which tells the caller that the end is
    // unknown.
    long long end = -1;
    int result;
    const mdp_sacd_iso_metadata* disc = nullptr;
    if (KQ_CUE_file_info_save_p[ref.storage][e->source].kind == TLIST_KIND_SACD) {
        const mdp_sacd_track* t = sacd_track_of(e, ref.storage, &disc);
        if (t == nullptr)
            return -1;
        start = t->start_minutes * 60000LL + t->start_seconds * 1000LL + t->start_milliseconds;
        long long length = t->duration_minutes * 60000LL + t->duration_seconds * 1000LL + t->duration_milliseconds;
        if (length > 0)
            end = start + length;
        // disc is set here, because sacd_track_of returned a track.
        result = disc->frame_format == 0 ? 3 : 2;
    } else {
        const cue_track* track = cue_track_of(e, ref.storage);
        if (track == nullptr)
            return -1;
        // Positions are in frames, 75 to the second. 2147484 frames, just under 8 hours, already
        // exceed 2^31 once multiplied by 1000.
        long long s = track_get_start(track);
        long long l = track_get_length(track);
        start = s * 1000 / 75;
        // The end is converted from the summed frames, not by adding two rounded times. For start
        // 2 and length 2 it is 4 * 1000 / 75 = 53, the same value a next track starting at frame 4
        // gets; adding 26 and 26 would give 52.
        if (l > 0)
            end = (s + l) * 1000 / 75;
        result = KQ_CUE_file_info_save_p[ref.storage][e->source].kind == TLIST_KIND_M3U ? 4 : 1;
    }
    // Both values must fit an int, and nothing is written to the outputs before this check passes.
    // Either output pointer may be null.
    if (start < 0 || start > INT_MAX || end > INT_MAX)
        return -1;
    if (start_ms != nullptr)
        *start_ms = static_cast<unsigned int>(start);
    if (end_ms != nullptr)
        *end_ms = static_cast<int>(end);
    return result;
}

// ---------------------------------------------------------------------------
// Upkeep

void TLIST_free_Cd_p(int storage, int source)
{
    if (!source_exists(storage, source) || KQ_CUE_Cd_p[storage] == nullptr)
        return;
    // The saved record supplies the kind, so it must still be there when the list is freed.
    free_list(KQ_CUE_file_info_save_p[storage][source].kind, KQ_CUE_Cd_p[storage][source]);
    // Clearing the slot makes a second call harmless, since free_list ignores null.
    KQ_CUE_Cd_p[storage][source] = nullptr;
}

// Empties one storage, or both for STORAGE_ALL. Only a keep_spares of exactly 1 preserves the
// spare arrays. Pointers and counts are reset, so it can be called again on an empty storage.
void TLIST_destroy(int storage, int keep_spares)
{
    if (storage == STORAGE_ALL) {
        TLIST_destroy_all(keep_spares);
        return;
    }
    if (!valid_storage(storage))
        return;
    if (keep_spares != 1)
        free_spares(storage);
    // The lists go first: TLIST_free_Cd_p needs the saved records, the pointer array and the
    // count, all of which are released or reset below.
    for (int i = 0; i < TLIST_file_cnt[storage]; i++)
        TLIST_free_Cd_p(storage, i);
    std::free(KQ_CUE_Cd_p[storage]);
    std::free(KQ_CUE_file_info_save_p[storage]);
    std::free(KQ_CUE_file_info_not_save_p[storage]);
    std::free(KQ_CUE_DB_entry_p[storage]);
    KQ_CUE_Cd_p[storage] = nullptr;
    KQ_CUE_file_info_save_p[storage] = nullptr;
    KQ_CUE_file_info_not_save_p[storage] = nullptr;
    KQ_CUE_DB_entry_p[storage] = nullptr;
    TLIST_file_cnt[storage] = 0;
    KQ_CUE_total_db_cnt[storage] = 0;
    KQ_CUE_tentry_cnt[storage] = 0;
}

void TLIST_destroy_all(int keep_spares)
{
    TLIST_destroy(STORAGE_INTL0, keep_spares);
    TLIST_destroy(STORAGE_EXTL, keep_spares);
}

// Closes the gaps left by deleted list files, then marks tracks whose audio file is gone. Virtual
// entries keep their positions, so a db_index stays the same; only the source number inside an
// entry changes. The list-source file is not rewritten here, and the result is 0 in every case.
int KQ_CUE_update_after_file_delete(int storage)
{
    if (!valid_storage(storage) || TLIST_file_cnt[storage] <= 0 || KQ_CUE_file_info_save_p[storage] == nullptr)
        return 0;
    const int count = TLIST_file_cnt[storage];
    cue_file_info* sources = KQ_CUE_file_info_save_p[storage];
    cue_file_state* states = KQ_CUE_file_info_not_save_p[storage];
    void** lists = KQ_CUE_Cd_p[storage];

    // New position of each source, -1 when its own file was deleted.
    int* moved = static_cast<int*>(std::malloc(static_cast<size_t>(count) * sizeof(int)));
    if (moved == nullptr)
        return 0;
    // Sources move down in place and keep their order. If source 1 of 4 was deleted, moved becomes
    // 0, -1, 1, 2 and kept ends at 3.
    int kept = 0;
    for (int i = 0; i < count; i++) {
        // Without states there is no link to the file database, so no source is dropped.
        bool dropped = states != nullptr && DB_info_get_is_deleted(states[i].source_db_index) == 1;
        if (dropped) {
            // Must run while sources[i] still holds its own record, which is true because moves
            // write only to positions below i.
            TLIST_free_Cd_p(storage, i);
            moved[i] = -1;
            continue;
        }
        moved[i] = kept;
        if (kept != i) {
            sources[kept] = sources[i];
            if (states != nullptr)
                states[kept] = states[i];
            // The pointer is moved, not copied: a leftover in the old slot would give one list two
            // owners.
            if (lists != nullptr) {
                lists[kept] = lists[i];
                lists[i] = nullptr;
            }
        }
        kept++;
    }
    // Lowered only after the loop, because TLIST_free_Cd_p refuses source numbers at or above the
    // count.
    TLIST_file_cnt[storage] = kept;

    cue_db_entry* entries = KQ_CUE_DB_entry_p[storage];
    const int total = KQ_CUE_total_db_cnt[storage];
    // Entries 0 and 1 are skipped here, as in KQ_CUE_print_db, so there is work only when the
    // total exceeds 2.
    if (entries != nullptr && total > 2) {
        // Renumbers through the map: in the example above an entry of source 3 now points to 2,
        // and one of source 1 gets -1. This must come before the file check, which uses the new
        // numbers.
        if (kept != count)
            for (int i = 2; i < total; i++)
                entries[i].source = entries[i].source >= 0 && entries[i].source < count ? moved[entries[i].source] : -1;
        char path[TLIST_PATH_BYTES];
        // Runs even if no source was dropped, since an audio file can be deleted while its list
        // remains.
        for (int i = 2; i < total; i++) {
            cue_db_entry& e = entries[i];
            // The source test protects the unchecked indexing in track_audio_path. Entries already
            // marked are skipped, and this loop only raises the flag, so a file that comes back
            // does not clear it.
            if (e.is_track != 1 || e.source < 0 || e.source >= kept || e.file_missing != 0)
                continue;
            if (track_audio_path(&e, storage, path) < 0) {
                DB_ERROR("exceptional case\n");
                e.file_missing = 1;
                continue;
            }
            // A path the file database does not know counts as missing, just like one whose record
            // is marked deleted.
            int file = DB_info_get_db_index_by_filepath(path);
            if (DB_info_is_invalid_index(file) || DB_info_get_is_deleted(file) != 0)
                e.file_missing = 1;
        }
    }
    std::free(moved);
    return 0;
}

void KQ_CUE_print_Cd(const cue_cd* list) { cd_dump(list); }

void KQ_CUE_print_db(int storage)
{
    if (!valid_storage(storage))
        return;
    std::printf("storage %d: %d sources, %d entries, %d tracks, store %u parse %u\n", storage, TLIST_file_cnt[storage],
                KQ_CUE_total_db_cnt[storage], KQ_CUE_tentry_cnt[storage], TLIST_store_file_flag[storage],
                TLIST_parse_flag[storage]);
    for (int i = 0; i < TLIST_file_cnt[storage] && KQ_CUE_file_info_save_p[storage] != nullptr; i++) {
        const cue_file_info& src = KQ_CUE_file_info_save_p[storage][i];
        const cue_file_state* s = state_of(storage, i);
        std::printf("source %d kind %d embedded %u %s state %d list %d first %d tracks %d db %d\n", i, src.kind,
                    src.embedded, src.path, s != nullptr ? s->state : -1, s != nullptr ? s->list_entry : -1,
                    s != nullptr ? s->first_track_entry : -1, s != nullptr ? s->track_count : -1,
                    s != nullptr ? s->source_db_index : 0);
    }
    for (int i = 2; i < KQ_CUE_total_db_cnt[storage] && KQ_CUE_DB_entry_p[storage] != nullptr; i++) {
        const cue_db_entry& e = KQ_CUE_DB_entry_p[storage][i];
        unsigned int start = 0;
        int end = 0;
        // A window is asked for only with track entries. If that fails, the line shows -1 with
        // start and end still 0.
        int kind = e.is_track == 1 ? KQ_CUE_info_get_play_info(KQ_CUE_first_db_index(storage) + i, &start, &end) : 0;
        std::printf("entry %d (%d) track %u source %d number %d error %u missing %u window %d %u %d\n", i,
                    KQ_CUE_first_db_index(storage) + i, e.is_track, e.source, e.track, e.play_error, e.file_missing,
                    kind, start, end);
    }
}

// ---------------------------------------------------------------------------
// Path helpers

int KQ_CUE_get_file_path(char* dst, const char* folder, const char* name)
{
    // An absolute name is taken as it stands; any other is joined to the folder, and a null folder
    // counts as empty.
    if (dst == nullptr || name == nullptr)
        return -1;
    // A cut path names another file: a join that does not fit is refused.
    int n = name[0] == '/' ? std::snprintf(dst, TLIST_PATH_BYTES, "%s", name)
                           : std::snprintf(dst, TLIST_PATH_BYTES, "%s/%s", folder != nullptr ? folder : "", name);
    // snprintf returns the length it wanted to write, so a value equal to the buffer size already
    // means that the last character was lost.
    if (n < 0 || n >= TLIST_PATH_BYTES) {
        dst[0] = '\0';
        return -1;
    }
    return 0;
}

// Joins folder and name, then for M3U lists also resolves "." and ".." parts. With root /r, folder
// /r/Lists and name ../Other/x.wav, the result is /r/Other/x.wav. The file database is searched by
// path text, so an unresolved form would not match a plain path.
int TLIST_get_track_file_path(char* dst, const cue_file_info& source, const char* name)
{
    if (KQ_CUE_get_file_path(dst, source.folder, name) != 0)
        return -1;
    if (source.kind != TLIST_KIND_M3U)
        return 0;
    // Lists written by other players name files as "./x" or "../Other/x".
    const int storage = cpdb_entry_get_storage_type_by_fullpath(source.path);
    // Without a known storage there is no root to resolve against, so the joined path is kept as
    // it is.
    if (!valid_storage(storage))
        return 0;
    const char* root = FDB_get_storage_path_from_storage_type(storage);
    const size_t root_length = std::strlen(root);
    // The slash test keeps a root /r from matching a path such as /r2/x. Paths outside the root
    // stay unresolved.
    if (std::strncmp(dst, root, root_length) != 0 || dst[root_length] != '/')
        return 0;
    std::string resolved(root);
    const size_t floor = resolved.size();
    bool changed = false;
    // Takes one part per round, starting after the root's slash, and ends after the part that has
    // no slash behind it.
    for (const char* at = dst + root_length + 1;;) {
        const char* slash = std::strchr(at, '/');
        const std::string part(at, slash != nullptr ? static_cast<size_t>(slash - at) : std::strlen(at));
        if (part == ".") {
            changed = true;
        } else if (part == "..") {
            changed = true;
            // At this length only the root is left, so there is no folder to step out of.
            if (resolved.size() == floor) {
                dst[0] = '\0';
                return -1;  // above the storage's root
            }
            // Each part was added with a slash in front, so cutting at the last slash removes
            // exactly one part and cannot reach into the root.
            resolved.erase(resolved.rfind('/'));
        } else {
            resolved += "/" + part;
        }
        if (slash == nullptr)
            break;
        at = slash + 1;
    }
    // Resolving only shortens a path, so the result fits where the joined path did. An unchanged
    // path is not rewritten.
    if (changed)
        std::snprintf(dst, TLIST_PATH_BYTES, "%s", resolved.c_str());
    return 0;
}

// A non-null strip asks for the extension to be removed; the pointer is not read otherwise. Both
// kinds of slash separate folders, and a path that ends in one has no name and gives -1.
int KQ_CUE_get_filename_from_filepath(const void* strip, char* dst, const char* path)
{
    if (dst == nullptr || path == nullptr || path[0] == '\0')
        return -1;
    const char* name = path;
    for (const char* p = path; *p != '\0'; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    if (*name == '\0')
        return -1;
    size_t length = std::strlen(name);
    if (strip != nullptr) {
        // The search starts at the second character, so a leading dot does not count as the start
        // of an extension. "a.b.flac" becomes "a.b", while ".hidden" has nothing left to use as a
        // name and gives -1.
        const char* dot = std::strrchr(name + 1, '.');
        if (dot != nullptr)
            length = static_cast<size_t>(dot - name);
        else if (name[0] == '.')
            return -1;
    }
    if (length > TLIST_TEXT_BYTES - 1)
        length = TLIST_TEXT_BYTES - 1;
    // memmove allows dst to overlap the path the name is taken from.
    std::memmove(dst, name, length);
    dst[length] = '\0';
    return 0;
}
