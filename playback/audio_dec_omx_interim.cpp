// Interim track graph: no graph is ever open.
#include "playback/audio_dec_omx.h"

unsigned int audio_dec_omx_get_total_time(void)
{
    return 0;
}
