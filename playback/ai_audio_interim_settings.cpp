// Interim piece until the listening history is built: no history is kept and
// no file is read or written; each call is noted for the settings tests.
#include "playback/ai_audio.h"

#include "system/interim_calls.h"
#include "system/setting.h"

#include <cstring>

// Interim: the storage-size condition waits for the real module.
int ai_audio_is_enabled() { return setting_IsFactoryMode() ? 0 : 1; }

void ai_audio_init() { interim_call("ai_audio_init"); }

int ai_audio_load_info()
{
    interim_call("ai_audio_load_info");
    return 1;
}

int ai_audio_save_info()
{
    interim_call("ai_audio_save_info");
    return 1;
}

void ai_audio_reset() { interim_call("ai_audio_reset"); }

int ai_audio_add_priority(int db_index, int action)
{
    interim_call("ai_audio_add_priority", "%d, %d", db_index, action);
    return db_index == 0 ? -1 : 0;
}

void ai_audio_reset_ReplayGain() { interim_call("ai_audio_reset_ReplayGain"); }

void ai_vexaura_init_genre_action() { interim_call("ai_vexaura_init_genre_action"); }

int ai_vexaura_load_info()
{
    interim_call("ai_vexaura_load_info");
    return 1;
}

int ai_vexaura_save_info()
{
    interim_call("ai_vexaura_save_info");
    return 1;
}

int ai_vexaura_get_preset_index(const char* genre, int* row)
{
    interim_call("ai_vexaura_get_preset_index", "%s", genre ? genre : "(null)");
    // Interim: the first rows of the genre table only.
    struct Row {
        const char* key;
        int preset;
    };
    static const Row rows[] = {{"Bal", 28}, {"Hip", 32}, {"Jaz", 26}, {"Roc", 25}};
    if (genre != nullptr && genre[0] != '\0' && genre[1] != '\0') {
        for (int i = 0; i < 4; ++i) {
            if (strcasestr(genre, rows[i].key) != nullptr) {
                if (row != nullptr)
                    *row = i;
                return rows[i].preset;
            }
        }
    }
    if (row != nullptr)
        *row = -1;
    return -1;
}
