// SACD disc image layout: recognition of an image by its Master TOC, and the
// Master and area TOCs loaded into the scarletbook record. Every multi-byte
// field below is big-endian in the image and converted to host order in
// place, once, by the loader; the rest of the system reads host order.
#pragma once

#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/sacd_dmx.h"

#include <cstdint>
#include <cstdio>

constexpr int SACD_LSN_SIZE = 2048;
// Master TOC of 2048-byte sector images, and of raw 2064-byte sector images.
constexpr long SACD_MTOC_OFFSET = 510L * 2048;
constexpr long SACD_MTOC_OFFSET_RAW = 510L * 2064 + 12;
// Bytes of the Master TOC sector that are read.
constexpr int SACD_MASTER_TOC_BYTES = 168;
constexpr int SACD_FRAMES_PER_SECOND = 75;

#pragma pack(push, 1)
struct sacd_master_toc {
    char id[8];                      // "SACDMTOC"
    uint8_t version_major;
    uint8_t version_minor;
    uint8_t reserved10[6];
    uint16_t album_set_size;
    uint16_t album_sequence_number;
    uint8_t reserved20[20];
    uint8_t album_genre[4][4];       // the genre code is the last byte of an entry
    uint8_t reserved56[8];
    uint32_t area_1_toc_1_start;     // stereo area TOC, 0 when none
    uint32_t area_1_toc_2_start;
    uint32_t area_2_toc_1_start;     // multichannel area TOC, 0 when none
    uint32_t area_2_toc_2_start;
    uint8_t reserved80[4];
    uint16_t area_1_toc_size;        // sectors
    uint16_t area_2_toc_size;
    uint8_t reserved88[16];
    uint8_t disc_genre[4][4];
    uint16_t disc_date_year;
    uint8_t disc_date_month;
    uint8_t disc_date_day;
    uint8_t reserved124[4];
    uint8_t text_area_count;
    uint8_t reserved129[7];
    uint8_t locales[8][4];           // language code (2), character set code, 1 byte
};
static_assert(sizeof(sacd_master_toc) == SACD_MASTER_TOC_BYTES, "the Master TOC's read part");

// The first sector of an area TOC.
struct sacd_area_toc {
    char id[8];                      // "TWOCHTOC" or "MULCHTOC"
    uint8_t version_major;
    uint8_t version_minor;
    uint16_t size;                   // sectors of this area TOC
    uint8_t reserved12[4];
    uint32_t max_byte_rate;
    uint8_t sample_frequency;        // 4: 64 x 44100 Hz
    uint8_t frame_format;            // low 4 bits: 0 DST, other values plain DSD
    uint8_t reserved22[10];
    uint8_t channel_count;
    uint8_t loudspeaker_config;      // upper five bits 0 for a stereo area
    uint8_t max_available_channels;
    uint8_t area_mute_flags;
    uint8_t reserved36[12];
    uint8_t track_attribute;         // low 4 bits
    uint8_t reserved49[15];
    uint8_t total_playtime[3];       // minutes, seconds, frames
    uint8_t reserved67;
    uint8_t track_offset;
    uint8_t track_count;
    uint8_t reserved70[2];
    uint32_t track_start;            // first sector of the track area
    uint32_t track_end;              // last sector of the track area
    uint8_t text_area_count;
    uint8_t reserved81[7];
    uint8_t languages[10][4];        // language code (2), character set code, 1 byte
    uint16_t track_text_offset;
    uint16_t index_list_offset;
    uint16_t access_list_offset;
    uint8_t reserved134[10];
    uint16_t area_description_offset;
    uint16_t copyright_offset;
    uint16_t area_description_phonetic_offset;
    uint16_t copyright_phonetic_offset;
    uint8_t reserved152[SACD_LSN_SIZE - 152];
};
static_assert(sizeof(sacd_area_toc) == SACD_LSN_SIZE, "an area TOC's first sector");

// "SACDTRL1": start sector and length in sectors of every track.
struct sacd_area_tracklist_offset {
    char id[8];
    uint32_t track_start_lsn[255];
    uint32_t track_length_lsn[255];
};
// "SACDTRL2": start time of every track (minutes, seconds, frames, 1 byte).
struct sacd_area_tracklist_time {
    char id[8];
    uint8_t start[255][4];
};
#pragma pack(pop)
static_assert(sizeof(sacd_area_tracklist_offset) == 2048, "one sector");

struct sacd_scarletbook_area {
    uint8_t* area_data;                              // the whole area TOC, owned
    sacd_area_toc* area_toc;                         // its first sector
    sacd_area_tracklist_offset* track_list_1;        // none when absent
    sacd_area_tracklist_time* track_list_2;          // none when absent
    uint8_t* track_text;                             // first "SACDTTxt" (metadata reader)
    uint8_t* index_list;                             // "SACD_IGL" (metadata reader)
};

struct sacd_scarletbook {
    sacd_master_toc* master_toc;                     // owned
    int32_t stereo_area_index;                       // -1 when none
    int32_t multichannel_area_index;                 // -1 when none
    uint32_t area_count;
    sacd_scarletbook_area areas[2];
};

// The playback reader's record.
extern sacd_scarletbook sacd_m_sb;

// 1 when "SACDMTOC" stands at either place, else 0; reads through the init
// record's 32-bit seek and read. The file position is left where the last read ended.
int is_sacd_iso(const AudioDmxInit* init, FILE* file);

// Loads the Master TOC and the area TOCs of the context's image into
// sacd_m_sb: 0 when a stereo area of 64 x 44100 Hz was found, else -4. What
// was loaded stays in the record either way: release it with sacd_scarletbook_free.
int sacd_scarletbook_read(sacd_dmx_ctx* ctx);
// One area TOC of `bytes` from the current position into area entry `area`:
// 0; -1 no memory, -2 short read (also a TOC that would run past the end of
// the file), -3 signature, -4 version, -5 larger than its area (nothing kept).
// The sizes are checked before the buffer is allocated.
int sacd_scarletbook_read_area_toc(sacd_dmx_ctx* ctx, int area, uint32_t bytes);
// Whether an area TOC of `bytes` from byte `at` of the image ends at or before
// the first sector of its track area (`track_start`): a TOC that runs into its
// own audio is damaged, whatever it claims.
bool sacd_area_toc_fits(uint64_t at, uint32_t bytes, uint32_t track_start);

// The steps both loaders of the layout take, the reader's here and the
// metadata reader's over its own stream: the versions read (major at most 1,
// minor at most 20);
bool sacd_scarletbook_version_ok(uint8_t major, uint8_t minor);
// the big-endian fields of the Master TOC and of an area TOC's first sector
// in host order, in place, once right after the read;
void sacd_scarletbook_convert_master_toc(sacd_master_toc* master);
void sacd_scarletbook_convert_area_toc(sacd_area_toc* toc);
// area entry `area` of `sb` recorded as the stereo or the multichannel area,
// by its content rather than its signature;
void sacd_scarletbook_classify_area(sacd_scarletbook* sb, int area);
// the walk over the sub-tables of the area TOC in `area` (its first `bytes`,
// and no more than the TOC's size): from the second sector, every table a
// known signature opens is handed to `visit` (where there is one) with its
// signature, the track lists already recorded in the area entry (list 1 in
// host order), and the walk moves on by the table's length; a sector no
// known signature opens ends it.
using SacdSubTableVisit = void (*)(void* context, sacd_scarletbook_area* area, const char* id, uint8_t* sector);
void sacd_scarletbook_walk_sub_tables(sacd_scarletbook_area* area, uint32_t bytes, SacdSubTableVisit visit,
                                      void* context);

// The stereo area of sacd_m_sb; 0 when there is none.
uint32_t sacd_scarletbook_get_duration_ms();
uint32_t sacd_scarletbook_get_track_start_lsn();
uint32_t sacd_scarletbook_get_track_end_sn();
uint32_t sacd_scarletbook_get_track_length_lsn();
int sacd_scarletbook_get_channel_count();
int sacd_scarletbook_get_frame_format();

uint32_t sacd_scarletbook_time_to_ms(uint8_t minutes, uint8_t seconds, uint8_t frames);
// Releases the Master TOC and both area buffers of sacd_m_sb through the
// context's release callback and clears the pointers.
void sacd_scarletbook_free(sacd_dmx_ctx* ctx);
