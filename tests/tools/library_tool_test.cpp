// The library tool on a device root as a new user runs it: a scan with a
// sheet and a list beside their audio, saved, then loaded at the next run.
#include "tests/support/codepage_tables.h"
#include "tests/support/device_root.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class LibraryTool : public DeviceRootTest {
protected:
    ToolResult library(std::vector<std::string> args)
    {
        std::vector<std::string> argv = {built_program("tools/library"), "--root", root.dir()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_tool(argv);
    }
};

TEST_F(LibraryTool, ScansSavesAndLoadsADeviceRoot)
{
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
    root.write("/nand2/Music/A/Track01.flac", "f");
    root.write("/nand2/Music/A/b.wav", "w");
    root.write("/nand2/Music/A/album.cue", "TITLE \"Demo\"\nFILE \"track01.wav\" WAVE\nTRACK 01 AUDIO\n"
                                           "  TITLE \"First\"\n  INDEX 01 00:00:00\nTRACK 02 AUDIO\n"
                                           "  TITLE \"Second\"\n  INDEX 01 00:01:00\n");
    root.write("/nand2/Music/A/list.m3u", "#EXTM3U\r\n#EXTINF:3,Tone\r\nTrack01.flac\r\n#EXTINF:1,Gone\r\nnone.mp3\r\n");
    root.make_dir("/nand1/DB");
    // Plain ASCII sheets are read through the code page, as on the device.
    ASSERT_TRUE(install_codepage_tables(root));

    ToolResult first = library({"--save", "--tree"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("/nand2: scanned, 8 entries, 2 music files, 2 track-list sources"), std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("Music/ 2 (2 music)"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("\"01-First\" -> /nand2/Music/A/Track01.flac, 0..1000 ms"), std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("\"02-Gone\" -> missing, 0..-1 ms"), std::string::npos) << first.out;
    EXPECT_EQ(first.out.find("/sd:"), std::string::npos);  // no SD partition
    EXPECT_TRUE(root.exists("/nand1/DB/storage_intl0.db"));

    ToolResult second = library({});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("/nand2: loaded, 8 entries"), std::string::npos) << second.out;
    // The loaded sources and tracks are those the scan made.
    const size_t sources = first.out.find("  source 0");
    ASSERT_NE(sources, std::string::npos);
    ASSERT_NE(second.out.find("  source 0"), std::string::npos);
    EXPECT_EQ(second.out.substr(second.out.find("  source 0")), first.out.substr(sources));
}

TEST_F(LibraryTool, TagsAreReadOnceAndTheListsShown)
{
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
    root.install("/nand2/Music/tone.mp3", mdp_lame("librarytool.mp3", 1, 44100, 1, {"--tt", "Tone", "--ta", "Band"}));
    root.make_dir("/nand1/DB");
    ToolResult first = library({"--save", "--tags"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("tags: 1 music files, 1 read (0 with a cue sheet), 0 unchanged, 0 failed"),
              std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("tags: 1 songs, 1 artists, 1 albums, 1 genres, 1 favourite groups"), std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("  all tracks: 1 rows\n    Tone - Band\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("  artists: 1 rows\n    [Band]\n"), std::string::npos) << first.out;
    EXPECT_TRUE(root.exists("/nand2/System/.TAGDB/tag.db"));
    // The second run finds the file unchanged.
    ToolResult second = library({"--tags"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("tags: 1 music files, 0 read (0 with a cue sheet), 1 unchanged, 0 failed"),
              std::string::npos)
        << second.out;
}

TEST_F(LibraryTool, BadArgumentsExit2AndAMissingStorage1)
{
    EXPECT_EQ(library({"--bogus"}).status, 2);
    ToolResult no_root = run_tool({built_program("tools/library"), "--root", root.host("/none")});
    EXPECT_EQ(no_root.status, 2);
    EXPECT_NE(no_root.err.find("no such folder"), std::string::npos);
    ::rmdir(root.host("/nand2").c_str());
    ToolResult no_storage = library({});
    EXPECT_EQ(no_storage.status, 1);
    EXPECT_NE(no_storage.err.find("/nand2"), std::string::npos);
}

}  // namespace
