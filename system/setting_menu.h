// The settings menu model behind the UI's settings screens.
#pragma once

// Rebuilds the sound-effect preset list for the user-preset count.
void setting_control_SetUIVexauraPresetMenu();
// Switches the top and system menus to their European Union variants.
void setting_control_SetSystemMenuEU();
// Switches the top and system menus to their factory variants; returns value.
int setting_control_SetSystemMenuFactory(int value);
