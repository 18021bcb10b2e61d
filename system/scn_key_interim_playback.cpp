// Interim key scenario: the screen-on action of the now-playing display is
// only noted.
#include "system/scn_key.h"

#include "system/interim_calls.h"

void SCN_DEV_TURN_LCD_ON()
{
    interim_call("SCN_DEV_TURN_LCD_ON");
}
