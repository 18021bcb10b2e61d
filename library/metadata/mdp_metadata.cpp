/*
 * Reads an audio file's tags, pictures, cue sheet and lyric positions into a record, with the
 * parser chosen by file extension. The reads go through read_with_parser, which empties the
 * record, opens the stream, runs the parser and trims the main texts. Above it sits a cache of one
 * song, keyed by path: calls that return pointers into it need the caller to hold
 * mdp_cached_metadata_mutex, while those that copy out, and the clear, lock it themselves. A
 * record owns its picture list and cue sheet, so it must be zeroed or emptied before its first
 * read.
 */
#include "library/metadata/mdp_metadata.h"

#include "library/metadata/mdp_aac.h"
#include "library/metadata/mdp_aiff.h"
#include "library/metadata/mdp_ape.h"
#include "library/metadata/mdp_asf.h"
#include "library/metadata/mdp_dff.h"
#include "library/metadata/mdp_dsf.h"
#include "library/metadata/mdp_flac.h"
#include "library/metadata/mdp_mp3.h"
#include "library/metadata/mdp_mp4.h"
#include "library/metadata/mdp_mpc.h"
#include "library/metadata/mdp_ogg.h"
#include "library/metadata/mdp_sacd.h"
#include "library/metadata/mdp_tak.h"
#include "library/metadata/mdp_tta.h"
#include "library/metadata/mdp_wav.h"
#include "library/metadata/mdp_wavpack.h"
#include "library/metadata/mdp_stream.h"
#include "system/base/lock_holder.h"
#include "text/screen/ui_string.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

// Searched top to bottom; the type-0 row ends it.
const mdp_parser_entry gMDPPARSERLIST[] = {
    {.extension = "3G2", .type = 1, .parser = mdp_mp4_read_metadata},
    {.extension = "3GA", .type = 1, .parser = mdp_mp4_read_metadata},
    {.extension = "3GP", .type = 1, .parser = mdp_mp4_read_metadata},
    {.extension = "3GPA", .type = 1, .parser = mdp_mp4_read_metadata},
    {.extension = "3GP2", .type = 1, .parser = mdp_mp4_read_metadata},
    {.extension = "AAC", .type = 2, .parser = mdp_aac_read_metadata},
    {.extension = "AIF", .type = 3, .parser = mdp_aiff_read_metadata},
    {.extension = "AIFF", .type = 3, .parser = mdp_aiff_read_metadata},
    {.extension = "APE", .type = 4, .parser = mdp_ape_read_metadata},
    {.extension = "ASF", .type = 5, .parser = mdp_asf_read_metadata},
    {.extension = "DFF", .type = 8, .parser = mdp_dff_read_metadata},
    {.extension = "DSF", .type = 9, .parser = mdp_dsf_read_metadta},
    {.extension = "FLAC", .type = 10, .parser = mdp_flac_read_metadata},
    {.extension = "ISO", .type = 11, .parser = mdp_sacd_read_metadata},
    {.extension = "M4A", .type = 12, .parser = mdp_mp4_read_metadata},
    {.extension = "MP1", .type = 13, .parser = mdp_mp3_read_metadata},
    {.extension = "MP2", .type = 14, .parser = mdp_mp3_read_metadata},
    {.extension = "MP3", .type = 15, .parser = mdp_mp3_read_metadata},
    {.extension = "MP4", .type = 16, .parser = mdp_mp4_read_metadata},
    {.extension = "MPC", .type = 17, .parser = mdp_mpc_read_metadata},
    {.extension = "OGA", .type = 19, .parser = mdp_ogg_read_metadata},
    {.extension = "OGG", .type = 19, .parser = mdp_ogg_read_metadata},
    {.extension = "TAK", .type = 20, .parser = mdp_tak_read_metadata},
    {.extension = "TTA", .type = 21, .parser = mdp_tta_read_metadata},
    {.extension = "WAV", .type = 22, .parser = mdp_wav_read_metadata},
    {.extension = "WMA", .type = 26, .parser = mdp_asf_read_metadata},
    {.extension = "WV", .type = 28, .parser = mdp_wavpack_read_metadata},
    {.extension = "", .type = 0, .parser = nullptr},
};

int mdp_open(const char* charset)
{
    mdp_iconv_set_ansi_codepage_str(charset);
    return 0;
}

int mdp_set_ansi_codepage_str(const char* charset)
{
    mdp_iconv_set_ansi_codepage_str(charset);
    return 0;
}

// Closes the text converters only; the cached song stays until mdp_cached_metadata_clear drops it.
int mdp_close()
{
    mdp_iconv_close_all();
    return 0;
}

namespace {

// Frees from the inside out, since each level holds the only pointer to the next: index lists,
// tracks, cue list, holder. The record's own pointer is left dangling, so the caller must wipe the
// record afterwards.
void free_flac_cuesheet(mdp_audio_metadata* audio)
{
    mdp_flac_cuesheet_holder* holder = audio->flac_cuesheet;
    if (holder == nullptr)
        return;
    // FLAC and Ogg FLAC files alike put a cue list behind the holder.
    if (holder->cuesheet != nullptr) {
        mdp_flac_cuesheet* cue = holder->cuesheet;
        if (cue->tracks != nullptr) {
            for (int32_t i = 0; i < cue->track_count; ++i)
                std::free(cue->tracks[i].indexes);
            std::free(cue->tracks);
        }
        std::free(cue);
    }
    std::free(holder);
}

// Wipes without freeing, so anything the record owns must be released or handed over first. 999
// and -1 mark disc, track and year as not set; a plain 0 would be printed as a number by the
// string getters.
void empty_record(mdp_audio_metadata* audio)
{
    std::memset(audio, 0, sizeof *audio);
    audio->disc = 999;
    audio->track = 999;
    audio->year = -1;
}

}  // namespace

// Releases what the record owns, then empties it. Both pointers must be null or valid on entry, so
// a record with indeterminate bytes can't be passed. As the wipe nulls them, a second call in a
// row has nothing left to free.
int mdp_audio_init_metadata(mdp_audio_metadata* audio)
{
    if (audio == nullptr) {
        MDP_NULL_ARGUMENT("audio");
        return MDP_RESULT_MISSING_ARGUMENT;
    }
    mdp_free_picture_tree(audio->picture_tree);
    free_flac_cuesheet(audio);
    empty_record(audio);
    return MDP_RESULT_SUCCESS;
}

namespace {

// The read itself: 1 once a parser has run, whatever it found; the parser's
// own result goes to *parser_result. The picture and lyric readers use the
// record as the parser left it, so only the front call passes a failure on.
int read_with_parser(const char* file_path, uint32_t flags, mdp_audio_metadata* p_metadata, int* parser_result)
{
    *parser_result = MDP_RESULT_SUCCESS;
    if (file_path == nullptr || p_metadata == nullptr)
        return MDP_RESULT_MISSING_ARGUMENT;
    // Runs ahead of every later check, so after an unsupported, empty or unopened file the record
    // is blank and holds nothing of the song read before.
    mdp_audio_init_metadata(p_metadata);
    // Asking for all pictures or for their bytes implies asking for pictures at all, so callers
    // need not set the basic flag too.
    if (flags & (MDP_READ_ALL_PICTURES | MDP_READ_PICTURE_DATA))
        flags |= MDP_READ_PICTURE;
    mdp_parse_context context = {};
    context.file_path = file_path;
    context.metadata = p_metadata;
    context.flags = flags;

    const mdp_parser_entry* row = mdp_find_parser_by_file_extension(file_path);
    if (row == nullptr)
        return MDP_RESULT_UNSUPPORTED;
    // Zero and -2 end the read here. A size of -1 lets it go on, and is stored below as
    // 0xFFFFFFFF.
    int64_t size = mdp_get_file_size(file_path);
    if (size == 0)
        return MDP_RESULT_NOTHING;
    if (size == -2)
        return MDP_RESULT_FAILURE;
    context.stream = mdp_stream_fopen(file_path, "rb");
    if (context.stream == nullptr)
        return MDP_RESULT_IO_ERROR;
    // The stream is open from here on, so each way out has to close it.
    if (row->parser == nullptr) {
        mdp_stream_fclose(context.stream);
        return MDP_RESULT_FAILURE;
    }
    p_metadata->file_size = size == -1 ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    p_metadata->file_type = row->type;
    *parser_result = row->parser(&context, row->type);

    // A text of blanks alone becomes empty here, which lets the cache replace it with the file
    // name or the word for unknown.
    mdp_trim(p_metadata->album, MDP_TEXT_SIZE);
    mdp_trim(p_metadata->artist, MDP_TEXT_SIZE);
    mdp_trim(p_metadata->title, MDP_TEXT_SIZE);
    mdp_trim(p_metadata->genre, MDP_TEXT_SIZE);
    mdp_stream_fclose(context.stream);
    return MDP_RESULT_SUCCESS;
}

}  // namespace

int mdp_audio_read_metadata(const char* file_path, uint32_t unused, uint32_t flags, mdp_audio_metadata* p_metadata)
{
    (void)unused;
    if (file_path == nullptr) {
        MDP_NULL_ARGUMENT("file_path");
        return MDP_RESULT_MISSING_ARGUMENT;
    }
    if (p_metadata == nullptr) {
        MDP_NULL_ARGUMENT("p_metadata");
        return MDP_RESULT_MISSING_ARGUMENT;
    }
    // Kept apart from the read's own result: a negative value is passed on below, while zero or a
    // positive one is reported as plain success.
    int parser_result = MDP_RESULT_SUCCESS;
    int result = read_with_parser(file_path, flags, p_metadata, &parser_result);
    // A parser that met damaged data says so; the record keeps what it stored.
    if (result == MDP_RESULT_SUCCESS && parser_result < 0)
        return parser_result;
    return result;
}

// Returns a list that the caller owns, or null. A parser that reports damage does not lose the
// pictures it had already stored, because its result is ignored here.
mdp_picture_entry* mdp_audio_read_picture(const char* file_path, uint32_t flags)
{
    mdp_audio_metadata* record = static_cast<mdp_audio_metadata*>(std::calloc(1, sizeof(mdp_audio_metadata)));
    if (record == nullptr)
        return nullptr;
    empty_record(record);
    mdp_picture_entry* list = nullptr;
    int parser_result = 0;
    if (read_with_parser(file_path, flags, record, &parser_result) == MDP_RESULT_SUCCESS) {
        list = record->picture_tree;
        // Detaches the list from the record; otherwise the clean-up below would free the pictures
        // being returned.
        record->picture_tree = nullptr;
    }
    mdp_audio_init_metadata(record);
    std::free(record);
    return list;
}

// Bit 2 stands for synchronised and bit 1 for unsynchronised lyrics, so a file with both gives 3.
// An offset of 0 counts as no lyrics.
int mdp_lyric_mask(const mdp_audio_metadata* audio)
{
    return (audio->sync_lyrics.offset != 0 ? 2 : 0) | (audio->unsync_lyrics.offset != 0 ? 1 : 0);
}

namespace {

// Three words for the synchronised lyrics come first, then three for the unsynchronised: encoding,
// file offset, size. Callers index by this order.
void copy_lyric_words(const mdp_audio_metadata* audio, int32_t out[6])
{
    out[0] = audio->sync_lyrics.encoding;
    out[1] = static_cast<int32_t>(audio->sync_lyrics.offset);
    out[2] = audio->sync_lyrics.size;
    out[3] = audio->unsync_lyrics.encoding;
    out[4] = static_cast<int32_t>(audio->unsync_lyrics.offset);
    out[5] = audio->unsync_lyrics.size;
}

}  // namespace

// Returns the lyric mask, or -1 when memory runs out or the read gives MDP_RESULT_FAILURE. An
// empty file gives 0 and leaves out untouched. Other early endings, such as an unsupported
// extension, find a blank record, so out is filled with its zeros and the mask is 0.
int mdp_audio_read_lyrics(const char* file_path, int32_t out[6])
{
    mdp_audio_metadata* record = static_cast<mdp_audio_metadata*>(std::calloc(1, sizeof(mdp_audio_metadata)));
    if (record == nullptr)
        return -1;
    empty_record(record);
    int parser_result = 0;
    int result = read_with_parser(file_path, MDP_READ_LYRICS, record, &parser_result);
    int mask;
    if (result == MDP_RESULT_NOTHING)
        mask = 0;
    else if (result == MDP_RESULT_FAILURE)
        mask = -1;
    else {
        if (out != nullptr)
            copy_lyric_words(record, out);
        mask = mdp_lyric_mask(record);
    }
    mdp_audio_init_metadata(record);
    std::free(record);
    return mask;
}

// ---------------------------------------------------------------------------
// The one-entry cache of the current song

// Guards the cache below: the record, its path and the getters' texts
// (mdp_metadata.h says who holds it); statically initialised.
kq_mutex mdp_cached_metadata_mutex;

namespace {

mdp_audio_metadata make_empty_record()
{
    mdp_audio_metadata record;
    empty_record(&record);
    return record;
}

// Starts out emptied, so the first read finds null pointers to release and the getters answer with
// empty texts before any song is read.
mdp_audio_metadata mdp_cached_metadata = make_empty_record();
char* mdp_cached_metadata_filepath = nullptr;
// The texts the disc and year getters answer with, valid until the next
// call of the same getter.
struct cached_texts {
    char disc_num_str[MDP_TEXT_SIZE];
    char year_str[MDP_TEXT_SIZE];
};
cached_texts texts;

// Picture bytes are loaded with the tags, so mdp_cached_metadata_copy_picture can serve them from
// memory without opening the file again.
constexpr uint32_t kCacheReadFlags =
    MDP_READ_TAGS | MDP_READ_LYRICS | MDP_READ_COMPOSER | MDP_READ_ALL_PICTURES | MDP_READ_PICTURE_DATA;

void fall_back_to_unknown(char* field)
{
    if (field[0] != '\0')
        return;
    const char* unknown = mdp_get_string(0);
    if (unknown != nullptr)
        std::snprintf(field, MDP_TEXT_SIZE, "%.512s", unknown);
}

// Caller holds mdp_cached_metadata_mutex.
mdp_audio_metadata* cached_read_locked(const char* file_path)
{
    KQ_ASSERT_HELD(mdp_cached_metadata_mutex);
    // Leaves the cache as it was, so a null or empty path does not drop the current song.
    if (file_path == nullptr || file_path[0] == '\0')
        return nullptr;
    // Only the path is compared. A file changed on disk under the same path keeps its old record
    // until another path is read or the cache is cleared.
    if (mdp_cached_metadata_filepath != nullptr && std::strcmp(mdp_cached_metadata_filepath, file_path) == 0)
        return &mdp_cached_metadata;
    std::free(mdp_cached_metadata_filepath);
    // The cache keeps its own copy, as the caller's string may not outlive the call.
    mdp_cached_metadata_filepath = strdup(file_path);
    mdp_audio_init_metadata(&mdp_cached_metadata);
    // Whatever the read gives, the path stays cached until another is asked for.
    mdp_audio_read_metadata(file_path, 0, kCacheReadFlags, &mdp_cached_metadata);
    // Also covers a failed read: the record is blank then, and still gets a title from its path.
    if (mdp_cached_metadata.title[0] == '\0')
        mdp_set_title_by_file_path(file_path, mdp_cached_metadata.title, MDP_TEXT_SIZE);
    fall_back_to_unknown(mdp_cached_metadata.artist);
    fall_back_to_unknown(mdp_cached_metadata.album);
    fall_back_to_unknown(mdp_cached_metadata.genre);
    return &mdp_cached_metadata;
}

}  // namespace

mdp_audio_metadata* mdp_cached_metadata_read(const char* file_path)
{
    return cached_read_locked(file_path);
}

int mdp_cached_metadata_read_lyrics(const char* file_path, int32_t out[6])
{
    std::lock_guard<kq_mutex> lock(mdp_cached_metadata_mutex);
    mdp_audio_metadata* record = cached_read_locked(file_path);
    if (record == nullptr)
        return -1;
    if (out != nullptr)
        copy_lyric_words(record, out);
    return mdp_lyric_mask(record);
}

// The list still belongs to the cache. The caller must hold the mutex while walking it and must
// not free it; reading another path or clearing the cache releases it.
mdp_picture_entry* mdp_cached_metadata_read_picture(const char* file_path)
{
    mdp_audio_metadata* record = cached_read_locked(file_path);
    return record != nullptr ? record->picture_tree : nullptr;
}

// Takes no path and reads nothing: it answers for the song last cached, so the wanted song must be
// read first under the same hold of the mutex. Unset, 999, gives an empty text.
const char* mdp_cached_metadata_get_disc_num_str()
{
    KQ_ASSERT_HELD(mdp_cached_metadata_mutex);
    if (mdp_cached_metadata.disc == 999)
        texts.disc_num_str[0] = '\0';
    else
        std::snprintf(texts.disc_num_str, sizeof texts.disc_num_str, "%u", mdp_cached_metadata.disc);
    return texts.disc_num_str;
}

const char* mdp_cached_metadata_get_year_str()
{
    KQ_ASSERT_HELD(mdp_cached_metadata_mutex);
    if (mdp_cached_metadata.year == -1)
        texts.year_str[0] = '\0';
    else
        std::snprintf(texts.year_str, sizeof texts.year_str, "%u", static_cast<unsigned>(mdp_cached_metadata.year));
    return texts.year_str;
}

// Locks the mutex itself, unlike the getters, so it is called without holding it. Dropping the
// path makes the next read parse the file again.
void mdp_cached_metadata_clear()
{
    std::lock_guard<kq_mutex> lock(mdp_cached_metadata_mutex);
    mdp_audio_init_metadata(&mdp_cached_metadata);
    std::free(mdp_cached_metadata_filepath);
    mdp_cached_metadata_filepath = nullptr;
}

// ---------------------------------------------------------------------------
// Table look-ups and text helpers

const mdp_parser_entry* mdp_find_parser_by_file_extension(const char* path)
{
    if (path == nullptr)
        return nullptr;
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr)
        return nullptr;
    // Stops before the type-0 row, so a name ending in a dot does not match that row's empty
    // extension. Case is ignored: "song.Mp3" finds the MP3 row.
    for (const mdp_parser_entry* row = gMDPPARSERLIST; row->type != 0; ++row)
        if (strcasecmp(row->extension, dot + 1) == 0)
            return row;
    return nullptr;
}

// Several extensions can share a type, and the first row wins: 19 gives the OGA row, not OGG.
const mdp_parser_entry* mdp_find_parser_by_file_type(int type)
{
    for (const mdp_parser_entry* row = gMDPPARSERLIST; row->type != 0; ++row)
        if (row->type == type)
            return row;
    return nullptr;
}

// Strips spaces, not tabs or line ends, from both ends in place and returns the new length. For "
// ab " the length falls from 5 to 4, start becomes 2, and three bytes move down, the NUL among
// them, giving "ab" and 2.
int mdp_trim(char* p_string_buffer, int size)
{
    if (p_string_buffer == nullptr) {
        MDP_NULL_ARGUMENT("p_string_buffer");
        return -1;
    }
    if (size <= 0)
        return 0;
    int length = static_cast<int>(strnlen(p_string_buffer, static_cast<size_t>(size)));
    // Without a terminator the last byte is given up for one: four bytes "abcd" at size 4 become
    // "abc".
    if (length == size)  // no NUL inside: keep the text within its bytes
        p_string_buffer[--length] = '\0';
    while (length > 0 && p_string_buffer[length - 1] == ' ')
        p_string_buffer[--length] = '\0';
    int start = 0;
    while (start < length && p_string_buffer[start] == ' ')
        ++start;
    if (start > 0)
        std::memmove(p_string_buffer, p_string_buffer + start, static_cast<size_t>(length - start + 1));
    return length - start;
}

int mdp_set_title_by_file_path(const char* path, char* out, int size)
{
    if (path == nullptr || out == nullptr || size <= 0)
        return MDP_RESULT_MISSING_ARGUMENT;
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    // Searched within the name, so a dot in a folder is not taken for the extension: "/a.b/song"
    // gives "song", and "/a/01. Intro.flac" gives "01. Intro".
    const char* dot = std::strrchr(name, '.');
    size_t length = dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
    if (length > static_cast<size_t>(size - 1))
        length = static_cast<size_t>(size - 1);
    std::memcpy(out, name, length);
    out[length] = '\0';
    return MDP_RESULT_SUCCESS;
}

const char* mdp_get_string(int id)
{
    // UI string 25 is the word for an unknown artist, album or genre. The
    // cache is filled on the decode-process and lyrics threads too, so the
    // word is taken into bytes of this thread's own, not the UI tick's
    // shared buffer.
    if (id != 0)
        return nullptr;
    thread_local char word[MDP_TEXT_SIZE];
    ui_string_copy_string_utf8(25, word, sizeof word);
    return word;
}

// Returns 1 with a picture described in out, 0 when there is none to serve, -1 on failure. The
// bytes are a copy the caller must free, so they outlast the lock and the cached song.
int mdp_cached_metadata_copy_picture(const char* file_path, int wanted, mdp_picture_copy* out)
{
    if (out == nullptr)
        return -1;
    *out = mdp_picture_copy{};
    std::lock_guard<kq_mutex> lock(mdp_cached_metadata_mutex);
    mdp_audio_metadata* record = cached_read_locked(file_path);
    if (record == nullptr)
        return -1;
    constexpr int kMaxServed = 6;
    const mdp_picture_entry* served[kMaxServed] = {};
    int count = 0;
    // Only JPG and PNG entries are counted, up to six, so wanted indexes this filtered list and
    // not the record's own.
    for (const mdp_picture_entry* node = record->picture_tree; node != nullptr && count < kMaxServed;
         node = node->next) {
        if (node->image_format == MDP_IMAGE_FORMAT_JPG || node->image_format == MDP_IMAGE_FORMAT_PNG)
            served[count++] = node;
    }
    if (count == 0)
        return 0;
    // An index out of range falls back to the first picture: with three served, 7 gives 0.
    // out->index tells the caller which one it got.
    const int index = wanted >= 0 && wanted < count ? wanted : 0;
    const mdp_picture_entry* node = served[index];
    out->picture_is_encoded = record->picture_is_encoded;
    out->count = count;
    out->index = index;
    out->image_format = node->image_format;
    out->file_offset = node->file_offset;
    out->image_size = node->image_size;
    // An entry without loaded bytes still returns 1, with data null and the file offset and size
    // filled in.
    if (node->data != nullptr && node->image_size > 0) {
        out->data = static_cast<unsigned char*>(std::malloc(node->image_size));
        if (out->data == nullptr)
            return -1;
        std::memcpy(out->data, node->data, node->image_size);
    }
    return 1;
}
