// Listening history of the AI features: per track (by the tag database's audio
// id, found by db_index) how the user treats it, split over six 4-hour periods
// of the day, and its measured ReplayGain; per genre whether its recent plays
// were skipped. Kept in memory, written whole to "/nand2/System/ai_audio.cfg" and
// "/nand2/System/ai_vexaura.cfg" with the settings. The features exist only
// outside factory mode on a user partition above 200000000 KiB.
//
// Action codes of ai_audio_add_priority:
//   1 a play started (weight by play origin: +1, +4 for a chosen item, or none)
//   2 a play chosen by the user (+4)    3 skipped as disliked (genre flagged)
//   4 skipped early or previous item (genre play uncounted)
//   5 seek (+2, once per 30 s)          6 song information shown (+1, once per 15 s)
//   7 lyrics shown (+2, once per 30 s)  8 effect preset changed (+1, once per 30 s)
//   9 skipped 9 to 20 s before the end (-1)
//   10 skipped in the first 2 s (genre play uncounted)   11 skipped near the end (0)
//
// Track operations answer -1 for a db_index of 0 or below and for one that no
// record holds. No locks: every operation touches a few fields of one record;
// only while a file waits unread (below) does each use take one lock.
//
// A load made while the partition's size cannot be read (the features off
// for now) leaves its file unread; the first use of the history once the
// features are on reads it, as the start-up's load would have, before any
// change or save, and the library's link changes made meanwhile are made
// again over its records.
#pragma once

#include "playback/output/replaygain.h"

#include <atomic>

// What the history asks of the layers above: the genre text of a tag-database
// file (for the genre history) and the origin of the play that started (for
// its weight). The layer above fills the record at start-up.
struct ai_audio_hooks {
    int (*tdb_get_genre_str_by_file_db_id)(int file_db_id, int size, char* out);
    int (*SCN_MUSIC_get_play_origin)();
};
// Copies the record.
void ai_audio_set_hooks(const ai_audio_hooks& hooks);

// 1 when the AI features are available, else 0.
int ai_audio_is_enabled();
// Empties the track history and the repeat guard.
void ai_audio_init();
// Reads the track history: 1 read, 0 no file, -1 short, -2 wrong version; 1
// without reading when AI is off (read later, see above, when only the
// partition's size was missing). On a result of 0 or below the history is empty.
int ai_audio_load_info();
// 1 once after a load emptied the history (no file, a short one, another
// version), else 0. No record then names a file, and no action is kept,
// until the library links its files again as a storage pass does.
int ai_audio_take_lost_links();
// Writes the track history: 1 written (or AI off), 0 cannot open, -1 short write.
int ai_audio_save_info();

// Library rebuild: mark every record stale, register each file's audio id with
// its new db_index, then drop the records still stale.
void ai_audio_reset_db_index();
// The same for one storage's pass: only the records linked to a db_index from
// first to last (that storage's files) become stale, so that a pass over one
// storage never drops the other's history.
void ai_audio_reset_db_index_between(int first, int last);
int ai_audio_set_audio_id_to_db_index(int audio_id, int db_index);
int ai_audio_remove_nonexist_file();
// A deleted file: 1 when its record was used, -1 when unused or not found.
int ai_audio_delete(int db_index);
// Every track priority back to 0 (period weights and gains kept).
void ai_audio_reset();

// 1 with *priority set (0 for an unused record), or -1.
int ai_auido_get_priority(int db_index, int* priority);
// Weights around the current period s: mode 1 slot[s-1] + 2 slot[s] + slot[s+1],
// any other mode slot[s+2] + slot[s+3] + slot[s+4]. 1 with *priority set, or -1.
int ai_audio_get_priority_by_current_time_slot(int db_index, int* priority, int mode);
// Records an action (codes above): 1 applied or absorbed, 0 unused record, -1.
int ai_audio_add_priority(int db_index, int action);

// Stored gain in dB: the set flag (1 measured, 0 not), -1 unused or not found;
// with AI off *gain is 0 and the result 1, so nothing is measured.
int ai_audio_get_ReplayGain(int db_index, float* gain);
// Stores a measured gain: 1, or -1 when not found.
int ai_audio_set_ReplayGain(int db_index, float gain);
// Forgets every stored gain.
void ai_audio_reset_ReplayGain();

// Every genre without recorded plays (dislike flags kept).
void ai_vexaura_init_genre_action();
// Read or write the genre history; same results as the track history files.
int ai_vexaura_load_info();
int ai_vexaura_save_info();
// Effect preset of a genre text (first table key found in it, ASCII letters
// compared without case; 18 when none); *row the table row or -1 when given.
int ai_vexaura_get_preset_index(const char* genre, int* row);
// Counts a play of the genre and makes it the current genre.
void ai_vexaura_increase_genre_play(const char* genre);
// The current genre's latest play was skipped as disliked.
void ai_vexaura_set_cur_genre_dislike();
// The current genre's latest play does not count.
void ai_vexaura_uncount_genre_play();
// 1 when most recent plays of the genre were skipped as disliked, else 0.
int ai_vexaura_is_dislike_genre(const char* genre);
