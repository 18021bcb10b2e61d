// The current song's information cache: seven texts and the picture count of
// one db_index, refilled when the play list moves to another song, so that
// the UI's questions in every frame open no file. Questions about any other
// song go through the metadata reader's one-entry cache. For a virtual track
// the cue sheet's texts come before the audio file's tags.
#include "library/art/albumart.h"
#include "library/db/db.h"

#include "library/db/track_list.h"
#include "library/metadata/mdp_metadata.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "system/base/path_size.h"

#include <cstdio>
#include <cstring>

// What it guards: db.h.
kq_mutex DB_media_info_mutex;

char currAudioInfo[DB_INFO_FIELDS][DB_INFO_TEXT_BYTES];
uint8_t currAudioInfoIsValid[DB_INFO_FIELDS];
std::atomic<int> currInfoIsValid{0};
int currDBIndex;
int currAudioAlbumArtTotalNum;

namespace {

enum field : int {
    FIELD_TITLE = 0,
    FIELD_ALBUM = 1,
    FIELD_ARTIST = 2,
    FIELD_COMPOSER = 3,
    FIELD_GENRE = 4,
    FIELD_YEAR = 5,
    FIELD_DISC = 6,
};

constexpr int kMaxPictures = KQ_ALBUMART_MAX;

// Copies a text cut to 511 bytes.
void copy_cut(char* dst, const char* text)
{
    std::snprintf(dst, DB_INFO_TEXT_BYTES, "%s", text != nullptr ? text : "");
}

// A field's text of the cached metadata record (the year and disc texts are
// the cache's, read after the record), valid while the cache's lock is held.
const char* record_text(const mdp_audio_metadata* record, int field)
{
    KQ_ASSERT_HELD(DB_media_info_mutex);
    KQ_ASSERT_HELD(mdp_cached_metadata_mutex);
    switch (field) {
    case FIELD_TITLE: return record->title;
    case FIELD_ALBUM: return record->album;
    case FIELD_ARTIST: return record->artist;
    case FIELD_COMPOSER: return record->composer;
    case FIELD_GENRE: return record->genre;
    case FIELD_YEAR: return mdp_cached_metadata_get_year_str();
    case FIELD_DISC: return mdp_cached_metadata_get_disc_num_str();
    default: return nullptr;
    }
}

void set_slot(int field, const char* text)
{
    KQ_ASSERT_HELD(DB_media_info_mutex);
    copy_cut(currAudioInfo[field], text);
    currAudioInfoIsValid[field] = 1;
}

// The album-art store takes the pictures' data out of the cached record,
// so a record is handed to it under the cache's lock.
void store_pictures(int db_index, const mdp_audio_metadata* record)
{
    KQ_ASSERT_HELD(DB_media_info_mutex);
    if (record != nullptr)
        KQ_ASSERT_HELD(mdp_cached_metadata_mutex);
    currAudioAlbumArtTotalNum =
        record != nullptr
            ? KQ_UPCALL(DB_hooks(), kq_image_store_albumart_info, db_index, record->picture_is_encoded,
                        record->picture_count, record->picture_tree)
            : KQ_UPCALL(DB_hooks(), kq_image_store_albumart_info, db_index, 0, 0, nullptr);
}

int DB_update_ID3_curr_info_normal(int db_index)
{
    KQ_ASSERT_HELD(DB_media_info_mutex);
    char path[KQ_PATH_BYTES];
    if (DB_info_get_filepath(db_index, path) != 0) {
        currInfoIsValid.store(0);
        return -1;
    }
    std::lock_guard<kq_mutex> cache(mdp_cached_metadata_mutex);
    const mdp_audio_metadata* record = mdp_cached_metadata_read(path);
    if (record == nullptr) {
        std::memset(currAudioInfoIsValid, 0, sizeof currAudioInfoIsValid);
        store_pictures(db_index, nullptr);
        currDBIndex = db_index;
        currInfoIsValid.store(1);
        return -1;
    }
    for (int field = 0; field < DB_INFO_FIELDS; field++)
        set_slot(field, record_text(record, field));
    store_pictures(db_index, record);
    currDBIndex = db_index;
    currInfoIsValid.store(1);
    return 0;
}

int DB_update_ID3_curr_info_CUE(int db_index)
{
    KQ_ASSERT_HELD(DB_media_info_mutex);
    char path[KQ_PATH_BYTES];
    const int real_db_index = DB_info_get_filepath(db_index, path) == 0 ? DB_info_get_db_index_by_filepath(path) : 0;
    if (real_db_index <= 0) {
        SCN_NOTE("invalid real_db_index : %d\n", real_db_index);
        return -1;
    }
    if (KQ_CUE_info_get_is_tentry(db_index) != 1)
        return -1;
    // Buffers of their own: the shared scratch buffers are used by the UI
    // tick's text code on another thread. The sheet's texts are read before
    // the cache's lock is taken, so that it covers only the record.
    char cue_text[DB_INFO_FIELDS][DB_INFO_TEXT_BYTES];
    bool from_sheet[DB_INFO_FIELDS] = {};
    for (int field = 0; field < DB_INFO_FIELDS; field++) {
        const bool cue_field = field == FIELD_TITLE || field == FIELD_ALBUM || field == FIELD_ARTIST ||
                               field == FIELD_GENRE;
        from_sheet[field] =
            cue_field && DB_get_ID3_info_CUE(db_index, field, cue_text[field]) == 0 && cue_text[field][0] != '\0';
    }
    std::lock_guard<kq_mutex> cache(mdp_cached_metadata_mutex);
    const mdp_audio_metadata* record = mdp_cached_metadata_read(path);
    for (int field = 0; field < DB_INFO_FIELDS; field++) {
        if (from_sheet[field])
            set_slot(field, cue_text[field]);
        else if (record != nullptr)
            set_slot(field, record_text(record, field));
        else
            currAudioInfoIsValid[field] = 0;
    }
    store_pictures(db_index, record);
    currDBIndex = db_index;
    currInfoIsValid.store(1);
    return 0;
}

// The caller holds DB_media_info_mutex.
int refill(int db_index)
{
    KQ_ASSERT_HELD(DB_media_info_mutex);
    return DB_is_CUE_db_index(db_index) ? DB_update_ID3_curr_info_CUE(db_index)
                                        : DB_update_ID3_curr_info_normal(db_index);
}

bool is_cached(int db_index)
{
    KQ_ASSERT_HELD(DB_media_info_mutex);
    return currInfoIsValid.load() == 1 && currDBIndex == db_index;
}

// A cue-sheet text of a track, with the sheet's text as the fallback.
struct cue_field_source {
    int field;
    int (*track)(int db_index, char* dst);
    int (*sheet)(int db_index, char* dst);  // null: no fallback
};

constexpr cue_field_source kCueFields[] = {
    {.field = FIELD_TITLE, .track = KQ_CUE_info_get_tentry_list_string, .sheet = nullptr},
    {.field = FIELD_ALBUM, .track = KQ_CUE_info_get_tlist_title, .sheet = nullptr},
    {.field = FIELD_ARTIST, .track = KQ_CUE_info_get_tentry_artist, .sheet = KQ_CUE_info_get_tlist_artist},
    {.field = FIELD_GENRE, .track = KQ_CUE_info_get_tentry_genre, .sheet = KQ_CUE_info_get_tlist_genre},
};

}  // namespace

int DB_update_ID3_curr_info(int db_index)
{
    if (DB_info_is_invalid_index(db_index) != 0)
        return -1;
    std::lock_guard<kq_mutex> hold(DB_media_info_mutex);
    if (is_cached(db_index))
        return -1;
    return refill(db_index);
}

int DB_get_music_info(int db_index, int field, char* buffer)
{
    if (DB_info_is_invalid_index(db_index) != 0 || buffer == nullptr || field < 0 || field >= DB_INFO_FIELDS)
        return -1;
    std::lock_guard<kq_mutex> hold(DB_media_info_mutex);
    if (db_index == currDBIndex) {
        if (currInfoIsValid.load() != 1)
            refill(db_index);
        // A refill that could not build the path leaves the old texts behind.
        if (currInfoIsValid.load() != 1 || currAudioInfoIsValid[field] != 1)
            return -1;
        copy_cut(buffer, currAudioInfo[field]);
        return 0;
    }
    char path[KQ_PATH_BYTES];
    if (DB_info_get_filepath(db_index, path) != 0)
        return -1;
    char cue_text[DB_INFO_TEXT_BYTES];
    if (DB_is_CUE_db_index(db_index) && DB_get_ID3_info_CUE(db_index, field, cue_text) == 0) {
        copy_cut(buffer, cue_text);
        return 0;
    }
    std::lock_guard<kq_mutex> cache(mdp_cached_metadata_mutex);
    const mdp_audio_metadata* record = mdp_cached_metadata_read(path);
    if (record == nullptr)
        return -1;
    copy_cut(buffer, record_text(record, field));
    return 0;
}

int DB_get_music_albumart_totalnum(int db_index)
{
    if (DB_info_is_invalid_index(db_index) != 0)
        return -1;
    std::lock_guard<kq_mutex> hold(DB_media_info_mutex);
    if (is_cached(db_index))
        return currAudioAlbumArtTotalNum;
    char path[KQ_PATH_BYTES];
    if (DB_info_get_filepath(db_index, path) != 0)
        return -1;
    std::lock_guard<kq_mutex> cache(mdp_cached_metadata_mutex);
    int count = 0;
    for (const mdp_picture_entry* p = mdp_cached_metadata_read_picture(path); p != nullptr && count < kMaxPictures;
         p = p->next)
        if (p->image_format == MDP_IMAGE_FORMAT_JPG || p->image_format == MDP_IMAGE_FORMAT_PNG)
            count++;
    return count;
}

int DB_initialize_ID3_curr_info(int value)
{
    currInfoIsValid.store(0);
    return value;
}

int DB_get_ID3_info_CUE(int db_index, int field, char* buffer)
{
    if (buffer == nullptr)
        return -1;
    for (const cue_field_source& source : kCueFields) {
        if (source.field != field)
            continue;
        if (source.track(db_index, buffer) == 0)
            return 0;
        return source.sheet != nullptr ? source.sheet(db_index, buffer) : -1;
    }
    return -1;
}
