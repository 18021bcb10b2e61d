// The user-data commands: numbers, strings and the main-menu word that the
// movie keeps in the settings record.
#include "system/settings/setting.h"
#include "ui_bridge/commands/fsc2_arguments.h"
#include "ui_bridge/commands/fsc2_commands.h"

// Carries the movie's user-data reads and writes to the settings functions, turning number
// arguments into integers on the way. Commands that take arguments check them first and answer -1
// without touching a setting when the check fails.
int EtcUsrGetNumber(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    return setting_GetEtcUserNumber(fsc2::arg_int(argv[0]));
}

int EtcUsrSetNumber(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 2))
        return -1;
    return setting_SetEtcUserNumber(fsc2::arg_int(argv[0]), fsc2::arg_int(argv[1]));
}

int EtcUsrGetString(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 2))
        return -1;
    const char* text = setting_GetEtcUserString(fsc2::arg_int(argv[0]));
    // With no string to give, the movie's variable named by argv[1] stays as it was; success
    // answers 1, not a length.
    if (text == nullptr)
        return -1;
    fsc2::set_text(argv[1], text);
    return 1;
}

int EtcUsrSetString(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 2))
        return -1;
    return setting_SetEtcUserString(fsc2::arg_int(argv[0]), argv[1]);
}

int EtcUsrGetMainmenu(int, char**) { return setting_GetEtcUserMainmenu(); }

int EtcUsrSetMainmenu(int argc, char** argv)
{
    if (!fsc2::has_args(argc, argv, 1))
        return -1;
    return setting_SetEtcUserMainmenu(fsc2::arg_int(argv[0]));
}
