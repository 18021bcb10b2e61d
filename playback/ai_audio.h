// Listening history of the AI features (per-track priorities and ReplayGain,
// per-genre play history) and its two files on the user partition.
#pragma once

// 1 when the AI features are available (not in factory mode, large storage).
int ai_audio_is_enabled();
void ai_audio_init();
// 1 read (or AI disabled), 0 no file, -1 short, -2 wrong version.
int ai_audio_load_info();
// 1 written (or AI disabled), 0 cannot open, -1 short write.
int ai_audio_save_info();
// Every track priority to 0.
void ai_audio_reset();
int ai_audio_add_priority(int db_index, int action);
// Every stored ReplayGain cleared.
void ai_audio_reset_ReplayGain();
void ai_vexaura_init_genre_action();
int ai_vexaura_load_info();
int ai_vexaura_save_info();
// Sound-effect preset for a genre text; the matching row into *row when given.
int ai_vexaura_get_preset_index(const char* genre, int* row);
