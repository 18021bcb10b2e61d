// Track metadata: the one record every format parser fills, the read flags,
// the parser table picked by file extension, the front read, and the
// one-entry cache of the current song. Texts in the record are UTF-8.
#pragma once

#include "system/base/lock_holder.h"

#include <cstddef>
#include <cstdint>

struct mdp_stream;
struct mdp_id3v2_state;
struct mdp_apev2_state;

// Results of the front read and of every parser.
enum {
    MDP_RESULT_SUCCESS = 1,
    MDP_RESULT_NOTHING = 0,
    MDP_RESULT_FAILURE = -1,
    MDP_RESULT_IO_ERROR = -10,
    MDP_RESULT_NO_MEMORY = -11,
    MDP_RESULT_INVALID_DATA = -12,
    MDP_RESULT_UNSUPPORTED = -13,
    MDP_RESULT_MISSING_ARGUMENT = -14,
};

// Read flags.
enum : uint32_t {
    MDP_READ_TAGS = 0x1,
    MDP_READ_PROPERTIES = 0x2,
    MDP_READ_LYRICS = 0x4,
    MDP_READ_COMPOSER = 0x10,
    MDP_READ_PICTURE = 0x20,
    MDP_READ_ALL_PICTURES = 0x40,
    MDP_READ_PICTURE_DATA = 0x80,
    MDP_READ_FLAC_CUESHEET = 0x100,
};

// Text encodings (6 to 12: the SACD character sets).
enum {
    MDP_ENCODING_UNKNOWN = 0,
    MDP_ENCODING_ANSI = 1,
    MDP_ENCODING_UTF8 = 2,
    MDP_ENCODING_UTF16 = 3,
    MDP_ENCODING_UTF16LE = 4,
    MDP_ENCODING_UTF16BE = 5,
    MDP_ENCODING_SACD_ASCII = 6,
    MDP_ENCODING_SACD_ISO646_JP = 7,
    MDP_ENCODING_SACD_ISO8859_1 = 8,
    MDP_ENCODING_SACD_SHIFT_JIS = 9,
    MDP_ENCODING_SACD_KSC5601 = 10,
    MDP_ENCODING_SACD_GB2312 = 11,
    MDP_ENCODING_SACD_BIG5 = 12,
};

enum {
    MDP_IMAGE_FORMAT_UNKNOWN = 0,
    MDP_IMAGE_FORMAT_JPG = 1,
    MDP_IMAGE_FORMAT_GIF = 2,
    MDP_IMAGE_FORMAT_PNG = 3,
    MDP_IMAGE_FORMAT_BMP = 4,
};

// Bytes of every text field, NUL included.
constexpr int MDP_TEXT_SIZE = 513;
// Pictures stop being taken once this many bytes are held in memory.
constexpr uint32_t MDP_PICTURE_MEMORY_LIMIT = 0x1400000;

struct mdp_lyrics_location {
    int32_t encoding;
    uint32_t offset;  // 0 = none
    int32_t size;
};

struct mdp_picture_entry {
    uint32_t image_size;
    uint32_t image_type;
    int32_t image_format;
    uint32_t file_offset;
    unsigned char* data;  // malloc() copy, or null
    mdp_picture_entry* next;
};

struct mdp_flac_cuesheet_index {
    uint64_t offset;
    uint8_t number;
};

struct mdp_flac_cuesheet_track {
    uint64_t offset;
    uint8_t number;
    int32_t track_type;
    uint8_t index_count;
    mdp_flac_cuesheet_index* indexes;
};

struct mdp_flac_cuesheet {
    int32_t track_count;
    mdp_flac_cuesheet_track* tracks;
};

// What the record's flac_cuesheet points at.
struct mdp_flac_cuesheet_holder {
    mdp_flac_cuesheet* cuesheet;
};

struct mdp_audio_metadata {
    int32_t file_type;
    uint32_t file_size;  // 0xFFFFFFFF: does not fit the 32-bit file status
    char title[MDP_TEXT_SIZE];
    char artist[MDP_TEXT_SIZE];
    char album[MDP_TEXT_SIZE];
    char genre[MDP_TEXT_SIZE];
    char composer[MDP_TEXT_SIZE];
    uint32_t disc;   // 999 = none
    uint32_t track;  // 999 = none
    int32_t year;    // -1 = none
    uint32_t cuesheet_offset;
    uint32_t cuesheet_size;
    int32_t picture_count;
    int32_t picture_is_encoded;
    uint32_t picture_total_size;
    mdp_picture_entry* picture_tree;
    mdp_lyrics_location sync_lyrics;
    mdp_lyrics_location unsync_lyrics;
    int32_t bits;
    uint32_t channels;
    uint32_t sampling_rate;
    uint32_t bit_rate;
    uint32_t total_time;
    uint32_t frames;
    int32_t vbr;
    mdp_flac_cuesheet_holder* flac_cuesheet;
};

struct mdp_parse_context {
    mdp_stream* stream;
    const char* file_path;
    mdp_audio_metadata* metadata;
    uint32_t flags;
    mdp_id3v2_state* id3v2_state;
    mdp_apev2_state* apev2_state;
    void* format_state;
};

typedef int (*mdp_parser_fn)(mdp_parse_context* context, int type);

struct mdp_parser_entry {
    char extension[12];
    int32_t type;
    mdp_parser_fn parser;  // null in the end row; a read of a row without one fails
};

extern const mdp_parser_entry gMDPPARSERLIST[];

int mdp_open(const char* charset);
int mdp_set_ansi_codepage_str(const char* charset);
int mdp_close();

int mdp_audio_init_metadata(mdp_audio_metadata* audio);
// The second argument is not used (the tag scan passes the file size).
int mdp_audio_read_metadata(const char* file_path, uint32_t unused, uint32_t flags, mdp_audio_metadata* p_metadata);
int mdp_audio_add_albumart(mdp_audio_metadata* audio, mdp_picture_entry* pte);
void mdp_free_picture_tree(mdp_picture_entry* first);
mdp_picture_entry* mdp_audio_read_picture(const char* file_path, uint32_t flags);
// out: encoding, offset, size of the synchronised, then of the unsynchronised lyrics.
int mdp_audio_read_lyrics(const char* file_path, int32_t out[6]);

// The one-entry cache of the path asked last, shared by the UI tick, the
// decode-process thread (at a track change), the lyrics thread and the
// library build (which clears it). A read of another path re-fills the
// record and frees its pictures, so the record, its picture list and the
// disc and year texts are read only while mdp_cached_metadata_mutex is held:
// the caller takes it around mdp_cached_metadata_read, _read_picture, the
// disc and year getters and all its use of what they return, and lets go of
// no pointer into them with it. Where both are held, DB_media_info_mutex is
// taken first. The lyric, picture-copy and clear calls take the lock
// themselves and hand out copies.
extern kq_mutex mdp_cached_metadata_mutex;
mdp_audio_metadata* mdp_cached_metadata_read(const char* file_path);
int mdp_cached_metadata_read_lyrics(const char* file_path, int32_t out[6]);
mdp_picture_entry* mdp_cached_metadata_read_picture(const char* file_path);
// The cached record's disc number and year as text ("" for none), valid
// while the lock is held and until the same getter's next call.
const char* mdp_cached_metadata_get_disc_num_str();
const char* mdp_cached_metadata_get_year_str();
void mdp_cached_metadata_clear();

const mdp_parser_entry* mdp_find_parser_by_file_extension(const char* path);
const mdp_parser_entry* mdp_find_parser_by_file_type(int type);
int mdp_trim(char* p_string_buffer, int size);
int mdp_set_title_by_file_path(const char* path, char* out, int size);
// Id 0: the word for an unknown artist, album or genre in the display
// language, valid until this thread's next call; other ids give null.
const char* mdp_get_string(int id);

// Helpers shared by the parsers.

// The picture rule: MDP_READ_PICTURE, the list empty or MDP_READ_ALL_PICTURES,
// and less than MDP_PICTURE_MEMORY_LIMIT bytes held.
bool mdp_picture_wanted(const mdp_parse_context* context);
// The decimal number at the start of a text (at most `size` bytes); digits
// after the 18th are ignored, no digit gives 0.
uint64_t mdp_leading_number(const char* text, size_t size);
// A year text's number, divided by 10 while it has more than four digits.
int32_t mdp_year_from_number(uint64_t value);
// Lyric mask of a record: 2 synchronised, 1 unsynchronised.
int mdp_lyric_mask(const mdp_audio_metadata* audio);
// "[MDP] (%s:%04d) " lines on standard output.
void mdp_note(const char* function, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
#define MDP_NULL_ARGUMENT(name) mdp_note(__func__, __LINE__, "'%s' is null.\n", name)

// A copy of the picture the album-art search serves for a track: among the
// cached record's JPEG and PNG entries (at most 6, in list order) number
// `wanted`, or number 0 when `wanted` is negative or not below their count.
struct mdp_picture_copy {
    int32_t picture_is_encoded;  // of the record
    int32_t count;               // JPEG and PNG entries, at most 6
    int32_t index;               // of the entry copied
    int32_t image_format;
    uint32_t file_offset;
    uint32_t image_size;
    unsigned char* data;         // malloc() copy of the entry's bytes, or null
};
// Reads the path through the cache and copies under the cache's lock, so the
// copy outlives any later cache read: 1 with *out filled (the caller frees
// data), 0 when the track has no JPEG or PNG entry, -1 for a missing argument,
// an unreadable path or no memory.
int mdp_cached_metadata_copy_picture(const char* file_path, int wanted, mdp_picture_copy* out);
