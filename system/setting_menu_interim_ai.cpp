// Interim settings menu model: records the switch to the AI menu variant until
// the menu model is merged.
#include "system/setting_menu.h"

#include "system/interim_calls.h"

void setting_control_SetAIMenu()
{
    interim_call("setting_control_SetAIMenu");
}
