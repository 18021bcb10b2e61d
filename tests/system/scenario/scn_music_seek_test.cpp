// Seek requests and the wheel popup of the music scenario, without a track:
// what is posted to the engine and what is refused.
#include "system/scenario/scn_music.h"

#include "playback/engine/audio_dec_process.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_mode.h"
#include "system/settings/scn_state.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/setting.h"
#include "tests/support/codec_mixer.h"
#include "tests/support/device_root.h"
#include "tests/support/ui_keys.h"

#include <gtest/gtest.h>

namespace {

// Sends seek, A-B and wheel popup requests to the music scenario and checks the command each
// leaves in the decoder queue or the key it sends to the UI. The scenario keeps its flags, states
// and timers in globals, so SetUp puts back the ones these tests depend on. The queue has to exist
// before a request is made, and each test takes out and destroys the messages it caused.
class ScnSeekTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Audio_Dec_Message_Queue_Init(), 0);
        flag_trying_to_play_in_progress.store(0);
        flag_ignore_long_key.store(0);
        set_state_background_mode(0);
        SCN_TIMER_disable_timer(SCN_TIMER_ALL);
    }
    void TearDown() override { Audio_Dec_Message_Queue_Destroy(); }
    UiKeyWatch keys{root};
};

}  // namespace

TEST_F(ScnSeekTest, SeekPostsOneRequestAndRefusesWhilePendingOrPlaying)
{
    // Position 1000 is refused because of the flag alone; with the flag at 0 again, the negative
    // position gets its own answer, -1.
    flag_trying_to_play_in_progress.store(1);
    EXPECT_EQ(SCN_MUSIC_seek(1000, 0), SCN_RESULT_PLAY_IN_PROGRESS);
    flag_trying_to_play_in_progress.store(0);
    EXPECT_EQ(SCN_MUSIC_seek(-5, 0), -1);
    EXPECT_EQ(flag_ignore_long_key.load(), 0) << "a refused seek clears the flag again";

    int target = 12000;
    SCN_MUSIC_process_KeyAudDirectSeek(&target);
    EXPECT_EQ(flag_ignore_long_key.load(), 1);
    EXPECT_EQ(SCN_MUSIC_seek(0, 0), -1) << "one seek at a time";
    QueueMessage* m = Audio_Dec_Message_Queue_Get_Message();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->command, AUDIO_DEC_CMD_SEEK);
    const audio_dec_play_request* r = static_cast<const audio_dec_play_request*>(m->data);
    EXPECT_EQ(r->position, 12000);
    EXPECT_EQ(r->kind, 0);
    message_queue_destroy_message(m);
    // An empty queue shows that the seek refused above left no second message behind.
    EXPECT_EQ(Audio_Dec_Message_Queue_Get_Message(), nullptr);

    SCN_MUSIC_seek_callback(0);
    EXPECT_EQ(flag_ignore_long_key.load(), 0);
}

TEST_F(ScnSeekTest, AbKeyStepsThroughItsStates)
{
    struct Case {
        int state, answer, command;
    };
    // From states 0 and 3 the key sets the start, from 1 the end, and from 2 it clears both. An
    // unknown state such as 7 answers 3 and posts nothing, which -1 stands for.
    const Case cases[] = {{0, 1, AUDIO_DEC_CMD_AB_SET_START}, {3, 1, AUDIO_DEC_CMD_AB_SET_START},
                          {1, 2, AUDIO_DEC_CMD_AB_SET_END}, {2, 0, AUDIO_DEC_CMD_AB_CLEAR}, {7, 3, -1}};
    for (const Case& c : cases) {
        set_state_music_abmode(c.state);
        EXPECT_EQ(SCN_MUSIC_KeyAudABMode(), c.answer) << c.state;
        QueueMessage* m = Audio_Dec_Message_Queue_Get_Message();
        EXPECT_EQ(m != nullptr ? m->command : -1, c.command) << c.state;
        if (m != nullptr)
            message_queue_destroy_message(m);
    }
}

TEST_F(ScnSeekTest, WheelPopupClosesWhenItsTimerRunsOut)
{
    set_state_wheel_popup(1);
    SCN_MUSIC_init_wheel_popup();
    EXPECT_EQ(scn_timers[SCN_TIMER_WHEEL_POPUP_RELEASE].interval.load(), 1000);
    // 999 ms leaves the popup open; the one further millisecond reaches the 1000 ms interval.
    SCN_TIMER_process_timers(999);
    EXPECT_EQ(get_state_wheel_popup(), 1);
    SCN_TIMER_process_timers(1);
    EXPECT_EQ(get_state_wheel_popup(), 0);
    EXPECT_EQ(keys.sent(), std::vector<std::string>{"F3"});

    // A volume step with the popup open restarts it and refreshes with F3.
    OpenCodec codec;
    ASSERT_TRUE(codec.ok());
    setting_SetEtcHeadsetVolumeLevel(50, 0);
    set_state_wheel_popup(1);
    int steps = 2;
    SCN_MUSIC_process_KeyComMinus(&steps);
    // Two steps down from 50 give 48.
    EXPECT_EQ(setting_GetEtcHeadsetVolumeLevel(), 48);
    EXPECT_EQ(scn_timers[SCN_TIMER_WHEEL_POPUP_RELEASE].enabled.load(), 1);
    EXPECT_EQ(keys.sent(), std::vector<std::string>{"F3"});
}
