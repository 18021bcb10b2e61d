// Interim lyrics request: notes the track whose lyrics would start.
#include "system/scn_list.h"

#include "system/interim_calls.h"

int SCN_LYRICS_start(const char* path, int media_type)
{
    interim_call("SCN_LYRICS_start", "%s, %d", path != nullptr ? path : "(null)", media_type);
    return 0;
}
