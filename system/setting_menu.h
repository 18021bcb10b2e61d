// Settings menu model: the menu tables the UI walks and their variants.
#pragma once

// Switches the top menu to its variant with the AI row (outside factory mode).
void setting_control_SetAIMenu();
