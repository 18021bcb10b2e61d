// Interim piece until the gapless queue and the output stage are built: both
// calls are only noted.
#include "playback/gapless_queue.h"

#include "system/interim_calls.h"

int KQ_GAPLESS_SET_USE_SILENCE_DELETION(int flag)
{
    interim_call("KQ_GAPLESS_SET_USE_SILENCE_DELETION", "%d", flag);
    return flag;
}

