// The record, the parser table, the front read and the one-entry cache.
#include "library/metadata/mdp_metadata.h"

#include "library/metadata/mdp_stream.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// Exercises the metadata reader on whole files: the tests write audio below the fixture's device
// root, read it back by device path and compare the record with fixed values or with what mutagen
// prints. mdp_read fills a record of the test's own, while the mdp_cached_metadata calls share one
// entry that a read of another path replaces. Tests that follow a pointer into that entry hold
// mdp_cached_metadata_mutex for as long as they use it. The entry outlives a test, so TearDown
// clears it; otherwise a title cached for /nand2/a.mp3 would answer for the different file the
// next test writes there.
class MdpFront : public DeviceRootTest {
protected:
    void TearDown() override
    {
        mdp_cached_metadata_clear();
        mdp_close();
    }
    // An MP3 of a few frames behind an ID3v2.3 tag of Latin-1 texts.
    std::string tagged_mp3(const std::string& title, const std::string& artist)
    {
        // ID3v2 text starts with an encoding byte, 0 for Latin-1. It is built with std::string(1,
        // '\0') because the literal "\0" would convert to an empty string, and the first letter of
        // the text would then be taken for the encoding.
        std::string frames = id3v2_frame(3, "TIT2", std::string(1, '\0') + title) +
                             id3v2_frame(3, "TPE1", std::string(1, '\0') + artist);
        return id3v2_tag(3, frames) + mpeg_frames(8);
    }
};

// Gives ARTIST and GENRE two values each in the file (argv: kind, path) the
// way each format carries several values, and prints mutagen's first ones.
const char* const kMutagenSeveralValues = R"PY(
import sys
kind, path = sys.argv[1], sys.argv[2]
two = lambda key: [key + ' One', key + ' Two']
if kind in ('flac', 'ogg'):
    from mutagen.flac import FLAC
    from mutagen.oggvorbis import OggVorbis
    f = FLAC(path) if kind == 'flac' else OggVorbis(path)
    f['ARTIST'] = two('Artist'); f['GENRE'] = two('Genre'); f.save()
    f = FLAC(path) if kind == 'flac' else OggVorbis(path)
    print(f['ARTIST'][0]); print(f['GENRE'][0])
elif kind == 'm4a':
    from mutagen.mp4 import MP4
    f = MP4(path); f['\xa9ART'] = two('Artist'); f['\xa9gen'] = two('Genre'); f.save()
    f = MP4(path); print(f['\xa9ART'][0]); print(f['\xa9gen'][0])
elif kind == 'ape':
    from mutagen.apev2 import APEv2
    t = APEv2(); t['Artist'] = two('Artist'); t['Genre'] = two('Genre'); t.save(path)
    t = APEv2(path); print(list(t['Artist'])[0]); print(list(t['Genre'])[0])
elif kind == 'id3v24':
    from mutagen.id3 import ID3, TPE1, TCON
    t = ID3(); t.add(TPE1(encoding=3, text=two('Artist'))); t.add(TCON(encoding=3, text=two('Genre'))); t.save(path, v2_version=4)
    t = ID3(path); print(t['TPE1'].text[0]); print(t['TCON'].text[0])
)PY";

// Both "ape" and "id3v24" work on MP3 files, so the .mp3 parser is checked with a tag behind the
// audio and with one in front of it.
TEST_F(MdpFront, several_values_give_the_first_as_mutagen_lists_them)
{
    mdp_open("CP1252");
    const std::string wav = mdp_tone_wav(1, 44100, 2);
    struct Case {
        const char* kind;
        const char* path;
        std::string host;
    } cases[] = {
        {"flac", "/nand2/v.flac", mdp_flac_file("mdp-values.flac", 1, 44100, 2, 16)},
        {"ogg", "/nand2/v.ogg", mdp_media("mdp-values.ogg", {"oggenc", "-Q", "-o", "{out}", wav})},
        {"m4a", "/nand2/v.m4a", mdp_media("mdp-values.m4a", {"ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-c:a", "aac",
                                                             "-f", "ipod", "{out}"})},
        {"ape", "/nand2/v.mp3", mdp_lame("mdp-values-ape.mp3", 1, 44100, 2, {})},
        {"id3v24", "/nand2/v4.mp3", mdp_lame("mdp-values-id3.mp3", 1, 44100, 2, {})},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.host.empty()) << c.kind;
        // The tagger edits this copy below the root, so the encoded source file stays as it was.
        root.write(c.path, read_file(c.host));
        const std::string first = mdp_python(kMutagenSeveralValues, {c.kind, root.host(c.path)});
        Record record = mdp_read(c.path, 0x157);
        // Checks the script before the reader: if mutagen printed nothing, comparing the record
        // with its output would say little about the record.
        EXPECT_EQ(first, "Artist One\nGenre One\n") << c.kind;
        // Joined with line feeds in the script's print order, artist before genre, so that one
        // comparison covers both fields.
        EXPECT_EQ(std::string(record->artist) + "\n" + record->genre + "\n", first) << c.kind;
    }
}

// Sets a title of argv[3] in the file (argv: kind, path) as each tagger writes it.
const char* const kMutagenLongTitle = R"PY(
import sys
kind, path, title = sys.argv[1], sys.argv[2], sys.argv[3]
if kind in ('flac', 'ogg'):
    from mutagen.flac import FLAC
    from mutagen.oggvorbis import OggVorbis
    f = FLAC(path) if kind == 'flac' else OggVorbis(path)
    f['TITLE'] = title; f.save()
elif kind == 'm4a':
    from mutagen.mp4 import MP4
    f = MP4(path); f['\xa9nam'] = title; f.save()
elif kind == 'ape':
    from mutagen.apev2 import APEv2
    t = APEv2(); t['Title'] = title; t.save(path)
else:
    from mutagen.id3 import ID3, TIT2
    encoding = {'id3v23-utf16': 1, 'id3v24-utf16be': 2, 'id3v24-utf8': 3}[kind]
    t = ID3(); t.add(TIT2(encoding=encoding, text=title)); t.save(path, v2_version=3 if 'v23' in kind else 4)
)PY";

// The limit counts bytes of the UTF-8 text in the record, not bytes in the file: 600 ASCII letters
// take 1200 bytes as UTF-16 in an ID3 frame and must still give 512 here, as they do from a FLAC
// comment.
TEST_F(MdpFront, long_values_are_cut_at_one_limit_on_a_character_boundary)
{
    mdp_open("CP1252");
    const std::string wav = mdp_tone_wav(1, 44100, 2);
    const std::string mp3 = mdp_lame("mdp-long.mp3", 1, 44100, 2, {});
    // 724 bytes; 512 would end inside an e-acute: 511 bytes are kept.
    std::string title = "a";
    // The single "a" puts each e-acute on an odd offset. The 256th one takes bytes 511 and 512, so
    // a cut after 512 bytes would keep only its first half; 1 + 255 * 2 = 511 bytes are left.
    // Without the "a" the cut at 512 would fall between two characters and test nothing.
    for (int i = 0; i < 361; ++i)
        title += "\xC3\xA9";
    title += "b";
    // Guards the sum the expected text rests on: 1 + 361 * 2 + 1 = 724.
    ASSERT_EQ(title.size(), 724u);
    const std::string kept = title.substr(0, 511);
    struct Case {
        const char* kind;
        const char* path;
        std::string host;
    } cases[] = {
        {"flac", "/nand2/l.flac", mdp_flac_file("mdp-long.flac", 1, 44100, 2, 16)},
        {"ogg", "/nand2/l.ogg", mdp_media("mdp-long.ogg", {"oggenc", "-Q", "-o", "{out}", wav})},
        {"m4a", "/nand2/l.m4a", mdp_media("mdp-long.m4a", {"ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-c:a", "aac",
                                                           "-f", "ipod", "{out}"})},
        {"ape", "/nand2/a.mp3", mp3},
        {"id3v23-utf16", "/nand2/u16.mp3", mp3},
        {"id3v24-utf16be", "/nand2/be.mp3", mp3},
        {"id3v24-utf8", "/nand2/u8.mp3", mp3},
    };
    // And 600 ASCII bytes keep 512 in every format.
    const std::pair<std::string, std::string> titles[] = {{title, kept}, {std::string(600, 'x'), std::string(512, 'x')}};
    for (const auto& [value, want] : titles)
        for (const Case& c : cases) {
            ASSERT_FALSE(c.host.empty()) << c.kind;
            // Written afresh for each title, which also drops the tag of the round before. Four of
            // the cases start from the same untagged MP3.
            root.write(c.path, read_file(c.host));
            mdp_python(kMutagenLongTitle, {c.kind, root.host(c.path), value});
            Record record = mdp_read(c.path, 0x157);
            EXPECT_EQ(std::string(record->title), want) << c.kind << ": " << std::strlen(record->title) << " bytes";
        }
}

// Walks the table up to the row of type 0, which ends it. Types are not unique and have gaps: five
// 3GP spellings share 1, AIF and AIFF share 3, OGA and OGG share 19, and no row has 6. Changing a
// number breaks callers that look rows up by type.
TEST_F(MdpFront, parser_table_holds_every_extension_in_order)
{
    const char* expected[] = {"3G2", "3GA", "3GP", "3GPA", "3GP2", "AAC", "AIF", "AIFF", "APE", "ASF", "DFF", "DSF", "FLAC", "ISO",
                              "M4A", "MP1", "MP2", "MP3", "MP4", "MPC", "OGA", "OGG", "TAK", "TTA", "WAV", "WMA", "WV"};
    const int types[] = {1, 1, 1, 1, 1, 2, 3, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 19, 20, 21, 22, 26, 28};
    int i = 0;
    for (const mdp_parser_entry* row = gMDPPARSERLIST; row->type != 0; ++row, ++i) {
        // Stops before the expected arrays are read past their 27 entries if the table grows or
        // loses its end row.
        ASSERT_LT(i, 27);
        EXPECT_STREQ(row->extension, expected[i]);
        EXPECT_EQ(row->type, types[i]) << row->extension;
    }
    // Catches a table that ends early, which the loop alone would accept.
    EXPECT_EQ(i, 27);
    EXPECT_EQ(mdp_find_parser_by_file_type(26)->extension, std::string("WMA"));
    // 6 lies in a gap of the type numbers, so the lookup has to give null and not a neighbouring
    // row.
    EXPECT_EQ(mdp_find_parser_by_file_type(6), nullptr);
}

// Only the text behind the last dot counts, so a.mp3.wav is a WAV (22). A path without a dot and
// one that ends in a dot both find no row.
TEST_F(MdpFront, extension_picks_the_row_ignoring_case_after_the_last_dot)
{
    struct Case {
        const char* path;
        int type;  // 0: no row
    } cases[] = {
        {"/nand2/a.mp3", 15}, {"/nand2/a.MP3", 15}, {"/nand2/a.FlAc", 10}, {"/nand2/a.mp3.wav", 22},
        {"/nand2/a.mp1", 13}, {"/nand2/noext", 0},  {"/nand2/a.xyz", 0},   {"/nand2/a.", 0},
    };
    for (const Case& c : cases) {
        const mdp_parser_entry* row = mdp_find_parser_by_file_extension(c.path);
        EXPECT_EQ(row != nullptr ? row->type : 0, c.type) << c.path;
    }
}

// Tells apart the ways a read can end: no parser for the extension, an empty file, a missing file,
// and a parser that fails on the content. An unknown extension is reported as unsupported even
// though the file exists.
TEST_F(MdpFront, read_results_follow_the_file)
{
    root.write("/nand2/noext", "data");
    root.write("/nand2/a.xyz", "data");
    root.write("/nand2/empty.mp3", "");
    root.write("/nand2/later.iso", "SACD0000");  // its parser fails, and the read says so
    // Read as a FLAC block header, the characters 0000 announce 0x303030 bytes of data in a file
    // of 8 bytes.
    root.write("/nand2/short.flac", "fLaC0000");
    root.write("/nand2/junk.mp3", std::string(3000, 'j'));  // no tag and no frame: nothing read, no damage seen
    struct Case {
        const char* path;
        int result;
    } cases[] = {
        {"/nand2/noext", MDP_RESULT_UNSUPPORTED}, {"/nand2/a.xyz", MDP_RESULT_UNSUPPORTED},
        {"/nand2/empty.mp3", MDP_RESULT_NOTHING},  {"/nand2/missing.mp3", MDP_RESULT_FAILURE},
        {"/nand2/later.iso", MDP_RESULT_IO_ERROR},  {"/nand2/junk.mp3", MDP_RESULT_SUCCESS},
        {"/nand2/short.flac", MDP_RESULT_IO_ERROR},
    };
    for (const Case& c : cases) {
        // Preset for each row, so that a call that never writes its result cannot pass with the
        // value of the row before.
        int result = 99;
        Record record = mdp_read(c.path, 0x157, &result);
        EXPECT_EQ(result, c.result) << c.path;
        EXPECT_EQ(record->title[0], '\0') << c.path;
        // 999 and -1 mark a track and a year that were not found. Code that shows or sorts these
        // fields has to test for them, whichever way the read ended.
        EXPECT_EQ(record->track, 999u);
        EXPECT_EQ(record->year, -1);
        EXPECT_EQ(record->picture_tree, nullptr);
    }
    // The type and the size come from the path and the file, not from the audio, so they are set
    // even where no tag and no frame was found. 15 is the type of the MP3 row.
    Record junk = mdp_read("/nand2/junk.mp3", 0x157);
    EXPECT_EQ(junk->file_type, 15);
    EXPECT_EQ(junk->file_size, 3000u);
}

// Each call must return its error and print one diagnostic naming the function and the null
// argument, instead of dereferencing it. The printed text is captured from stdout.
TEST_F(MdpFront, missing_arguments_are_reported_with_the_function_name)
{
    Record record = mdp_new_record();
    int result = 0;
    std::string out = captured_stdout([&] { result = mdp_audio_read_metadata(nullptr, 0, 1, record.get()); });
    EXPECT_EQ(result, MDP_RESULT_MISSING_ARGUMENT);
    // rfind with position 0 looks only at the start of the text, so this requires the message to
    // begin with the prefix.
    EXPECT_EQ(out.rfind("[MDP] (mdp_audio_read_metadata:", 0), 0u) << out;
    EXPECT_NE(out.find("'file_path' is null.\n"), std::string::npos);
    out = captured_stdout([&] { result = mdp_audio_read_metadata("/nand2/a.mp3", 0, 1, nullptr); });
    EXPECT_EQ(result, MDP_RESULT_MISSING_ARGUMENT);
    EXPECT_NE(out.find("'p_metadata' is null.\n"), std::string::npos);
    out = captured_stdout([&] { result = mdp_audio_init_metadata(nullptr); });
    EXPECT_EQ(result, MDP_RESULT_MISSING_ARGUMENT);
    EXPECT_NE(out.find("'audio' is null.\n"), std::string::npos);
    out = captured_stdout([&] { result = mdp_audio_add_albumart(record.get(), nullptr); });
    EXPECT_NE(out.find("'pte' is null.\n"), std::string::npos);
    out = captured_stdout([&] { result = mdp_trim(nullptr, 5); });
    // mdp_trim returns a length, and 0 is a valid one for an empty text, so a null buffer is told
    // apart by -1.
    EXPECT_EQ(result, -1);
    EXPECT_NE(out.find("(mdp_trim:"), std::string::npos);
}

// Trims in place and returns the new length. A tab is not a space here: "\tword " loses only its
// last character and gives 5. Spaces inside the text stay, and a text of spaces alone becomes
// empty with length 0.
TEST_F(MdpFront, trim_removes_only_spaces_at_both_ends)
{
    struct Case {
        const char* in;
        const char* out;
        int length;
    } cases[] = {
        {"  word  ", "word", 4}, {"    ", "", 0}, {"", "", 0}, {"\tword ", "\tword", 5}, {"a b", "a b", 3},
    };
    for (const Case& c : cases) {
        char buffer[MDP_TEXT_SIZE];
        // Copied into an array because mdp_trim shortens the text where it stands, and a string
        // literal must not be written to.
        std::snprintf(buffer, sizeof buffer, "%s", c.in);
        EXPECT_EQ(mdp_trim(buffer, sizeof buffer), c.length) << c.in;
        EXPECT_STREQ(buffer, c.out);
    }
}

// The size includes the terminating zero: with 5, "longname" is cut to the four letters "long".
// Only the last extension goes, so a.b.mp3 gives "a.b", and .mp3 gives an empty title while the
// call still returns 1.
TEST_F(MdpFront, title_from_the_path_drops_folders_and_extension)
{
    struct Case {
        const char* path;
        int size;
        const char* title;
    } cases[] = {
        {"/nand2/Music/x.mp3", 513, "x"}, {"/nand2/.mp3", 513, ""},          {"/nand2/a.b.mp3", 513, "a.b"},
        {"/nand2/noext", 513, "noext"},   {"/nand2/longname.mp3", 5, "long"},
    };
    for (const Case& c : cases) {
        char out[MDP_TEXT_SIZE];
        EXPECT_EQ(mdp_set_title_by_file_path(c.path, out, c.size), 1);
        EXPECT_STREQ(out, c.title) << c.path;
    }
}

// A picture is wanted only if the flags ask for one, fewer than one is held or all are asked for,
// and the total size is still below 0x1400000 bytes (20 MiB).
TEST_F(MdpFront, picture_rule_limits_count_and_memory)
{
    Record record = mdp_new_record();
    mdp_parse_context context = {};
    context.metadata = record.get();
    context.flags = MDP_READ_PICTURE;
    EXPECT_TRUE(mdp_picture_wanted(&context));
    auto* node = static_cast<mdp_picture_entry*>(calloc(1, sizeof(mdp_picture_entry)));
    // The rule adds up image_size and does not look at the data, so a one-byte buffer can stand
    // for almost 20 MiB.
    node->image_size = 0x1400000 - 1;
    node->data = static_cast<unsigned char*>(malloc(1));
    // From here on the node and its data belong to the record's list; the test does not free them.
    mdp_audio_add_albumart(record.get(), node);
    EXPECT_EQ(record->picture_count, 1);
    EXPECT_EQ(record->picture_total_size, 0x1400000u - 1);
    EXPECT_FALSE(mdp_picture_wanted(&context));  // one is enough without "all"
    context.flags |= MDP_READ_ALL_PICTURES;
    EXPECT_TRUE(mdp_picture_wanted(&context));  // still below the mark
    auto* second = static_cast<mdp_picture_entry*>(calloc(1, sizeof(mdp_picture_entry)));
    // One more byte brings the total to exactly 0x1400000, which already counts as full.
    second->image_size = 1;
    second->data = static_cast<unsigned char*>(malloc(1));
    mdp_audio_add_albumart(record.get(), second);
    EXPECT_FALSE(mdp_picture_wanted(&context));
    EXPECT_EQ(record->picture_tree->next, second);  // appended at the tail
    context.flags = 0;
    EXPECT_FALSE(mdp_picture_wanted(&context));
}

// The number ends at the first character that is no digit, so "03/12" gives 3 and "Rock" gives 0.
// At most 18 digits are taken: the text of 22 digits yields 123456789012345678, which stays well
// inside 64 bits. The year is the first four digits of that number, so 20150601 gives 2015 and
// 12345 gives 1234, while a shorter number such as 3 is kept.
TEST_F(MdpFront, leading_number_and_year_rules)
{
    struct Case {
        const char* text;
        uint64_t number;
        int32_t year;
    } cases[] = {
        {"03/12", 3, 3},     {"2012-03-15", 2012, 2012}, {"12345", 12345, 1234}, {"Rock", 0, 0},
        {"20150601", 20150601, 2015}, {"1234567890123456789999", 123456789012345678ull, 1234},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mdp_leading_number(c.text, strlen(c.text)), c.number) << c.text;
        EXPECT_EQ(mdp_year_from_number(mdp_leading_number(c.text, strlen(c.text))), c.year) << c.text;
    }
}

// The cached record's title, read under the cache's lock; "(none)" when the
// read gives no record.
std::string cached_title(const char* path)
{
    // The pointer leads into the shared entry, which another thread's read may replace. The
    // returned string is built before the guard is released, so no caller holds on to the record
    // itself.
    std::lock_guard<kq_mutex> cache(mdp_cached_metadata_mutex);
    const mdp_audio_metadata* record = mdp_cached_metadata_read(path);
    return record != nullptr ? record->title : "(none)";
}

// The entry is keyed by the path alone; neither the content nor a change of the file is looked at.
// Whoever rewrites a file has to call mdp_cached_metadata_clear to see its new tags at once.
TEST_F(MdpFront, cache_reads_a_path_once_and_keeps_it_after_a_failed_read)
{
    root.write("/nand2/a.mp3", tagged_mp3("First", "A"));
    root.write("/nand2/b.mp3", tagged_mp3("Other", "B"));
    EXPECT_EQ(cached_title("/nand2/a.mp3"), "First");
    // Changed on disk: the same path is still served from the cache.
    root.write("/nand2/a.mp3", tagged_mp3("Second", "A"));
    EXPECT_EQ(cached_title("/nand2/a.mp3"), "First");
    // This read pushes a.mp3 out of the only entry, which is why the next line reads it from disk
    // again and finds "Second".
    EXPECT_EQ(cached_title("/nand2/b.mp3"), "Other");
    EXPECT_EQ(cached_title("/nand2/a.mp3"), "Second");
    // A path that cannot be read stays cached with its fallbacks.
    EXPECT_EQ(cached_title("/nand2/gone.mp3"), "gone");
    root.write("/nand2/gone.mp3", tagged_mp3("Now here", "C"));
    EXPECT_EQ(cached_title("/nand2/gone.mp3"), "gone");
    // Without the clear, the fallback title "gone" would go on hiding the file that exists by now.
    mdp_cached_metadata_clear();
    EXPECT_EQ(cached_title("/nand2/gone.mp3"), "Now here");
    // An empty or null path gives no record at all, unlike a missing file, which gives one with
    // fallbacks.
    EXPECT_EQ(cached_title(""), "(none)");
    EXPECT_EQ(cached_title(nullptr), "(none)");
}

TEST_F(MdpFront, cache_falls_back_to_file_name_and_unknown)
{
    root.write("/nand2/x.mp3", mpeg_frames(8));
    root.write("/nand2/.mp3", mpeg_frames(8));
    // Held to the end of the test because the record is read through its pointer after the call
    // returns.
    std::lock_guard<kq_mutex> cache(mdp_cached_metadata_mutex);
    mdp_audio_metadata* record = mdp_cached_metadata_read("/nand2/x.mp3");
    EXPECT_STREQ(record->title, "x");
    EXPECT_STREQ(record->artist, "Unknown");  // the label of the display language
    EXPECT_STREQ(record->album, "Unknown");
    EXPECT_STREQ(record->genre, "Unknown");
    // The composer gets no label: it stays empty when the file has none.
    EXPECT_EQ(record->composer[0], '\0');
    // The file name before the extension is empty, and so is the title; it does not turn into
    // "Unknown".
    EXPECT_STREQ(mdp_cached_metadata_read("/nand2/.mp3")->title, "");
    EXPECT_EQ(mdp_get_string(1), nullptr);
}

// The two text calls take no path: they describe whatever record the cache holds now. The lock
// therefore has to span the read and the calls behind it, or another read could come between them.
TEST_F(MdpFront, disc_and_year_texts_of_the_cache)
{
    std::string frames = id3v2_frame(3, "TPOS", std::string(1, '\0') + "2/3") + id3v2_frame(3, "TYER", std::string(1, '\0') + "2009");
    root.write("/nand2/d.mp3", id3v2_tag(3, frames) + mpeg_frames(4));
    root.write("/nand2/n.mp3", mpeg_frames(4));
    std::lock_guard<kq_mutex> cache(mdp_cached_metadata_mutex);
    mdp_cached_metadata_read("/nand2/d.mp3");
    // "2/3" means disc 2 of 3, and only the part before the slash is shown.
    EXPECT_STREQ(mdp_cached_metadata_get_disc_num_str(), "2");
    EXPECT_STREQ(mdp_cached_metadata_get_year_str(), "2009");
    mdp_cached_metadata_read("/nand2/n.mp3");
    // Values that were not found come out as empty texts, not as their numeric marks.
    EXPECT_STREQ(mdp_cached_metadata_get_disc_num_str(), "");
    EXPECT_STREQ(mdp_cached_metadata_get_year_str(), "");
}

// The return value is a mask: 1 for plain lyrics (USLT), 2 for synchronised ones (SYLT), so a file
// with both gives 3 and an empty file gives 0.
TEST_F(MdpFront, lyric_mask_of_both_kinds)
{
    // Encoding byte, language and an empty description, then the text. The explicit length 5 is
    // needed because the literal starts with a zero byte and would otherwise become an empty
    // string.
    std::string uslt = id3v2_frame(3, "USLT", std::string("\0eng\0", 5) + "words");
    // After the encoding and language come time format 2 (milliseconds), content type 1 (lyrics)
    // and an empty description. The last five bytes are the zero that ends "la" and its time stamp
    // of 16 ms.
    std::string sylt = id3v2_frame(3, "SYLT", std::string("\0eng\x02\x01", 6) + std::string("\0", 1) + "la" +
                                                  std::string("\0\0\0\0\x10", 5));
    root.write("/nand2/both.mp3", id3v2_tag(3, uslt + sylt) + mpeg_frames(4));
    root.write("/nand2/sync.mp3", id3v2_tag(3, sylt) + mpeg_frames(4));
    int32_t words[6] = {};
    EXPECT_EQ(mdp_audio_read_lyrics("/nand2/both.mp3", words), 3);
    EXPECT_EQ(words[3], MDP_ENCODING_ANSI);
    // The length in bytes of "words", without the frame's fields in front of it.
    EXPECT_EQ(words[5], 5);
    EXPECT_EQ(mdp_audio_read_lyrics("/nand2/sync.mp3", words), 2);
    EXPECT_EQ(mdp_cached_metadata_read_lyrics("/nand2/both.mp3", words), 3);
    EXPECT_EQ(mdp_cached_metadata_read_lyrics("/nand2/sync.mp3", words), 2);
    root.write("/nand2/empty.mp3", "");
    EXPECT_EQ(mdp_audio_read_lyrics("/nand2/empty.mp3", words), 0);
}

TEST_F(MdpFront, concurrent_cache_reads_with_code_page_switches)
{
    // Latin-1 texts read back in the code page in force: the conversion must
    // never mix two code pages or race on the converter table.
    root.write("/nand2/a.mp3", tagged_mp3("Caf\xE9", "A"));
    root.write("/nand2/b.mp3", tagged_mp3("Caf\xE9", "B"));
    mdp_open("CP1252");  // before any reader starts: the built-in default is CP949
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // Changes the code page without a pause until the readers are done. Byte E9 is an e-acute in
    // CP1252 and CP1250 but a Cyrillic letter in CP1251, so a correct read has exactly two
    // possible titles.
    std::thread switcher([&] {
        const char* pages[] = {"CP1252", "CP1251", "CP1250"};
        for (int i = 0; !stop; ++i)
            mdp_set_ansi_codepage_str(pages[i % 3]);
    });
    auto reader = [&](int which) {
        for (int i = 0; i < 200; ++i) {
            // In the same round the two readers take different files, and each one alternates
            // between them, so the one-entry cache keeps being replaced.
            const char* path = (i + which) % 2 ? "/nand2/a.mp3" : "/nand2/b.mp3";
            Record record = mdp_read(path, 0x157);
            std::string title = record->title;
            if (title != "Caf\xC3\xA9" && title != "Caf\xD0\xB9") {
                // Counts each bad title but reports only the first: the atomic increment returns 0
                // to just one thread.
                if (bad++ == 0)
                    ADD_FAILURE() << "title " << title;
            }
            // The result is not compared; the call is here to replace and read the shared entry
            // while the code page changes.
            cached_title(path);
        }
    };
    std::thread r1(reader, 0), r2(reader, 1);
    // The readers are joined before stop is set, so the switching lasts through all their rounds.
    // Joining the switcher first would wait forever.
    r1.join();
    r2.join();
    stop = true;
    switcher.join();
    EXPECT_EQ(bad, 0);
}

TEST_F(MdpFront, read_picture_detaches_the_list)
{
    std::string jpeg = read_file(mdp_jpeg());
    std::string apic = id3v2_frame(3, "APIC", std::string(1, '\0') + "image/jpeg" + std::string(1, '\0') + "\x03" +
                                                  std::string(1, '\0') + jpeg);
    root.write("/nand2/p.mp3", id3v2_tag(3, apic) + mpeg_frames(4));
    mdp_picture_entry* list = mdp_audio_read_picture("/nand2/p.mp3", MDP_READ_ALL_PICTURES);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->image_size, jpeg.size());
    EXPECT_EQ(list->image_format, MDP_IMAGE_FORMAT_JPG);
    // 34 bytes lie in front of the image: the tag header (10), the frame header (10), the encoding
    // byte, "image/jpeg" with its zero (11), the picture type and the zero of the empty
    // description.
    EXPECT_EQ(list->file_offset, 10u + 10u + 1u + 11u + 1u + 1u);
    // The list no longer hangs on any record, so the caller has to free it.
    mdp_free_picture_tree(list);
    root.write("/nand2/e.mp3", "");
    EXPECT_EQ(mdp_audio_read_picture("/nand2/e.mp3", MDP_READ_ALL_PICTURES), nullptr);
    std::lock_guard<kq_mutex> cache(mdp_cached_metadata_mutex);
    // The cached variant returns the list that still belongs to the entry. It must not be freed by
    // the caller and is usable only under the lock.
    EXPECT_EQ(mdp_cached_metadata_read_picture("/nand2/p.mp3"), mdp_cached_metadata_read("/nand2/p.mp3")->picture_tree);
}

}  // namespace
