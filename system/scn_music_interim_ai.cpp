// Interim music scenario: the play origin that the listening history reads,
// until the music scenario is merged (its play requests set the origin).
#include "system/scn_music.h"

#include "system/interim_calls.h"

std::atomic<int> playOrigin{5};

int SCN_MUSIC_get_play_origin()
{
    interim_call("SCN_MUSIC_get_play_origin");
    return playOrigin.load(std::memory_order_relaxed);
}
