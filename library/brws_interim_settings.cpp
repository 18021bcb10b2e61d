// Interim piece until the browser is built: the reset is only noted.
#include "library/brws.h"

#include "system/interim_calls.h"

int BRWS_etc_info_init()
{
    interim_call("BRWS_etc_info_init");
    return 0;
}
