// The current song's information cache over files tagged by metaflac,
// id3v2 and mutagen: the seven fields against ffprobe, answers from the
// cache without a read, the cue sheet's texts before the file's, picture
// counts, and the lock released on every answer.
#include "library/db/db.h"

#include "library/art/albumart.h"
#include "library/db/cue_sheet.h"
#include "library/db/file_db.h"
#include "library/db/track_list.h"
#include "library/metadata/mdp_metadata.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/ffprobe.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"
#include "tools/file_db_fill.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kFieldTags[DB_INFO_FIELDS] = {"title", "album", "artist", "composer", "genre", "date", "disc"};

// ffprobe's reading of the seven tags, by field.
std::vector<std::string> ffprobe_tags(const std::string& host)
{
    std::map<std::string, std::string> tags;
    for (const auto& [key, value] :
         ffprobe_fields({"-show_entries", "format_tags=title,album,artist,composer,genre,date,disc", "-of", "default=nw=1"},
                        host)) {
        if (key.rfind("TAG:", 0) != 0)
            continue;
        std::string name = key.substr(4);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        tags[name] = value;
    }
    std::vector<std::string> out;
    for (const char* t : kFieldTags)
        out.push_back(tags.count(t) != 0 ? tags[t] : "(none)");
    return out;
}

std::string info(int db_index, int field)
{
    char buffer[DB_INFO_TEXT_BYTES];
    std::memset(buffer, 'X', sizeof buffer);
    if (DB_get_music_info(db_index, field, buffer) != 0)
        return "(none)";
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

std::vector<std::string> all_fields(int db_index)
{
    std::vector<std::string> out;
    for (int field = 0; field < DB_INFO_FIELDS; field++)
        out.push_back(info(db_index, field));
    return out;
}

class CurrInfoTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        FDB_initialize();
        // ID3 text in a single-byte code page, as the player's tag parser opens it.
        mdp_open("CP1252");
        DB_initialize_ID3_curr_info(0);
        mdp_cached_metadata_clear();
    }
    void TearDown() override
    {
        TLIST_destroy_all(0);
        FDB_destroy();
        mdp_cached_metadata_clear();
        mdp_close();
    }
    std::string flac(const std::string& device_path, const std::vector<std::string>& metaflac_args)
    {
        root.install(device_path, mdp_flac_file("curr_info.flac", 1, 44100, 2, 16));
        std::vector<std::string> args = {"metaflac"};
        args.insert(args.end(), metaflac_args.begin(), metaflac_args.end());
        args.push_back(root.host(device_path));
        const ToolResult r = run_tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return root.host(device_path);
    }
    int index_of(const std::string& path) { return DB_info_get_db_index_by_filepath(path.c_str()); }
};

}  // namespace

TEST_F(CurrInfoTest, FieldsOfTheCurrentAndOfAnotherSongAgreeWithFfprobe)
{
    const std::string f = flac("/nand2/a.flac", {"--set-tag=TITLE=Tïtle of Ä", "--set-tag=ALBUM=The Album",
                                                 "--set-tag=ARTIST=Somebody", "--set-tag=COMPOSER=Writer",
                                                 "--set-tag=GENRE=Jazz", "--set-tag=DATE=2019",
                                                 "--set-tag=DISCNUMBER=2"});
    root.install("/nand2/b.mp3", mdp_lame("curr_info.mp3", 1, 44100, 2, {}));
    const ToolResult tagged = run_tool({"id3v2", "-t", "Mp3 Tïtle", "-A", "Mp3 Album", "-a", "Mp3 Artist", "--TCOM",
                                        "Mp3 Composer", "--TCON", "Electro Swing", "-y", "2018", "--TPOS", "3",
                                        root.host("/nand2/b.mp3")});
    ASSERT_EQ(tagged.status, 0) << tagged.err;
    ASSERT_EQ(file_db_fill(0, {"/nand2/a.flac", "/nand2/b.mp3"}), 0);
    const int a = index_of("/nand2/a.flac"), b = index_of("/nand2/b.mp3");
    const std::vector<std::string> want_a = ffprobe_tags(f), want_b = ffprobe_tags(root.host("/nand2/b.mp3"));
    // Neither cached: through the metadata reader.
    EXPECT_EQ(all_fields(a), want_a);
    EXPECT_EQ(all_fields(b), want_b);
    // a cached, b asked beside it.
    EXPECT_EQ(DB_update_ID3_curr_info(a), 0);
    EXPECT_EQ(currDBIndex, a);
    EXPECT_EQ(all_fields(a), want_a);
    EXPECT_EQ(all_fields(b), want_b);
    EXPECT_EQ(all_fields(a), want_a);
    EXPECT_EQ(DB_update_ID3_curr_info(a), -1) << "already cached";
    // Bad arguments.
    char buffer[DB_INFO_TEXT_BYTES];
    EXPECT_EQ(DB_get_music_info(a, 7, buffer), -1);
    EXPECT_EQ(DB_get_music_info(a, -1, buffer), -1);
    EXPECT_EQ(DB_get_music_info(a, 0, nullptr), -1);
    EXPECT_EQ(DB_get_music_info(0, 0, buffer), -1);
    EXPECT_EQ(DB_update_ID3_curr_info(0), -1);
    EXPECT_EQ(DB_get_music_info(index_of("/nand2/a.flac") + 100, 0, buffer), -1) << "no such entry";
}

// The cache answers without reading the file again: its tags rewritten and
// the reader's own cache emptied, the old title stays until the cache is
// marked invalid, which refills it on the next question.
TEST_F(CurrInfoTest, TheCachedSongIsReadOnceUntilTheCacheIsMarkedInvalid)
{
    flac("/nand2/a.flac", {"--set-tag=TITLE=Before"});
    ASSERT_EQ(file_db_fill(0, {"/nand2/a.flac"}), 0);
    const int a = index_of("/nand2/a.flac");
    ASSERT_EQ(DB_update_ID3_curr_info(a), 0);
    EXPECT_EQ(info(a, 0), "Before");
    ASSERT_EQ(run_tool({"metaflac", "--remove-tag=TITLE", "--set-tag=TITLE=After", root.host("/nand2/a.flac")}).status, 0);
    mdp_cached_metadata_clear();
    EXPECT_EQ(info(a, 0), "Before");
    EXPECT_EQ(DB_initialize_ID3_curr_info(7), 7);
    EXPECT_EQ(currInfoIsValid.load(), 0);
    EXPECT_EQ(info(a, 0), "After");
    EXPECT_EQ(currInfoIsValid.load(), 1);
}

// The metadata reader answers every readable path with a record, so a file
// without readable tags is cached with its name as the title and the
// reader's "unknown" texts, no composer, year or disc, and no picture.
TEST_F(CurrInfoTest, AFileWhoseTagsCannotBeReadIsCachedWithTheReadersFallbacks)
{
    root.write("/nand2/broken.mp3", "");
    root.write("/nand2/noise.flac", std::string(4096, '\x5a'));
    ASSERT_EQ(file_db_fill(0, {"/nand2/broken.mp3", "/nand2/noise.flac"}), 0);
    for (const char* path : {"/nand2/broken.mp3", "/nand2/noise.flac"}) {
        SCOPED_TRACE(path);
        const int i = index_of(path);
        DB_update_ID3_curr_info(i);
        EXPECT_EQ(currInfoIsValid.load(), 1);
        EXPECT_EQ(currDBIndex, i);
        const std::string name = std::string(path).substr(7, std::string(path).rfind('.') - 7);
        const std::string unknown = all_fields(i)[1];
        EXPECT_NE(unknown, "(none)");
        EXPECT_EQ(all_fields(i), (std::vector<std::string>{name, unknown, unknown, "", unknown, "", ""}));
        EXPECT_EQ(DB_get_music_albumart_totalnum(i), 0);
    }
}

// A virtual track: the sheet's texts first (the track's, then the sheet's
// performer and genre), the audio file's tags for what the sheet lacks.
TEST_F(CurrInfoTest, ATracksCueTextsComeBeforeTheFilesTags)
{
    flac("/nand2/M/a.flac", {"--set-tag=TITLE=File title", "--set-tag=ALBUM=File album",
                             "--set-tag=ARTIST=File artist", "--set-tag=COMPOSER=File composer",
                             "--set-tag=GENRE=File genre", "--set-tag=DATE=2001"});
    ASSERT_EQ(file_db_fill(0, {"/nand2/M/a.flac", "/nand2/M/with.cue", "/nand2/M/without.cue"}), 0);
    const char* with_performer =
        "TITLE \"Sheet album\"\nPERFORMER \"Sheet band\"\nGENRE \"Folk\"\nFILE \"a.flac\" WAVE\n"
        "TRACK 01 AUDIO\n  TITLE \"First\"\n  INDEX 01 00:00:00\n"
        "TRACK 02 AUDIO\n  PERFORMER \"Guest\"\n  INDEX 01 00:00:30\n";
    const char* without_performer = "FILE \"a.flac\" WAVE\nTRACK 01 AUDIO\n  TITLE \"Only\"\n  INDEX 01 00:00:00\n";
    ASSERT_GT(file_db_fill_track_lists(
                  0, {{file_db_fill_source_info(TLIST_KIND_CUE, "/nand2/M/with.cue"), cue_parse_string(with_performer)},
                      {file_db_fill_source_info(TLIST_KIND_CUE, "/nand2/M/without.cue"),
                       cue_parse_string(without_performer)}}),
              0);
    const int first = KQ_CUE_first_db_index(0) + 3;  // the first list entry is 2, its tracks follow
    ASSERT_EQ(KQ_CUE_info_get_is_tentry(first), 1);
    ASSERT_EQ(KQ_CUE_info_get_is_tentry(first + 1), 1);
    const int only = first + 3;
    ASSERT_EQ(KQ_CUE_info_get_is_tentry(only), 1);
    struct Case {
        int db_index;
        std::vector<std::string> fields;
    } cases[] = {
        {first, {"01-First", "Sheet album", "Sheet band", "File composer", "Folk", "2001", ""}},
        {first + 1, {"a", "Sheet album", "Guest", "File composer", "Folk", "2001", ""}},
        {only, {"01-Only", "File album", "File artist", "File composer", "File genre", "2001", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db_index);
        EXPECT_EQ(DB_update_ID3_curr_info(c.db_index), 0);
        EXPECT_EQ(all_fields(c.db_index), c.fields);
    }
    // Another track answered beside the cached one; a list entry refills nothing.
    EXPECT_EQ(info(first, 2), "Sheet band");
    char buffer[DB_INFO_TEXT_BYTES];
    EXPECT_EQ(DB_get_ID3_info_CUE(first, 3, buffer), -1);
    EXPECT_EQ(DB_get_ID3_info_CUE(first, 5, buffer), -1);
    EXPECT_EQ(DB_get_ID3_info_CUE(first, 6, buffer), -1);
    EXPECT_EQ(DB_update_ID3_curr_info(first - 1), -1);
    EXPECT_EQ(currDBIndex, only) << "left as it was";
}

// A track whose audio file is not in the file database: refused with its line.
TEST_F(CurrInfoTest, ATrackWithoutItsAudioFileIsRefused)
{
    ASSERT_EQ(file_db_fill(0, {"/nand2/M/s.cue"}), 0);
    ASSERT_GT(file_db_fill_track_lists(0, {{file_db_fill_source_info(TLIST_KIND_CUE, "/nand2/M/s.cue"),
                                            cue_parse_string("FILE \"gone.flac\" WAVE\nTRACK 01 AUDIO\n"
                                                             "  INDEX 01 00:00:00\n")}}),
              0);
    const int track = KQ_CUE_first_db_index(0) + 3;
    const std::string out = captured_stdout([&] { EXPECT_EQ(DB_update_ID3_curr_info(track), -1); });
    EXPECT_NE(out.find("invalid real_db_index : 0"), std::string::npos) << out;
    EXPECT_EQ(currInfoIsValid.load(), 0);
}

// At most six pictures are counted; the FLAC reader takes one PICTURE block
// of a file, the MP3 reader every picture frame.
TEST_F(CurrInfoTest, PicturesAreCountedUpToSix)
{
    const std::string jpeg = mdp_jpeg();
    std::vector<std::string> eight;
    for (int i = 0; i < 8; i++)
        eight.push_back("--import-picture-from=3||picture " + std::to_string(i) + "||" + jpeg);
    const std::string f = flac("/nand2/eight.flac", eight);
    const ToolResult listed = run_tool({"metaflac", "--list", "--block-type=PICTURE", f});
    int blocks = 0;
    for (size_t at = listed.out.find("type: 6 (PICTURE)"); at != std::string::npos;
         at = listed.out.find("type: 6 (PICTURE)", at + 1))
        blocks++;
    ASSERT_EQ(blocks, 8);
    root.install("/nand2/eight.mp3", mdp_lame("curr_info.mp3", 1, 44100, 2, {}));
    mdp_python("import sys\nfrom mutagen.id3 import ID3, APIC\n"
               "t = ID3()\n"
               "for i in range(8):\n"
               "    t.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='p%d' % i, data=open(sys.argv[2], 'rb').read()))\n"
               "t.save(sys.argv[1], v2_version=3)\n",
               {root.host("/nand2/eight.mp3"), jpeg});
    ASSERT_EQ(file_db_fill(0, {"/nand2/eight.flac", "/nand2/eight.mp3"}), 0);
    const int fl = index_of("/nand2/eight.flac"), mp = index_of("/nand2/eight.mp3");
    EXPECT_EQ(DB_get_music_albumart_totalnum(fl), 1);
    EXPECT_EQ(DB_get_music_albumart_totalnum(mp), 6);
    ASSERT_EQ(DB_update_ID3_curr_info(mp), 0);
    EXPECT_EQ(currAudioAlbumArtTotalNum, 6);
    EXPECT_EQ(DB_get_music_albumart_totalnum(mp), 6);
    EXPECT_EQ(gAlbumArt_Count, 6) << "the album-art module keeps them";
    EXPECT_EQ(DB_get_music_albumart_totalnum(fl), 1) << "another song beside the cached one";
}

// Questions whose path cannot be built answer -1 and leave the lock free.
TEST_F(CurrInfoTest, AnIndexWithoutAPathAnswersMinusOneAndReleasesTheLock)
{
    flac("/nand2/a.flac", {"--set-tag=TITLE=A"});
    ASSERT_EQ(file_db_fill(0, {"/nand2/a.flac"}), 0);
    const int missing = index_of("/nand2/a.flac") + 50;
    char buffer[DB_INFO_TEXT_BYTES];
    EXPECT_EQ(DB_get_music_albumart_totalnum(missing), -1);
    EXPECT_EQ(DB_get_music_info(missing, 0, buffer), -1);
    EXPECT_EQ(DB_update_ID3_curr_info(missing), -1);
    EXPECT_EQ(currInfoIsValid.load(), 0) << "a refill that cannot build its path";
    EXPECT_EQ(DB_get_music_info(missing, 0, buffer), -1) << "nor its stale texts";
    ASSERT_TRUE(DB_media_info_mutex.try_lock());
    DB_media_info_mutex.unlock();
    ASSERT_TRUE(mdp_cached_metadata_mutex.try_lock());
    mdp_cached_metadata_mutex.unlock();
    EXPECT_EQ(DB_get_music_albumart_totalnum(index_of("/nand2/a.flac")), 0);
    EXPECT_EQ(info(index_of("/nand2/a.flac"), 0), "A");
}

// Texts fill a slot to 511 bytes and its NUL, never past it.
TEST_F(CurrInfoTest, LongTextsAreCutTo511Bytes)
{
    flac("/nand2/a.flac", {"--set-tag=TITLE=" + std::string(700, 't'), "--set-tag=ARTIST=" + std::string(511, 'a')});
    ASSERT_EQ(file_db_fill(0, {"/nand2/a.flac"}), 0);
    const int a = index_of("/nand2/a.flac");
    EXPECT_EQ(info(a, 0), std::string(511, 't')) << "not cached";
    ASSERT_EQ(DB_update_ID3_curr_info(a), 0);
    EXPECT_EQ(info(a, 0), std::string(511, 't'));
    EXPECT_EQ(info(a, 2), std::string(511, 'a'));
}
