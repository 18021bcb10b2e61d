// The display commands: language, play-time display, screen auto-off and
// brightness.
#include "system/scenario/timer_function.h"
#include "system/settings/setting.h"
#include "ui_bridge/commands/fsc2_arguments.h"
#include "ui_bridge/commands/fsc2_commands.h"

int GetDisLanguage(int, char**) { return setting_GetDisplayLanguage(); }

// With exactly a second argument of 1 the language is set without apply:
// no library refresh and no refresh of the movie.
int SetDisLanguage(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    int apply = argc == 2 && argv[1] != nullptr && fsc2::arg_int(argv[1]) == 1 ? 0 : 1;
    return setting_SetDisplayLanguage(fsc2::arg_int(argv[0]), apply);
}

int GetDisPlayTime(int, char**) { return setting_GetDisplayPlayTime(); }
int SetDisPlayTime(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetDisplayPlayTime); }
int GetDisLCDAutoOff(int, char**) { return setting_GetDisplayLCDAutoOff(); }
int SetDisLCDAutoOff(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetDisplayLCDAutoOff); }
int GetDisBrightness(int, char**) { return setting_GetDisplayBrightness(); }
int SetDisBrightness(int argc, char** argv) { return fsc2::apply_setter(argc, argv, setting_SetDisplayBrightness); }
int SetDisLCDAutoOffReset(int, char**) { return setting_SetDisplayLCDAutoOffReset(); }
