// The ALAC reader's QuickTime / MP4 atom reader over a big-endian byte stream,
// and the probe that tells ALAC movies from other MP4 files.
#pragma once

#include <cstdint>
#include <cstdio>

// The movie as the atom reader found it. Tables and cookie are owned heap blocks.
struct alac_movie_info {
    int32_t entry_read;          // 1 once a sample description entry was read
    uint16_t channels;
    uint16_t sample_size;        // bits per sample
    uint32_t sample_rate;
    int32_t frame_length;        // samples per packet (decoder configuration)
    int32_t avg_bitrate;
    uint32_t format;             // FourCC of the last sample description read
    uint32_t* time_to_sample;    // pairs: sample count, sample duration
    uint32_t num_time_to_samples;
    uint32_t* sample_byte_size;  // one size per packet
    uint32_t num_sample_byte_sizes;
    uint32_t* chunk_offset;
    uint32_t num_chunk_offsets;
    uint8_t* codecdata;          // the magic cookie for the decoder
    uint32_t codecdata_len;
    uint32_t mdat_len;           // 'mdat' size less its header
    uint32_t mdat_start;         // first byte behind the 'mdat' header
};

struct qt_stream {
    FILE* f;
    int bigendian;
    int eof;
};

// Module state shared with the ALAC reader.
extern int host_bigendian;
extern int alac_in_quicktime_movie;
extern uint32_t alac_timescale;

qt_stream* stream_create_file(FILE* file, int bigendian);
void stream_destroy(qt_stream* stream);
void stream_set_endian();
void stream_read(qt_stream* stream, size_t size, void* buffer);
uint32_t stream_read_uint32(qt_stream* stream);
uint16_t stream_read_uint16(qt_stream* stream);
uint8_t stream_read_uint8(qt_stream* stream);
void stream_skip(qt_stream* stream, size_t count);
int stream_setpos(qt_stream* stream, long pos);
long stream_tell(qt_stream* stream);
int stream_eof(qt_stream* stream);

// 1 when a usable movie was parsed (the stream then stands at the first byte of
// the media data), 0 when the file is refused.
int qtmovie_read(qt_stream* stream, alac_movie_info* info);
// Moves the stream to the first chunk offset when it lies inside the media data.
long qtmovie_adjust_start_pos(long value);
// Frees the tables and cookie of the movie being read and the reader context.
void qtmovie_destroy();
// Reads and discards an 'hdlr' atom of `atom_size` bytes; 0 refuses the file.
int read_chunk_hdlr(void* context, uint32_t atom_size);

// 1 when the open file (positioned at 0) is a movie whose sample descriptions
// are all 'alac' and that has media data, else 0. Leaves the file open.
int isMP4_ALAC(FILE* file);
