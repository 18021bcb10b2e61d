// The settings files across starts of the running player: a main file whose
// version word was damaged beside a good backup loads the backup, and what a
// save cut short left beside the settings, history and browser record files
// is gone after the next start.
#include "tests/support/device_root.h"
#include "tests/support/journey.h"
#include "tests/support/player_label.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const char* const kMainSettings = "/nand2/System/user_setting.cfg";
const char* const kSettingsBackup = "/nand1/System/user_setting.cfg.bk";
// Offsets in the file: the record starts at byte 13.
constexpr int kRecordVersionAt = 13;
constexpr int kQuickButtonAt = 13 + 16240;

void set_record_word(std::string& file, int at, int32_t value)
{
    for (int i = 0; i < 4; ++i)
        file.at(static_cast<size_t>(at + i)) = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
}

int32_t record_word(const std::string& file, int at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(file.at(static_cast<size_t>(at + i)))) << (8 * i);
    return static_cast<int32_t>(v);
}

}  // namespace

PLAYER_TEST_F(DeviceRootTest, APlayerStartTakesTheBackupBesideAMainFileOfADamagedVersion)
{
    Journey journey(root);
    // The first start: the region ends the first boot, the quick button gets
    // action 2, and the power-off saves both files.
    ASSERT_TRUE(journey.start("key down 0x2500: fsc2 SetSysRegion 0\n"
                              "key down 0x2500: fsc2 SetSysQuickButton 2\n"))
        << journey.output();
    ASSERT_TRUE(journey.key("nextsong"));
    ASSERT_NE(journey.wait_for_trace(fsc2_line("SetSysQuickButton", {"2"}, 2), 10000), std::string::npos)
        << journey.trace();
    ASSERT_TRUE(journey.power_off()) << journey.output();
    const std::string main_file = root.read(kMainSettings);
    const std::string backup = root.read(kSettingsBackup);
    ASSERT_EQ(main_file.size(), 32000u);
    ASSERT_EQ(backup, main_file);
    ASSERT_EQ(record_word(main_file, kQuickButtonAt), 2);

    struct Damage {
        const char* name;
        int32_t version;
        bool quick_button_lost;  // the record's other words damaged too
    } damages[] = {
        {"version 0", 0, false},
        {"version -1", -1, false},
        // Version 15 is taken without a checksum, so the damage elsewhere would stay.
        {"version 15", 15, true},
    };
    for (const Damage& d : damages) {
        std::string damaged = main_file;
        set_record_word(damaged, kRecordVersionAt, d.version);
        if (d.quick_button_lost)
            set_record_word(damaged, kQuickButtonAt, 0);
        root.write(kMainSettings, damaged);
        root.write(kSettingsBackup, backup);
        // What saves cut short left, and files beside them that are not such leftovers.
        const std::vector<std::string> leftovers = {"/nand2/System/.ai_audio.cfg.save-4242-0",
                                                    "/nand2/System/.user_setting.cfg.save-4242-1",
                                                    "/nand1/System/.user_setting.cfg.bk.save-4242-2",
                                                    "/nand2/System/.recently_played_info.cfg.save-4242-3",
                                                    "/nand1/System/.recently_played_info.cfg.bk.save-4242-4",
                                                    "/nand2/System/.browser_etc_info.cfg.save-4242-5"};
        for (const std::string& path : leftovers)
            root.write(path, std::string(1000, 'x'));
        root.write("/nand2/System/ai_audio.cfg.save-4242-0", "a user's");

        ASSERT_TRUE(journey.start("key down 0x2500: fsc2 GetSysQuickButton\n")) << d.name << "\n" << journey.output();
        ASSERT_TRUE(journey.key("nextsong"));
        EXPECT_NE(journey.wait_for_trace("{\"fsc2\":\"GetSysQuickButton\",", 10000), std::string::npos) << d.name;
        EXPECT_NE(journey.trace().find(fsc2_line("GetSysQuickButton", {}, 2)), std::string::npos)
            << d.name << "\n" << journey.trace();
        for (const std::string& path : leftovers)
            EXPECT_FALSE(root.exists(path)) << d.name << ": " << path;
        EXPECT_EQ(root.read("/nand2/System/ai_audio.cfg.save-4242-0"), "a user's") << d.name;
        // The tear-down's save writes the main file whole again.
        journey.stop();
        const std::string saved = root.read(kMainSettings);
        ASSERT_EQ(saved.size(), 32000u) << d.name;
        EXPECT_EQ(record_word(saved, kRecordVersionAt), 16) << d.name;
        EXPECT_EQ(record_word(saved, kQuickButtonAt), 2) << d.name;
    }
}
