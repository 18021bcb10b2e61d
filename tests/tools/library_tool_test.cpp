// The library tool on a device root as a new user runs it: a scan with a
// sheet and a list beside their audio, saved, then loaded at the next run.
#include "tests/support/codepage_tables.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class LibraryTool : public DeviceRootTest {
protected:
    // Puts the fixture's root ahead of the test's own arguments. Runs in one test share that root,
    // so a later run sees what an earlier one saved.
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
    // One byte is enough here: without --tags the file still counts as music though it holds no
    // audio.
    root.write("/nand2/Music/A/Track01.flac", "f");
    root.write("/nand2/Music/A/b.wav", "w");
    // The sheet names track01.wav while the folder has Track01.flac. The track is expected to
    // resolve to the FLAC file, so neither the case nor the extension has to match.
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
    // The end of a track is the start of the next: INDEX 01 00:01:00 is one second, hence 1000 ms.
    EXPECT_NE(first.out.find("\"01-First\" -> /nand2/Music/A/Track01.flac, 0..1000 ms"), std::string::npos)
        << first.out;
    // The end is -1 where none is known. The one second given by EXTINF does not become an end.
    EXPECT_NE(first.out.find("\"02-Gone\" -> missing, 0..-1 ms"), std::string::npos) << first.out;
    EXPECT_EQ(first.out.find("/sd:"), std::string::npos);  // no SD partition
    EXPECT_TRUE(root.exists("/nand1/DB/storage_intl0.db"));

    // Without --save or --tree this run has only the database to show for the first one, and must
    // report "loaded" instead of "scanned".
    ToolResult second = library({});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("/nand2: loaded, 8 entries"), std::string::npos) << second.out;
    // The loaded sources and tracks are those the scan made.
    const size_t sources = first.out.find("  source 0");
    // Both positions are checked because substr throws when it is given npos.
    ASSERT_NE(sources, std::string::npos);
    ASSERT_NE(second.out.find("  source 0"), std::string::npos);
    // Compares all the output from the first source on. The text before it differs, as only the
    // first run prints the tree.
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
    // The file has a title and an artist but is given no album or genre, and still one of each is
    // counted.
    EXPECT_NE(first.out.find("tags: 1 songs, 1 artists, 1 albums, 1 genres, 1 favourite groups"), std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("  all tracks: 1 rows\n    Tone - Band\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("  artists: 1 rows\n    [Band]\n"), std::string::npos) << first.out;
    // The tag database lies on the scanned storage, apart from the storage database in /nand1/DB,
    // and --tags is what writes it.
    EXPECT_TRUE(root.exists("/nand2/System/.TAGDB/tag.db"));
    // The second run finds the file unchanged.
    ToolResult second = library({"--tags"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("tags: 1 music files, 0 read (0 with a cue sheet), 1 unchanged, 0 failed"),
              std::string::npos)
        << second.out;
}

// The tag scan reads an unsynchronised ID3v2.3 tag past its picture: the
// song behind an APIC frame has its title, artist and album in the library.
TEST_F(LibraryTool, AnUnsynchronisedTagsPictureFirstKeepsTheSongTitled)
{
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
    // A single zero byte, which serves as the text encoding byte and as the terminator of the APIC
    // strings. The count is needed: a plain "\0" literal would give an empty string.
    const std::string text(1, '\0');
    // The picture comes first, so the titles are found only if its length is followed correctly.
    // JPEG data is full of FF bytes, after which unsynchronisation inserts zeros, so stored and
    // real lengths differ.
    const std::string tag = id3v2_unsynchronised_tag(
        3,
        {{"APIC", text + "image/jpeg" + text + "\x03" + text + read_file(mdp_jpeg())},
         {"TIT2", text + "AfterPic"},
         {"TPE1", text + "Band"},
         {"TALB", text + "Record"}},
        false);
    root.write("/nand2/Music/u.mp3", tag + read_file(mdp_lame("mdp-plain.mp3", 1, 44100, 2, {"-b", "128", "--noreplaygain"})));
    root.make_dir("/nand1/DB");
    ToolResult r = library({"--tags"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  all tracks: 1 rows\n    AfterPic - Band\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  albums: 1 rows\n    [Record]"), std::string::npos) << r.out;
}

TEST_F(LibraryTool, SaveMakesThePlayersFolderAndAFailedSaveExits1)
{
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
    root.write("/nand2/Music/A/b.wav", "w");
    // A root the player never started on has no "/nand1/DB": the save makes it.
    ASSERT_FALSE(root.exists("/nand1/DB"));
    ToolResult first = library({"--save"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err.find("could not be saved"), std::string::npos) << first.err;
    EXPECT_TRUE(root.exists("/nand1/DB/storage_intl0.db"));
    // A run without options shows that the file is a database the tool can load, not just that it
    // exists.
    ToolResult second = library({});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("/nand2: loaded,"), std::string::npos) << second.out;

    // A save that fails is a failure: in words and in the exit status.
    ::unlink(root.host("/nand1/DB/storage_intl0.db").c_str());
    ::unlink(root.host("/nand1/DB/cue_file_info_intl.db").c_str());
    // rmdir takes only an empty folder, so the two databases are unlinked first. The test stops
    // here if the save left anything else in it.
    ASSERT_EQ(::rmdir(root.host("/nand1/DB").c_str()), 0);
    // A plain file in the folder's place makes the save fail even when the tests run as root, whom
    // permission bits would not stop.
    root.write("/nand1/DB", "not a folder");
    ToolResult failed = library({"--save"});
    EXPECT_EQ(failed.status, 1) << failed.out;
    EXPECT_NE(failed.err.find("library: /nand1/DB/storage_intl0.db: the database could not be saved"),
              std::string::npos)
        << failed.err;
}

TEST_F(LibraryTool, TagsSaveTheSourcesOfTheSheetsEmbeddedInTheFilesTheyRead)
{
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
    root.install("/nand2/Music/E/e.flac", mdp_flac_file("librarytool.flac", 3, 44100, 2, 16));
    // The sheet lies outside /nand2, so the scan cannot pick it up as a file of its own; the
    // tracks can come only from the tag metaflac writes.
    root.write("/sheet.cue", "FILE \"e.flac\" WAVE\nTRACK 01 AUDIO\n  TITLE \"One\"\n  INDEX 01 00:00:00\n"
                             "TRACK 02 AUDIO\n  TITLE \"Two\"\n  INDEX 01 00:01:00\n");
    const ToolResult embedded = run_tool({"metaflac", "--set-tag-from-file=CUESHEET=" + root.host("/sheet.cue"),
                                          root.host("/nand2/Music/E/e.flac")});
    ASSERT_EQ(embedded.status, 0) << embedded.err;

    // No saved database: the tag scan reads the file and finds its sheet.
    ToolResult first = library({"--tags"});
    ASSERT_EQ(first.status, 0) << first.err;
    // This run has no --save, yet the source has to outlive it, as the file will not be read
    // again.
    EXPECT_NE(first.out.find("tags: 1 music files, 1 read (1 with a cue sheet)"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("source 0: cue (embedded) /nand2/Music/E/e.flac, state 0, 2 tracks"), std::string::npos)
        << first.out;
    EXPECT_TRUE(root.exists("/nand2/System/.TAGDB/tag.db"));
    // The next build's tag scan passes over the unchanged file: the sheet's
    // source comes from the saved list sources, or is lost.
    ToolResult second = library({"--save", "--tags"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.out.find("tags: 1 music files, 0 read (0 with a cue sheet), 1 unchanged"), std::string::npos)
        << second.out;
    // With neither --tags nor a sheet file to scan, the embedded source can come only from what
    // the earlier runs saved.
    ToolResult third = library({});
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_NE(third.out.find("/nand2: loaded, 5 entries, 1 music files, 1 track-list sources"), std::string::npos)
        << third.out;
    EXPECT_NE(third.out.find("source 0: cue (embedded) /nand2/Music/E/e.flac, state 0, 2 tracks"), std::string::npos)
        << third.out;
    // The last track has no following index to end it, so its end stays -1.
    EXPECT_NE(third.out.find("\"02-Two\" -> /nand2/Music/E/e.flac, 1000..-1 ms"), std::string::npos) << third.out;
}

TEST_F(LibraryTool, BadArgumentsExit2AndAMissingStorage1)
{
    EXPECT_EQ(library({"--bogus"}).status, 2);
    // Calls run_tool directly, because library() would put the fixture's existing root in front.
    ToolResult no_root = run_tool({built_program("tools/library"), "--root", root.host("/none")});
    EXPECT_EQ(no_root.status, 2);
    EXPECT_NE(no_root.err.find("no such folder"), std::string::npos);
    ::rmdir(root.host("/nand2").c_str());
    // The root itself exists but has no /nand2. That is a failure of the run, status 1, and not of
    // the arguments, status 2.
    ToolResult no_storage = library({});
    EXPECT_EQ(no_storage.status, 1);
    EXPECT_NE(no_storage.err.find("/nand2"), std::string::npos);
}

}  // namespace
