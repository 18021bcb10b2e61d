// A stand-in movie in the running player browses an M3U list as find and a
// script write it: LF line ends, "./" and "../" paths and no line end after
// the last one. The list's tracks are listed with the files they name, and
// only the entry whose file is not there is marked missing.
#include "tests/support/board_files.h"
#include "tests/support/device_root.h"
#include "tests/support/journey.h"
#include "tests/support/library_tree.h"
#include "tests/support/media_cache.h"
#include "tests/support/player_label.h"
#include "tests/support/run_tool.h"
#include "tools/swf_write.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Returns the path of a one-second 440 Hz stereo FLAC. The lambda makes the file at the path it is
// given and reports success by sox's exit status; the test takes an empty path as failure.
std::string one_second_song()
{
    return cached_media("track-list-movie-1s.flac", [](const std::string& path) {
        return run_tool({"sox", "-q", "-r", "44100", "-n", "-b", "16", "-c", "2", "-t", "flac", path, "synth", "1",
                         "sine", "440", "vol", "0.3"})
                   .status == 0;
    });
}

}  // namespace

PLAYER_TEST_F(DeviceRootTest, AStandInMovieBrowsesAnM3uListWithLfEndsAndRelativePaths)
{
    for (const char* tool : {"sh", "find", "awk", "sox"})
        if (!tool_exists(tool))
            GTEST_SKIP() << tool << " missing";
    ASSERT_TRUE(install_board_files(root));
    make_library_tree(root, {"nand2"});
    const std::string song = one_second_song();
    ASSERT_FALSE(song.empty());
    root.install("/nand2/Lists/Album/01 One.flac", song);
    root.install("/nand2/Lists/Other/x.flac", song);
    // The shell runs in the album's host folder, passed as $1. The command substitution strips the
    // final line end and printf %s adds none, which leaves the last entry unterminated. The
    // entries come in a fixed order: ./01 One.flac, ../Other/x.flac, ./gone.flac. awk takes the
    // part after the last slash, without .flac, as the title, so ../Other/x.flac is titled x.
    const ToolResult list = run_tool(
        {"sh", "-c",
         "cd \"$1\" && printf %s \"$({ find . -name '*.flac'; find ../Other -name '*.flac'; echo ./gone.flac; } |"
         " awk 'BEGIN { print \"#EXTM3U\" } { n = split($0, p, \"/\"); t = p[n]; sub(/\\.flac$/, \"\", t);"
         " print \"#EXTINF:1,\" t; print }')\"",
         "sh", root.host("/nand2/Lists/Album")});
    ASSERT_EQ(list.status, 0) << list.err;
    // These two checks guard the input itself: without them a different shell could write an
    // easier list and the test would still pass.
    ASSERT_EQ(list.out.find('\r'), std::string::npos);
    ASSERT_NE(list.out.back(), '\n');
    root.write("/nand2/Lists/Album/list.m3u", list.out);
    std::string system_settings(32000, '\0');
    system_settings[0] = 100;
    root.write("/nand1/system_setting.cfg", system_settings);
    root.write("/nand1/system_setting.cfg.bk", system_settings);
    // The calls run in this order within frame 2: the category, then the step into the list at row
    // 0, and only then the track rows, which belong to the stage just entered.
    const std::string script =
        "frame 2: fsc2 EtcBrwSetCategory 6\n"
        "frame 2: fsc2 EtcBrwGetListString 0 row\n"
        "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n"
        "frame 2: fsc2 EtcBrwGetListString_CUE 0 row mark\n"
        "frame 2: fsc2 EtcBrwGetListString_CUE 1 row mark\n"
        "frame 2: fsc2 EtcBrwGetListString_CUE 2 row mark\n"
        "frame 2: fsc2 EtcBrwCueListPopupString 1 popup\n"
        "frame 3: log movie done\n"
        "frame 4: stop\n";
    swf_write_options options;
    // The script acts up to frame 4, so the movie needs four frames.
    options.frame_count = 4;
    MovieRun run(root, swf_write_movie(script, options));
    ASSERT_GT(run.player().pid(), 0);
    const bool done = run.wait_done(50000);
    // The run is ended before the assertion, because a failed ASSERT returns from the test at
    // once.
    run.end();
    ASSERT_TRUE(done) << run.output();
    // A row is its two-digit number, a dash and the title, so title 01 One in row 0 reads 01-01
    // One. Mark 1 stands on the missing gone.flac alone. The popup for row 1 shows ../Other/x.flac
    // resolved against Lists/Album, giving Lists/Other/x.flac.
    EXPECT_TRUE(holds_in_order(run.trace(), {
        fsc2_line("EtcBrwSetCategory", {"6"}, 1),
        fsc2_line("EtcBrwGetListString", {"0", "row"}, 1, "\"row\":\"[list]\""),
        fsc2_line("EtcBrwSetNextStage", {"0", "reply"}, 3),
        fsc2_line("EtcBrwGetListString_CUE", {"0", "row", "mark"}, 2, "\"row\":\"01-01 One\",\"mark\":\"0\""),
        fsc2_line("EtcBrwGetListString_CUE", {"1", "row", "mark"}, 2, "\"row\":\"02-x\",\"mark\":\"0\""),
        fsc2_line("EtcBrwGetListString_CUE", {"2", "row", "mark"}, 2, "\"row\":\"03-gone\",\"mark\":\"1\""),
        fsc2_line("EtcBrwCueListPopupString", {"1", "popup"}, 1, "\"popup\":\"02-x\\u000a[Track File : MIRANO/Lists/Other/x.flac]\""),
    }));
}
