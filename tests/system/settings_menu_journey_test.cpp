// The settings menu in the running player when the listening history comes
// on after the start. A player started while its user partition's size
// cannot be read has the history features off and shows the five-row top
// menu, whose "System" row opens the System menu. Once the size can be read,
// and again after a play, every top row has the id and opens the submenu
// that it has and opens in a player started normally, walked the same way
// beside it on a root of its own.
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/journey.h"
#include "tests/support/kqout_device.h"
#include "tests/support/listening_history.h"
#include "tests/support/run_tool.h"
#include "tests/support/stand_in_movie.h"
#include "tests/support/wait_until.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Rows asked for their ids in each submenu: past the System menu's rows.
constexpr int kSubmenuIds = 16;

// The movie walks the whole settings menu at each press of the next-song
// key, as the movie's settings screen does: the top level with its texts
// and ids, then each row's submenu (its title, texts and ids) and back up.
// The home key plays the album folder.
std::string menu_movie()
{
    std::string walk = "log walk begins\n"
                       "fsc2 SetEtcSettingInit\n"
                       "fsc2 GetEtcSettingTitle title\n"
                       "fsc2 GetEtcSettingString rows values\n";
    for (int row = 0; row <= 6; ++row)
        walk += "fsc2 GetEtcSettingMenuId " + std::to_string(row) + "\n";
    for (int row = 0; row <= 5; ++row) {
        walk += "fsc2 SetEtcSettingNext " + std::to_string(row) + "\n"
                "fsc2 GetEtcSettingTitle title\n"
                "fsc2 GetEtcSettingString rows values\n";
        for (int sub = 0; sub < kSubmenuIds; ++sub)
            walk += "fsc2 GetEtcSettingMenuId " + std::to_string(sub) + "\n";
        walk += "fsc2 SetEtcSettingPrev\n";
    }
    walk += "log walk ends\n";
    return "on start: log movie started\n" + on("key down 0x2500", walk) +
           on("key down 0x2D00", "fsc2 EtcBrwSetCategory 0\n"
                                 "fsc2 EtcBrwSetNextStage 0 reply\n"
                                 "fsc2 EtcBrwSetNextStage 0 reply\n"
                                 "fsc2 EtcBrwSetNextStage 0 reply\n"
                                 "fsc2 EtcBrwPlayFolder reply\n");
}

// The value a call set in the variable, "" when it set none.
std::string set_value(const TracedFsc2& call, const std::string& variable)
{
    for (const std::string& s : call.set)
        if (s.rfind(variable + "=", 0) == 0)
            return s.substr(variable.size() + 1);
    return "";
}

// What one walk showed, a line per level: the top level ("top", its count,
// title, row texts and the ids of rows 0 to 6), then per top row what it
// opened (the count, title, row texts and ids of rows 0 to 15). Empty when
// the trace holds no such walk.
std::vector<std::string> walk_seen(const std::string& trace, int walk)
{
    size_t at = std::string::npos;
    for (int i = 0; i <= walk; ++i) {
        at = trace.find("walk begins", at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos)
            return {};
    }
    const size_t end = trace.find("walk ends", at);
    if (end == std::string::npos)
        return {};
    std::vector<std::string> levels;
    std::string level;
    size_t from = trace.find('\n', at);
    while (from != std::string::npos && from < end) {
        const size_t next = trace.find('\n', from + 1);
        TracedFsc2 call;
        if (traced_fsc2(trace.substr(from + 1, next - from - 1), call)) {
            if (call.name == "SetEtcSettingInit") {
                level = "top " + std::to_string(call.result);
            } else if (call.name == "SetEtcSettingNext") {
                levels.push_back(level);
                level = "row " + call.args.at(0) + " opens " + std::to_string(call.result);
            } else if (call.name == "GetEtcSettingTitle") {
                level += " \"" + set_value(call, "title") + "\"";
            } else if (call.name == "GetEtcSettingString") {
                level += " " + set_value(call, "rows");
            } else if (call.name == "GetEtcSettingMenuId") {
                level += (call.args.at(0) == "0" ? " ids " : ",") + std::to_string(call.result);
            }
        }
        from = next;
    }
    levels.push_back(level);
    return levels;
}

// Whether a walk showed the levels of the normal start's, with the levels
// that differ when not.
::testing::AssertionResult same_menu(const std::vector<std::string>& seen, const std::vector<std::string>& normal)
{
    if (seen.size() != normal.size())
        return ::testing::AssertionFailure() << seen.size() << " levels, the normal start " << normal.size() << ": "
                                             << ::testing::PrintToString(seen);
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    bool same = true;
    for (size_t i = 0; i < seen.size(); ++i)
        if (seen[i] != normal[i]) {
            if (same)
                result = ::testing::AssertionFailure();
            same = false;
            result << "\n  seen:   " << seen[i] << "\n  normal: " << normal[i];
        }
    return result;
}

// A player on a root of its own, told its own root, so that the normal
// start and the late one run side by side.
struct MenuRun {
    DeviceRoot root;  // KQ_ROOT names it until the next root is made
    Journey journey{root};

    // Why the last walk showed nothing: the key, or a walk that did not
    // begin or end in time, with the trace since the key and what the player
    // printed, so that a walk lost once says where.
    std::string lost;

    // Presses the next-song key and waits for the movie's walk of the menu;
    // what it showed, empty when it did not end in time.
    std::vector<std::string> walk()
    {
        const size_t before = journey.trace().size();
        lost.clear();
        if (!journey.key("nextsong")) {
            lost = "send-input could not press the next-song key";
            return {};
        }
        if (journey.wait_for_trace("walk ends", 20000, before) == std::string::npos) {
            const std::string trace = journey.trace();
            const std::string since = trace.substr(std::min(before, trace.size()));
            lost = std::string(since.find("walk begins") == std::string::npos ? "no walk began"
                                                                                : "the walk did not end") +
                   " within 20 s of the key; the trace since the key:\n" + since.substr(0, 4000) +
                   "\nthe player's output:\n" + journey.output();
            return {};
        }
        const std::string trace = journey.trace();
        return walk_seen(trace.substr(std::min(before, trace.size())), 0);
    }
};

}  // namespace

PLAYER_TEST(SettingsMenuJourneyTest, TheTopRowsOpenWhatANormalStartsOpenOnceTheHistoryComesOnLate)
{
    if (!tool_exists("sox") || !tool_exists("flac") || !tool_exists("metaflac"))
        GTEST_SKIP() << "needs sox, flac and metaflac";
    const GlideAlbum album = glide_album("menu-journey", {"Only"}, "Menu Album", 44100);
    ASSERT_EQ(album.flac.size(), 1u);

    // Destroyed from the last: each player ends before its root goes.
    MenuRun normal;
    MenuRun late;
    // The late start: no partition can be read, the card is out.
    ASSERT_EQ(::unlink(late.root.host("/proc/kq_partitions").c_str()), 0);
    late.root.write("/sys/class/mmc_host/mmc1/device/sd_attach", "0\n");
    late.journey.install_album("/nand2/Music/Album", album, {"01.flac"}, 0x3050a0);

    std::vector<std::string> normal_menu;
    std::thread normal_start([&] {
        ASSERT_TRUE(normal.journey.start(menu_movie())) << normal.journey.output();
        normal_menu = normal.walk();
    });
    const bool started = late.journey.start(menu_movie());
    normal_start.join();
    ASSERT_TRUE(started) << late.journey.output();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(normal_menu.size(), 7u) << ::testing::PrintToString(normal_menu) << "\n" << normal.lost;
    ASSERT_EQ(normal_menu[0].substr(0, 6), "top 6 ") << normal_menu[0];
    ASSERT_NE(late.journey.output().find("unknown filesystem for userdata partition (-95)"), std::string::npos)
        << "the start could not read the partition\n"
        << late.journey.output();

    // The features off for now: five rows, the fifth the System menu.
    const std::vector<std::string> unread = late.walk();
    ASSERT_EQ(unread.size(), 7u) << ::testing::PrintToString(unread) << "\n" << late.lost;
    EXPECT_EQ(unread[0].substr(0, 6), "top 5 ") << unread[0];
    EXPECT_NE(unread[0].find("|Timer|System| ids 101,102,103,104,107,-1,-1"), std::string::npos) << unread[0];
    // The fifth row opens what the normal start's sixth does.
    const std::string system_row = "row 5 opens 14 \"System\"";
    ASSERT_EQ(normal_menu[6].substr(0, system_row.size()), system_row) << normal_menu[6];
    EXPECT_EQ(unread[5], "row 4" + normal_menu[6].substr(5));
    EXPECT_EQ(unread[6].substr(0, 15), "row 5 opens -1 ") << "no sixth row";

    // The size can be read: the menu is a normal start's, before any play.
    late.root.write("/proc/kq_partitions", kListeningHistoryPartitions);
    EXPECT_TRUE(same_menu(late.walk(), normal_menu)) << "the size readable, before any play\n" << late.lost;

    // The card goes in: its library update reads the history late and starts
    // the movie again; then the album folder plays.
    late.root.write("/proc/kq_partitions",
                    std::string(kListeningHistoryPartitions) + "/sd 32768 3906250 3000000 0x4d44\n");
    const size_t inserted = late.journey.trace().size();
    late.root.write("/sys/class/mmc_host/mmc1/device/sd_attach", "1\n");
    ASSERT_NE(late.journey.wait_for_trace("movie started", 30000, inserted), std::string::npos)
        << late.journey.output();
    ASSERT_TRUE(late.journey.key("home"));
    const std::string capture = kqout_capture_path(late.root);
    ASSERT_TRUE(wait_until(
        [&] {
            return ::access(capture.c_str(), R_OK) == 0 &&
                   read_file(capture).find_first_not_of('\0') != std::string::npos;
        },
        20000, std::chrono::milliseconds(20)))
        << "the album played\n"
        << late.journey.output();
    EXPECT_TRUE(same_menu(late.walk(), normal_menu)) << "after a play\n" << late.lost;
}
