// Per-track component graph and content probe: one file becomes one graph of
// components (demuxer, decoder and sink, or reader-decoder and sink) whose sink
// appends decoded PCM to the gapless queue. One graph record serves every track.
//
// Any thread may call these. One graph lock is held around every operation
// that uses the components (open, play, seek, pause, resume, stop, the probe),
// so that no thread uses a component that another is freeing; the component
// event handlers never take it. The getters read the record without it.
#pragma once

#include "omx/OMX_Core.h"

// The playback engine's content types; the probe's result uses the same numbers.
struct AudioContentCodecRow {
    int type;
    const char* text;
};
// Rows 0 ("NONE") to 23 ("WV"), without type 14, in the order of their types.
extern const AudioContentCodecRow AudioContentCodecSeperate[];
extern const int AudioContentCodecSeperate_count;

// The play list's item whose end the track's end marker reports (its
// db_index). The layer above fills the record at start-up, before any graph runs.
struct audio_dec_omx_hooks {
    int (*list_get_current_db_index_music_mode)();
};
// Copies the record.
void audio_dec_omx_set_hooks(const audio_dec_omx_hooks& hooks);

// Allocates the graph record (three completion semaphores, no graph); 0 or -1.
int audio_dec_omx_init(void);
// Frees the graph record.
void audio_dec_omx_deinit(void);
// Copies a path shorter than 1024 bytes and returns its length; -1 otherwise
// (the path is left empty, so that the open fails as an invalid file).
int audio_dec_omx_set_filepath(const char* path);
// The content type taken from the extension; the open replaces it with the probed one.
void audio_dec_omx_set_codec(int content_type);
// Probes the file and builds the graph up to Idle: OMX_ErrorNone or a vendor error.
OMX_ERRORTYPE audio_dec_omx_open(void);
// Idle to Executing, after an optional seek to start_ms.
int audio_dec_omx_play(int start_ms);
int audio_dec_omx_seek(int target_ms, int flag);
int audio_dec_omx_pause(int flag);
int audio_dec_omx_resume(void);
// Tears the graph down; clear 1 also clears the PCM queue and the device.
int audio_dec_omx_stop(int clear);
// The probe: the content type of a file, or 0.
int audio_dec_omx_get_content_info(const char* path);

// Values of the current graph, read without a lock.
int audio_dec_omx_get_bitpersample(void);
unsigned int audio_dec_omx_get_frequency(void);
unsigned int audio_dec_omx_get_bitrate(void);
int audio_dec_omx_get_is_vbr(void);
// Total time of the open track in ms; 0 when no track is open.
unsigned int audio_dec_omx_get_total_time(void);
// The stream's codec tag.
unsigned int audio_dec_omx_get_audio_codec_fourID(void);
int audio_dec_omx_get_channel(void);
