// The sound-effect commands through the registry: the two list numberings of
// the active preset, the wheel popup's choice, the edited user preset and the
// equaliser, with the effect chain watched where a choice must reach it.
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "tests/support/dsp_watch.h"
#include "tests/ui_bridge/commands/setting_command_rows.h"

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

// Builds a before step that sets how many user presets the movie's list shows and which preset is
// active, by the store's numbering.
auto user_presets(int shown, int active)
{
    return [=] {
        // Both setters answer the value they took, so any other answer means the row would start
        // from the wrong state. A failed assertion leaves this lambda but does not stop the row.
        ASSERT_EQ(setting_SetUserPresetNum(shown, 0), shown);
        ASSERT_EQ(setting_SetVexauraIndex(active, 0), active);
    };
}

}  // namespace

TEST_F(SettingCommandTest, SoundEffectTable)
{
    // Both lists put the store's preset 16 right after the user presets. In the short list
    // position p from 4 up is p + 12, so 53 is 65, the last one, and 54 is refused; in the movie's
    // list it is p - shown + 16, so with 6 shown, 55 is 65. SetVexauraIndex answers the store's
    // number, SetVexauraIndexEx the position. 2147483647 is tried because adding 12 would overflow
    // an int. SetVexUserIndex answers -1 both for 16 and for -1, so the store tells a refusal from
    // the end of editing.
    run_all({
        // The short list: four user presets, then Normal (16) and the fixed ones.
        {.name = "SetVexauraIndex", .args = {"4"}, .result = 16, .store = setting_GetVexauraIndex, .stored = 16},
        {.name = "GetVexauraIndex", .args = {}, .result = 4},
        {.name = "SetVexauraIndex", .args = {"3"}, .result = 3, .store = setting_GetVexauraIndex, .stored = 3},
        {.name = "GetVexauraIndex", .args = {}, .result = 3},
        {.name = "SetVexauraIndex", .args = {"53"}, .result = 65, .store = setting_GetVexauraIndex, .stored = 65},
        {.name = "SetVexauraIndex", .args = {"54"}, .result = -1, .store = setting_GetVexauraIndex, .stored = 65},
        {.name = "SetVexauraIndex", .args = {"2147483647"}, .result = -1, .store = setting_GetVexauraIndex, .stored = 65},
        {.name = "SetVexauraIndex", .args = {"99999999999"}, .result = -1, .store = setting_GetVexauraIndex, .stored = 65},
        {.name = "SetVexauraIndex", .args = {"-99999999999"}, .result = -1, .store = setting_GetVexauraIndex, .stored = 65},
        {.name = "GetVexauraIndex", .args = {}, .result = 53},
        {.name = "SetVexauraIndex", .args = {}, .result = -1},
        // The movie's list: as many user presets as shown, then Normal.
        {.name = "SetVexauraIndexEx", .args = {"6"}, .result = 6, .store = setting_GetVexauraIndex, .stored = 16,
         .before = user_presets(6, 2)},
        {.name = "GetVexauraIndexEx", .args = {}, .result = 6},
        {.name = "SetVexauraIndexEx", .args = {"0"}, .result = 0, .store = setting_GetVexauraIndex, .stored = 0},
        {.name = "GetVexauraIndexEx", .args = {}, .result = 0},
        {.name = "SetVexauraIndexEx", .args = {"5"}, .result = 5, .store = setting_GetVexauraIndex, .stored = 5},
        {.name = "SetVexauraIndexEx", .args = {"55"}, .result = 55, .store = setting_GetVexauraIndex, .stored = 65},
        {.name = "GetVexauraIndexEx", .args = {}, .result = 55},
        {.name = "SetVexauraIndexEx", .args = {"56"}, .result = -1, .store = setting_GetVexauraIndex, .stored = 65},
        {.name = "SetVexauraIndexEx", .args = {"66"}, .result = -1, .store = setting_GetVexauraIndex, .stored = 65},
        {.name = "SetVexauraIndexEx", .args = {"-1"}, .result = -1, .store = setting_GetVexauraIndex, .stored = 65},
        {.name = "SetVexauraIndexEx", .args = {"16"}, .result = 16, .store = setting_GetVexauraIndex, .stored = 16,
         .before = user_presets(16, 0)},
        {.name = "GetVexauraIndexEx", .args = {}, .result = 16},
        // The user-preset count: even, 4 to 16.
        {.name = "SetVexUserPresetNum", .args = {"8"}, .result = 8, .store = setting_GetUserPresetNum, .stored = 8},
        {.name = "GetVexUserPresetNum", .args = {}, .result = 8},
        {.name = "SetVexUserPresetNum", .args = {"5"}, .result = -1, .store = setting_GetUserPresetNum, .stored = 8},
        {.name = "SetVexUserPresetNum", .args = {"18"}, .result = -1, .store = setting_GetUserPresetNum, .stored = 8},
        // The edited slot: a negative one ends editing.
        {.name = "SetVexUserIndex", .args = {"3"}, .result = 3, .store = setting_IsVexUserMode, .stored = 1},
        {.name = "GetVexUserIndex", .args = {}, .result = 3},
        {.name = "SetVexUserIndex", .args = {"16"}, .result = -1, .store = setting_GetVexUserIndex, .stored = 3},
        {.name = "SetVexUserIndex", .args = {"-1"}, .result = -1, .store = setting_IsVexUserMode, .stored = 0},
        {.name = "SetVexUserIndex", .args = {"3"}, .result = 3},
        // The equaliser of the edited preset: bands 0..9.
        {.name = "GetVexEQTotalBand", .args = {}, .result = 10},
        {.name = "GetVexEQTotalFreqPerBand", .args = {}, .result = 3},
        {.name = "SetVexUserEQBandGain", .args = {"9", "24"}, .result = 24},
        {.name = "GetVexUserEQBandGain", .args = {"9"}, .result = 24},
        {.name = "SetVexUserEQBandGain", .args = {"9", "25"}, .result = -1},
        {.name = "SetVexUserEQBandGain", .args = {"10", "1"}, .result = -1},
        {.name = "SetVexUserEQBandGain", .args = {"9"}, .result = -1},
        {.name = "GetVexUserEQBandGain", .args = {"10"}, .result = -1},
        {.name = "GetVexUserEQBandGain", .args = {"-1"}, .result = -1},
        {.name = "GetVexUserEQBandGain", .args = {}, .result = -1},
        {.name = "SetVexUserEQCenterFreq", .args = {"0", "2"}, .result = 2},
        {.name = "GetVexUserEQCenterFreq", .args = {"0"}, .result = 2},
        {.name = "SetVexUserEQCenterFreq", .args = {"0", "3"}, .result = -1},
        {.name = "GetVexUserEQCenterFreq", .args = {"10"}, .result = -1},
        {.name = "SetVexUserEQBandWidth", .args = {"5", "1"}, .result = 1},
        {.name = "GetVexUserEQBandWidth", .args = {"5"}, .result = 1},
        {.name = "SetVexUserEQBandWidth", .args = {"5", "3"}, .result = -1},
        {.name = "GetVexUserEQBandWidth", .args = {"10"}, .result = -1},
        {.name = "GetVexEQCenterFreqData", .args = {}, .result = -1},
        {.name = "GetVexUserData", .args = {}, .result = -1},
    });
}

// Each level of the edited preset: its top value stored and read back, one
// more and one less refused.
TEST_F(SettingCommandTest, UserPresetLevelsKeepTheirRanges)
{
    // The field is the ending shared by a getter and a setter name; top is the highest value the
    // setter accepts, with 0 the lowest.
    struct Level {
        const char* field;
        int top;
    };
    const Level levels[] = {{"Clarity", 10}, {"DPB", 10},   {"3DS", 10},    {"MPE", 1},        {"STE", 6},
                            {"Reverb", 10},  {"ReverbMode", 8}, {"Chorus", 10}, {"ChorusMode", 9}};
    // The level commands name no preset: they work on the one being edited, so a slot has to be
    // chosen first.
    ASSERT_EQ(call("SetVexUserIndex", {"5"}), 5);
    for (const Level& l : levels) {
        // The rows below keep pointers into these two strings, so they must be named variables
        // that live until the rows have run; temporaries would leave the names dangling.
        const std::string get = std::string("GetVexUser") + l.field, set = std::string("SetVexUser") + l.field;
        // For STE these are "6" and "7": the first must be stored, the second refused.
        const std::string top = std::to_string(l.top), above = std::to_string(l.top + 1);
        // The getter is read again after the three refusals to show that the top value is still
        // there. The last two rows bring the level to 0, which proves the lower bound is accepted
        // and that the getter follows a second change.
        std::vector<command_row> rows = {
            {.name = set.c_str(), .args = {top}, .result = l.top},
            {.name = get.c_str(), .args = {}, .result = l.top},
            {.name = set.c_str(), .args = {above}, .result = -1},
            {.name = set.c_str(), .args = {"-1"}, .result = -1},
            {.name = set.c_str(), .args = {}, .result = -1},
            {.name = get.c_str(), .args = {}, .result = l.top},
            {.name = set.c_str(), .args = {"0"}, .result = 0},
            {.name = get.c_str(), .args = {}, .result = 0},
        };
        run_all(rows);
    }
}

// The texts: the store's values joined with "|", in the order the getters
// give them.
TEST_F(SettingCommandTest, EqualiserAndUserPresetTextsJoinTheGettersValues)
{
    std::string frequencies;
    // Ten bands with three choices each make the 30 values that the command answers as its count.
    for (int band = 0; band < 10; ++band)
        for (int choice = 0; choice < 3; ++choice)
            frequencies += (frequencies.empty() ? "" : "|") + std::to_string(setting_GetVexEQCFValue(band, choice));
    run({.name = "GetVexEQCenterFreqData", .args = {"freq"}, .result = 30, .variables = {"freq=" + frequencies}});
    // The expected text comes from the same store as the command's, so this fixed piece, the three
    // choices of band 0, ties it to real numbers.
    EXPECT_EQ(frequencies.substr(0, 9), "63|76|92|") << "bands from the lowest";

    // The levels set here differ from one another (9, 4 and 20), so values that changed places in
    // the text would be noticed.
    ASSERT_EQ(call("SetVexUserIndex", {"7"}), 7);
    ASSERT_EQ(call("SetVexUserClarity", {"9"}), 9);
    ASSERT_EQ(call("SetVexUserChorus", {"4"}), 4);
    ASSERT_EQ(call("SetVexUserEQBandGain", {"3", "20"}), 20);
    std::string expected;
    // These seven come first, in this order; ReverbMode and ChorusMode have getters but no place
    // in the text.
    for (const char* field : {"Clarity", "DPB", "3DS", "MPE", "STE", "Reverb", "Chorus"})
        expected += std::to_string(call((std::string("GetVexUser") + field).c_str(), {})) + "|";
    // Grouped by band, not by field: gain, frequency and width of band 0, then those of band 1.
    // That adds 30 values to the seven above, 37 in all.
    for (int band = 0; band < 10; ++band)
        for (const char* field : {"EQBandGain", "EQCenterFreq", "EQBandWidth"})
            expected += std::to_string(call((std::string("GetVexUser") + field).c_str(), {std::to_string(band)})) + "|";
    // Each value was added with a "|" after it, and the command's text does not end in one.
    expected.pop_back();
    run({.name = "GetVexUserData", .args = {"preset"}, .result = 7, .variables = {"preset=" + expected}});
    // Clarity was set to 9 and leads the text, which checks the start without relying on the
    // getters.
    EXPECT_EQ(expected.substr(0, 2), "9|");
}

// A choice from the wheel popup closes it and refreshes the popup (F3), and
// re-applies the effects even when the preset stays; from the list it
// applies only a changed preset.
TEST_F(SettingCommandTest, TheWheelPopupsChoiceClosesItAndAlwaysReappliesTheEffects)
{
    // Starts each case with four user presets and preset 16 active, so position 4 is the preset
    // already in use and position 5 is a change, to 5 - 4 + 16 = 17.
    auto popup_open = [](int state) {
        return [=] {
            ASSERT_EQ(setting_SetUserPresetNum(4, 0), 4);
            ASSERT_EQ(setting_SetVexauraIndex(16, 0), 16);
            set_state_wheel_popup(state);
            // Comes last so that what the setup itself sent to the effect chain is not counted as
            // the command's doing.
            dsp_mark();
        };
    };
    struct Case {
        int popup;
        const char* position;
        int result;
        Strings keys;
        // The popup state after the call: an accepted choice turns 1 into 0, while 2 and a refused
        // choice leave it as it was.
        int popup_after;
        // Whether the effect chain must see anything after the mark. It does when the popup state
        // was 1 and the choice is accepted, or when the preset changes.
        bool applied;
    } cases[] = {
        {1, "4", 4, {"F3"}, 0, true},  // Normal again
        {0, "4", 4, {}, 0, false},
        {2, "4", 4, {}, 2, false},     // the other open state is left alone
        {0, "5", 5, {}, 0, true},
        {1, "66", -1, {}, 1, false},   // refused before anything
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.popup) + " " + c.position);
        // The before step runs as part of the row, so the popup state and the mark are renewed for
        // each case and nothing carries over from the one before.
        run({.name = "SetVexauraIndexEx", .args = {c.position}, .result = c.result, .store = get_state_wheel_popup,
             .stored = c.popup_after, .keys = c.keys, .before = popup_open(c.popup)});
        // Checks whether anything at all reached the chain, not what it was.
        EXPECT_EQ(!dsp_seen().empty(), c.applied);
    }
}
