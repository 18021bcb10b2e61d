// The listening-history load: the input as both history files (short, long or
// foreign as it comes), then as the leading records of a whole-size track
// file, so that the records themselves reach the operations that use them:
// priorities by period, actions, gains, a library rebuild, the genre ring.
#include "fuzz/fuzz_support.h"
#include "playback/engine/ai_audio.h"
#include "system/scenario/scn_music.h"
#include "system/settings/setting.h"

#include <cstring>
#include <string>

namespace {

const char* const kTracks = "/nand2/System/ai_audio.cfg";
const char* const kGenres = "/nand2/System/ai_vexaura.cfg";
constexpr size_t kTrackFileBytes = 4480192;
constexpr size_t kRecordBytes = 32;
constexpr size_t kDbIndexAt = 24;
constexpr size_t kVersionAt = 28;
constexpr int16_t kVersion = 130;
const char* const kGenreTexts[] = {"Jazz", "Hard Rock", "Classical", "재즈", "Pop", "x", "Unknown genre"};

// The history exists only outside factory mode on a large user partition.
void enable_history()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    fuzz_make_dir("/nand2/System");
    fuzz_write("/proc/kq_partitions", std::string("/nand2 4096 62500000 50000000 0x4d44\n"));
    std::string trim(32000, '\0');
    trim[0] = 100;
    fuzz_write("/nand1/system_setting.cfg", trim);
    fuzz_write("/nand1/system_setting.cfg.bk", trim);
    setting_LoadSystemSetting();
}

void use_genres()
{
    for (const char* genre : kGenreTexts) {
        ai_vexaura_is_dislike_genre(genre);
        ai_vexaura_increase_genre_play(genre);
        ai_vexaura_set_cur_genre_dislike();
        ai_vexaura_uncount_genre_play();
        ai_vexaura_uncount_genre_play();
        ai_vexaura_is_dislike_genre(genre);
    }
}

// Every lookup walks the whole table: a few records are enough.
void use_tracks(const uint8_t* data, size_t size)
{
    int used = 0;
    for (size_t at = 0; at + kRecordBytes <= size && used < 3; at += kRecordBytes) {
        int32_t db_index;
        std::memcpy(&db_index, data + at + kDbIndexAt, sizeof db_index);
        if (db_index <= 0)
            continue;
        ++used;
        int priority = 0;
        float gain = 0.f;
        ai_auido_get_priority(db_index, &priority);
        ai_audio_get_priority_by_current_time_slot(db_index, &priority, 1);
        ai_audio_get_priority_by_current_time_slot(db_index, &priority, 0);
        for (int action = used; action <= 11; action += 3) {
            playOrigin = (action + used) % 6;
            ai_audio_add_priority(db_index, action);
        }
        ai_audio_get_ReplayGain(db_index, &gain);
        ai_audio_set_ReplayGain(db_index, gain);
    }
    ai_audio_reset_db_index();
    ai_audio_set_audio_id_to_db_index(1, 7);
    ai_audio_remove_nonexist_file();
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    enable_history();
    fuzz_write(kTracks, data, size);
    fuzz_write(kGenres, data, size);
    if (ai_audio_load_info() <= 0)
        ai_audio_init();
    if (ai_vexaura_load_info() <= 0)
        ai_vexaura_init_genre_action();
    use_genres();

    static std::string whole(kTrackFileBytes, '\0');
    std::memset(&whole[0], 0, kTrackFileBytes);
    std::memcpy(&whole[kVersionAt], &kVersion, sizeof kVersion);
    size_t lead = size < kTrackFileBytes ? size : kTrackFileBytes;
    std::memcpy(&whole[0], data, lead);
    fuzz_write(kTracks, whole);
    if (ai_audio_load_info() == 1)
        use_tracks(data, lead);
    ai_audio_init();
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    // Histories as the product writes them after some listening.
    enable_history();
    ai_audio_init();
    ai_vexaura_init_genre_action();
    for (int id = 0; id < 12; ++id)
        ai_audio_set_audio_id_to_db_index(id, 100 + id);
    for (int action = 1; action <= 11; ++action) {
        playOrigin = action % 4;
        ai_audio_add_priority(100 + action, action);
    }
    ai_audio_set_ReplayGain(103, -4.5f);
    for (const char* genre : kGenreTexts) {
        ai_vexaura_increase_genre_play(genre);
        ai_vexaura_set_cur_genre_dislike();
    }
    std::vector<FuzzSeed> seeds;
    if (ai_audio_save_info() == 1)
        seeds.push_back({"tracks.cfg", fuzz_read(kTracks).substr(0, 4096)});
    if (ai_vexaura_save_info() == 1)
        seeds.push_back({"genres.cfg", fuzz_read(kGenres)});
    return seeds;
}
