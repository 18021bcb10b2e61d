// SACD images: disc texts in every character set (bytes made by Python's
// codecs), genres, track titles and times, the areas read, refused images,
// texts and walks that would leave their sector, and the diagnostic dump.
// Images are made by sacd-image.
#include "library/metadata/mdp_sacd.h"

#include "common_api/cdk/src/container/audio/sacd_scarletbook.h"
#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_stream.h"
#include "tests/support/allocation_watch.h"
#include "tests/support/bounded_run.h"
#include "tests/support/captured_stdout.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The record and its track array are two separate malloc blocks, so the array has to go first,
// while the record that points to it can still be read. The null check guards that read of
// r->tracks; free itself accepts null.
struct IsoDeleter {
    void operator()(mdp_sacd_iso_metadata* r) const
    {
        if (r != nullptr)
            std::free(r->tracks);
        std::free(r);
    }
};
using Iso = std::unique_ptr<mdp_sacd_iso_metadata, IsoDeleter>;

// Writes two lower-case digits a byte, high half first, so byte 0xE9 becomes "e9". The tests hand
// texts to the image tool and to Python in this form, which keeps bytes outside ASCII out of the
// argument list.
std::string hex_of(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The loop variable must be unsigned: as a signed char 0xE9 would be negative, and the shift
    // would index in front of the digit table.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The text (UTF-8) encoded by /usr/bin/python3's codec, as hex.
std::string python_encoded(const std::string& text, const std::string& codec)
{
    // Text travels as hex both ways. "Café" goes in as 436166c3a9 and with latin_1 comes back as
    // 436166e9, ready to be used as an option of the image tool.
    std::string out = mdp_python("import sys\nprint(bytes.fromhex(sys.argv[1]).decode('utf-8').encode(sys.argv[2]).hex())",
                                 {hex_of(text), codec});
    // print ends its output with a newline, which would otherwise become part of the hex argument
    // built from this result.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Formats a time as one string, so that a failed comparison shows the whole time rather than one
// part. Minutes are not padded: 3, 20 and 400 give "3:20.400".
std::string time_text(int32_t m, int32_t s, int32_t ms)
{
    char b[32];
    std::snprintf(b, sizeof b, "%d:%02d.%03d", m, s, ms);
    return b;
}

// Gives each test an open library with CP1252 as its ANSI code page, plus helpers that build an
// image and load it. iso() goes through the public call by file name, while load() drives the
// Scarlet Book reader directly and so exposes its result code.
class MdpSacd : public DeviceRootTest {
protected:
    void SetUp() override { mdp_open("CP1252"); }
    void TearDown() override { mdp_close(); }

    // Writes an image made with `options` at a device path.
    void image(const std::string& dev, const std::vector<std::string>& options)
    {
        root.make_dir("/nand2");
        std::vector<std::string> argv = {built_program("tools/sacd-image")};
        // The options go between the program and the output path, which has to be the last
        // argument. The tool is a host program, so it gets the host path, while the library is
        // given the device path of the same file.
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(root.host(dev));
        ToolResult r = run_tool(argv);
        // An ASSERT needs a function returning void, and it leaves just this helper. The calling
        // test runs on after a failed tool and needs its own check of what it loaded.
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The returned pointer takes ownership of the record and its tracks. It is null when the
    // library gives no record.
    Iso iso(const std::string& dev) { return Iso(mdp_get_sacd_iso_metadata_by_file_name(dev.c_str())); }

    // The loader's result on an image, with a record of its own.
    int load(const std::string& dev, mdp_sacd_iso_metadata* text)
    {
        // The caller owns `text` and whatever track array the reader leaves in it, so callers zero
        // the record first and free text.tracks afterwards. The context and the state are locals
        // that end with this call.
        mdp_parse_context context{};
        context.stream = mdp_stream_fopen(dev.c_str(), "rb");
        // EXPECT rather than ASSERT, because this function returns a value; the explicit return
        // below keeps a null stream from reaching the reader.
        EXPECT_NE(context.stream, nullptr);
        if (context.stream == nullptr)
            return 0;
        mdp_sacd_state state{.text = text, .scarletbook = nullptr};
        context.format_state = &state;
        int r = mdp_scarletbook_read(&context);
        mdp_stream_fclose(context.stream);
        return r;
    }
};

// Each row is encoded by Python, written into an image with the same character set code for disc
// and tracks, and expected back as the UTF-8 it started from. It is read twice, through the SACD
// call and through the general mdp_read, so both records must agree.
TEST_F(MdpSacd, disc_and_track_texts_read_back_as_pythons_codecs_wrote_them)
{
    // Codes 1, 8 and 255 are left to the next test, which gives raw bytes. One title is split into
    // two literals before its last letter because a hex escape would swallow a following e as
    // another digit.
    struct Row {
        int code;
        const char* codec;
        const char* title;
        const char* artist;
        const char* track;
    } rows[] = {
        {0, "ascii", "Kind of Blue", "Miles Davis", "So What"},
        {2, "latin_1", "Caf\xc3\xa9 Zo\xc3\xab", "Bj\xc3\xb6rk Gu\xc3\xb0mundsd\xc3\xb3ttir", "\xc3\x80 la claire fontaine"},
        {3, "shift_jisx0213", "\xe4\xba\xa4\xe9\x9f\xbf\xe6\x9b\xb2\xe7\xac\xac\xe4\xb9\x9d\xe7\x95\xaa",
         "\xe5\xb0\x8f\xe6\xbe\xa4\xe5\xbe\x81\xe7\x88\xbe", "\xe7\xac\xac\xe4\xb8\x80\xe6\xa5\xbd\xe7\xab\xa0"},
        {4, "euc_kr", "\xea\xb5\x90\xed\x96\xa5\xea\xb3\xa1", "\xec\xa0\x95\xeb\xaa\x85\xed\x9b\x88",
         "\xec\xa0\x9c\x31\xec\x95\x85\xec\x9e\xa5"},
        {5, "gb2312", "\xe4\xba\xa4\xe5\x93\x8d\xe6\x9b\xb2", "\xe8\xb0\xad\xe7\x9b\xbe",
         "\xe7\xac\xac\xe4\xb8\x80\xe4\xb9\x90\xe7\xab\xa0"},
        {6, "big5", "\xe4\xba\xa4\xe9\x9f\xbf\xe6\x9b\xb2", "\xe9\x84\xa7\xe9\xba\x97\xe5\x90\x9b",
         "\xe7\xac\xac\xe4\xb8\x80\xe6\xa8\x82\xe7\xab\xa0"},
        {7, "latin_1", "Gr\xc3\xbc\xc3\x9f" "e", "Fran\xc3\xa7oise", "Ni\xc3\xb1o"},
        {9, "ascii", "Code Nine", "As ASCII", "Plain"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.codec + std::string(" code ") + std::to_string(r.code));
        const std::string code = std::to_string(r.code);
        // A track text option reads track, item type, hex text, so "2:1:" replaces the title of
        // the second track alone. The first keeps the tool's default title, which must read back
        // unchanged under each of these character sets.
        image("/nand2/disc.iso", {"--disc-charset", code, "--track-charset", code, "--disc-title",
                                  python_encoded(r.title, r.codec), "--disc-artist", python_encoded(r.artist, r.codec),
                                  "--track-text", "2:1:" + python_encoded(r.track, r.codec)});
        Iso disc = iso("/nand2/disc.iso");
        ASSERT_NE(disc, nullptr);
        EXPECT_STREQ(disc->disc_title, r.title);
        EXPECT_STREQ(disc->disc_artist, r.artist);
        ASSERT_EQ(disc->track_count, 3);
        EXPECT_STREQ(disc->tracks[0].title, "Stereo 1");
        EXPECT_STREQ(disc->tracks[1].title, r.track);
        int result = 0;
        Record record = mdp_read("/nand2/disc.iso", 0x157, &result);
        EXPECT_EQ(result, MDP_RESULT_SUCCESS);
        EXPECT_EQ(record->file_type, 11);
        EXPECT_STREQ(record->album, r.title);
        EXPECT_STREQ(record->artist, r.artist);
        // An image as a whole has an album and an artist but no title of its own, so this read
        // leaves the title empty. The cached read in the last test fills it from the file name.
        EXPECT_STREQ(record->title, "");
    }
}

// Here the bytes are written out by hand. Under code 1 the bytes 0x5C and 0x7E are the yen sign
// and the overline instead of backslash and tilde. Byte 0xE9 is é under code 7 but lies outside
// ASCII, so codes 8, 9 and 255 keep just the three letters before it.
TEST_F(MdpSacd, iso646_jp_and_codes_without_a_set_of_their_own)
{
    struct Row {
        int code;
        std::string bytes;
        const char* text;
    } rows[] = {
        {1, "A\x5c" "B\x7e", "A\xc2\xa5" "B\xe2\x80\xbe"},
        {7, "Caf\xe9", "Caf\xc3\xa9"},
        // US-ASCII: the text is cut where conversion stops.
        {8, "Caf\xe9", "Caf"},
        {9, "Caf\xe9", "Caf"},
        {255, "Caf\xe9", "Caf"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        const std::string code = std::to_string(r.code);
        // The same bytes serve as disc title and as title of the first track, so the disc and the
        // track character set are both put to the test by one row.
        image("/nand2/c.iso", {"--disc-charset", code, "--track-charset", code, "--disc-title", hex_of(r.bytes),
                               "--track-text", "1:1:" + hex_of(r.bytes)});
        Iso disc = iso("/nand2/c.iso");
        ASSERT_NE(disc, nullptr);
        EXPECT_STREQ(disc->disc_title, r.text);
        EXPECT_STREQ(disc->tracks[0].title, r.text);
    }
}

// Code 29 still has a name and 30 has none, so these two rows mark the edge of the table. A code
// beyond it gives an empty genre rather than a failed load, and code 0 gives the text "Not used",
// not an empty one.
TEST_F(MdpSacd, genre_codes_name_the_album_genre)
{
    struct Row {
        int code;
        const char* genre;
    } rows[] = {{0, "Not used"}, {5, "Classical"}, {24, "Rhythm & Blues"}, {29, "Blues"}, {30, ""}, {255, ""}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        image("/nand2/g.iso", {"--genre", std::to_string(r.code)});
        Iso disc = iso("/nand2/g.iso");
        ASSERT_NE(disc, nullptr);
        EXPECT_STREQ(disc->genre, r.genre);
        Record record = mdp_read("/nand2/g.iso", 0x157);
        EXPECT_STREQ(record->genre, r.genre);
    }
}

// Times on the disc are minutes:seconds:frames with 75 frames to the second, cut to whole
// milliseconds: 30 frames are 400 ms and 74 are 986. A track lasts until the next start, the last
// one until the total play time, so 7:00.000 less 3:20.400 gives 3:39.600.
TEST_F(MdpSacd, track_list_times_give_starts_and_durations)
{
    // In the second row the list puts the first track at 1:00:00, yet it is expected at 0:00.000
    // and to last the full 3:20.400 up to the second start. In the unsorted row the second track
    // starts at 5:00 and the next at 3:00, so its duration is 0, while the last still gets 10:00
    // less 3:00.
    struct Row {
        const char* name;
        const char* trl2;
        const char* total;
        std::vector<std::string> starts, durations;
    } rows[] = {
        {"sorted", "0:00:00,3:20:30,7:00:00", "10:00:00", {"0:00.000", "3:20.400", "7:00.000"},
         {"3:20.400", "3:39.600", "3:00.000"}},
        {"first entry not used", "1:00:00,3:20:30,7:00:00", "10:00:00", {"0:00.000", "3:20.400", "7:00.000"},
         {"3:20.400", "3:39.600", "3:00.000"}},
        // Unsorted starts and a start past the play time give 0, not a wrapped duration.
        {"unsorted", "0:00:00,5:00:00,3:00:00", "10:00:00", {"0:00.000", "5:00.000", "3:00.000"},
         {"5:00.000", "0:00.000", "7:00.000"}},
        {"last start past the play time", "0:00:00,3:00:00,12:00:74", "10:00:00", {"0:00.000", "3:00.000", "12:00.986"},
         {"3:00.000", "9:00.986", "0:00.000"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        image("/nand2/t.iso", {"--trl2", r.trl2, "--total", r.total});
        Iso disc = iso("/nand2/t.iso");
        ASSERT_NE(disc, nullptr);
        ASSERT_EQ(disc->track_count, 3);
        EXPECT_EQ(time_text(disc->total_minutes, disc->total_seconds, disc->total_milliseconds), "10:00.000");
        // Starts and durations are checked apart: a start past the play time is still reported as
        // it stands on the disc, and just its duration drops to 0.
        for (int j = 0; j < 3; ++j) {
            const mdp_sacd_track& t = disc->tracks[j];
            EXPECT_EQ(time_text(t.start_minutes, t.start_seconds, t.start_milliseconds), r.starts[j]) << j;
            EXPECT_EQ(time_text(t.duration_minutes, t.duration_seconds, t.duration_milliseconds), r.durations[j]) << j;
        }
    }
}

// A block holds a list of typed items, where type 1 is the title and type 2 a performer. The title
// is the last type 1 item that has any text. A block with no such item gives an empty title, not
// the default "Stereo 2".
TEST_F(MdpSacd, title_items_of_a_track_text_block)
{
    const std::string a = hex_of("First"), b = hex_of("Second");
    struct Row {
        const char* name;
        std::string items;
        const char* title;
    } rows[] = {
        {"one title", "1:" + a, "First"},
        {"the second title item wins", "1:" + a + ":1:" + b, "Second"},
        {"an empty title item keeps the first", "1:" + a + ":1:", "First"},
        {"a performer item is not a title", "2:" + a, ""},
        {"title after a performer", "2:" + a + ":1:" + b, "Second"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        image("/nand2/i.iso", {"--track-text", "2:" + r.items});
        Iso disc = iso("/nand2/i.iso");
        ASSERT_NE(disc, nullptr);
        ASSERT_EQ(disc->track_count, 3);
        // The tracks on either side keep their defaults, which shows that the items of one block
        // do not spill into its neighbours.
        EXPECT_STREQ(disc->tracks[0].title, "Stereo 1");
        EXPECT_STREQ(disc->tracks[1].title, r.title);
        EXPECT_STREQ(disc->tracks[2].title, "Stereo 3");
    }
}

TEST_F(MdpSacd, the_area_read_and_its_properties)
{
    // In the last row two text sectors are present. The first names track one "Channel 1" and the
    // second "Stereo 1", so a reader that let the later sector overwrite the earlier one would
    // fail here.
    struct Row {
        const char* name;
        std::vector<std::string> options;
        int channels, rate, frame_format, tracks;
        const char* first_title;
    } rows[] = {
        {"stereo", {}, 2, 2822400, 2, 3, "Stereo 1"},
        {"hybrid reads the stereo area", {"-a", "hybrid", "-t", "5"}, 2, 2822400, 2, 5, "Stereo 1"},
        {"multichannel only", {"-a", "multi"}, 6, 2822400, 2, 3, "Multi 1"},
        {"DST frames", {"-D"}, 2, 2822400, 0, 3, "Stereo 1"},
        {"frequency code 3 is kept as the code", {"-F", "3"}, 2, 3, 2, 3, "Stereo 1"},
        // The writer's second text sector keeps its default titles.
        {"every sub-table, only the first text", {"-o", "TTxt,TTxt,IGL,ACC,TRL1,TRL2", "--track-text", "1:1:" + hex_of("Channel 1")},
         2, 2822400, 2, 3, "Channel 1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Device path and file name stay the same from row to row, so each image replaces the one
        // before it.
        image("/nand2/a.iso", r.options);
        Iso disc = iso("/nand2/a.iso");
        ASSERT_NE(disc, nullptr);
        EXPECT_EQ(disc->channel_count, r.channels);
        EXPECT_EQ(disc->sample_rate, r.rate);
        EXPECT_EQ(disc->frame_format, r.frame_format);
        ASSERT_EQ(disc->track_count, r.tracks);
        EXPECT_STREQ(disc->tracks[0].title, r.first_title);
        EXPECT_STREQ(disc->disc_title, "Test Disc");
        EXPECT_STREQ(disc->disc_artist, "Test Artist");
        EXPECT_STREQ(disc->genre, "Jazz");
        // The writer's play time is 0:tracks:30 and its starts 0:i:74.
        EXPECT_EQ(time_text(disc->total_minutes, disc->total_seconds, disc->total_milliseconds),
                  time_text(0, r.tracks, 400));
        EXPECT_EQ(time_text(disc->tracks[1].start_minutes, disc->tracks[1].start_seconds, disc->tracks[1].start_milliseconds),
                  "0:01.986");
    }
}

// Separates two kinds of failure. A bad Master TOC refuses the whole image, so there is no record.
// A bad area costs just the tracks: version 1.21 in the Master TOC gives MDP_RESULT_UNSUPPORTED,
// but in the area TOC the load succeeds with the disc texts and no tracks.
TEST_F(MdpSacd, refused_images_give_no_record)
{
    struct Row {
        const char* name;
        std::vector<std::string> options;
        int result;
        bool record;
        int tracks;
    } rows[] = {
        {"raw sectors", {"-r"}, MDP_RESULT_INVALID_DATA, false, 0},
        {"master version 2.0", {"-M", "2.0"}, MDP_RESULT_UNSUPPORTED, false, 0},
        {"master version 1.21", {"-M", "1.21"}, MDP_RESULT_UNSUPPORTED, false, 0},
        // An area that fails leaves the record without tracks; the load succeeds.
        {"area version 1.21", {"-A", "1.21"}, MDP_RESULT_SUCCESS, true, 0},
        {"area TOC size 0", {"--area-toc-size", "0"}, MDP_RESULT_SUCCESS, true, 0},
        {"hybrid, area TOC sizes 0", {"-a", "hybrid", "--area-toc-size", "0"}, MDP_RESULT_SUCCESS, true, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        image("/nand2/r.iso", r.options);
        // Zeroed first, so that a load which fails before it reaches the tracks leaves a count of
        // 0 and a null array, which free accepts.
        mdp_sacd_iso_metadata text{};
        int loaded = 0;
        run_bounded(r.name, std::chrono::seconds(30), [&] { loaded = load("/nand2/r.iso", &text); });
        EXPECT_EQ(loaded, r.result);
        EXPECT_EQ(text.track_count, r.tracks);
        std::free(text.tracks);
        Iso disc = iso("/nand2/r.iso");
        EXPECT_EQ(disc != nullptr, r.record);
        if (disc != nullptr) {
            EXPECT_EQ(disc->track_count, r.tracks);
            // With no tracks there must be no array either; a zero count beside a live pointer
            // would break callers that test the pointer.
            EXPECT_EQ(disc->tracks, nullptr);
            EXPECT_STREQ(disc->disc_title, "Test Disc");
        }
        int result = 0;
        // mdp_read hands back a record even when it fails, so the result code tells the two cases
        // apart and the empty album shows that nothing half-read was left behind.
        Record record = mdp_read("/nand2/r.iso", 0x157, &result);
        // A refused image is a failed read, with nothing in the record.
        if (r.record)
            EXPECT_EQ(result, MDP_RESULT_SUCCESS);
        else
            EXPECT_LT(result, 0);
        EXPECT_STREQ(record->album, r.record ? "Test Disc" : "");
    }
    EXPECT_EQ(iso("/nand2/missing.iso"), nullptr);
    // 4096 bytes are two sectors, far short of sector 510 where the Master TOC begins. Both this
    // image and the missing file must give null.
    root.write("/nand2/short.iso", std::string(4096, '\0'));
    EXPECT_EQ(iso("/nand2/short.iso"), nullptr);
}

// The Master TOC's area TOC size is checked before the buffer is allocated:
// a TOC running into its track area (sector 1000, from 540) or past the end
// of the image is refused; one that ends where the audio starts is read.
TEST_F(MdpSacd, area_tocs_larger_than_their_area_are_refused_before_they_are_allocated)
{
    // 540 + 460 is exactly 1000, the first sector of the audio, and 461 goes one sector too far.
    // 65535 is the largest size a 16-bit field can hold; a buffer for it would take 65535 * 2048 =
    // 134215680 bytes.
    struct Row {
        const char* sectors;
        int tracks;
    } rows[] = {{"460", 3}, {"461", 0}, {"65535", 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.sectors);
        image("/nand2/big.iso", {"--area-toc-size", r.sectors});
        mdp_sacd_iso_metadata text{};
        int loaded = 0;
        // The load runs inside the watch so that its largest single allocation can be compared
        // with the size of the image below. An oversized TOC still counts as a load that succeeds,
        // just without tracks.
        size_t largest = largest_allocation_in([&] { loaded = load("/nand2/big.iso", &text); });
        EXPECT_EQ(loaded, MDP_RESULT_SUCCESS);
        EXPECT_EQ(text.track_count, r.tracks);
        std::free(text.tracks);
        // Where allocations cannot be watched, the result and the track count above are still
        // checked.
        if (allocation_watch_available()) {
            EXPECT_LE(largest, read_file(root.host("/nand2/big.iso")).size()) << "no buffer larger than the image";
        }
    }
}

// Calls the area reader directly, with a zero size first and a real one after it, to show that the
// failure leaves the structures fit for another attempt.
TEST_F(MdpSacd, an_area_toc_of_no_bytes_is_a_read_failure)
{
    image("/nand2/z.iso", {});
    mdp_sacd_iso_metadata text{};
    sacd_scarletbook sb{};
    mdp_sacd_state state{.text = &text, .scarletbook = &sb};
    mdp_parse_context context{};
    context.stream = mdp_stream_fopen("/nand2/z.iso", "rb");
    ASSERT_NE(context.stream, nullptr);
    context.format_state = &state;
    // Puts the stream at the first area TOC, sector 540, because the loader's own steps before the
    // area are skipped here. The test does not seek again between the two calls.
    ASSERT_EQ(mdp_stream_fseek(context.stream, 540 * 2048, SEEK_SET), 0);
    EXPECT_EQ(mdp_scarletbook_read_area_toc(&context, 0, 0), MDP_RESULT_IO_ERROR);
    // After the failed call there is no buffer to release, so the second call can store its own
    // pointer without losing one.
    EXPECT_EQ(sb.areas[0].area_data, nullptr);
    EXPECT_EQ(mdp_scarletbook_read_area_toc(&context, 0, 4 * 2048), MDP_RESULT_SUCCESS);
    EXPECT_EQ(sb.stereo_area_index, 0);
    EXPECT_EQ(text.track_count, 3);
    // The buffer of the area and the track array stay with the caller after a direct call, and
    // each is freed on its own.
    std::free(sb.areas[0].area_data);
    std::free(text.tracks);
    mdp_stream_fclose(context.stream);
}

// Sectors 510 to 519 are consumed in both rounds, so whatever follows finds the stream at the same
// place. A nonzero skip leaves out the disc texts, while the genre, which comes from the Master
// TOC itself, is still filled in.
TEST_F(MdpSacd, the_master_toc_read_ends_after_the_text_sectors_with_or_without_texts)
{
    image("/nand2/m.iso", {"--genre", "29"});
    for (int skip : {0, 1}) {
        SCOPED_TRACE(skip);
        mdp_sacd_iso_metadata text{};
        sacd_scarletbook sb{};
        mdp_sacd_state state{.text = &text, .scarletbook = &sb};
        mdp_parse_context context{};
        context.stream = mdp_stream_fopen("/nand2/m.iso", "rb");
        ASSERT_NE(context.stream, nullptr);
        context.format_state = &state;
        ASSERT_EQ(mdp_stream_fseek(context.stream, 510 * 2048, SEEK_SET), 0);
        EXPECT_EQ(mdp_scarletbook_read_master_toc(&context, skip), MDP_RESULT_SUCCESS);
        EXPECT_EQ(mdp_stream_ftell(context.stream), 520 * 2048);
        EXPECT_STREQ(text.genre, "Blues");
        EXPECT_STREQ(text.disc_title, skip ? "" : "Test Disc");
        ASSERT_NE(sb.master_toc, nullptr);
        // Numbers in the kept TOC must already be in host byte order, since callers use them
        // directly as sector numbers and sizes.
        EXPECT_EQ(sb.master_toc->area_1_toc_1_start, 540u);
        EXPECT_EQ(sb.master_toc->disc_date_year, 2026);
        std::free(sb.master_toc);
        mdp_stream_fclose(context.stream);
    }
}

// A sector has 2048 bytes, so 2047 is the last valid position and 2048 the first outside. A text
// that starts outside gives an empty string; one that starts inside but runs over is cut at the
// edge. In both cases the other texts of the disc are still read.
TEST_F(MdpSacd, texts_and_walks_stay_inside_their_sector)
{
    const std::string long_text = hex_of("ABCDEFGHIJKLMNOP");
    // The long text has 16 letters. At 2040 there is room for 8, giving "ABCDEFGH", and at 2047
    // for one. A track block at 2030 has 18 bytes left, of which 6 go to the headers before the
    // title, so 12 letters remain. At 2000 all 16 fit, and the walk over the claimed 255 items
    // must then stop at the edge without losing them.
    struct Row {
        const char* name;
        std::vector<std::string> options;
        const char* disc_title;
        const char* disc_artist;
        std::vector<std::string> titles;
    } rows[] = {
        {"disc title position at the sector's end", {"--disc-title-position", "2048"}, "", "Test Artist",
         {"Stereo 1", "Stereo 2", "Stereo 3"}},
        {"disc positions 65535", {"--disc-title-position", "65535", "--disc-artist-position", "65535"}, "", "",
         {"Stereo 1", "Stereo 2", "Stereo 3"}},
        {"disc title running to the sector's end", {"--disc-title-at", "2040", "--disc-title", long_text}, "ABCDEFGH",
         "Test Artist", {"Stereo 1", "Stereo 2", "Stereo 3"}},
        {"disc artist on the last byte", {"--disc-artist-at", "2047", "--disc-artist", long_text}, "Test Disc", "A",
         {"Stereo 1", "Stereo 2", "Stereo 3"}},
        {"track position past the sector", {"--track-text-position", "1:65535", "--track-text-position", "3:2048"},
         "Test Disc", "Test Artist", {"", "Stereo 2", ""}},
        {"block header at the sector's end", {"--track-text-at", "2:2045"}, "Test Disc", "Test Artist",
         {"Stereo 1", "", "Stereo 3"}},
        {"title running to the sector's end", {"--track-text-at", "3:2030", "--track-text", "3:1:" + long_text},
         "Test Disc", "Test Artist", {"Stereo 1", "Stereo 2", "ABCDEFGHIJKL"}},
        // The walk runs on through the later blocks (their title items count), up to the sector's end.
        {"item walk of 255 items past the sector", {"--item-count", "1:255"}, "Test Disc", "Test Artist",
         {"Stereo 3", "Stereo 2", "Stereo 3"}},
        {"item walk reaching the end", {"--track-text-at", "3:2000", "--item-count", "3:255", "--track-text",
                                        "3:1:" + long_text + ":2:" + long_text}, "Test Disc", "Test Artist",
         {"Stereo 1", "Stereo 2", "ABCDEFGHIJKLMNOP"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        image("/nand2/d.iso", r.options);
        // Declared outside the bounded call so that the lambda can fill it by reference and the
        // checks can run after the call has returned.
        Iso disc;
        run_bounded(r.name, std::chrono::seconds(30), [&] { disc = iso("/nand2/d.iso"); });
        ASSERT_NE(disc, nullptr);
        EXPECT_STREQ(disc->disc_title, r.disc_title);
        EXPECT_STREQ(disc->disc_artist, r.disc_artist);
        ASSERT_EQ(disc->track_count, 3);
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(disc->tracks[j].title, r.titles[j]) << j;
    }
}

TEST_F(MdpSacd, show_data_dumps_each_kind_between_dashes)
{
    // Zeroed, so a field that is not set below prints as 0, like album_title_position further
    // down.
    sacd_master_toc m{};
    // The id fills its 8 bytes with no terminator, so it cannot be handled as a C string.
    std::memcpy(m.id, "SACDMTOC", 8);
    m.version_major = 1;
    m.version_minor = 20;
    m.album_set_size = 2;
    m.area_1_toc_1_start = 540;
    m.area_2_toc_size = 5;
    m.locales[0][0] = 'e';
    m.locales[0][1] = 'n';
    m.locales[0][2] = 3;
    uint8_t text[2048] = {};
    std::memcpy(text, "SACDText", 8);
    // Stored in host order at offset 32, because the dump prints buffers whose numbers have
    // already been converted; 64 must come out as 64.
    uint16_t title = 64;
    std::memcpy(text + 32, &title, 2);
    sacd_area_toc a{};
    std::memcpy(a.id, "TWOCHTOC", 8);
    a.track_count = 12;
    a.track_end = 0x1234;
    // Minutes are printed as they stand and not carried into hours: 61 gives "61:00:00".
    a.total_playtime[0] = 61;
    const std::string dashes(49, '-');
    struct Row {
        int kind;
        const void* buffer;
        std::vector<std::string> lines;
    } rows[] = {
        {0, &m, {"version = 1.20", "album_set_size = 2", "area_1_toc_1_start = 540 (0x21C)", "area_2_toc_size = 5",
                 "locales[0] = en, character_set = 3"}},
        {1, text, {"disc_title_position = 64", "album_title_position = 0", "disc_copyright_phonetic_position = 0"}},
        {2, &a, {"track_count = 12", "track_end = 4660 (0x1234)", "total_playtime = 61:00:00"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kind);
        std::string out = captured_stdout([&] { mdp_scarletbook_show_data(r.kind, r.buffer); });
        // rfind limited to position 0 asks whether the output starts with the dashes, without
        // searching the rest of it.
        EXPECT_EQ(out.rfind(dashes + "\n", 0), 0u) << out;
        // Must stop the test here: with a shorter output the subtraction in the next check would
        // wrap, and substr would throw.
        ASSERT_GE(out.size(), dashes.size() + 1);
        EXPECT_EQ(out.substr(out.size() - dashes.size() - 1), dashes + "\n");
        // Each line is searched with a newline on both sides, so "track_count = 12" cannot be
        // satisfied by "track_count = 120" or by the tail of a longer field name.
        for (const std::string& line : r.lines)
            EXPECT_NE(out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << out;
    }
    // An unknown kind prints nothing at all, not even the dashes. Its buffer is just two bytes
    // long, so it must not be read as one of the structures.
    EXPECT_EQ(captured_stdout([] { mdp_scarletbook_show_data(3, "x"); }), "");
}

TEST_F(MdpSacd, the_cache_gives_the_file_name_as_title)
{
    image("/nand2/Some Disc.iso", {});
    {
        // The record belongs to the cache, not to the test, so the lock is held for as long as its
        // fields are read and nothing is freed here. The inner block ends the lock before the
        // cache is cleared.
        std::lock_guard<kq_mutex> cache(mdp_cached_metadata_mutex);
        mdp_audio_metadata* record = mdp_cached_metadata_read("/nand2/Some Disc.iso");
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->album, "Test Disc");
        // The title is the file name without folder and extension, with its space kept; the album
        // still comes from the disc.
        EXPECT_STREQ(record->title, "Some Disc");
    }
    mdp_cached_metadata_clear();
}

}  // namespace
