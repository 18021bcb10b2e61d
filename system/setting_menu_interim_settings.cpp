// Interim piece until the settings menu model is built: menu changes are only
// noted.
#include "system/setting_menu.h"

#include "system/interim_calls.h"

void setting_control_SetUIVexauraPresetMenu() { interim_call("setting_control_SetUIVexauraPresetMenu"); }

void setting_control_SetSystemMenuEU() { interim_call("setting_control_SetSystemMenuEU"); }

int setting_control_SetSystemMenuFactory(int value)
{
    interim_call("setting_control_SetSystemMenuFactory", "%d", value);
    return value;
}
