// A stand-in movie in the running player on a generated library (sox, lame,
// flac and mutagen): it browses the folder view to an album, plays the
// folder, reads the now-playing texts and times, adds the playing song to a
// favourite group, searches, and deletes the album's other song; the engine's
// trace holds each command's result and the variables it set.
#include "tests/support/board_files.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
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

// A ten-second FLAC with the tags of the album's first song, so that it is
// still playing while the movie goes on.
std::string ten_second_song()
{
    return cached_media("browser-movie-10s.flac", [](const std::string& path) {
        return run_tool({"sox", "-q", "-r", "44100", "-n", "-b", "16", "-c", "2", "-t", "flac", path, "synth", "10",
                         "sine", "440", "vol", "0.3"})
                       .status == 0 &&
               run_tool({"metaflac", "--set-tag=TITLE=Alpha Band N Album 1 Song 1", "--set-tag=ARTIST=Alpha Band",
                         "--set-tag=ALBUM=Alpha Band N Album 1", "--set-tag=GENRE=Rock", "--set-tag=TRACKNUMBER=1",
                         path})
                       .status == 0;
    });
}

}  // namespace

PLAYER_TEST_F(DeviceRootTest, AStandInMovieBrowsesPlaysReadsFavoursSearchesAndDeletes)
{
    ASSERT_TRUE(install_board_files(root));
    make_library_tree(root, {"nand2"});
    const std::string song = ten_second_song();
    ASSERT_FALSE(song.empty());
    root.install("/nand2/Music/Alpha Band/Alpha Band N Album 1/01 Song.flac", song);
    std::string system_settings(32000, '\0');
    system_settings[0] = 100;
    root.write("/nand1/system_setting.cfg", system_settings);
    root.write("/nand1/system_setting.cfg.bk", system_settings);
    // /nand2 lists [[Empty]], [Deep], [Empty], [Music], UPPER lower.mp3;
    // Music lists its artists, [Bracket] Ensemble first and Alpha Band third;
    // Alpha Band N Album 1 holds 01 Song.flac and 02 Song.mp3.
    const std::string script =
        "frame 2: fsc2 EtcBrwSetCategory 0\n"
        "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n"
        "frame 2: fsc2 EtcBrwSetNextStage 3 reply\n"
        "frame 2: fsc2 EtcBrwSetNextStage 2 reply\n"
        "frame 2: fsc2 EtcBrwSetNextStage 0 reply\n"
        "frame 2: fsc2 EtcBrwGetTitleString title\n"
        "frame 2: fsc2 EtcBrwPlayFolder reply\n"
        "frame 20: fsc2 GetAudTitle 0 title\n"
        "frame 20: fsc2 GetAudArtist 0 artist\n"
        "frame 20: fsc2 GetAudTotalTime\n"
        "frame 20: fsc2 GetEtcTotalPLNum\n"
        "frame 20: fsc2 EtcBrwCurListPLIndex\n"
        "frame 21: fsc2 EtcBrwAddFavoriteSong 0 0 1\n"
        "frame 21: fsc2 EtcBrwIsFavoriteEntry\n"
        "frame 22: fsc2 EtcBrwSearchFind \"N Album 2 Song 1\"\n"
        "frame 22: fsc2 EtcBrwSearchListString 0 text\n"
        "frame 23: fsc2 EtcBrwDeleteSelection x 1 1 done\n"
        "frame 40: fsc2 GetEtcTotalPLNum\n"
        "frame 40: fsc2 EtcBrwGetListString 0 row\n"
        "frame 41: log movie done\n"
        "frame 42: stop\n";
    swf_write_options options;
    options.frame_count = 42;
    MovieRun run(root, swf_write_movie(script, options));
    ASSERT_GT(run.player().pid(), 0);
    const bool done = run.wait_done(50000);
    run.end();
    ASSERT_TRUE(done) << run.output();
    EXPECT_TRUE(holds_in_order(run.trace(), {
        fsc2_line("EtcBrwSetCategory", {"0"}, 1),
        fsc2_line("EtcBrwSetNextStage", {"0", "reply"}, 5),
        fsc2_line("EtcBrwSetNextStage", {"3", "reply"}, 5),
        fsc2_line("EtcBrwSetNextStage", {"2", "reply"}, 2),
        fsc2_line("EtcBrwSetNextStage", {"0", "reply"}, 2),
        fsc2_line("EtcBrwGetTitleString", {"title"}, 1, "\"title\":\"Alpha Band N Album 1\""),
        fsc2_line("EtcBrwPlayFolder", {"reply"}, -2, "\"reply\":\"Music\""),
        fsc2_line("GetAudTitle", {"0", "title"}, 0, "\"title\":\"Alpha Band N Album 1 Song 1\""),
        fsc2_line("GetAudArtist", {"0", "artist"}, 0, "\"artist\":\"Alpha Band\""),
        fsc2_line("GetAudTotalTime", {}, 10),
        fsc2_line("GetEtcTotalPLNum", {}, 2),
        fsc2_line("EtcBrwCurListPLIndex", {}, 0),
        fsc2_line("EtcBrwAddFavoriteSong", {"0", "0", "1"}, 1),
        fsc2_line("EtcBrwIsFavoriteEntry", {}, 1),
        fsc2_line("EtcBrwSearchFind", {"N Album 2 Song 1"}, 5),
        fsc2_line("EtcBrwSearchListString", {"0", "text"}, 6, "\"text\":\"[Bracket] Ensemble N Album 2 Song 1\""),
        fsc2_line("EtcBrwDeleteSelection", {"x", "1", "1", "done"}, 1, "\"done\":\"0\""),
        fsc2_line("GetEtcTotalPLNum", {}, 1),
        fsc2_line("EtcBrwGetListString", {"0", "row"}, 2, "\"row\":\"01 Song.flac\""),
    }));
    EXPECT_FALSE(root.exists("/nand2/Music/Alpha Band/Alpha Band N Album 1/02 Song.mp3"));
    EXPECT_TRUE(root.exists("/nand2/Music/Alpha Band/Alpha Band N Album 1/01 Song.flac"));
}

// A movie's reads stay inside the device root, however many ".." its paths
// hold: a file beside the root (and one named by its host path) cannot be
// read, and "/../NAME" is the root's own "/NAME". A relative path starts at
// the device's "/", never at the player's working directory: "NAME" and
// "../../NAME" are the root's "/NAME", and a relative path that would climb
// from the working directory to the file beside the root finds nothing.
PLAYER_TEST_F(DeviceRootTest, AMovieCannotReadOutsideTheDeviceRoot)
{
    ASSERT_TRUE(install_board_files(root));
    std::string system_settings(32000, '\0');
    system_settings[0] = 100;
    root.write("/nand1/system_setting.cfg", system_settings);
    root.write("/nand1/system_setting.cfg.bk", system_settings);
    const std::string name = root.dir().substr(root.dir().rfind('/') + 1) + ".outside";
    const std::string outside = root.dir() + ".outside";
    write_file(outside, "host-file");
    root.write("/" + name, "root-file");
    std::string up, climb;
    for (int i = 0; i < 12; ++i) {
        up += "/..";
        climb += "../";
    }
    const std::string relative_outside = climb + outside.substr(1);
    const std::string script =
        "frame 2: file open /../" + name + " 1\n"
        "frame 2: file read 64\n"
        "frame 2: expect $file == root-file\n"
        "frame 2: file close\n"
        "frame 3: file open " + up + outside + " 1\n"
        "frame 3: file open " + relative_outside + " 1\n"
        "frame 3: file open " + climb + name + " 1\n"
        "frame 3: file read 64\n"
        "frame 3: expect $file == root-file\n"
        "frame 3: file close\n"
        "frame 4: file open /../../../../etc/hostname 1\n"
        "frame 4: file open " + climb + "etc/hostname 1\n"
        "frame 4: file open " + name + " 1\n"
        "frame 4: file read 64\n"
        "frame 4: expect $file == root-file\n"
        "frame 4: file close\n"
        "frame 5: log movie done\n"
        "frame 6: stop\n";
    swf_write_options options;
    options.frame_count = 6;
    MovieRun run(root, swf_write_movie(script, options));
    ASSERT_GT(run.player().pid(), 0);
    const bool done = run.wait_done(40000);
    run.end();
    std::remove(outside.c_str());
    ASSERT_TRUE(done) << run.output();
    const std::string seen = run.trace();
    EXPECT_TRUE(holds_in_order(seen, {
        "{\"call\":\"s3wa_fileOpen\",\"args\":[\"/../" + name + "\",1],\"result\":\"file\"}",
        "{\"call\":\"s3wa_fileOpen\",\"args\":[\"" + up + outside + "\",1],\"result\":null}",
        "{\"call\":\"s3wa_fileOpen\",\"args\":[\"" + relative_outside + "\",1],\"result\":null}",
        "{\"call\":\"s3wa_fileOpen\",\"args\":[\"" + climb + name + "\",1],\"result\":\"file\"}",
        "{\"call\":\"s3wa_fileOpen\",\"args\":[\"/../../../../etc/hostname\",1],\"result\":null}",
        "{\"call\":\"s3wa_fileOpen\",\"args\":[\"" + climb + "etc/hostname\",1],\"result\":null}",
        "{\"call\":\"s3wa_fileOpen\",\"args\":[\"" + name + "\",1],\"result\":\"file\"}",
    }));
    EXPECT_NE(seen.find("root-file (seen root-file)\"}"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("host-file"), std::string::npos);
    EXPECT_EQ(seen.find("\"check\":\"FAIL\""), std::string::npos);
}
