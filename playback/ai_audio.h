// Listening history: per-track priorities and the measured ReplayGain.
#pragma once

// Stored ReplayGain of a track in dB: 1 with *gain set when a measurement is
// stored, 0 or -1 when none (unused record or unknown db_index).
int ai_audio_get_ReplayGain(int db_index, float* gain);
// Stores a measured gain for a track: 1, or -1 when the track is unknown.
int ai_audio_set_ReplayGain(int db_index, float gain);
