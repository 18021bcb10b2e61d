// Interim piece until the display and hold scenario is built: calls are only
// noted.
#include "system/scn_display.h"

#include "system/interim_calls.h"

void SCN_DISP_set_brightness_status(int status) { interim_call("SCN_DISP_set_brightness_status", "%d", status); }

