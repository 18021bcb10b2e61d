// The DAC's mixer and volume against the host's mixer stand-in: what the
// chip's volume words, path and mute sequences become in its log.
#include "system/hal/hal_codec.h"

#include "playback/output/alsa_output.h"
#include "system/scenario/scn_codec.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "system/settings/setting_record.h"
#include "tests/support/board_files.h"
#include "tests/support/board_logs.h"
#include "tests/support/codec_mixer.h"
#include "tests/support/device_root.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

class CodecTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(install_board_files(root));
        ASSERT_TRUE(codec_.ok());
        set_state_headphone_connection(-1);
        set_state_playback_path(0);
        set_state_volume_warning(0);
        set_state_dac_overflow(0);
        set_state_ums_cable(0);
        setting_Initialize();
        setting_SetSystemPan(10, 0);
        setting_SetSystemRegion(0, 0);
        // Oversampling 1 and filter code 2 give every volume word its upper bits: 1 << 9 plus 2 <<
        // 11 is 4608, the base of the expected words.
        dac_OsValue = 1;
        nFLTValue = 2;  // filter setting 0
        HP_VOLOffset = 0;
    }
    // The words last written to both volume elements.
    std::pair<long, long> words()
    {
        // Left and right stay -1 when no write was accepted. Refused entries are passed over, so a
        // failed write can't pass for the current volume.
        long left = -1, right = -1;
        for (const BoardLogEntry& e : read_mixer_log(root)) {
            if (e.control == "Headphone Left Volume" && !e.refused)
                left = e.value;
            if (e.control == "Headphone Right Volume" && !e.refused)
                right = e.value;
        }
        return {left, right};
    }
    // Constructed after the base fixture and before SetUp runs, which is why SetUp can check it at
    // once.
    OpenCodec codec_;
};

}  // namespace

TEST_F(CodecTest, VolumeWordsCarryRegisterOversamplingAndFilter)
{
    struct Case {
        const char* what;
        int level;
        int pan;
        int headphone_mode;
        long left, right;
    };
    // From level 1 up, the low byte is 255 - (140 - level): level 50 gives 165, and 4608 + 165 is
    // 4773. Level 0 writes a low byte of 0. Mode 0 lowers the byte by 8, so full level gives 4855
    // instead of 4863. Balance 0 moves the left up 20 levels and the right down 20, and at 130 the
    // left's 150 is held at 140.
    const Case cases[] = {
        {"defaults: level 50, centre", 50, 10, 1, 4773, 4773},
        {"full level", 140, 10, 1, 4863, 4863},
        {"full level, mode 0 offset", 140, 10, 0, 4855, 4855},
        {"level 1", 1, 10, 1, 4724, 4724},
        {"level 0", 0, 10, 0, 4608, 4608},
        {"balance 0 at 50: left 70, right 30", 50, 0, 1, 4608 + (255 - 70), 4608 + (255 - 110)},
        {"balance 20 at 50: left 30, right 70", 50, 20, 1, 4608 + (255 - 110), 4608 + (255 - 70)},
        {"balance 0 at 130: left clamped to 140", 130, 0, 1, 4608 + 255, 4608 + (255 - 30)},
    };
    for (const Case& c : cases) {
        setting_SetSystemPan(c.pan, 0);
        HAL_Set_HP_VolMode(c.headphone_mode);
        ASSERT_EQ(SCN_CODEC_set_headphone_volume(c.level), 0) << c.what;
        EXPECT_EQ(words(), std::make_pair(c.left, c.right)) << c.what;
    }
    // Filter and oversampling choices rewrite the words at once.
    setting_SetSystemPan(10, 0);
    HAL_Set_HP_VolMode(1);
    SCN_CODEC_set_headphone_volume(50);
    // Filter setting 4 is stored as code 6, so only the bits from 11 up change and the low byte
    // stays 165 for level 50.
    EXPECT_EQ(HAL_Set_DAC_FLT_Value(4), 0);  // code 6
    EXPECT_EQ(words().first, 165 | 1 << 9 | 6 << 11);
    EXPECT_EQ(HAL_Set_DAC_OS_Value(2), 0);
    EXPECT_EQ(words().first, 165 | 2 << 9 | 6 << 11);
    // Settings beyond the accepted choices return -97.
    EXPECT_EQ(HAL_Set_DAC_FLT_Value(6), -97);
    EXPECT_EQ(HAL_Set_DAC_OS_Value(3), -97);
}

TEST_F(CodecTest, RegionCapsWarningAndRefusedStepsByTheirRules)
{
    setting_SetSystemRegion(1, 0);
    setting_SetSystemHeadphoneMode(1, 0);
    struct Case {
        int connection;
        int headphone_mode;
        int level;
        int warning;
    };
    // The result is the level itself when it warns and 0 when it doesn't. With headphone mode 1,
    // connection 0 still accepts 75 and warns at 76, while connection 1 accepts 77 and warns at
    // 78. Mode 0 moves the limits up: connection 1 accepts 85 and warns at 86.
    const Case table[] = {
        {0, 1, 75, 0}, {0, 1, 76, 76}, {1, 1, 77, 0}, {1, 1, 78, 78},
        {0, 0, 84, 84}, {1, 0, 86, 86}, {1, 0, 85, 0},
    };
    for (const Case& c : table) {
        set_state_headphone_connection(c.connection);
        setting_SetSystemHeadphoneMode(c.headphone_mode, 1);
        EXPECT_EQ(SCN_CODEC_is_volume_warning(c.level), c.warning) << c.level;
    }
    // A step of +3 from 74 stops at 75 and raises the warning; the next is refused.
    set_state_headphone_connection(0);
    setting_SetSystemHeadphoneMode(1, 1);
    setting_SetEtcHeadsetVolumeLevel(74, 0);
    EXPECT_EQ(SCN_CODEC_increase_volume(3), 1);
    EXPECT_EQ(setting_GetEtcHeadsetVolumeLevel(), 75);
    EXPECT_EQ(get_state_volume_warning(), 1);
    EXPECT_EQ(SCN_CODEC_increase_volume(1), 0);
    // A decrease only closes the warning.
    EXPECT_EQ(SCN_CODEC_decrease_volume(1), 0);
    EXPECT_EQ(get_state_volume_warning(), 0);
    EXPECT_EQ(setting_GetEtcHeadsetVolumeLevel(), 75);
    // Acknowledged (2): above the threshold, up to the cap of 108.
    set_state_volume_warning(2);
    setting_SetEtcHeadsetVolumeLevel(105, 0);
    // The returned level is the full sum, 105 + 10 = 115, although the word written is held at
    // level 108.
    EXPECT_EQ(SCN_CODEC_change_volume(10), 115);
    // The mask drops the oversampling and filter bits, leaving the volume byte: 255 + (540 - 700)
    // / 5 = 223.
    long word = words().first;
    EXPECT_EQ(word & 0xff, 255 + (108 * 5 - 700) / 5) << "written at the cap";
    // The optical output takes no volume steps.
    set_state_headphone_connection(2);
    EXPECT_EQ(SCN_CODEC_increase_volume(1), 0);
    EXPECT_EQ(SCN_CODEC_decrease_volume(1), 0);
    EXPECT_EQ(SCN_CODEC_change_volume(1), -1);
}

TEST_F(CodecTest, RefusedMixerWritesAreFailuresAndTheOldLevelStays)
{
    setting_SetEtcHeadsetVolumeLevel(50, 0);
    ASSERT_EQ(SCN_CODEC_change_volume(2), 52);
    root.write("/capture/kqdac.fail", "");
    EXPECT_EQ(HAL_Set_HP_Volume(60, 60, 0), -97);
    EXPECT_EQ(SCN_CODEC_set_headphone_volume(60), -1);
    EXPECT_EQ(SCN_CODEC_change_volume(5), 52) << "the old level, not stored";
    EXPECT_EQ(setting_GetEtcHeadsetVolumeLevel(), 52);
    EXPECT_EQ(HAL_Set_Playback_Path(CODEC_PLAYBACK_PATH_HP), -97);
    EXPECT_EQ(HAL_Set_DAC_Soft_Mute_Control(CODEC_PLAYBACK_PATH_MUTE), -97);
    EXPECT_EQ(HAL_Set_Digital_Mute(1, 0), -97);
    EXPECT_EQ(SCN_CODEC_set_playback_path_headphone(), -1);
    std::vector<BoardLogEntry> log = read_mixer_log(root);
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().refused);
    ::remove(root.host("/capture/kqdac.fail").c_str());
    // With writes accepted again, the step starts from the stored 52 and gives 57, so the failed
    // attempts left nothing behind.
    EXPECT_EQ(SCN_CODEC_change_volume(5), 57);
    EXPECT_EQ(HAL_Set_Digital_Mute(0, 0), 0);
    // A mute value other than 0 or 1 gets its own code, -96, distinct from the -97 of a refused
    // write.
    EXPECT_EQ(HAL_Set_Digital_Mute(2, 0), -96);
}

TEST_F(CodecTest, PathRequestsAndTheNativeDsdGuard)
{
    set_state_playback_path(0);
    user_setting.speaker = 2;  // by the headphone state
    struct Case {
        int connection;
        int path, state;
    };
    // Connections 1 and 2 select paths 2 and 1 with state 0; connections 0 and -1 both fall to
    // path 2 with state 1.
    for (const Case& c : {Case{1, 2, 0}, Case{2, 1, 0}, Case{0, 2, 1}, Case{-1, 2, 1}}) {
        set_state_headphone_connection(c.connection);
        EXPECT_EQ(SCN_CODEC_reset_playback_path(), 0);
        EXPECT_EQ(HAL_Get_Playback_Path(), c.path) << c.connection;
        EXPECT_EQ(get_state_playback_path(), c.state) << c.connection;
        EXPECT_EQ(board_log_text(read_mixer_log(root).back()), "Playback Path=" + std::to_string(c.path));
    }
    set_state_headphone_connection(5);
    EXPECT_EQ(SCN_CODEC_reset_playback_path(), 607);
    // Path 3 while native DSD plays: refused without a write.
    ASSERT_EQ(HAL_Set_Playback_Path(CODEC_PLAYBACK_PATH_DSD), 0);
    KQ_GAPLESS_SET_CURRENT_DSD_BITSTREAM_MODE(1);
    // The refused request also returns 0, so the unchanged log length and the path read back are
    // what show that nothing was written.
    size_t writes = read_mixer_log(root).size();
    EXPECT_EQ(HAL_Set_Playback_Path(CODEC_PLAYBACK_PATH_HP), 0);
    EXPECT_EQ(HAL_Get_Playback_Path(), CODEC_PLAYBACK_PATH_DSD);
    EXPECT_EQ(read_mixer_log(root).size(), writes);
    // The flag is global and would hold the guard on for later tests.
    KQ_GAPLESS_SET_CURRENT_DSD_BITSTREAM_MODE(0);
}

TEST_F(CodecTest, FirstMuteAndUnmuteAfterBootInTheMergedLogs)
{
    set_hw_mute_off_on_boot_time = 1;
    setting_SetEtcHeadsetVolumeLevel(50, 0);
    // Entries logged before this point are skipped, so the comparison covers the two mute calls
    // alone.
    size_t start = read_board_logs(root).size();
    ASSERT_EQ(HAL_Set_Digital_Mute(1, 0), 0);
    EXPECT_EQ(HAL_Get_Digital_Mute(), 1);
    // The mute leaves the boot flag set; it is the first unmute that clears it.
    EXPECT_EQ(set_hw_mute_off_on_boot_time.load(), 1);
    ASSERT_EQ(HAL_Set_Digital_Mute(0, 0), 0);
    EXPECT_EQ(HAL_Get_Digital_Mute(), 0);
    EXPECT_EQ(set_hw_mute_off_on_boot_time.load(), 0);
    std::vector<BoardLogEntry> log = read_board_logs(root);
    std::vector<std::string> texts;
    for (size_t i = start; i < log.size(); ++i)
        texts.push_back(board_log_text(log[i]));
    // The mute takes five entries: volume words with a zero low byte, path 5, then two ioctls. The
    // unmute takes seven and restores the volume last, after path 6, with 4773 for the stored
    // level 50.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Headphone Left Volume=4608", "Headphone Right Volume=4608", "Playback Path=5",
                         "/dev/kq_ioctl 62 0", "/dev/kq_ioctl 63 0",
                         // the first unmute: quick routing (no jack: balanced)
                         "/dev/kq_ioctl 58 0", "/dev/kq_ioctl 59 1", "/dev/kq_ioctl 61 0", "/dev/kq_ioctl 63 0",
                         "Playback Path=6", "Headphone Left Volume=4773", "Headphone Right Volume=4773"}));
    // Stops the test on a short log, since the time checks below index into it.
    ASSERT_EQ(log.size() - start, 12u);
    // Entry 7 is ioctl 61 and entry 8 is ioctl 63, at least 150 ms apart; path 6 follows at least
    // 10 ms later.
    EXPECT_GE(log[start + 8].time - log[start + 7].time, 0.150) << "capacitor after the settling wait";
    EXPECT_GE(log[start + 9].time - log[start + 8].time, 0.010);
    // Later mutes touch the output of the present connection only.
    start = log.size();
    ASSERT_EQ(HAL_Set_Digital_Mute(1, 0), 0);
    log = read_board_logs(root);
    texts.clear();
    for (size_t i = start; i < log.size(); ++i)
        texts.push_back(board_log_text(log[i]));
    EXPECT_EQ(texts, (std::vector<std::string>{"Playback Path=5", "/dev/kq_ioctl 61 1"}));
    // Volume writes wait while a mute sequence runs, unless they belong to it.
    mute_state_changing = 1;
    size_t writes = read_mixer_log(root).size();
    // Argument 0 marks a write from outside the sequence: it returns 0 but logs nothing. Argument
    // 1 writes both channels, hence two more entries.
    EXPECT_EQ(HAL_Set_HP_Volume_To_Mixer(0), 0);
    EXPECT_EQ(read_mixer_log(root).size(), writes);
    EXPECT_EQ(HAL_Set_HP_Volume_To_Mixer(1), 0);
    EXPECT_EQ(read_mixer_log(root).size(), writes + 2);
    mute_state_changing = 0;
}

// Built on the plain fixture, which opens no codec. The HAL writes then return -93, which the
// scenario call turns into -1, and the failed mute isn't recorded as muted.
TEST_F(DeviceRootTest, WithoutTheControlTheCodecAnswersNotOpen)
{
    EXPECT_EQ(HAL_Set_HP_Volume(50, 50, 0), -93);
    EXPECT_EQ(HAL_Set_Playback_Path(2), -93);
    EXPECT_EQ(HAL_Set_Digital_Mute(1, 0), -93);
    EXPECT_EQ(HAL_Get_Digital_Mute(), 0);
    // Choosing the volume mode succeeds without a mixer, as it stores the offset: -40 in units of
    // 5 is the 8 steps that mode 0 takes off the volume byte.
    EXPECT_EQ(HAL_Set_HP_VolMode(0), 0);
    EXPECT_EQ(HP_VOLOffset.load(), -40) << "stored for the next write";
    EXPECT_EQ(SCN_CODEC_set_headphone_volume(50), -1);
}
