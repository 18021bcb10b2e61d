// Play-list position of tag lists and its resume record.
#include "library/db/tag_db.h"

#include "library/db/tag_db_internal.h"
#include "system/base/device_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// Holds the one record of the song list being played: its mode and step, the genre, artist, album
// or favourite group it came from, the song, and a cursor per list step.
// tdb_playlist_load_from_file fills the record, tdb_playlist_reset_index brings names, indexes and
// cursors in line with the database, tdb_playlist_set_cur_index moves it to another row, and
// tdb_playlist_save_to_file writes it out while gTDBDATA.resume_unsaved is set. A record whose
// mode or step is 0 stands for no play list.
tdb_resume_info gTDBRESUME;

namespace {

// rename() cannot cross file systems, so this path has to stay on the one that holds
// TDB_RESUME_FILE.
const char* const kResumeNewFile = "/nand2/System/.TAGDB/resume.dat.new";

struct list_step {
    int mode;
    int step;
};

// The (mode, step) of every song list a tag browse can play from.
constexpr list_step kSongSteps[] = {
    {TDB_MODE_FAVORITE, 2}, {TDB_MODE_ALL_TRACKS, 1}, {TDB_MODE_ARTIST, 3}, {TDB_MODE_ALBUM, 2},
    {TDB_MODE_GENRE, 3},    {TDB_MODE_GENRE, 4},      {TDB_MODE_RECENTLY_ADDED, 1},
};

bool is_song_step(int mode, int step)
{
    for (const list_step& s : kSongSteps)
        if (s.mode == mode && s.step == step)
            return true;
    return false;
}

void copy_name(char (&to)[256], const char* from)
{
    std::snprintf(to, sizeof(to), "%s", from != nullptr ? from : "");
}

void clear_record_and_file()
{
    // Mode and step 0 make tdb_playlist_is_created answer 0; without the unlink the next load
    // would bring the old list back.
    std::memset(&gTDBRESUME, 0, sizeof(gTDBRESUME));
    ::unlink(kq_device_path(TDB_RESUME_FILE).c_str());
}

bool write_all(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        // write() may take only part: of 1000 bytes it may take 600, and the next round sends the
        // other 400. A result of 0 counts as failure, or the loop might not end.
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The 'all' row at row 0 of the artist and album lists of a genre or artist.
constexpr int kAllRow = 1;

// The cursor in an artist or album list of a genre or artist: the record's
// row behind the 'all' row, or the 'all' row itself, named, when the record
// holds every artist or album.
int list_cursor(tdb_info_block& level)
{
    if (level.id > 0)
        return level.index + kAllRow;
    // Has to run after tdb_playlist_reset_index has emptied the name of an open level, or that
    // would wipe this one.
    copy_name(level.name, tdb_get_string(2));
    return 0;
}

}  // namespace

int tdb_playlist_is_created() { return gTDBRESUME.mode != 0 && gTDBRESUME.step != 0 ? 1 : 0; }

int tdb_playlist_get_mode() { return gTDBRESUME.mode; }

int tdb_playlist_get_favorite_group_id()
{
    return gTDBRESUME.mode == TDB_MODE_FAVORITE && gTDBRESUME.step == 2 ? gTDBRESUME.group.id : -1;
}

int tdb_list_is_playlist()
{
    const auto& b = gTDBDATA.browse;
    // The step has to match too: a group or artist list of the same mode is not the song list that
    // plays.
    if (b.mode != gTDBRESUME.mode || b.step != gTDBRESUME.step)
        return 0;
    if (b.mode == TDB_MODE_FAVORITE)
        return b.group.id == gTDBRESUME.group.id ? 1 : 0;
    return b.genre.id == gTDBRESUME.genre.id && b.artist.id == gTDBRESUME.artist.id &&
                   b.album.id == gTDBRESUME.album.id
               ? 1
               : 0;
}

int tdb_playlist_get_file_db_id_list(int* count, int** list)
{
    if (tdb_playlist_is_created() != 1)
        return TDB_NOT_IN_THIS_MODE;
    if (count == nullptr) {
        tdb_note_null(700, "tdb_playlist_get_file_db_id_list", "listCnt");
        return TDB_NULL_ARGUMENT;
    }
    if (list == nullptr) {
        tdb_note_null(701, "tdb_playlist_get_file_db_id_list", "memDBIdList");
        return TDB_NULL_ARGUMENT;
    }
    switch (gTDBRESUME.mode) {
    case TDB_MODE_FAVORITE: {
        // The favourite getter reads *count as the most ids to fetch, so the group's size goes in
        // first; it comes back as the number filled. That array is from malloc, and the caller
        // frees it.
        const int n = tdb_favorite_get_song_cnt(gTDBRESUME.group.id);
        if (n < 0)
            return TDB_ERROR;
        *count = n;
        return tdb_favorite_get_file_db_id_list(gTDBRESUME.group.id, count, list);
    }
    case TDB_MODE_RECENTLY_ADDED: {
        const int n = tdb_recently_added_list_get_file_db_id_list(count, list);
        return n < 0 ? n : 1;
    }
    default:
        *count = 0;
        return tdb_get_audio_file_db_id_list(gTDBRESUME.genre.id, gTDBRESUME.artist.id, gTDBRESUME.album.id, count,
                                             list);
    }
}

int tdb_list_get_file_db_id_list(int* count, int** list) { return tdb_playlist_get_file_db_id_list(count, list); }

// Looks the row up first and stores song and cursor only when it is found, so a row without a song
// leaves the record as it was. Row 7 at step 3 ends as cursor[3] = 7.
int tdb_playlist_set_cur_index(int row)
{
    if (row < 0)
        return TDB_ERROR;
    int result;
    switch (gTDBRESUME.mode) {
    case TDB_MODE_FAVORITE: {
        int song_id = 0;
        result = tdb_favorite_get_song_id_by_index(gTDBRESUME.group.id, row, &song_id);
        if (result == 1)
            gTDBRESUME.song_id = song_id;
        break;
    }
    case TDB_MODE_RECENTLY_ADDED: {
        int audio_id = 0;
        if (tdb_recently_added_list_get_audio_id_by_index(row, &audio_id) != 1)
            return TDB_ERROR;
        gTDBRESUME.song.id = audio_id;
        result = 1;
        break;
    }
    default: {
        int audio_id = 0;
        result = tdb_get_audio_id_by_index(gTDBRESUME.genre.id, gTDBRESUME.artist.id, gTDBRESUME.album.id, row,
                                           &audio_id);
        if (result == 1)
            gTDBRESUME.song.id = audio_id;
        break;
    }
    }
    // The step of a loaded record was checked against the song steps, so it indexes the cursors.
    if (result == 1 && gTDBRESUME.step >= 0 && gTDBRESUME.step < 5)
        gTDBRESUME.cursor[gTDBRESUME.step] = row;
    return result;
}

// Answers 1 when the record still stands and 0 when it was cleared, which also happens when its
// song cannot be looked up. Levels go from genre down to song, because each index is looked up
// among the ids settled above it. Favourites are left as they are.
int tdb_playlist_reset_index()
{
    if (tdb_playlist_is_created() != 1) {
        clear_record_and_file();
        return 0;
    }
    tdb_resume_info& r = gTDBRESUME;
    if (r.mode == TDB_MODE_FAVORITE)
        return 1;
    if (r.mode == TDB_MODE_RECENTLY_ADDED) {
        r.cursor[1] = tdb_recently_added_list_get_index_by_audio_id(r.song.id);
        r.cursor[2] = r.cursor[3] = r.cursor[4] = -1;
        return 1;
    }
    tdb_audio_names names{};
    if (tdb_get_audio_by_audio_id(r.song.id, &names) != 1) {
        tdb_free_audio_names(&names);
        clear_record_and_file();
        return 0;
    }
    // An id above 0 means the list was narrowed by this level; the id is then taken anew from the
    // song. Otherwise the level stays open and has no name.
    if (r.genre.id > 0) {
        r.genre.id = names.genre_id;
        copy_name(r.genre.name, names.genre_name);
        r.genre.index = tdb_get_genre_index_by_id(r.genre.id);
    } else {
        r.genre.name[0] = '\0';
    }
    if (r.artist.id > 0) {
        r.artist.id = names.artist_id;
        copy_name(r.artist.name, names.artist_name);
        r.artist.index = tdb_get_artist_index_by_id(r.genre.id, r.artist.id);
    } else {
        r.artist.name[0] = '\0';
    }
    if (r.album.id > 0) {
        r.album.id = names.album_id;
        copy_name(r.album.name, names.album_name);
        r.album.index = tdb_get_album_index_by_id(r.genre.id, r.artist.id, r.album.id);
    } else {
        r.album.name[0] = '\0';
    }
    copy_name(r.song.name, names.title);
    r.song.index = tdb_get_audio_index_by_id(r.genre.id, r.artist.id, r.album.id, r.song.id);
    tdb_free_audio_names(&names);

    switch (r.mode) {
    case TDB_MODE_ALL_TRACKS:
        r.cursor[1] = r.song.index;
        r.cursor[2] = r.cursor[3] = r.cursor[4] = -1;
        break;
    case TDB_MODE_ARTIST:
        r.cursor[1] = r.artist.index;
        r.cursor[2] = list_cursor(r.album);
        r.cursor[3] = r.song.index;
        r.cursor[4] = -1;
        break;
    case TDB_MODE_ALBUM:
        r.cursor[1] = r.album.index;
        r.cursor[2] = r.song.index;
        r.cursor[3] = r.cursor[4] = -1;
        break;
    case TDB_MODE_GENRE:
        r.cursor[1] = r.genre.index;
        // Genre index 2, artist index 0, all albums and song index 5 give cursors 2, 1, 0, 5: the
        // 'all' row pushes the artist down to 1 and is itself row 0 of the album list.
        r.cursor[2] = list_cursor(r.artist);
        if (r.artist.id > 0) {
            r.cursor[3] = list_cursor(r.album);
            r.cursor[4] = r.song.index;
        } else {
            r.cursor[3] = r.song.index;
            r.cursor[4] = -1;
        }
        break;
    default:
        break;
    }
    return 1;
}

void tdb_playlist_clear() { clear_record_and_file(); }

int tdb_playlist_save_to_file()
{
    if (gTDBDATA.resume_unsaved == 0)
        return 1;
    gTDBRESUME.version = TDB_RESUME_VERSION;
    // Written beside and renamed, so that a cut write keeps the last record.
    const std::string fresh = kq_device_path(kResumeNewFile);
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        tdb_note_null(710, "tdb_playlist_save_to_file", "fp");
        return TDB_ERROR;
    }
    // fsync comes before the rename, so that the record's name is not given to content that has
    // yet to reach the disk.
    bool written = write_all(fd, &gTDBRESUME, sizeof(gTDBRESUME)) && ::fsync(fd) == 0;
    // close() stands first so that it runs even after a failed write.
    written = ::close(fd) == 0 && written;
    // A failure leaves resume_unsaved set, so the next call tries again.
    if (!written || ::rename(fresh.c_str(), kq_device_path(TDB_RESUME_FILE).c_str()) != 0) {
        ::unlink(fresh.c_str());
        return TDB_ERROR;
    }
    gTDBDATA.resume_unsaved = 0;
    return 1;
}

// Answers 1 for a loaded record, 0 when no file can be opened and TDB_ERROR for a rejected one.
// The record is zeroed first, so anything but 1 leaves no play list.
int tdb_playlist_load_from_file()
{
    std::memset(&gTDBRESUME, 0, sizeof(gTDBRESUME));
    const std::string host = kq_device_path(TDB_RESUME_FILE);
    ::unlink(kq_device_path(kResumeNewFile).c_str());
    FILE* raw = std::fopen(host.c_str(), "rb");
    if (raw == nullptr)
        return 0;
    std::unique_ptr<FILE, file_closer> file(raw);
    tdb_resume_info loaded{};
    // The struct is read as raw bytes, so a change of its layout that keeps its size needs a new
    // TDB_RESUME_VERSION.
    const size_t got = std::fread(&loaded, 1, sizeof(loaded), file.get());
    const bool longer = got == sizeof(loaded) && std::fgetc(file.get()) != EOF;
    file.reset();
    const char* fault = nullptr;
    if (got != sizeof(loaded) || longer)
        fault = "wrong size";
    else if (loaded.version != TDB_RESUME_VERSION)
        fault = "wrong version";
    else if (!(loaded.mode == 0 && loaded.step == 0) && !is_song_step(loaded.mode, loaded.step))
        fault = "no song list";
    if (fault != nullptr) {
        std::fprintf(stderr, "[TDB] %s is rejected (%s): the tag play list's position is lost\n", TDB_RESUME_FILE,
                     fault);
        ::unlink(host.c_str());
        return TDB_ERROR;
    }
    // The names are raw bytes from the file; a zero in the last place lets them be used as C
    // strings.
    for (tdb_info_block* b : {&loaded.genre, &loaded.artist, &loaded.album, &loaded.song, &loaded.group})
        b->name[sizeof(b->name) - 1] = '\0';
    gTDBRESUME = loaded;
    return 1;
}
