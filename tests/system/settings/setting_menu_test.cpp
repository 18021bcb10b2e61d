// The settings menu model as the movie walks it: texts through
// the movie variables they set, the records' UTF-16LE against iconv.
#include "system/settings/setting_menu.h"

#include "playback/engine/ai_audio.h"
#include "system/settings/setting.h"
#include "tests/support/device_root.h"
#include "tests/support/stand_in_movie.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Fixture for the menu tests. Menu calls answer by return value and through movie variables, so a
// test drives the cursor, then compares the counts returned and the variables sent. The usual
// order is step 0, Get_CurrentLevel(0) to enter the top menu, then GotoNextStep with a row.
class SettingMenuTest : public DeviceRootTest {
protected:
    StandInMovie movie{root};

    void SetUp() override
    {
        setting_Initialize();
        // The preset rows follow the user-preset number held in the settings, so this comes after
        // the initialization, and a test that changes the number has to call it again.
        setting_control_SetUIVexauraPresetMenu();
        // Reading the variables also empties the list; the discarded call keeps anything sent
        // during setup out of a test's first sent().
        movie.variables_set();
    }

    // The values the movie variables received, in order.
    std::vector<std::string> sent()
    {
        return movie.variables_set();
    }
};

// Writes each code unit low byte first and stops at the zero unit, which is not copied. U+C124,
// for example, becomes the bytes 24 C1.
std::string utf16le(const char16_t* text)
{
    std::string bytes;
    for (; *text; ++text) {
        bytes += static_cast<char>(*text & 0xFF);
        bytes += static_cast<char>(*text >> 8);
    }
    return bytes;
}

// Gives an expected value that does not depend on the menu's own tables. Naming the byte order in
// UTF-16LE keeps iconv from putting a byte order mark in front, which utf16le() would not produce
// either.
std::string iconv_utf16le(const std::string& utf8)
{
    return run_tool({"iconv", "-f", "UTF-8", "-t", "UTF-16LE"}, utf8).out;
}

// Narrows a text for comparison with plain ASCII literals. Any unit from 0x80 up turns into a
// question mark, so non-ASCII texts cannot be told apart this way.
std::string u8(const unsigned short* text)
{
    std::string out;
    for (; *text; ++text) {
        if (*text < 0x80)
            out += static_cast<char>(*text);
        else
            out += '?';
    }
    return out;
}

}  // namespace

TEST_F(SettingMenuTest, LanguageNamesAndTheSettingsTitleAreIconvsUtf16le)
{
    const char* names[17] = {"English", "한국어", "Czech", "Nederlands", "Français", "Deutsch", "Hungarian",
                             "Italiano", "日本語", "Polish", "Русский", "中文（简体）", "中文", "Español", "Svenska",
                             "ประเทศไทย", "Hebrew"};
    const MultiLangText* const* list = DisplayMenu[0].options;
    for (int i = 0; i < 17; ++i) {
        ASSERT_NE(list[i], nullptr);
        // Language names are not translated: each has its single text at index 0, whatever the
        // display language is.
        EXPECT_EQ(list[i]->translated, 0);
        EXPECT_EQ(utf16le(list[i]->text[0]), iconv_utf16le(names[i])) << names[i];
    }
    // The option list ends with a null pointer after its 17 names.
    EXPECT_EQ(list[17], nullptr);
    // Indexed by display language, so entry 5 is the German title that the next test selects.
    // There are 18 titles, one more than the names in the language list.
    const char* settings[18] = {"Settings", "설정", "Nastavení", "Instellingen", "Réglages", "Einstellungen",
                                "Beállítások", "Impostazioni", "設定", "Ustawienia", "Настройки", "设置", "設定",
                                "Configuración", "Inställningar", "ตั้งค่า", "הגדרות", "Settings"};
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(utf16le(setting_menu_title.text[i]), iconv_utf16le(settings[i])) << settings[i];

    // Step 100 sends the same names as UTF-8.
    setting_control_Set_CurrStep(100);
    EXPECT_EQ(setting_control_Get_CurrentLevel(0), 17);
    // Returns the number of texts sent. At this step only the first variable is set, which the
    // single entry expected from sent() confirms.
    EXPECT_EQ(setting_control_Get_String("list", "unused"), 17);
    std::string want = "list=";
    for (const char* n : names)
        want += std::string(n) + "|";
    EXPECT_EQ(sent(), std::vector<std::string>{want});
}

TEST_F(SettingMenuTest, TopMenuTitleAndRowsInGerman)
{
    setting_SetDisplayLanguage(5, 0);
    setting_control_Set_CurrStep(0);
    EXPECT_EQ(setting_control_Get_CurrentLevel(0), 5);
    setting_control_Get_SettingTitle("title");
    EXPECT_EQ(setting_control_Get_String("rows", "values"), 5);
    // Every text is closed by a bar, even an empty one, so the five top rows without values still
    // send five bars and the two lists stay aligned.
    EXPECT_EQ(sent(), (std::vector<std::string>{"title=Einstellungen", "rows=Vexaura 7|Music|Display|Timer|System|",
                                                "values=|||||"}));
    // Row 5 is the first one past the five rows and gives -1.
    struct Id {
        int row, id;
    } ids[] = {{0, 101}, {3, 104}, {4, 107}, {5, -1}};
    for (const Id& c : ids)
        EXPECT_EQ(setting_control_GetMenuId(c.row), c.id) << c.row;
    EXPECT_EQ(setting_control_GotoNextStep(5), -1);
    EXPECT_EQ(setting_control_Get_CurrStep(), 0) << "the cursor stays";
    EXPECT_EQ(setting_control_GotoNextStep(-1), -1);
    EXPECT_EQ(setting_control_Get_CurrStep(), 0);

    // The AI variant: six rows, row 4 is 106 and row 5 107 with the features
    // available (no factory mode, a large user partition).
    std::string system_settings(32000, '\0');
    // The first four bytes hold the volume trim, low byte first, here 100. The file must exist
    // before the load, since a missing one selects factory mode, where the AI features stay off.
    system_settings[0] = 100;
    root.write("/nand1/system_setting.cfg", system_settings);
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
    setting_LoadSystemSetting();
    ASSERT_EQ(ai_audio_is_enabled(), 1);
    setting_control_SetAIMenu();
    // Asking for the level at step 0 enters the top menu again, and that is when the six-row
    // variant is taken.
    EXPECT_EQ(setting_control_Get_CurrentLevel(0), 6);
    EXPECT_EQ(setting_control_GetMenuId(4), 106);
    EXPECT_EQ(setting_control_GetMenuId(5), 107);
    EXPECT_EQ(setting_control_GotoNextStep(4), 7) << "the AI Audio submenu";
}

TEST_F(SettingMenuTest, SubmenusOptionsAndTheValuesOfTheirGetters)
{
    setting_control_Set_CurrStep(0);
    setting_control_Get_CurrentLevel(0);
    // A successful move returns the row count of the level it opens, so 6 is the size of the Music
    // menu.
    EXPECT_EQ(setting_control_GotoNextStep(1), 6);  // Music
    setting_control_Get_String("rows", "values");
    std::vector<std::string> s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0], "rows=Skip interval|Seek interval|Resume|Remove silence|Headphone mode|DAC filter rolloff|");
    EXPECT_EQ(setting_control_GetMenuId(5), 501);
    // An existing row may have the id 0; -1 is kept for rows that do not exist.
    EXPECT_EQ(setting_control_GetMenuId(0), 0);

    EXPECT_EQ(setting_control_GotoPrevStep(), 5);
    EXPECT_EQ(setting_control_Get_CurrStep(), 0);
    EXPECT_EQ(setting_control_GotoNextStep(4), 14);  // System (no AI features here)
    // At step 1 the index names a row of the top menu, so 4 selects System again and gives the
    // same count as the move did.
    int system_rows = setting_control_Get_CurrentLevel(4);
    EXPECT_EQ(system_rows, 14);
    EXPECT_EQ(setting_control_GetMenuId(13), 410);
    EXPECT_EQ(setting_control_GetMenuId(12), 408);
    EXPECT_EQ(setting_control_GetMenuId(6), 402);
    EXPECT_EQ(setting_control_GetMenuId(1), 0);

    // Audio L/R with pan 10 highlights "OFF".
    setting_SetSystemPan(10, 0);
    EXPECT_EQ(setting_control_GotoNextStep(5), 21);
    // The pan is stored as an option index from 0 to 20, and the text shown is that index minus
    // 10. Index 10 is therefore OFF, and the 3 stored below is the option reading -7.
    EXPECT_EQ(setting_control_Get_CurrIndex(), 10);
    setting_control_Get_String("options", "unused");
    EXPECT_EQ(sent(), std::vector<std::string>{"options=-10|-9|-8|-7|-6|-5|-4|-3|-2|-1|OFF|1|2|3|4|5|6|7|8|9|10|"});
    EXPECT_EQ(setting_control_GotoNextStep(0), 21) << "step 2 goes no deeper";
    EXPECT_EQ(setting_control_Set_CurrValue(3), 3);
    EXPECT_EQ(setting_GetSystemPan(), 3);
    setting_control_Set_CurrStep(1);
    // Step 1 shows a submenu rather than an option list, so there is no value to set.
    EXPECT_EQ(setting_control_Set_CurrValue(4), -1);
}

TEST_F(SettingMenuTest, IndexesFromTheMovieThatNameNoRowChangeNothing)
{
    setting_control_Set_CurrStep(0);
    setting_control_Get_CurrentLevel(0);
    setting_control_GotoNextStep(2);  // Display, 4 rows
    setting_control_Set_CurrStep(1);
    struct Case {
        // The index is checked against the level above the step: five top rows at step 1, four
        // Display rows at step 2. Thus 5 and 4 are the first bad ones, and the count stays at
        // Display's 4 each time.
        int step, index, count;
    } cases[] = {{1, 5, 4}, {1, -3, 4}, {1, 6, 4}, {2, 4, 4}, {2, -1, 4}};
    for (const Case& c : cases) {
        setting_control_Set_CurrStep(c.step);
        EXPECT_EQ(setting_control_Get_CurrentLevel(c.index), c.count) << c.step << " " << c.index;
        // Back at step 1, GetMenuId asks about the submenu's rows, which shows whether the
        // rejected index replaced the submenu.
        setting_control_Set_CurrStep(1);
        EXPECT_EQ(setting_control_GetMenuId(0), 200) << "still the Display submenu";
    }
    // A stored value outside its option list reads as the empty text.
    setting_SetLEDOnOff(7);
    setting_control_Set_CurrStep(0);
    setting_control_Get_CurrentLevel(0);
    setting_control_GotoNextStep(4);
    setting_control_Get_String("rows", "values");
    std::vector<std::string> s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].substr(0, 7), "values=");
    // One bar for each of the 14 System rows: the out-of-range LED value leaves an empty text and
    // does not drop its entry, which would shift the later values.
    int bars = 0;
    for (char ch : s[1])
        bars += ch == '|';
    EXPECT_EQ(bars, 14);

    // The getters are called directly with options below, just past and far past their lists; each
    // of these must give an empty text.
    struct Option {
        const unsigned short* (*get)(int);
        int option;
        const char* text;
    } options[] = {
        {setting_control_get_UsbDacPower_value_string, 1, "Internal battery"},
        {setting_control_get_UsbDacPower_value_string, 2, ""},
        {setting_control_get_UsbDacPower_value_string, -1, ""},
        {setting_control_get_MultiWheel_string, 1, "Vexaura "},
        {setting_control_get_MultiWheel_string, 6, ""},
        {setting_control_get_DACFilter_string, 5, "Super slow"},
        {setting_control_get_DACFilter_string, 100000, ""},
    };
    for (const Option& o : options)
        EXPECT_EQ(u8(o.get(o.option)), o.text) << o.option;
    EXPECT_EQ(u8(setting_control_get_UsbDacPower_string()), "USB DAC Power");
}

TEST_F(SettingMenuTest, PresetListFactoryMenuAndItemLists)
{
    setting_SetUserPresetNum(6, 0);
    setting_control_SetUIVexauraPresetMenu();
    setting_control_Set_CurrStep(0);
    setting_control_Get_CurrentLevel(0);
    // Six user presets plus the 50 built-in ones.
    EXPECT_EQ(setting_control_GotoNextStep(0), 56);
    setting_control_Get_String("rows", "values");
    std::vector<std::string> s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].substr(0, 50), "rows=User 1|User 2|User 3|User 4|User 5|User 6|Nor");
    EXPECT_EQ(s[0].substr(s[0].size() - 25), "Unison 1|Unison 2|Flange|");

    setting_control_SetSystemMenuFactory(1);
    // The factory variant is picked up by entering the top menu again.
    setting_control_Set_CurrStep(0);
    setting_control_Get_CurrentLevel(0);
    EXPECT_EQ(setting_control_GotoNextStep(4), 15);
    EXPECT_EQ(setting_control_GetMenuId(13), 409);
    EXPECT_EQ(setting_control_GetMenuId(14), 410);
    // NO USE, 99 left trims from L95.05 to L99.95 in steps of 0.05, 100 itself, and 100 right
    // trims from R99.95 down to R95.0 make 201.
    EXPECT_EQ(setting_control_GotoNextStep(13), 201);
    setting_control_Get_String("trim", "unused");
    std::string trim = sent().at(0);
    EXPECT_EQ(trim.substr(0, 32), "trim=NO USE|L95.05|L95.1|L95.15|");
    EXPECT_NE(trim.find("|L99.95|100|R99.95|"), std::string::npos);
    EXPECT_EQ(trim.substr(trim.size() - 13), "R95.05|R95.0|");

    setting_SetDisplayLanguage(5, 0);
    // The count leaves out the title that leads the text, and no bar follows the last option. An
    // unknown item gives -1 and sets no variable.
    EXPECT_EQ(setting_control_Get_Itemvalue_String(0, "skip"), 8);
    EXPECT_EQ(setting_control_Get_Itemvalue_String(1, "seek"), 5);
    EXPECT_EQ(setting_control_Get_Itemvalue_String(2, "none"), -1);
    EXPECT_EQ(sent(), (std::vector<std::string>{"skip=Skip interval|Track|2 Sec|3 Sec|4 Sec|5 Sec|10 Sec|20 Sec|30 Sec",
                                                "seek=Seek interval|3 Sec|5 Sec|10 Sec|20 Sec|30 Sec"}));

    unsigned short buffer[16] = {};
    const unsigned short ab[] = {'a', 'b', 0};
    // Positions and results are in bytes, not units: "ab" and its bar are three units, hence 6. A
    // null text adds just the bar, 2 bytes, so the total is 6 + 2 + 6 = 14.
    int pos = setting_control_Concatenation(ab, buffer, 0);
    EXPECT_EQ(pos, 6);
    pos += setting_control_Concatenation(nullptr, buffer, pos);
    pos += setting_control_Concatenation(ab, buffer, pos);
    EXPECT_EQ(pos, 14);
    EXPECT_EQ(u8(buffer), "ab||ab|");
}

namespace {

// The history features come on after the top menu was entered (the user
// partition's size could not be read until then), by region, and in factory
// mode, where they never come on.
struct LateFeatures {
    // Also used as the test name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    bool factory;
    int region;       // set with apply while the size cannot be read
    int top_rows;     // the top menu entered again
    int system_rows;  // the System menu's
};

constexpr LateFeatures kLateFeatures[] = {
    {"User", false, 0, 6, 14},
    {"EuropeanUnion", false, 1, 6, 13},
    {"FactoryMode", true, 0, 5, 15},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LateFeatures.
void PrintTo(const LateFeatures& c, std::ostream* os) { *os << c.name; }

class SettingMenuLateFeaturesTest : public SettingMenuTest, public ::testing::WithParamInterface<LateFeatures> {};

}  // namespace

// A level keeps the rows it was entered with, so that its count, ids, titles
// and what a row opens agree; the next entry of the top menu takes the
// variant with the "AI Audio" row.
TEST_P(SettingMenuLateFeaturesTest, ALevelKeepsItsRowsAndTheTopMenuTakesTheFeaturesWhenEnteredAgain)
{
    const LateFeatures& c = GetParam();
    // Without the system settings file the load below selects factory mode, which is how that case
    // gets there.
    if (!c.factory) {
        std::string system_settings(32000, '\0');
        system_settings[0] = 100;
        root.write("/nand1/system_setting.cfg", system_settings);
    }
    setting_LoadSystemSetting();
    setting_SetSystemRegion(c.region, 1);
    ASSERT_EQ(ai_audio_is_enabled(), 0);
    setting_control_Set_CurrStep(0);
    ASSERT_EQ(setting_control_Get_CurrentLevel(0), 5);
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
    // Writing the partition file alone changes the answer, with no settings loaded again, so the
    // features come on while the top menu is already entered.
    ASSERT_EQ(ai_audio_is_enabled(), c.factory ? 0 : 1);

    // The level as entered: five rows, the fifth "System" opening the System menu.
    EXPECT_EQ(setting_control_GetMenuId(4), 107);
    // Row 5 exists only in the AI variant; -1 shows that the entered level did not change under
    // the cursor.
    EXPECT_EQ(setting_control_GetMenuId(5), -1);
    setting_control_Get_String("rows", "values");
    EXPECT_EQ(sent().at(0), "rows=Vexaura 7|Music|Display|Timer|System|");
    EXPECT_EQ(setting_control_GotoNextStep(4), c.system_rows);
    setting_control_Get_SettingTitle("title");
    EXPECT_EQ(sent(), std::vector<std::string>{"title=System"});
    EXPECT_EQ(setting_control_GetMenuId(c.system_rows - 1), 410);
    // Down to the options of "Information" and back: still the System menu.
    EXPECT_EQ(setting_control_GotoNextStep(c.system_rows - 1), 5);
    EXPECT_EQ(setting_control_GotoPrevStep(), c.system_rows);
    EXPECT_EQ(setting_control_GetMenuId(c.system_rows - 1), 410);

    // Entered again.
    const bool ai = c.top_rows == 6;
    // Stepping back to the top counts as entering it, so the new variant appears here without
    // Set_CurrStep(0).
    EXPECT_EQ(setting_control_GotoPrevStep(), c.top_rows);
    EXPECT_EQ(setting_control_GetMenuId(4), ai ? 106 : 107);
    EXPECT_EQ(setting_control_GetMenuId(5), ai ? 107 : -1);
    EXPECT_EQ(setting_control_GotoNextStep(4), ai ? 7 : c.system_rows);
    setting_control_Get_SettingTitle("title");
    EXPECT_EQ(sent(), std::vector<std::string>{ai ? "title=AI Audio" : "title=System"});
    if (ai) {
        EXPECT_EQ(setting_control_GetMenuId(0), 0);
        EXPECT_EQ(setting_control_GotoPrevStep(), 6);
        // The AI Audio row takes position 4 and moves System to row 5, which must still open the
        // same System menu.
        EXPECT_EQ(setting_control_GotoNextStep(5), c.system_rows);
        EXPECT_EQ(setting_control_GetMenuId(c.system_rows - 1), 410);
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, SettingMenuLateFeaturesTest, ::testing::ValuesIn(kLateFeatures),
                         [](const ::testing::TestParamInfo<LateFeatures>& info) { return info.param.name; });
