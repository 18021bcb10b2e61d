// Settings menu model: the menu tables whose rows name a setting, its getter,
// its setter and its option list, and the one cursor the UI movie walks them
// with (step, selections), answering with '|'-joined UTF-8 texts. Runs on
// the UI tick; no lock.
#pragma once

// A UI text: translated records hold one UTF-16LE text per display language
// (0 English .. 16 Hebrew, 17 English again), the others one text for all.
struct MultiLangText {
    int translated;
    const char16_t* text[18];
};

// One row of a menu table. The title list is shared by all rows of the menu
// (row r's title is element r); the option list ends with NULL.
struct SettingMenuItem {
    const MultiLangText* const* titles;
    int (*getter)();
    int (*setter)(int value, int apply);
    const MultiLangText* const* options;
};

extern const SettingMenuItem SettingTopMenu_User[5];
extern const SettingMenuItem SettingTopMenu_EU[5];
extern const SettingMenuItem SettingTopMenu_Factory[5];
extern const SettingMenuItem SettingTopMenu_User_AI[6];
extern const SettingMenuItem SettingTopMenu_EU_AI[6];
extern const SettingMenuItem SystemMenu_User[14];
extern const SettingMenuItem SystemMenu_EU[13];
extern const SettingMenuItem SystemMenu_Factory[15];
extern const SettingMenuItem MusicMenu[6];
extern const SettingMenuItem DisplayMenu[4];
extern const SettingMenuItem TimerSetTimer[3];
extern const SettingMenuItem TimerSetTime[3];
extern const SettingMenuItem AIAudioMenu[7];
extern const SettingMenuItem VexUserClarityMenu[4];
extern const SettingMenuItem VexUserSEMenu[3];
extern const SettingMenuItem VexUserEQMenu[16];
// The title of the top menu ("Settings", in every display language).
extern const MultiLangText setting_menu_title;

// The text of a record in the display language (a NULL text is empty).
const char16_t* setting_menu_text(const MultiLangText* text);

int setting_control_Set_CurrStep(int step);
int setting_control_Get_CurrStep();
// Enters the level of the current step for index: its row or option count.
int setting_control_Get_CurrentLevel(int index);
// Descends one step: the new count (the count before for steps 100 and up),
// -1 for an index naming no row.
int setting_control_GotoNextStep(int index);
int setting_control_GotoPrevStep();
int setting_control_Get_CurrIndex();
// In step 2: the selected row's setter with (value, 1); otherwise -1.
int setting_control_Set_CurrValue(int value);
// Sends the texts of the current level to the movie variables; the count.
int setting_control_Get_String(const char* titles_variable, const char* values_variable);
int setting_control_Get_SettingTitle(const char* variable);
// Title and options of the skip-interval (kind 0) or seek-interval (1) list:
// the option count, or -1 for another kind.
int setting_control_Get_Itemvalue_String(int kind, const char* variable);
// The UI identifier of a row of the current level; -1 for a row past the count.
int setting_control_GetMenuId(int row);
int setting_control_SetVexSettingMode(int mode);
int setting_control_SetTimeSettingMode(int mode);
// Switches the top and system menus to their European Union variants.
void setting_control_SetSystemMenuEU();
// Switches the top and system menus to their factory variants; returns value.
int setting_control_SetSystemMenuFactory(int value);
// Switches the top menu to its variant with the AI row (outside factory mode).
void setting_control_SetAIMenu();
// Rebuilds the sound-effect preset list for the user-preset count.
void setting_control_SetUIVexauraPresetMenu();
// Appends text (NULL: none), one '|' unit and one zero unit at byte position
// `position` of buffer; returns the bytes added up to the '|' (length x 2 + 2).
int setting_control_Concatenation(const unsigned short* text, unsigned short* buffer, int position);
// UTF-16LE texts for the UI getters; an option outside its list is empty.
const unsigned short* setting_control_get_UsbDacPower_string();
const unsigned short* setting_control_get_UsbDacPower_value_string(int option);
const unsigned short* setting_control_get_MultiWheel_string(int option);
const unsigned short* setting_control_get_DACFilter_string(int option);

// Calls up: the movie the texts go to, whether the AI features exist, and
// the two system rows whose setters are scenario operations. Filled by the
// scenario at start-up.
struct setting_menu_hooks {
    int (*ai_audio_is_enabled)();
    int (*SCN_FLASH_set_value)(const char* variable, const char* value, const char* path);
    int (*setting_SetSystemLoadDefault)(int value, int apply);
    int (*setting_SetFormatDevice)(int value, int apply);
};
// Copies the record; runs before the UI tick first walks the menus.
void setting_menu_set_hooks(const setting_menu_hooks& hooks);
