// The fscommand2 registry: the movies' commands by name, registered once at
// start-up from the nine command tables and looked up in every call the
// engine makes. Handlers set their text results as movie variables.
#pragma once

// At most 31 characters and a NUL; a longer name is never registered.
#define FSC2_NAME_SIZE 32

struct fsc2_handler_entry {
    char name[FSC2_NAME_SIZE];
    int (*handler)(int argc, char** argv);
};

// 0 (also when the name is registered already: the first entry stays), or -1.
int Register_FSC2_Handler(fsc2_handler_entry entry);
// Each registers its table in table order; the first negative result, or 0.
// They are defined beside the tables (ui_bridge/commands/fsc2_tables.cpp), so
// that the registry knows no command.
int Init_Music_FSC2_Handlers();
int Init_Common_Mode_Key_FSC2_Handlers();
int Init_Browser_FSC2_Handlers();
int Init_Etc_FSC2_Handlers();
int Init_System_FSC2_Handlers();
int Init_Display_FSC2_Handlers();
int Init_Vexaura_FSC2_Handlers();
int Init_Timer_FSC2_Handlers();
int Init_Userdata_FSC2_Handlers();
// The nine, in that order, stopping at the first failure; 0 or negative.
int Init_FSC2_Handlers();
// The registered entry of a name; null for a name not registered (or 32
// bytes or longer).
const fsc2_handler_entry* Find_FSC2_Handler(const char* name);
// The command's result, or -1 for a name not registered (or 32 bytes or longer).
int Flash_FSC2_Handler(const char* name, int argc, char** argv);
void Destroy_FSC2_Handlers();

// Sets a variable of the running movie (path null: the engine's default
// scope): the engine's result (0, -2 refused), or -1 when no engine runs.
int SCN_FLASH_set_value(const char* variable, const char* text, const char* path);
