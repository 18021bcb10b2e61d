// User journeys through the running player, each on a fresh device root: a
// stand-in movie as the UI, send-input for the keys, and what the user would
// hear (the "kqout" capture), see (the movie's trace, the screen) and keep
// (the files the player saved).
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/journey.h"
#include "tests/support/kqout_device.h"
#include "tests/support/play_tool.h"
#include "tests/support/player_label.h"
#include "tests/support/screen_images.h"
#include "tests/support/wait_until.h"
#include "text/screen/ui_images.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The folder view from the top: storage, "/nand2", then "Music".
const char* const kBrowseToMusic =
    "fsc2 EtcBrwSetCategory 0\n"
    "fsc2 EtcBrwSetNextStage 0 reply\n"
    "fsc2 EtcBrwSetNextStage 0 reply\n";

// The output's mute lines (the codec's trace).
const char* const kUnmute = "[HAL_Set_Digital_Mute] - onoff = 0";
const char* const kMute = "[HAL_Set_Digital_Mute] - onoff = 1";

std::string joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& p : parts)
        out += p;
    return out;
}

}  // namespace

// An album folder played from the folder view with repeat off: the three
// tracks reach the device back to back as one unbroken signal, the list
// stops after the last, the play key starts the album again, the art of the
// playing track is the folder's cover, and the power-off keeps the history.
PLAYER_TEST_F(DeviceRootTest, JourneyAnAlbumFolderPlaysToItsEndGaplessly)
{
    if (!tool_exists("sox") || !tool_exists("flac") || !tool_exists("cjpeg"))
        GTEST_SKIP() << "needs sox, flac and cjpeg";
    Journey journey(root);
    const GlideAlbum album = glide_album("journey-album", {"Glide One", "Glide Two", "Glide Three"}, "Glide", 52919);
    ASSERT_EQ(album.flac.size(), 3u);
    journey.install_album("/nand2/Music/Glide", album, {"01 One.flac", "02 Two.flac", "03 Three.flac"}, 0x20C040);
    // The previous key sets repeat off, as the settings screen does; the
    // next key browses to the album and plays its folder.
    const std::string script = on("key up 0x2700", "fsc2 SetAudRepeat 0\n") +
                               on("key up 0x2500", std::string(kBrowseToMusic) +
                                                         "fsc2 EtcBrwSetNextStage 0 reply\n"
                                                         "fsc2 EtcBrwGetTitleString title\n"
                                                         "fsc2 EtcBrwPlayFolder reply\n"
                                                         "fsc2 GetEtcTotalPLNum\n"
                                                         "fsc2 GetAudTitle 2 title\n") +
                               "every 10 frames: fsc2 GetAudRepeat\n"
                               "every 10 frames: fsc2 GetEtcCurPLIndex\n"
                               "key up 0x2000: fsc2 KeyAudPlay\n"
                               "key up 0x2000: image 0.MU0 40 400\n"
                               "key up 0x2000: log art drawn\n";
    ASSERT_TRUE(journey.start(script)) << journey.output();
    ASSERT_TRUE(journey.key("previoussong"));
    ASSERT_NE(journey.wait_for_trace(fsc2_line("GetAudRepeat", {}, 0), 10000), std::string::npos)
        << journey.trace().substr(0, 4000);
    const size_t played = journey.trace().size();
    const size_t before_play = journey.output().size();
    ASSERT_TRUE(journey.key("nextsong"));

    // The list plays to its last track and then stands at its start.
    const std::string at_index = fsc2_line_start("GetEtcCurPLIndex");
    const size_t last = journey.wait_for_trace(at_index + "2,", 40000, played);
    ASSERT_NE(last, std::string::npos) << journey.trace().substr(0, 4000);
    ASSERT_NE(journey.wait_for_trace(at_index + "0,", 30000, last), std::string::npos);
    // The output unmuted for the first track and, once the last one has
    // played out, runs out into silence and mutes.
    const size_t unmuted = journey.wait_for_output(kUnmute, 10000, before_play);
    ASSERT_NE(unmuted, std::string::npos) << journey.output();
    ASSERT_NE(journey.wait_for_output(kMute, 20000, unmuted), std::string::npos) << journey.output();
    EXPECT_TRUE(journey.trace_holds_in_order({
        fsc2_line("SetAudRepeat", {"0"}, 1),
        fsc2_line("EtcBrwGetTitleString", {"title"}, 1, "\"title\":\"Glide\""),
        fsc2_line("GetEtcTotalPLNum", {}, 3),
        fsc2_line("GetAudTitle", {"2", "title"}, 2, "\"title\":\"Glide Three\""),
        at_index + "1,",
        at_index + "2,",
        at_index + "0,",
    }));

    // Played again from its first track: the device takes up what the end
    // left in it, so the whole first play is in the capture.
    ASSERT_TRUE(journey.key("playpause"));
    const std::string first = joined(album.pcm);
    const std::string replay_head = album.pcm[0].substr(0, 44100);
    std::string capture;
    size_t at = std::string::npos;
    const bool replayed = wait_until(
        [&] {
            capture = read_file(kqout_capture_path());
            at = find_in_capture(capture, first);
            return at != std::string::npos && find_in_capture(capture, replay_head, at + first.size()) != std::string::npos;
        },
        20000, std::chrono::milliseconds(100));
    ASSERT_TRUE(replayed) << "capture of " << capture.size() << " bytes\n" << read_file(kqout_log_path());
    EXPECT_EQ(at % 4, 0u);
    EXPECT_TRUE(all_zero(capture, 0, at)) << "only the lead-in silence before the album";
    const size_t replay = find_in_capture(capture, replay_head, at + first.size());
    EXPECT_GT(replay, at + first.size()) << "silence between the end and the replay";
    EXPECT_TRUE(all_zero(capture, at + first.size(), replay)) << "only silence after the album's last sample";

    // The art of the playing track: the folder's cover.
    ASSERT_NE(journey.wait_for_trace("art drawn", 10000), std::string::npos);
    EXPECT_TRUE(near_colour(journey.screen_at(60, 420), 0x20C040)) << std::hex << journey.screen_at(60, 420);

    ASSERT_TRUE(journey.power_off()) << journey.output();
    for (const char* saved : {"/nand2/System/ai_audio.cfg", "/nand2/System/browser_etc_info.cfg"})
        EXPECT_TRUE(root.exists(saved)) << saved;
    // The last song is remembered: one of the album's, in its folder.
    EXPECT_NE(root.read("/nand2/System/recently_played_info.cfg").find("/nand2/Music/Glide/0"), std::string::npos);
}

// The folder of the playing track deleted from the folder view while it
// plays: playback stops and the play list is emptied (the product's rule for
// a deleted playing track), the folder and its files are gone, the other
// folder stays in the list and plays when chosen.
PLAYER_TEST_F(DeviceRootTest, JourneyDeletingThePlayingTracksFolder)
{
    if (!tool_exists("sox") || !tool_exists("flac") || !tool_exists("cjpeg"))
        GTEST_SKIP() << "needs sox, flac and cjpeg";
    Journey journey(root);
    const GlideAlbum alpha = glide_album("journey-alpha", {"Alpha One", "Alpha Two"}, "Alpha", 176400);
    const GlideAlbum beta = glide_album("journey-beta", {"Beta One", "Beta Two"}, "Beta", 88200);
    ASSERT_EQ(alpha.flac.size(), 2u);
    ASSERT_EQ(beta.flac.size(), 2u);
    journey.install_album("/nand2/Music/Alpha", alpha, {"01 One.flac", "02 Two.flac"}, 0xE02020);
    journey.install_album("/nand2/Music/Beta", beta, {"01 One.flac", "02 Two.flac"}, 0x2040E0);
    // The next key plays the whole Music folder (Alpha, then Beta); the
    // previous key deletes Alpha, the first row of the list; the play key
    // enters what is left and plays it.
    const std::string script = on("key up 0x2500", std::string(kBrowseToMusic) +
                                                       "fsc2 EtcBrwPlayFolder reply\n"
                                                       "fsc2 GetEtcTotalPLNum\n"
                                                       "fsc2 EtcBrwGetListString 0 row\n") +
                               on("key up 0x2700", "fsc2 EtcBrwDeleteSelection x 0 1 done\n"
                                                   "fsc2 EtcBrwGetFolderNum\n"
                                                   "fsc2 EtcBrwGetListString 0 row\n"
                                                   "log deleted\n") +
                               on("key up 0x2000", "fsc2 EtcBrwSetNextStage 0 reply\n"
                                                   "fsc2 EtcBrwPlayFolder reply\n"
                                                   "fsc2 GetEtcTotalPLNum\n"
                                                   "image 0.MU0 40 400\n"
                                                   "log art drawn\n") +
                               "every 10 frames: fsc2 GetEtcTotalPLNum\n"
                               "every 10 frames: fsc2 GetEtcState\n";
    ASSERT_TRUE(journey.start(script)) << journey.output();
    ASSERT_TRUE(journey.key("nextsong"));
    std::string capture;
    ASSERT_TRUE(wait_until([&] {
        capture = read_file(kqout_capture_path());
        return find_in_capture(capture, alpha.pcm[0].substr(0, 44100 * 4)) != std::string::npos;
    }, 30000, std::chrono::milliseconds(100))) << "Alpha's first track plays";
    const size_t deleting = journey.trace().size();
    ASSERT_TRUE(journey.key("previoussong"));
    ASSERT_NE(journey.wait_for_trace("deleted", 20000, deleting), std::string::npos);
    // Stopped, with an empty play list.
    const size_t stopped = journey.wait_for_trace(fsc2_line("GetEtcState", {}, 3), 10000, deleting);
    ASSERT_NE(stopped, std::string::npos) << journey.trace().substr(deleting, 4000);
    EXPECT_NE(journey.wait_for_trace(fsc2_line("GetEtcTotalPLNum", {}, 0), 10000, deleting), std::string::npos);
    EXPECT_TRUE(journey.trace_holds_in_order({
        fsc2_line("EtcBrwPlayFolder", {"reply"}, -2, "\"reply\":\"Music\""),
        fsc2_line("GetEtcTotalPLNum", {}, 4),
        fsc2_line("EtcBrwGetListString", {"0", "row"}, 1, "\"row\":\"[Alpha]\""),
        fsc2_line("EtcBrwDeleteSelection", {"x", "0", "1", "done"}, 1, "\"done\":\"0\""),
        fsc2_line("EtcBrwGetFolderNum", {}, 1),
        fsc2_line("EtcBrwGetListString", {"0", "row"}, 1, "\"row\":\"[Beta]\""),
    }));
    EXPECT_FALSE(root.exists("/nand2/Music/Alpha"));
    EXPECT_TRUE(root.exists("/nand2/Music/Beta/01 One.flac"));
    EXPECT_TRUE(root.exists("/nand2/Music/Beta/02 Two.flac"));
    EXPECT_NE(read_file(kqout_log_path()).find("\nstop "), std::string::npos) << "the device was stopped";
    EXPECT_EQ(find_in_capture(read_file(kqout_capture_path()), alpha.pcm[1].substr(0, 4096)), std::string::npos)
        << "Alpha's second track never played";

    // What is left plays when chosen.
    const size_t chosen = journey.trace().size();
    ASSERT_TRUE(journey.key("playpause"));
    ASSERT_NE(journey.wait_for_trace("art drawn", 20000, chosen), std::string::npos);
    EXPECT_NE(journey.wait_for_trace(fsc2_line("GetEtcTotalPLNum", {}, 2), 10000, chosen), std::string::npos);
    ASSERT_TRUE(wait_until([&] {
        capture = read_file(kqout_capture_path());
        return find_in_capture(capture, beta.pcm[0].substr(0, 44100)) != std::string::npos;
    }, 30000, std::chrono::milliseconds(100))) << read_file(kqout_log_path());
    EXPECT_TRUE(near_colour(journey.screen_at(60, 420), 0x2040E0)) << std::hex << journey.screen_at(60, 420);
}

// A search typed on the keypads, as the search screen does: the Chinese
// keypad's pinyin candidates give the characters of a Chinese title, the
// Japanese keypad turns romaji into kana and offers the katakana of a
// Japanese title; each search finds its song, which plays from the result
// and shows its folder's cover.
PLAYER_TEST_F(DeviceRootTest, JourneyASearchTypedOnTheChineseAndJapaneseKeypadsPlaysTheSong)
{
    if (!tool_exists("sox") || !tool_exists("flac") || !tool_exists("cjpeg"))
        GTEST_SKIP() << "needs sox, flac and cjpeg";
    Journey journey(root);
    const GlideAlbum east = glide_album("journey-east", {"中国之歌"}, "东方", 352800);
    const GlideAlbum nihon = glide_album("journey-nihon", {"サクラ咲く"}, "春", 330750);
    const GlideAlbum plain = glide_album("journey-plain", {"Plain Song"}, "Plain", 110250);
    ASSERT_EQ(east.flac.size() + nihon.flac.size() + plain.flac.size(), 3u);
    journey.install_album("/nand2/Music/East", east, {"01 Song.flac"}, 0xE02020);
    journey.install_album("/nand2/Music/Nihon", nihon, {"01 Song.flac"}, 0x2040E0);
    journey.install_album("/nand2/Music/Plain", plain, {"01 Song.flac"}, 0x20C040);
    // The next key types "zhong" and "guo" on the simplified Chinese keypad
    // and searches the two characters chosen from the candidates; the
    // previous key types "sakura" on the Japanese keypad and searches the
    // katakana candidate.
    const std::string script =
        on("key up 0x2500", "fsc2 EtcKpdSetLanguage 11\n"
                            "fsc2 EtcKpdChnMatchString zhong first\n"
                            "fsc2 EtcKpdChnMatchString guo second\n"
                            "fsc2 EtcBrwSearchFind 中国\n"
                            "fsc2 EtcBrwSearchListString 0 found\n"
                            "fsc2 EtcBrwSearchNextStage 0\n"
                            "fsc2 EtcKpdDeinit\n"
                            "log chinese search played\n") +
        on("key up 0x2700", "fsc2 EtcKpdSetLanguage 8\n"
                            "fsc2 EtcKpdJpnInsertChar s kana\n"
                            "fsc2 EtcKpdJpnInsertChar a kana\n"
                            "fsc2 EtcKpdJpnInsertChar k kana\n"
                            "fsc2 EtcKpdJpnInsertChar u kana\n"
                            "fsc2 EtcKpdJpnInsertChar r kana\n"
                            "fsc2 EtcKpdJpnInsertChar a kana\n"
                            "fsc2 EtcKpdJpnGetInputString typed\n"
                            "fsc2 EtcBrwSearchFind サクラ\n"
                            "fsc2 EtcBrwSearchSaveInfo サクラ 1\n"
                            "fsc2 EtcBrwSearchListString 0 found\n"
                            "fsc2 EtcBrwSearchNextStage 0\n"
                            "fsc2 EtcKpdDeinit\n"
                            "log japanese search played\n") +
        // The play key shows the art of the three songs of the play list
        // (all tracks, as a search result plays in) side by side, and where
        // the list stands.
        "on start: fsc2 SetAudAlbumArtNormalSize 100\n" +
        on("key up 0x2000", "fsc2 GetEtcCurPLIndex\n"
                            "image 0.MU0 0 400\n"
                            "image 1.MU0 160 400\n"
                            "image 2.MU0 320 400\n"
                            "log art drawn\n");
    ASSERT_TRUE(journey.start(script)) << journey.output();
    // The box of the play list's current song shows the colour.
    auto expect_playing_cover = [&](unsigned rgb) {
        const size_t from = journey.trace().size();
        ASSERT_TRUE(journey.key("playpause"));
        const size_t drawn = journey.wait_for_trace("art drawn", 10000, from);
        ASSERT_NE(drawn, std::string::npos);
        const std::string t = journey.trace().substr(from, drawn - from);
        const std::string index = fsc2_line_start("GetEtcCurPLIndex");
        const size_t at = t.find(index);
        ASSERT_NE(at, std::string::npos);
        const int position = std::atoi(t.c_str() + at + index.size());
        ASSERT_TRUE(position >= 0 && position < 3) << position;
        const uint16_t pixel = journey.screen_at(160 * position + 50, 450);
        EXPECT_TRUE(near_colour(pixel, rgb)) << std::hex << pixel << " at position " << std::dec << position;
    };

    ASSERT_TRUE(journey.key("nextsong"));
    const size_t chinese = journey.wait_for_trace("chinese search played", 20000);
    ASSERT_NE(chinese, std::string::npos) << journey.trace().substr(0, 6000);
    const std::string seen = journey.trace();
    EXPECT_NE(seen.find("\"set\":{\"first\":\"中|"), std::string::npos) << "中 leads the candidates of zhong";
    EXPECT_NE(seen.find("|国|"), std::string::npos) << "国 among the candidates of guo";
    EXPECT_TRUE(journey.trace_holds_in_order({
        fsc2_line("EtcKpdSetLanguage", {"11"}, 11),
        fsc2_line("EtcBrwSearchFind", {"中国"}, 1),
        fsc2_line("EtcBrwSearchListString", {"0", "found"}, 6, "\"found\":\"中国之歌\""),
    }));
    std::string capture;
    EXPECT_TRUE(wait_until([&] {
        capture = read_file(kqout_capture_path());
        return find_in_capture(capture, east.pcm[0].substr(0, 44100)) != std::string::npos;
    }, 30000, std::chrono::milliseconds(100))) << "the Chinese title plays\n" << read_file(kqout_log_path());
    expect_playing_cover(0xE02020);

    ASSERT_TRUE(journey.key("previoussong"));
    ASSERT_NE(journey.wait_for_trace("japanese search played", 20000, chinese), std::string::npos)
        << journey.trace().substr(chinese, 6000);
    const std::string later = journey.trace().substr(chinese);
    EXPECT_NE(later.find("\"set\":{\"typed\":\"さくら\"}"), std::string::npos) << "the romaji became kana";
    EXPECT_NE(later.find("\"set\":{\"kana\":\"さくら|サクラ|"), std::string::npos) << "サクラ follows the kana";
    EXPECT_NE(later.find(fsc2_line("EtcBrwSearchListString", {"0", "found"}, 6, "\"found\":\"サクラ咲く\"")),
              std::string::npos)
        << later.substr(0, 6000);
    EXPECT_TRUE(wait_until([&] {
        capture = read_file(kqout_capture_path());
        return find_in_capture(capture, nihon.pcm[0].substr(0, 44100)) != std::string::npos;
    }, 30000, std::chrono::milliseconds(100))) << "the Japanese title plays\n" << read_file(kqout_log_path());
    expect_playing_cover(0x2040E0);
    EXPECT_EQ(find_in_capture(capture, plain.pcm[0].substr(0, 4096)), std::string::npos) << "only the songs found";

    // The search screen's last search is kept over the power-off.
    ASSERT_TRUE(journey.power_off()) << journey.output().substr(0, 4000);
    EXPECT_NE(root.read("/nand2/System/browser_etc_info.cfg").find("サクラ"), std::string::npos);
}

// A card inserted while music plays: after the slot has seen it for its
// settling time the player shows the card screen, updates the library
// (the library update screen) and comes back to music with its movie
// started again; the card's folder is then in the folder view and plays.
PLAYER_TEST_F(DeviceRootTest, JourneyACardInsertedWhilePlayingJoinsTheLibrary)
{
    if (!tool_exists("sox") || !tool_exists("flac") || !tool_exists("cjpeg"))
        GTEST_SKIP() << "needs sox, flac and cjpeg";
    Journey journey(root);
    const GlideAlbum home = glide_album("journey-home", {"Home One"}, "Home", 441000);
    const GlideAlbum card = glide_album("journey-card", {"Card One", "Card Two"}, "Card", 132300);
    ASSERT_EQ(home.flac.size(), 1u);
    ASSERT_EQ(card.flac.size(), 2u);
    journey.install_album("/nand2/Music/Home", home, {"01 One.flac"}, 0xE02020);
    // The next key plays Home; the previous key lists the storages, enters
    // the card's Music/Card folder and plays it.
    // At each start the movie reads the play list, as a now-playing screen would.
    const std::string script = on("on start", "fsc2 GetEtcTotalPLNum\n"
                                              "fsc2 GetAudTitle 0 title\n"
                                              "log movie started\n") +
                               on("key up 0x2500", std::string(kBrowseToMusic) +
                                                       "fsc2 EtcBrwSetNextStage 0 reply\n"
                                                       "fsc2 EtcBrwPlayFolder reply\n") +
                               on("key up 0x2700", "fsc2 EtcBrwSetCategory 0\n"
                                                   "fsc2 EtcBrwGetListString 0 first\n"
                                                   "fsc2 EtcBrwGetListString 1 second\n"
                                                   "fsc2 EtcBrwSetNextStage 1 reply\n"
                                                   "fsc2 EtcBrwGetListString 0 top\n"
                                                   "fsc2 EtcBrwSetNextStage 0 reply\n"
                                                   "fsc2 EtcBrwGetListString 0 music\n"
                                                   "fsc2 EtcBrwSetNextStage 0 reply\n"
                                                   "fsc2 EtcBrwGetTitleString title\n"
                                                   "fsc2 EtcBrwPlayFolder reply\n"
                                                   "fsc2 GetEtcTotalPLNum\n"
                                                   "log card played\n") +
                               "every 10 frames: fsc2 GetEtcState\n";
    ASSERT_TRUE(journey.start(script)) << journey.output();
    ASSERT_TRUE(journey.key("nextsong"));
    std::string capture;
    ASSERT_TRUE(wait_until([&] {
        capture = read_file(kqout_capture_path());
        return find_in_capture(capture, home.pcm[0].substr(0, 44100 * 4)) != std::string::npos;
    }, 30000, std::chrono::milliseconds(100))) << "Home plays";

    // The card goes in: its files, its partition, then the slot's detect line.
    journey.install_album("/sd/Music/Card", card, {"01 One.flac", "02 Two.flac"}, 0x2040E0);
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n/sd 32768 3906250 3000000 0x4d44\n");
    const size_t inserted = journey.trace().size();
    root.write("/sys/class/mmc_host/mmc1/device/sd_attach", "1\n");
    EXPECT_TRUE(wait_until([&] { return screen_shows(root, UIIMAGE_565_DB_Update_Text, 0, 555); }, 20000,
                           std::chrono::milliseconds(10)))
        << "the library update screen";
    // Back in music mode the movie starts again, with the play list of the
    // song that played.
    ASSERT_NE(journey.wait_for_trace("movie started", 30000, inserted), std::string::npos) << journey.output();
    const std::string restarted = journey.trace().substr(inserted);
    EXPECT_NE(restarted.find(fsc2_line("GetEtcTotalPLNum", {}, 1)), std::string::npos) << restarted.substr(0, 4000);
    EXPECT_NE(restarted.find(fsc2_line("GetAudTitle", {"0", "title"}, 0, "\"title\":\"Home One\"")), std::string::npos);
    // The music stopped for the update; nothing played meanwhile.
    const std::string log = read_file(kqout_log_path());
    EXPECT_NE(log.find("\nstop "), std::string::npos) << log;
    EXPECT_EQ(log.find("\nstart ", log.find("\nstop ")), std::string::npos) << log;

    // The card is the second storage of the folder view, and its album plays.
    const size_t back = journey.trace().size();
    ASSERT_TRUE(journey.key("previoussong"));
    ASSERT_NE(journey.wait_for_trace("card played", 20000, back), std::string::npos);
    EXPECT_TRUE(journey.trace_holds_in_order({
        fsc2_line("EtcBrwGetListString", {"1", "second"}, 1, "\"second\":\"[SD CARD]\""),
        fsc2_line("EtcBrwGetListString", {"0", "music"}, 1, "\"music\":\"[Card]\""),
        fsc2_line("EtcBrwGetTitleString", {"title"}, 1, "\"title\":\"Card\""),
        fsc2_line("GetEtcTotalPLNum", {}, 2),
    }));
    EXPECT_TRUE(wait_until([&] {
        capture = read_file(kqout_capture_path());
        return find_in_capture(capture, card.pcm[0].substr(0, 44100)) != std::string::npos;
    }, 30000, std::chrono::milliseconds(100))) << "the card's album plays\n" << read_file(kqout_log_path());
    // The card's files are in the saved file database of the card.
    EXPECT_TRUE(root.exists("/nand1/DB/storage_extl.db"));
}
