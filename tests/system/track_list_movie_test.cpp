// A stand-in movie in the running player browses an M3U list as find and a
// script write it: LF line ends, "./" and "../" paths and no line end after
// the last one. The list's tracks are listed with the files they name, and
// only the entry whose file is not there is marked missing.
#include "tests/support/board_files.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/library_tree.h"
#include "tests/support/media_cache.h"
#include "tests/support/player_process.h"
#include "tests/support/run_tool.h"
#include "tests/support/wait_until.h"
#include "tools/swf_write.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

PlayerOptions player_options(const std::string& out_path)
{
    return {.env = {{"KQ_SWF_TRACE", out_path + ".swf.jsonl"}}};
}

// The trace line of a command call: name, arguments, result, variables set.
std::string call(const std::string& name, const std::vector<std::string>& args, int result, const std::string& set = "")
{
    std::string list;
    for (const std::string& a : args)
        list += (list.empty() ? "\"" : ",\"") + a + "\"";
    return "{\"fsc2\":\"" + name + "\",\"args\":[" + list + "],\"result\":" + std::to_string(result) + ",\"set\":{" +
           set + "}}";
}

std::string one_second_song()
{
    return cached_media("track-list-movie-1s.flac", [](const std::string& path) {
        return run_tool({"sox", "-q", "-r", "44100", "-n", "-b", "16", "-c", "2", "-t", "flac", path, "synth", "1",
                         "sine", "440", "vol", "0.3"})
                   .status == 0;
    });
}

}  // namespace

TEST_F(DeviceRootTest, AStandInMovieBrowsesAnM3uListWithLfEndsAndRelativePaths)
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
    const ToolResult list = run_tool(
        {"sh", "-c",
         "cd \"$1\" && printf %s \"$({ find . -name '*.flac'; find ../Other -name '*.flac'; echo ./gone.flac; } |"
         " awk 'BEGIN { print \"#EXTM3U\" } { n = split($0, p, \"/\"); t = p[n]; sub(/\\.flac$/, \"\", t);"
         " print \"#EXTINF:1,\" t; print }')\"",
         "sh", root.host("/nand2/Lists/Album")});
    ASSERT_EQ(list.status, 0) << list.err;
    ASSERT_EQ(list.out.find('\r'), std::string::npos);
    ASSERT_NE(list.out.back(), '\n');
    root.write("/nand2/Lists/Album/list.m3u", list.out);
    std::string system_settings(32000, '\0');
    system_settings[0] = 100;
    root.write("/nand1/system_setting.cfg", system_settings);
    root.write("/nand1/system_setting.cfg.bk", system_settings);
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
    options.frame_count = 4;
    root.write("/nand2/ui.swf", swf_write_movie(script, options));
    const std::string out = root.dir() + "/player.out";
    const std::string trace = out + ".swf.jsonl";
    PlayerProcess player(out, player_options(out));
    ASSERT_GT(player.pid(), 0);
    const bool done = wait_until(
        [&] { return root.exists("/player.out.swf.jsonl") && read_file(trace).find("movie done") != std::string::npos; },
        50000);
    done ? player.stop() : player.kill();
    ASSERT_TRUE(done) << read_file(out);
    const std::string seen = read_file(trace);
    const std::vector<std::string> expected = {
        call("EtcBrwSetCategory", {"6"}, 1),
        call("EtcBrwGetListString", {"0", "row"}, 1, "\"row\":\"[list]\""),
        call("EtcBrwSetNextStage", {"0", "reply"}, 3),
        call("EtcBrwGetListString_CUE", {"0", "row", "mark"}, 2, "\"row\":\"01-01 One\",\"mark\":\"0\""),
        call("EtcBrwGetListString_CUE", {"1", "row", "mark"}, 2, "\"row\":\"02-x\",\"mark\":\"0\""),
        call("EtcBrwGetListString_CUE", {"2", "row", "mark"}, 2, "\"row\":\"03-gone\",\"mark\":\"1\""),
        call("EtcBrwCueListPopupString", {"1", "popup"}, 1, "\"popup\":\"02-x\\u000a[Track File : MIRANO/Lists/Other/x.flac]\""),
    };
    size_t at = 0;
    for (const std::string& line : expected) {
        const size_t found = seen.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << seen.substr(at, 3000);
        if (found != std::string::npos)
            at = found + line.size();
    }
}
