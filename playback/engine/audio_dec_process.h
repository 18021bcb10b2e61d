// Playback commands and the decode-process thread: the scenario layer posts a
// command with a heap argument, the thread runs it on the per-track graph and
// answers through the music scenario's callbacks. Also the playback getters
// of the UI and the scenario layer, the moves between the virtual tracks of
// one file, and the music module's start-up and shutdown of the engine.
#pragma once

#include "playback/output/gapless_queue.h"

#include <atomic>

// Playback commands of Audio_Dec_Message_Queue.
enum AudioDecCommand {
    AUDIO_DEC_CMD_PLAY = 100,         // audio_dec_play_request (position, play type, path)
    AUDIO_DEC_CMD_STOP = 101,         // int: 1 also clears the PCM queue and the device
    AUDIO_DEC_CMD_PAUSE = 102,        // int: 1 a forced pause that re-routes the output stage
    AUDIO_DEC_CMD_RESUME = 103,       // none
    AUDIO_DEC_CMD_SEEK = 104,         // audio_dec_play_request (position, wait flag)
    AUDIO_DEC_CMD_EOF = 105,          // none
    AUDIO_DEC_CMD_ERROR = 106,        // int: the vendor error code of the failure
    AUDIO_DEC_CMD_AB_CLEAR = 107,     // none
    AUDIO_DEC_CMD_AB_SET_START = 108,  // none
    AUDIO_DEC_CMD_AB_SET_END = 109,   // none
};

// Playback result codes.
enum AudioDecResult {
    AUDIO_DEC_ERR_INVALID_ARG = 600,  // play request without argument or path
    AUDIO_DEC_ERR_QUEUE = 701,        // the command could not be queued
    AUDIO_DEC_ERR_UNSUPPORTED = 800,  // unknown extension, refused format, virtual track too short
    AUDIO_DEC_ERR_FILE = 801,         // file missing, and every other open failure
    AUDIO_DEC_ERR_FAILED = 802,       // stop, pause, resume or seek refused in this state
    AUDIO_DEC_ERR_ABMODE = 803,       // A-B point refused
    AUDIO_DEC_PLAY_FROM_OFFSET = 806,  // a start after position 0; counts as success
    AUDIO_DEC_ERR_DECODER = 900,      // graph could not reach Idle, or the decoder library failed
    AUDIO_DEC_ERR_DECODE = 901,       // repeated decode failures
    AUDIO_DEC_ERR_OUTPUT_ROUTE = 902,  // DSD cannot be played through the optical output
    AUDIO_DEC_ERR_GRAPH = 903,        // component, tunnel or clock-port set-up, or a later error
};

// Play types of a play request.
enum AudioDecPlayType {
    AUDIO_DEC_PLAY_NORMAL = 0,
    AUDIO_DEC_PLAY_PREV_BY_REW = 1,
    AUDIO_DEC_PLAY_BEFORE_END = 2,  // starts 5000 ms before the end of the file
    AUDIO_DEC_PLAY_NEXT_AUTO = 3,   // keeps the PCM already queued (gapless)
    AUDIO_DEC_PLAY_NEXT_BY_USER = 4,
};

// Heap argument of play and seek, freed by the decode-process thread. The
// one-int arguments (stop, pause, error) are four-byte blocks holding `flag`.
struct audio_dec_play_request {
    int flag;
    int position;  // ms: play start (0 from the start) or seek target
    int kind;      // play: the play type; seek: nonzero waits 30 ms after the seek
    char* path;    // play only: a 2048-byte heap buffer that the play takes over
};

// Playback state of Audio_Dec_Process.
enum AudioDecState {
    AUDIO_DEC_STATE_OPEN_FAILED = -1,
    AUDIO_DEC_STATE_STOPPED = 0,
    AUDIO_DEC_STATE_PLAYING = 1,
    AUDIO_DEC_STATE_PAUSED = 2,
};

// What the engine asks of the layers above it: the music scenario's answer to
// every command and its requests, the lyrics that follow the track, and the
// play list's items (the open one's virtual-track window, the moves between
// the virtual tracks of one file). The layer above fills the record at
// start-up, before the decode-process thread starts.
struct audio_dec_process_hooks {
    // Music scenario.
    void (*SCN_MUSIC_play_callback)(int open_result, int playback_result);
    void (*SCN_MUSIC_error_callback)(int error);
    void (*SCN_MUSIC_eof_callback)();
    void (*SCN_MUSIC_stop_callback)(int result);
    void (*SCN_MUSIC_pause_callback)(int failed);
    void (*SCN_MUSIC_resume_callback)(int failed);
    void (*SCN_MUSIC_seek_callback)(int failed);
    void (*SCN_MUSIC_abmode_clear_callback)(int failed);
    void (*SCN_MUSIC_abmode_set_start_callback)(int failed, int start_ms);
    void (*SCN_MUSIC_abmode_set_end_callback)(int failed, int end_ms);
    void (*SCN_MUSIC_clear_abmode_ui)();
    int (*SCN_MUSIC_eof)();
    int (*SCN_MUSIC_error)(int vendor_error);
    int (*SCN_MUSIC_pause)(int force);
    void (*SCN_MUSIC_update_UI)();
    void (*SCN_MUSIC_clear_flags)();
    int (*SCN_MUSIC_get_ignore_long_key_flag)();
    // Lyrics.
    int (*SCN_LYRICS_start)(const char* path, int media_type);
    int (*SCN_LYRICS_stop)();
    int (*SCN_LYRICS_seek)();
    void (*SCN_LYRICS_clear_check_normally)();
    // Play list.
    int (*PLIST_get_current_item)(int mode, int* db_index, char* path, char* name);
    int (*PLIST_get_item_by_pl_index)(int pl_index, int mode, int* db_index, char* path, char* name);
    int (*PLIST_set_current_item)(int pl_index, int mode, int* db_index, char* path, char* name);
    int (*PLIST_get_next_item)(int mode, int skip, int* wrapped, int* db_index, char* path, char* name);
    int (*PLIST_get_prev_item)(int mode, int skip, int* wrapped, int* db_index, char* path, char* name);
    int (*PLIST_peek_next_music_item)(int skip, int* wrapped, char* path, int* db_index);
    int (*PLIST_peek_prev_music_item)(int skip, int* wrapped, char* path, int* db_index);
    int (*PLIST_get_current_item_cue_or_sacd)();
    int (*PLIST_get_cue_info_current_item)(unsigned int* start_ms, int* end_ms);
    int (*PLIST_get_cue_info_by_pl_index)(int pl_index, unsigned int* start_ms, int* end_ms);
    int (*list_get_current_db_index_music_mode)();
};
// Copies the record.
void audio_dec_process_set_hooks(const audio_dec_process_hooks& hooks);

// Life cycle, from the music module's start and stop.
// Starts the gapless output, the graph record, the command gate, the queue and the thread.
int audio_dec_process_init(void);
// Ends the thread, runs what was still queued, stops an open track and ends
// the gapless output last; returns the output's result.
int audio_dec_process_deinit(void);
// Posts a command with its heap argument: 0 when queued, 701 when refused
// (the argument is then freed, with the path of a play request).
int audio_dec_process_add_command(int command, void* argument);

// Getters (any thread, plain reads). "Open" is state 1 or 2.
int audio_dec_process_get_state(void);
void audio_dec_process_set_state(int state);
int audio_dec_process_check_state(int state);
// 1 while the output plays the last queued PCM of a track whose decoding has
// ended (its lyrics still run); the lyrics end it once that track has ended.
int audio_dec_process_lyrics_play_out(void);
void audio_dec_process_end_lyrics_play_out(void);
int audio_dec_process_is_state_opened(void);
int audio_dec_process_is_cue_mode(void);
const char* audio_dec_process_get_path(void);
// The content type's text ("FLAC"); "NONE" when no track is open.
const char* audio_dec_process_get_codec_string(void);
// ms of the track (of its window in a virtual track); 0 when not open.
int audio_dec_process_get_total_time(void);
int audio_dec_process_get_channel(void);
int audio_dec_process_get_is_vbr(void);
unsigned int audio_dec_process_get_bitrate(void);
unsigned int audio_dec_process_get_samplerate(void);
int audio_dec_process_get_bitpersample(int flag);
int audio_dec_process_get_cue_item_type(void);
// Point A (relative to a virtual track's start).
int audio_dec_process_abmode_get_start(void);
// Clears the A-B points; 1.
int audio_dec_process_abmode_clear(void);
// The play time in ms; flag 0 relative to a virtual track's start, 1 on the
// file's time line.
int audio_dec_process_get_current_time(int flag);

// Moves between the virtual tracks of one file (scenario thread): 1 moved, 0
// when the caller must play the target the ordinary way.
int audio_dec_process_play_next_cue_item_in_same_file(int user);
int audio_dec_process_play_prev_cue_item_in_same_file(int mode);
int audio_dec_process_play_playlist_index_cue_item_in_same_file(int pl_index);

// Entry points for other threads.
// Output thread, at a track-start marker with the marker's result code:
// starts the lyrics of a track that opened and reports to the scenario.
void audio_dec_process_play_done(int result);
// Output thread, at every chunk it plays, with the play time (file's time
// line) it set: once that time reaches the end of the open virtual track, the
// decode-process thread moves on to the next one (or ends the track), so the
// end is found also when nobody reads the time (screen off, no lyrics).
void audio_dec_process_output_played(int play_time_ms);
// The track graph's sink event handler, before the end of a stream that ended
// with a vendor error (OMX_ErrorVendor*): reports it to the music scenario
// (SCN_MUSIC_error).
void audio_dec_process_error_command_wrapper(int vendor_error);
// The same handler at the end of a track's stream: raises the output thread
// for the track change and reports the end to the music scenario (SCN_MUSIC_eof).
void audio_dec_process_eof_command_wrapper(void);

// The command gate is a binary semaphore: the decode-process thread takes it
// per command; the thread that ends a play gives it back. Giving it back while
// it is free leaves it free. The queue's audio_dec_process_command_play_locked
// is 1 while a play holds it. During audio_dec_process_deinit taking it never
// waits: the tear-down ends a play whose start the output has not met.
void audio_dec_process_take_command_gate(void);
void audio_dec_process_give_command_gate(void);

