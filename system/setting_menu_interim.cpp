// Interim settings menu model: records the switch to the AI menu variant until
// the menu model is merged.
#include "system/setting_menu.h"

#include "system/interim_calls.h"

void setting_control_SetAIMenu()
{
    interim_call("setting_control_SetAIMenu");
}

void setting_control_SetUIVexauraPresetMenu() { interim_call("setting_control_SetUIVexauraPresetMenu"); }

void setting_control_SetSystemMenuEU() { interim_call("setting_control_SetSystemMenuEU"); }

int setting_control_SetSystemMenuFactory(int value)
{
    interim_call("setting_control_SetSystemMenuFactory", "%d", value);
    return value;
}
