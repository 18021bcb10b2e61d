// SACD disc images: the disc texts, genre, area properties and track list
// read from the Master TOC, the first Master text sector and an area TOC
// with its sub-tables. The loader is the metadata reader's own: it reads
// through the metadata stream and keeps nothing once a load is over.
#pragma once

#include "library/metadata/mdp_metadata.h"

#include <cstdint>

struct sacd_scarletbook;

struct mdp_sacd_track {
    char title[MDP_TEXT_SIZE];  // UTF-8
    int32_t start_minutes;
    int32_t start_seconds;
    int32_t start_milliseconds;
    int32_t duration_minutes;
    int32_t duration_seconds;
    int32_t duration_milliseconds;
};

struct mdp_sacd_iso_metadata {
    char disc_title[MDP_TEXT_SIZE];   // UTF-8, text channel 1
    char disc_artist[MDP_TEXT_SIZE];  // UTF-8, text channel 1
    char genre[MDP_TEXT_SIZE];
    int32_t total_minutes;
    int32_t total_seconds;
    int32_t total_milliseconds;
    int32_t sample_rate;   // 2822400 for frequency code 4, else the code
    int32_t frame_format;  // 0 DST, else plain DSD
    int32_t channel_count;
    int32_t track_count;
    mdp_sacd_track* tracks;  // track_count entries, malloc()ed, owned by the record
};

// Encoding of a text channel's character-set code; codes 8 and above are US-ASCII.
constexpr int SACD_CHARSET_CODES = 8;
extern const int sacd_charset_code_to_mdp_encoding_type[SACD_CHARSET_CODES];
int mdp_sacd_encoding_of_charset(uint8_t code);

// Genre names by album genre code; larger codes have no name.
constexpr int SACD_ALBUM_GENRES = 30;
extern const char* const album_genre[SACD_ALBUM_GENRES];

// What the loader's functions work on, reached through the parse context's
// format state.
struct mdp_sacd_state {
    mdp_sacd_iso_metadata* text;
    sacd_scarletbook* scarletbook;
};

// The parser of the "ISO" row: the disc title, artist and genre into album,
// artist and genre. Returns the loader's result.
int mdp_sacd_read_metadata(mdp_parse_context* context, int type);

// A new record for the image at `path` (the caller frees its track list, then
// the record), or null when the image cannot be opened, its Master TOC cannot
// be read or an area TOC cannot be reached.
mdp_sacd_iso_metadata* mdp_get_sacd_iso_metadata_by_file_name(const char* path);

// The loader: 1, or -10 seek/read failure, -11 memory, -12 signature, -13 version.
int mdp_scarletbook_read(mdp_parse_context* context);
int mdp_scarletbook_read_master_toc(mdp_parse_context* context, int skip_texts);
int mdp_scarletbook_read_master_toc_text(mdp_parse_context* context, int text_channel);
int mdp_scarletbook_read_area_toc(mdp_parse_context* context, int area, uint32_t bytes);

// Diagnostic dump on standard output of a loaded (host-order) Master TOC
// (kind 0), Master text sector (1) or area TOC first sector (2).
void mdp_scarletbook_show_data(int kind, const void* buffer);
