// The user-data commands through the registry: ten numbers, ten strings of
// at most 255 bytes, and the main-menu word.
#include "system/settings/setting.h"
#include "tests/ui_bridge/commands/setting_command_rows.h"

#include <gtest/gtest.h>

namespace {

// Slot 3 is the one the rows write, so a refused call can be shown to have left -42 there.
int number_3() { return setting_GetEtcUserNumber(3); }
// A row's store check compares ints, so the text is represented by its length: 255 after the
// longest text, and still 255 after the refused one of 256.
int string_9_length() { return static_cast<int>(std::string(setting_GetEtcUserString(9)).size()); }

}  // namespace

TEST_F(SettingCommandTest, UserDataTable)
{
    // Exactly the longest text accepted; one more "s" makes the first length refused.
    const std::string longest(255, 's');
    // Slots run 0 to 9, so 10 and -1 are refused. The main-menu word is read up to the first
    // character that is not a digit, which turns "65537x" into 65537; being above 65535, that
    // value also shows the word is not cut to 16 bits.
    run_all({
        {.name = "EtcUsrSetNumber", .args = {"3", "-42"}, .result = 1, .store = number_3, .stored = -42},
        {.name = "EtcUsrGetNumber", .args = {"3"}, .result = -42},
        {.name = "EtcUsrSetNumber", .args = {"10", "5"}, .result = -1},
        {.name = "EtcUsrSetNumber", .args = {"-1", "5"}, .result = -1},
        {.name = "EtcUsrSetNumber", .args = {"3"}, .result = -1, .store = number_3, .stored = -42},
        {.name = "EtcUsrGetNumber", .args = {"10"}, .result = -1},
        {.name = "EtcUsrGetNumber", .args = {}, .result = -1},
        // Texts are the movie's UTF-8, kept as given.
        {.name = "EtcUsrSetString", .args = {"2", "caf\xc3\xa9 | 1"}, .result = 1},
        {.name = "EtcUsrGetString", .args = {"2", "text"}, .result = 1, .variables = {"text=caf\xc3\xa9 | 1"}},
        {.name = "EtcUsrGetString", .args = {"0", "text"}, .result = 1, .variables = {"text="}},
        {.name = "EtcUsrGetString", .args = {"10", "text"}, .result = -1},
        {.name = "EtcUsrGetString", .args = {"2"}, .result = -1},
        {.name = "EtcUsrSetString", .args = {"9", longest}, .result = 1, .store = string_9_length, .stored = 255},
        {.name = "EtcUsrSetString", .args = {"9", longest + "s"}, .result = -1, .store = string_9_length, .stored = 255},
        {.name = "EtcUsrSetString", .args = {"10", "x"}, .result = -1},
        {.name = "EtcUsrSetString", .args = {"1"}, .result = -1},
        // The main-menu word is the movie's own: no range.
        {.name = "EtcUsrSetMainmenu", .args = {"-7"}, .result = -7, .store = setting_GetEtcUserMainmenu, .stored = -7},
        {.name = "EtcUsrGetMainmenu", .args = {}, .result = -7},
        {.name = "EtcUsrSetMainmenu", .args = {"65537x"}, .result = 65537, .store = setting_GetEtcUserMainmenu, .stored = 65537},
        {.name = "EtcUsrSetMainmenu", .args = {}, .result = -1, .store = setting_GetEtcUserMainmenu, .stored = 65537},
    });
}
