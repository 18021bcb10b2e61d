// Settings menu model: the menu tables the UI walks and their variants.
#pragma once

// Switches the top menu to its variant with the AI row (outside factory mode).
void setting_control_SetAIMenu();
// Rebuilds the sound-effect preset list for the user-preset count.
void setting_control_SetUIVexauraPresetMenu();
// Switches the top and system menus to their European Union variants.
void setting_control_SetSystemMenuEU();
// Switches the top and system menus to their factory variants; returns value.
int setting_control_SetSystemMenuFactory(int value);
