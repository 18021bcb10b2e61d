// Cue sheets: the disc and track records of a parsed sheet (or of an M3U
// list built with the same operations), and the parser over UTF-8 text.
// Times are frames of 1/75 s.
#pragma once

#include <cstdio>

constexpr int CUE_MAX_TRACKS = 199;
constexpr int CUE_MAX_INDEXES = 99;
constexpr int CUE_STRING_BYTES = 1024;  // scanner strings and FILE names, NUL included

enum cue_track_mode {
    MODE_AUDIO = 0,
    MODE_MODE1 = 1,       // MODE1/2048
    MODE_MODE1_RAW = 2,   // MODE1/2352
    MODE_MODE2 = 3,       // MODE2/2336
    MODE_MODE2_FORM1 = 4, // MODE2/2048
    MODE_MODE2_FORM2 = 5, // MODE2/2342
    MODE_MODE2_FORM_MIX = 6,  // MODE2/2332
    MODE_MODE2_RAW = 7,   // MODE2/2352
};

enum cue_track_flag { FLAG_PRE_EMPHASIS = 1, FLAG_COPY_PERMITTED = 2, FLAG_FOUR_CHANNEL = 8, FLAG_SCMS = 16 };

enum cue_span_type { DATA_AUDIO = 0, DATA_ZERO = 3 };

enum cue_pti {
    PTI_TITLE = 0,
    PTI_PERFORMER = 1,
    PTI_SONGWRITER = 2,
    PTI_COMPOSER = 3,
    PTI_ARRANGER = 4,
    PTI_MESSAGE = 5,
    PTI_DISC_ID = 6,
    PTI_GENRE = 7,
    PTI_TOC_INFO1 = 8,
    PTI_TOC_INFO2 = 9,
    PTI_UPC_ISRC = 14,
    PTI_SIZE_INFO = 15,
    PTI_END = 16,
};

enum cue_rem_type {
    REM_DATE = 0,
    REM_REPLAYGAIN_ALBUM_GAIN = 1,
    REM_REPLAYGAIN_ALBUM_PEAK = 2,
    REM_REPLAYGAIN_TRACK_GAIN = 3,
    REM_REPLAYGAIN_TRACK_PEAK = 4,
    REM_END = 5,
};

struct cue_cdtext_item {
    int pti;
    int format;  // 1 binary, 0 characters
    char* value;
};
struct cue_cdtext {
    cue_cdtext_item items[17];
};

struct cue_rem_item {
    int type;
    char* value;
};
struct cue_rem {
    cue_rem_item items[6];
};

struct cue_span {
    int type;
    char* name;
    int start;
    int length;
};

struct cue_track {
    cue_span zero_pre;
    cue_span file;
    cue_span zero_post;
    int mode;
    int sub_mode;
    int flags;
    char* isrc;
    cue_cdtext* cdtext;
    cue_rem* rem;
    int nindex;
    int index[CUE_MAX_INDEXES];
};

struct cue_cd {
    int mode;
    char* catalog;
    char* cdtextfile;
    cue_cdtext* cdtext;
    cue_rem* rem;
    int ntrack;
    cue_track* track[CUE_MAX_TRACKS + 1];
};

// Disc.
cue_cd* cd_init();
void cd_delete(cue_cd* cd);
cue_track* cd_add_track(cue_cd* cd);
int cd_get_ntrack(const cue_cd* cd);
cue_track* cd_get_track(const cue_cd* cd, int n);  // n from 1
cue_cdtext* cd_get_cdtext(const cue_cd* cd);
cue_rem* cd_get_rem(const cue_cd* cd);
void cd_set_mode(cue_cd* cd, int mode);
int cd_get_mode(const cue_cd* cd);
void cd_set_catalog(cue_cd* cd, const char* catalog);
const char* cd_get_catalog(const cue_cd* cd);
void cd_set_cdtextfile(cue_cd* cd, const char* file);
const char* cd_get_cdtextfile(const cue_cd* cd);
void cd_dump(const cue_cd* cd);

// Track.
cue_track* track_init();
void track_delete(cue_track* track);
void track_set_filename(cue_track* track, const char* name);
const char* track_get_filename(const cue_track* track);
void track_set_start(cue_track* track, int start);
int track_get_start(const cue_track* track);
void track_set_length(cue_track* track, int length);
int track_get_length(const cue_track* track);
void track_set_mode(cue_track* track, int mode);
int track_get_mode(const cue_track* track);
void track_set_sub_mode(cue_track* track, int sub_mode);
int track_get_sub_mode(const cue_track* track);
void track_set_flag(cue_track* track, int flag);
void track_clear_flag(cue_track* track, int flag);
int track_is_set_flag(const cue_track* track, int flag);
void track_set_zero_pre(cue_track* track, int length);
int track_get_zero_pre(const cue_track* track);
void track_set_zero_post(cue_track* track, int length);
int track_get_zero_post(const cue_track* track);
void track_set_isrc(cue_track* track, const char* isrc);
const char* track_get_isrc(const cue_track* track);
cue_cdtext* track_get_cdtext(const cue_track* track);
cue_rem* track_get_rem(const cue_track* track);
void track_add_index(cue_track* track, int index);
int track_get_nindex(const cue_track* track);
int track_get_index(const cue_track* track, int i);

// CD-TEXT and REM tables.
cue_cdtext* cdtext_init();
void cdtext_delete(cue_cdtext* cdtext);
int cdtext_is_empty(const cue_cdtext* cdtext);  // 0 when no item has a text, else -1
void cdtext_set(int pti, const char* value, cue_cdtext* cdtext);
const char* cdtext_get(int pti, const cue_cdtext* cdtext);
const char* cdtext_get_key(int pti, int is_track);
void cdtext_dump(const cue_cdtext* cdtext, int is_track);
cue_rem* rem_new();
void rem_free(cue_rem* rem);
int rem_is_emtpy(const cue_rem* rem);  // 1 when no item has a text
void rem_set(int type, const char* value, cue_rem* rem);
const char* rem_get(int type, const cue_rem* rem);
void rem_dump(const cue_rem* rem);

// Times.
int time_msf_to_frame(int m, int s, int f);
int time_frame_to_msf(int frames, int* m, int* s, int* f);
int msf_frame_to_msf(int frames, int* m, int* s, int* f);
const char* time_frame_to_mmssff(int frames);

// Parsing: a new disc the caller deletes, or null when the text has no track,
// ends inside a statement or cannot be copied.
cue_cd* cue_parse_string(const char* text);
cue_cd* cue_parse_file(FILE* stream);
