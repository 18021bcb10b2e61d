// Interim music-scenario callbacks: note the report and end the play request
// the way the output relies on, by lowering the output thread again.
#include "system/scn_music.h"

#include "playback/gapless_output.h"
#include "system/interim_calls.h"

void SCN_MUSIC_play_callback(int open_result, int playback_result)
{
    interim_call("SCN_MUSIC_play_callback", "%d, %d", open_result, playback_result);
    KQ_GAPLESS_CHANGE_THREAD_PRIORITY(5);
}
