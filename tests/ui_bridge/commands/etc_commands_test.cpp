// The settings screens' commands through the registry: each row's name,
// arguments and result, the state or setting it sets, the movie variables
// and signal keys it causes; text measuring under the font lock, also inside
// a font hold of the engine.
#include "ui_bridge/commands/fsc2_commands.h"

#include "library/browse/plist.h"
#include "library/db/file_db.h"
#include "library/db/storage_scan.h"
#include "library/db/track_list.h"
#include "playback/engine/audio_dec_process.h"
#include "system/base/message_queue.h"
#include "system/scenario/scn_music.h"
#include "system/scenario/scn_timer.h"
#include "system/settings/scn_state.h"
#include "system/settings/setting.h"
#include "system/settings/setting_menu.h"
#include "platform/swf_engine/swf_engine.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/fsc2_call.h"
#include "tests/support/font_fixtures.h"
#include "tests/support/stand_in_movie.h"
#include "tests/support/ui_keys.h"
#include "text/font/font.h"
#include "tools/swf_write.h"
#include "ui_bridge/host/flash_host.h"
#include "ui_bridge/host/fsc2_registry.h"
#include "tools/play_list_of_files.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Whether another thread could take the font lock now.
bool font_lock_free()
{
    // Written by the probe thread and read here only after join(), so the two never touch it at
    // once.
    bool free_now = false;
    // A separate thread asks, because the caller is the one that may still hold the lock: with a
    // recursive mutex its own trylock would succeed and hide that.
    std::thread([&] {
        if (pthread_mutex_trylock(&font_mutex) == 0) {
            free_now = true;
            // Given back at once and by the thread that took it, so the probe leaves the lock as
            // it found it.
            pthread_mutex_unlock(&font_mutex);
        }
    }).join();
    return free_now;
}

// The playback commands the music scenario posted to the decoder queue.
Strings take_decoder_commands()
{
    Strings out;
    // Empties the queue, so each call returns just what was posted since the last one, oldest
    // first.
    while (QueueMessage* m = Audio_Dec_Message_Queue_Get_Message()) {
        std::string text = std::to_string(m->command);
        // Only a play command's data is read as a request; its text becomes the command number, a
        // blank and the path. Other commands give the number alone.
        if (m->command == AUDIO_DEC_CMD_PLAY) {
            auto* request = static_cast<audio_dec_play_request*>(m->data);
            text += std::string(" ") + request->path;
            // The path is a separate allocation inside the request, so it is freed here, after it
            // was copied and before the message goes.
            std::free(request->path);
        }
        message_queue_destroy_message(m);
        out.push_back(text);
    }
    return out;
}

// Base for the settings-screen tests. The states and timers it touches are global to the process,
// so every test begins by putting them to known values, and ends by removing the command handlers.
class EtcCommandsTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        setting_Initialize();
        ASSERT_EQ(Init_FSC2_Handlers(), 0);
        // With all timers stopped, a timer found running later was started by the test or its
        // command.
        SCN_TIMER_disable_timer(SCN_TIMER_ALL);
        set_state_mode(0);
        set_state_play(0);
        set_state_song_moving(0);
        set_state_wheel_popup(0);
        // Reading the keys and variables also clears them; both results are dropped so that a test
        // sees only its own.
        keys.sent();
        variables();
    }
    void TearDown() override { Destroy_FSC2_Handlers(); }
    // Returns the assignments since the last call, as "name=value", and forgets them.
    Strings variables() { return keys.movie().variables_set(); }

    // Built from the base class's root, which exists by then because bases are constructed before
    // members. It outlives TearDown.
    UiKeyWatch keys{root};
};

}  // namespace

// One walk down the menu and back up. The rows depend on their order, since each Init, Next or
// Prev moves the position that the following getters read.
TEST_F(EtcCommandsTest, TheSettingsMenuIsWalkedThroughTheModel)
{
    // In the list opened without an argument, ids count up from 101, so index 3 gives 104 and
    // index 5 lies outside its five entries. Entering entry 1 answers 6, the number of names in
    // "rows", and the next step answers 8 for the options. Two Prev calls answer 6 and 5 again. An
    // item's value string puts the title before the options: result 5 counts "3 Sec" to "30 Sec"
    // without the title.
    expect_fsc2_rows(keys.movie(), {
        {"SetEtcSettingInit", {"-1"}, 17, {}},
        {"GetEtcSettingStep", {}, 100, {}},
        {"SetEtcSettingInit", {}, 5, {}},
        {"GetEtcSettingStep", {}, 0, {}},
        {"GetEtcSettingMenuId", {}, 101, {}},
        {"GetEtcSettingMenuId", {"3"}, 104, {}},
        {"GetEtcSettingMenuId", {"5"}, -1, {}},
        {"SetEtcSettingNext", {"9"}, -1, {}},
        {"SetEtcSettingNext", {"1"}, 6, {}},
        {"GetEtcSettingStep", {}, 1, {}},
        {"GetEtcSettingString",
         {"rows", "values"},
         6,
         {"rows=Skip interval|Seek interval|Resume|Remove silence|Headphone mode|DAC filter rolloff|",
          "values=Track|3 Sec|ON|Yes|ON|Short delay sharp|"}},
        {"GetEtcSettingString", {"rows"}, -1, {}},
        {"SetEtcSettingValue", {"1"}, -1, {}},  // not in an option list
        {"SetEtcSettingNext", {}, 8, {}},        // the skip interval's options
        {"GetEtcSettingStep", {}, 2, {}},
        {"SetEtcSettingValue", {"3"}, 3, {}},
        {"GetEtcSettingCurrIndex", {}, 3, {}},
        {"SetEtcSettingValue", {}, -1, {}},
        {"SetEtcSettingPrev", {}, 6, {}},
        {"SetEtcSettingPrev", {}, 5, {}},
        {"GetEtcSettingItemvalueString", {"1", "seek"}, 5, {"seek=Seek interval|3 Sec|5 Sec|10 Sec|20 Sec|30 Sec"}},
        {"GetEtcSettingItemvalueString", {"3", "none"}, -1, {}},
        {"GetEtcSettingItemvalueString", {"-1", "none"}, -1, {}},
        {"GetEtcSettingItemvalueString", {"0"}, -1, {}},
    });
    EXPECT_EQ(setting_GetMusicSkipLength(), 3) << "the option's setter ran";
    EXPECT_EQ(fsc2_call("GetEtcSettingTitle", {"title"}), 1);
    EXPECT_EQ(variables(), Strings{"title=Settings"});
}

TEST_F(EtcCommandsTest, ConfigurationStringsAndUiTexts)
{
    // Slots 3 and 16 take a text, 17 and -1 are refused. A stored text may itself contain "=", so
    // "cfg=skin=blue" is the variable cfg holding "skin=blue". Labels run from 1 to 44; outside
    // that the answer is -1 but the variable still gets the exception text, whereas a call without
    // a variable name writes nothing.
    expect_fsc2_rows(keys.movie(), {
        {"SetEtcUIConfig", {"3", "skin=blue"}, 1, {}},
        {"GetEtcUIConfig", {"3", "cfg"}, 1, {"cfg=skin=blue"}},
        {"SetEtcUIConfig", {"16", "last"}, 1, {}},
        {"GetEtcUIConfig", {"16", "cfg"}, 1, {"cfg=last"}},
        {"SetEtcUIConfig", {"17", "x"}, -1, {}},
        {"GetEtcUIConfig", {"17", "cfg"}, -1, {}},
        {"GetEtcUIConfig", {"-1", "cfg"}, -1, {}},
        {"GetEtcUIConfig", {"3"}, -1, {}},
        {"GetEtcUIString", {"1", "s"}, 0, {"s=Time display"}},
        {"GetEtcUIString", {"2", "s"}, 0, {"s=Elapsed"}},
        {"GetEtcUIString", {"0", "s"}, -1, {"s=##Exception##"}},
        {"GetEtcUIString", {"45", "s"}, -1, {"s=##Exception##"}},
        {"GetEtcUIString", {"1"}, -1, {}},
    });
    EXPECT_GT(fsc2_call("GetEtcAllUIString", {"all"}), 0);
    Strings all = variables();
    // Fatal on failure, since all[0] is read next.
    ASSERT_EQ(all.size(), 1u);
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(all[0].rfind("all=Time display|Elapsed|Remaining|", 0), 0u) << all[0];
    // Bars stand only between labels, so 44 labels need 43; the settings rows, by contrast, end in
    // a bar.
    EXPECT_EQ(std::count(all[0].begin(), all[0].end(), '|'), 43) << "44 labels";
    EXPECT_EQ(fsc2_call("GetEtcAllUIString"), -1);
}

// Codes from 0 to 11 come back as stored, while 12, 40 and -3 are answered with 0 and its text.
TEST_F(EtcCommandsTest, OpenStateCodesAboveElevenReadAsSuccess)
{
    struct Row {
        int stored;
        int result;
        std::string text;
    };
    // Code 5 keeps its number but has an empty text, and 11 shares its text with 2, so the text
    // alone does not identify the code.
    const Row rows[] = {{0, 0, "Success"},         {1, 1, "Invalid file"}, {2, 2, "Not supported"},
                        {5, 5, ""},                {11, 11, "Not supported"}, {12, 0, "Success"},
                        {40, 0, "Success"},        {-3, 0, "Success"}};
    for (const Row& r : rows) {
        set_state_media_open_result(r.stored);
        EXPECT_EQ(fsc2_call("GetEtcOpenState", {"open"}), r.result) << r.stored;
        EXPECT_EQ(variables(), Strings{"open=" + r.text}) << r.stored;
    }
    EXPECT_EQ(fsc2_call("GetEtcOpenState"), -1);
}

// Covers the three ways out of a measurement: a width, an empty text and a missing argument. After
// each one the font lock must be free.
TEST_F(EtcCommandsTest, StringWidthMeasuresWithTheMoviesFontAndRestoresTheTarget)
{
    install_box_system_font(root);
    // The capture keeps what the initialization prints out of the test output.
    captured_stdout([] { Font_initialize(); });
    EXPECT_EQ(etcFontSize, 0);
    EXPECT_EQ(fsc2_call("SetEtcFontStyle", {"20", "0"}), 1);
    EXPECT_EQ(etcFontSize, 20);
    EXPECT_EQ(etcFontType, 0);
    EXPECT_EQ(fsc2_call("SetEtcFontStyle", {"20"}), -1);
    // A known value planted before measuring, so that the checks after a measured and a refused
    // text can tell that it was put back.
    set_font_target_pixel_type(1);
    // Printable ASCII is half an EM wide in this face, U+3042 a whole EM.
    EXPECT_EQ(fsc2_call("GetEtcStringWidth", {"Hello"}), 50);
    // Three UTF-8 bytes but one character: one EM of 20 pixels, not three widths.
    EXPECT_EQ(fsc2_call("GetEtcStringWidth", {"\xe3\x81\x82"}), 20);
    EXPECT_EQ(font_target_pixel_type(), 1) << "the screen's pixel type is back";
    EXPECT_TRUE(font_lock_free());
    EXPECT_EQ(fsc2_call("GetEtcStringWidth", {""}), -1);
    EXPECT_EQ(font_target_pixel_type(), 1);
    EXPECT_TRUE(font_lock_free()) << "an empty text releases the lock too";
    EXPECT_EQ(fsc2_call("SetEtcFontStyle", {"40", "0"}), 1);
    EXPECT_EQ(fsc2_call("GetEtcStringWidth", {"Hello"}), 100);
    EXPECT_EQ(fsc2_call("GetEtcStringWidth"), -1);
    EXPECT_TRUE(font_lock_free());
    Font_destroy();
}

// The engine's own movie, without the key-watching one.
class EtcFontHoldTest : public DeviceRootTest {};

// A movie may hold the font through the engine while it calls a command that measures. The command
// has to work under that hold without giving it up and without waiting for a lock its own caller
// keeps.
TEST_F(EtcFontHoldTest, InsideTheEnginesFontHoldTheWidthIsMeasuredUnderThatHold)
{
    install_box_system_font(root);
    captured_stdout([] { Font_initialize(); });
    const std::string trace = root.dir() + "/hold.jsonl";
    // Set before the host starts and the movie loads, so that the trace covers the whole run.
    setenv(SWF_ENGINE_TRACE_ENV, trace.c_str(), 1);
    ASSERT_EQ(SCN_Message_Queue_Init(), 0);
    ui_host_start();
    // The hold is taken at size 32 while the command's style is 20. The expected 50 is five
    // letters of 10 pixels at size 20; measuring at the held size would give 80. The text drawn
    // afterwards still runs inside the hold, and only then is it released.
    root.write("/nand2/ui.swf", swf_write_movie("on start: fsc2 SetEtcFontStyle 20 0\n"
                                                "on start: font get 32 0\n"
                                                "on start: fsc2 GetEtcStringWidth Hello\n"
                                                "on start: expect result == 50\n"
                                                "on start: text 0 0 32 0 FFFFFF Hi\n"
                                                "on start: font release\n",
                                                swf_write_options{}));
    ASSERT_EQ(Play_Buffer_Flash("/nand2/ui.swf"), 0);
    // Runs one timer tick by hand, so the test does not wait for a real alarm signal.
    TimerProc(SIGALRM);
    // The host stops before its queue is destroyed and before the trace is read.
    ui_host_stop();
    SCN_Message_Queue_Destroy();
    int passed = 0;
    for (const std::string& line : swf_trace_lines(trace)) {
        EXPECT_EQ(line.find("\"FAIL\""), std::string::npos) << line;
        EXPECT_EQ(line.find("\"FONT_HELD\""), std::string::npos) << line;
        // Counts the script's single "expect". Without the count, a movie that never ran would
        // leave no FAIL line and look like success.
        passed += line.find("\"PASS\"") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(passed, 1);
    EXPECT_TRUE(font_lock_free()) << "the engine's release was the last";
    Font_destroy();
}

// What a movie measures with "GetEtcStringWidth" is what its text then takes
// on the screen, before the first text is drawn and after, in every style.
TEST_F(EtcFontHoldTest, TheStringWidthIsTheDrawnWidthInEveryStyleBeforeAndAfterDrawing)
{
    // Installs a different font from the box font of the tests above, so no widths are written
    // down here; measured and drawn widths are compared with each other.
    install_system_font(root);
    captured_stdout([] { Font_initialize(); });
    const std::string trace = root.dir() + "/width.jsonl";
    setenv(SWF_ENGINE_TRACE_ENV, trace.c_str(), 1);
    ASSERT_EQ(SCN_Message_Queue_Init(), 0);
    ui_host_start();
    struct Case {
        const char* text;
        int size;
    };
    // Includes letters that reach below the line and Greek ones that take two bytes each in UTF-8.
    const std::vector<Case> cases = {{"Hello, World!", 12}, {"Hello", 24}, {"g p q y", 32}, {"\xCE\x95\xCE\xBB\xCE\xBB", 12}};
    std::string measures, draws;
    int y = 0;
    for (const Case& c : cases)
        for (int type = 0; type < 4; type++) {
            const std::string size = std::to_string(c.size), quoted = std::string("\"") + c.text + "\"";
            // The style is set before each measurement, because the width command takes no size or
            // style of its own.
            measures += "fsc2 SetEtcFontStyle " + size + " " + std::to_string(type) + "\n";
            measures += "fsc2 GetEtcStringWidth " + quoted + "\n";
            draws += "text 0 " + std::to_string(y) + " " + size + " " + std::to_string(type) + " FFFFFF " + quoted + "\n";
            // Moves down by twice the size, so the drawn lines do not overlap.
            y += 2 * c.size;
        }
    // Measured before any text is drawn, then drawn, then measured again.
    std::string script;
    // The same measurements run twice with all drawing in between, which shows whether drawing
    // changes what a later measurement answers.
    for (const std::string* part : {&measures, &draws, &measures}) {
        std::istringstream lines(*part);
        // Each command line needs its own "on start: " prefix, so the collected text is split up
        // again.
        for (std::string line; std::getline(lines, line);)
            script += "on start: " + line + "\n";
    }
    root.write("/nand2/ui.swf", swf_write_movie(script, swf_write_options{}));
    ASSERT_EQ(Play_Buffer_Flash("/nand2/ui.swf"), 0);
    TimerProc(SIGALRM);
    ui_host_stop();
    SCN_Message_Queue_Destroy();
    // Reads the number right after a key. The -1000 for a missing key cannot pass as a width: a
    // drawn width must be above 0, and a measured one must equal it.
    auto number_after = [](const std::string& line, const std::string& key) {
        const size_t at = line.find(key);
        return at == std::string::npos ? -1000 : std::atoi(line.c_str() + at + key.size());
    };
    std::vector<int> measured, drawn;
    for (const std::string& line : swf_trace_lines(trace)) {
        if (line.find("\"fsc2\":\"GetEtcStringWidth\"") != std::string::npos)
            measured.push_back(number_after(line, "\"result\":"));
        if (line.find("\"call\":\"s3wa_fontMeasureText\"") != std::string::npos)
            drawn.push_back(number_after(line, "\"width\":"));
    }
    // Four texts in four styles make 16 draws and 32 measurements. The two fatal checks below
    // guard the indexing in the loop.
    const size_t n = cases.size() * 4;
    ASSERT_EQ(measured.size(), 2 * n);
    ASSERT_EQ(drawn.size(), n);
    for (size_t i = 0; i < n; i++) {
        // Undoes the nesting of the loops above: i = 6 is text 1, "Hello" at 24, in style 2.
        const std::string what = std::string(cases[i / 4].text) + " at " + std::to_string(cases[i / 4].size) +
                                 " px, style " + std::to_string(i % 4);
        EXPECT_GT(drawn[i], 0) << what;
        EXPECT_EQ(measured[i], drawn[i]) << what << ", measured before the first text";
        // The second round of measurements starts at index n.
        EXPECT_EQ(measured[n + i], drawn[i]) << what << ", measured after the texts";
    }
    EXPECT_TRUE(font_lock_free());
    Font_destroy();
}

// Play-list rows over three files of a scanned storage.
class EtcPlayListTest : public EtcCommandsTest {
protected:
    // Runs after the base set-up. The library is built first and the play list is then made from
    // its files, answering 3 for the three tracks.
    void SetUp() override
    {
        EtcCommandsTest::SetUp();
        ASSERT_EQ(Audio_Dec_Message_Queue_Init(), 0);
        ASSERT_EQ(SCN_Message_Queue_Init(), 0);
        flag_trying_to_play_in_progress = 0;
        flag_ignore_long_key = 0;
        set_state_background_mode(0);
        root.make_dir("/nand1/DB");
        // The files hold a single "x": these tests need names and paths, not sound.
        for (const char* name : {"a.flac", "b.flac", "c.flac"})
            root.write(std::string("/nand2/Music/") + name, "x");
        ASSERT_EQ(play_list_build_library(), 0);
        ASSERT_EQ(play_list_of_files({"/nand2/Music/a.flac", "/nand2/Music/b.flac", "/nand2/Music/c.flac"}), 3);
    }
    void TearDown() override
    {
        // Both queues are emptied before they are destroyed. The decoder's goes through the helper
        // because a play request owns its path as well.
        take_decoder_commands();
        while (QueueMessage* m = SCN_Message_Queue_Get_Message())
            message_queue_destroy_message(m);
        Audio_Dec_Message_Queue_Destroy();
        SCN_Message_Queue_Destroy();
        // Taken down from the top: the play list, then the track lists, then the file database,
        // and the base fixture last.
        PLIST_clear_music_playlist();
        TLIST_destroy_all(0);
        FDB_destroy();
        EtcCommandsTest::TearDown();
    }
};

TEST_F(EtcPlayListTest, PositionsNamesAndPaths)
{
    // Positions run from 0 to 2. Setting 3 answers 3, yet the getter two rows later still reads 2,
    // so the answer does not tell whether the move was made. The path row expects the display
    // form, with MIRANO in place of /nand2.
    expect_fsc2_rows(keys.movie(), {
        {"GetEtcTotalPLNum", {}, 3, {}},
        {"GetEtcCurPLIndex", {}, 0, {}},
        {"SetEtcCurPLIndex", {"2"}, 2, {}},
        {"GetEtcCurPLIndex", {}, 2, {}},
        {"SetEtcCurPLIndex", {"3"}, 3, {}},  // answered as given, refused by the list
        {"SetEtcCurPLIndex", {"-1"}, -1, {}},
        {"GetEtcCurPLIndex", {}, 2, {}},
        {"GetEtcFileName", {"1", "name"}, 1, {"name=b.flac"}},
        {"GetEtcFileName", {"3", "name"}, -1, {}},
        {"GetEtcFileName", {"1"}, -1, {}},
        {"GetEtcFilePath", {"0", "path"}, 0, {"path=MIRANO/Music/a.flac"}},
        {"GetEtcFilePath", {"-1", "path"}, -1, {}},
        {"GetEtcFilePath", {"0"}, -1, {}},
    });
    // An empty list has no position: the total is 0 and the current index -1.
    PLIST_clear_music_playlist();
    EXPECT_EQ(fsc2_call("GetEtcTotalPLNum"), 0);
    EXPECT_EQ(fsc2_call("GetEtcCurPLIndex"), -1);
}

TEST_F(EtcPlayListTest, AJumpPlaysWhilePlayingAndOnlyMovesOtherwise)
{
    // Play state 2 is paused: the position moves to 1, and any commands sent meanwhile must not
    // begin with the play number.
    set_state_play(2);
    EXPECT_EQ(fsc2_call("SetEtcCurPLIndexEx", {"1"}), 1);
    EXPECT_EQ(fsc2_call("GetEtcCurPLIndex"), 1);
    for (const std::string& c : take_decoder_commands())
        EXPECT_NE(c.rfind(std::to_string(AUDIO_DEC_CMD_PLAY), 0), 0u) << "paused: nothing plays, " << c;

    // Play state 1 is playing, so the same command now also starts the track.
    set_state_play(1);
    set_state_wheel_popup(1);
    EXPECT_EQ(fsc2_call("SetEtcCurPLIndexEx", {"2"}), 2);
    EXPECT_EQ(get_state_wheel_popup(), 0);
    const Strings sent = keys.sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], "F3") << "the popup closes before the play";
    const Strings played = take_decoder_commands();
    ASSERT_FALSE(played.empty());
    // Other commands may come before the play, so only the last one is compared.
    EXPECT_EQ(played.back(), std::to_string(AUDIO_DEC_CMD_PLAY) + " /nand2/Music/c.flac");

    // The flag is raised by hand to stand for a request under way; the jump is then refused even
    // though the player is paused.
    flag_trying_to_play_in_progress = 1;
    set_state_play(2);
    EXPECT_EQ(fsc2_call("SetEtcCurPLIndexEx", {"0"}), -1) << "a play request is in progress";
    EXPECT_EQ(fsc2_call("SetEtcCurPLIndexEx"), -1);
}

TEST_F(EtcCommandsTest, StateQueriesAndTheirMappings)
{
    struct Rotation {
        int stored, shown;
    };
    // Reading swaps 0 with 1 and 2 with 3; stored values outside 0 to 3 read as 1.
    for (const Rotation& r : {Rotation{0, 1}, {1, 0}, {2, 3}, {3, 2}, {4, 1}, {-1, 1}}) {
        set_state_rotation(r.stored);
        EXPECT_EQ(fsc2_call("GetEtcTASValue"), r.shown) << r.stored;
    }
    // Writing uses the same swap, but values outside the range store 0, not 1, and the answer is
    // the number as given.
    for (const Rotation& r : {Rotation{0, 1}, {1, 0}, {2, 3}, {3, 2}, {7, 0}, {-2, 0}}) {
        // The 9 is no result of the mapping, so a call that stored nothing would show.
        set_state_flash_ui_rotation(9);
        EXPECT_EQ(fsc2_call("SetEtcSystemUIRotation", {std::to_string(r.stored)}), r.stored);
        EXPECT_EQ(get_state_flash_ui_rotation(), r.shown) << r.stored;
    }

    set_state_play(2);
    EXPECT_EQ(fsc2_call("GetEtcState"), 2);
    // While a track is changing the answer is 1 even though the play state is still 2.
    set_state_song_moving(1);
    EXPECT_EQ(fsc2_call("GetEtcState"), 1) << "a track change in progress";
    set_state_song_moving(0);
    setting_SetEtcHeadsetVolumeLevel(77, 0);
    EXPECT_EQ(fsc2_call("GetEtcVolume"), 77);

    // Mute: the movie's 1 is the state's 0.
    std::string said = captured_stdout([&] {
        // The setter answers the stored state, the inverse of its argument: 1 stores and answers
        // 0, and the getter turns that back into 1.
        EXPECT_EQ(fsc2_call("SetEtcAudioOutMute", {"1"}), 0);
        EXPECT_EQ(get_state_mute(), 0);
        EXPECT_EQ(fsc2_call("GetEtcAudioOutMute"), 1);
        EXPECT_EQ(fsc2_call("SetEtcAudioOutMute", {"2"}), 700);
        EXPECT_EQ(get_state_mute(), 0) << "unchanged";
        EXPECT_EQ(fsc2_call("SetEtcAudioOutMute", {"0"}), 1);
        EXPECT_EQ(fsc2_call("GetEtcAudioOutMute"), 0);
    });
    EXPECT_EQ(said, "[SetEtcAudioOutMute] ERROR - invalid parameter (2)\n");
    // A stored state other than 0 and 1 has no counterpart for the movie and reads as -1.
    set_state_mute(4);
    EXPECT_EQ(fsc2_call("GetEtcAudioOutMute"), -1);

    struct Warning {
        int region, state, shown;
    };
    // The warning shows only with region 1 and state 1 together; changing either one gives 0.
    for (const Warning& w : {Warning{1, 1, 1}, {1, 2, 0}, {1, 0, 0}, {0, 1, 0}}) {
        setting_SetSystemRegion(w.region, 0);
        set_state_volume_warning(w.state);
        EXPECT_EQ(fsc2_call("GetEtcVolumeWarningState"), w.shown) << w.region << " " << w.state;
    }
    // Puts the region back, since it was changed for the table above alone.
    setting_SetSystemRegion(0, 0);

    // A non-zero argument counts as on: 5 is stored and answered as 1.
    EXPECT_EQ(fsc2_call("SetEtcDACOverflowState", {"5"}), 1);
    EXPECT_EQ(fsc2_call("GetEtcDACOverflowState"), 1);
    EXPECT_EQ(fsc2_call("SetEtcDACOverflowState", {"0"}), 0);
    EXPECT_EQ(fsc2_call("GetEtcDACOverflowState"), 0);
    EXPECT_EQ(fsc2_call("SetEtcTempStopAfterError", {"1"}), 1);
    EXPECT_EQ(get_state_error_popup(), 1);

    // Both timers are started first, so finding them stopped is the command's doing.
    SCN_TIMER_reset_timer(SCN_TIMER_NEXT_SONG_LCD_OFF);
    SCN_TIMER_reset_timer(SCN_TIMER_LCD_OFF);
    EXPECT_EQ(fsc2_call("SetEtcLCDTimerOff", {"1"}), 1);
    EXPECT_EQ(scn_timers[SCN_TIMER_NEXT_SONG_LCD_OFF].enabled.load(), 0);
    EXPECT_EQ(scn_timers[SCN_TIMER_LCD_OFF].enabled.load(), 0);
    // Only the next-song timer is started again; argument 0 must stop it and start the screen-off
    // timer, the reverse of the state here.
    SCN_TIMER_reset_timer(SCN_TIMER_NEXT_SONG_LCD_OFF);
    EXPECT_EQ(fsc2_call("SetEtcLCDTimerOff", {"0"}), 0);
    EXPECT_EQ(scn_timers[SCN_TIMER_NEXT_SONG_LCD_OFF].enabled.load(), 0);
    EXPECT_EQ(scn_timers[SCN_TIMER_LCD_OFF].enabled.load(), 1) << "screen-off runs again";

    EXPECT_EQ(fsc2_call("GetEtcMusicDXS"), 0);
    // The answer turns from 0 to 1 once the file exists; its content here is not a real movie.
    root.write("/nand2/System/FlashUI/music_DXS.swf", "movie");
    EXPECT_EQ(fsc2_call("GetEtcMusicDXS"), 1);
    EXPECT_EQ(fsc2_call("GetEtcSupportUSBDAC"), 1);
    EXPECT_EQ(fsc2_call("GetEtcSupportCradleLineout"), 0);
    EXPECT_EQ(fsc2_call("GetEtcWheelUIOn"), 1);
    setting_SetSystemMultiWheelMode(3, 0);
    EXPECT_EQ(fsc2_call("GetEtcMultiWheelMode"), 3);
    for (const char* name : {"GetAIShuffle", "GetAIVolume", "GetAIVexaura"})
        EXPECT_EQ(fsc2_call(name), 0) << name << ": no listening history here";
}

TEST_F(EtcCommandsTest, TheWheelPopupOpensOnlyWithStateOne)
{
    // Refused calls must leave the state at 0 and send no key, which is checked before the one
    // call that opens the popup.
    EXPECT_EQ(fsc2_call("SetEtcWheelPopupState", {"0"}), -1);
    EXPECT_EQ(fsc2_call("SetEtcWheelPopupState", {"2"}), -1);
    EXPECT_EQ(fsc2_call("SetEtcWheelPopupState"), -1);
    EXPECT_EQ(get_state_wheel_popup(), 0);
    EXPECT_TRUE(keys.sent().empty());
    EXPECT_EQ(fsc2_call("SetEtcWheelPopupState", {"1"}), 1);
    EXPECT_EQ(get_state_wheel_popup(), 1);
    EXPECT_EQ(fsc2_call("GetEtcWheelPopupState"), 1);
    EXPECT_EQ(scn_timers[SCN_TIMER_WHEEL_POPUP_RELEASE].enabled.load(), 1) << "its close timer runs";
    EXPECT_EQ(keys.sent(), Strings{"F3"});
}

TEST_F(EtcCommandsTest, TheWheelsFilterListAndUsbDacPower)
{
    setting_SetSystemMultiWheelMode(5, 0);
    setting_SetSystemUsbDacPower(1, 0);
    // Six filters give indexes 0 to 5, so 6 and -1 are refused and the chosen 3 stays.
    expect_fsc2_rows(keys.movie(), {
        {"GetMWKListCount", {}, 6, {}},
        {"SetMWKListCurIndex", {"3"}, 3, {}},
        {"GetMWKListCurIndex", {}, 3, {}},
        {"SetMWKListCurIndex", {"6"}, -1, {}},
        {"SetMWKListCurIndex", {"-1"}, -1, {}},
        {"GetMWKListCurIndex", {}, 3, {}},
        {"GetMWKListString", {"2", "f"}, 0, {"f=Sharp"}},
        {"GetMWKListString", {"6", "f"}, -1, {}},
        {"GetMWKListString", {"-1", "f"}, -1, {}},
        {"GetMWKListString", {"2"}, -1, {}},
        {"GetMWKTitle", {"t"}, 0, {"t=Volume (x2)"}},
        {"GetMWKTitle", {}, -1, {}},
        {"GetEtcUsbDacPower", {"title", "value"}, 1, {"title=USB DAC Power", "value=Internal battery"}},
        {"GetEtcUsbDacPower", {"title"}, -1, {}},
    });
    // The list index is the digital filter setting itself: choosing row 3 stored 3.
    EXPECT_EQ(setting_GetDACDigitalFilter(), 3);
}
