// MP4 and 3GPP files: ffmpeg's and AtomicParsley's items, ALAC and AAC sample
// entries against ffprobe and mutagen, 3GPP user data, and hand-made atoms
// for the rules and the damaged sizes.
#include "library/metadata/mdp_mp4.h"

#include "library/metadata/mdp_metadata.h"
#include "tests/support/device_root.h"
#include "tests/support/ffprobe.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

namespace {

// Writes MP4 and 3GPP files under the device root, reads them with mdp_read and compares the
// record with what other tools or the raw bytes say. The files made by ffmpeg are mostly judged by
// AtomicParsley, ffprobe and mutagen, so the reader isn't measured against its own idea of the
// format. The last test builds its files from nested strings, innermost atom first, because each
// size field is worked out from a finished body. The library is opened before each test and closed
// after it.
class MdpMp4 : public DeviceRootTest {
protected:
    void SetUp() override { mdp_open("CP1252"); }
    void TearDown() override { mdp_close(); }
};

// Cuts each line at the first separator and drops lines without one. For a repeated key the first
// value stays, because emplace doesn't replace an entry.
std::map<std::string, std::string> lines_by_key(const std::string& text, const std::string& separator)
{
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find(separator);
        if (at != std::string::npos)
            out.emplace(line.substr(0, at), line.substr(at + separator.size()));
    }
    return out;
}

// AtomicParsley -t: 'Atom "©nam" contains: Title' lines by atom name.
std::map<std::string, std::string> atomicparsley_items(const std::string& path)
{
    ToolResult r = run_tool({"AtomicParsley", path, "-t"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> out;
    // The separator takes in the closing quote, so the line for trkn leaves the key Atom "trkn
    // with the value 3 of 12. The 6 added below skips the word Atom, its blank and the opening
    // quote, and trkn remains.
    for (const auto& [key, value] : lines_by_key(r.out, "\" contains: ")) {
        size_t quote = key.find("Atom \"");
        if (quote != std::string::npos)
            out[key.substr(quote + 6)] = value;
    }
    return out;
}

std::map<std::string, std::string> ffprobe_stream(const std::string& path)
{
    return ffprobe_fields({"-select_streams", "a:0", "-show_streams"}, path);
}

// The first time-to-sample entry, as mutagen sees the file.
const char* kMutagenMp4Info = R"PY(
import sys
from mutagen.mp4 import MP4
f = MP4(sys.argv[1])
print(f.info.channels, f.info.sample_rate, f.info.bits_per_sample)
)PY";

std::string m4a(const std::string& name, const std::vector<std::string>& options, const std::string& wav)
{
    std::vector<std::string> argv = {"ffmpeg", "-loglevel", "error", "-y", "-i", wav};
    // The order counts: ffmpeg applies options to the next file named, so these must stand after
    // the input and before the output to reach the encoder.
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("{out}");
    return mdp_media(name, argv);
}

TEST_F(MdpMp4, ffmpeg_aac_items_read_as_atomicparsley_lists_them)
{
    const std::string file = m4a("mdp-aac-tagged.m4a",
                                 {"-c:a", "aac", "-f", "ipod", "-metadata", "title=Mp4 Title", "-metadata", "artist=Mp4 Artist", "-metadata",
                                  "album=Mp4 Album", "-metadata", "genre=Pop", "-metadata", "date=2009-06-01T07:00:00Z",
                                  "-metadata", "track=3/12", "-metadata", "disc=2/3", "-metadata", "composer=Mp4 Composer",
                                  "-metadata", "lyrics=mp4 sung words"},
                                 mdp_tone_wav(5, 44100, 2));
    root.write("/nand2/a.m4a", read_file(file));
    const std::string bytes = root.read("/nand2/a.m4a");
    ASSERT_LT(bytes.find("mdat"), bytes.find("moov"));  // the movie lies behind the media data
    std::map<std::string, std::string> items = atomicparsley_items(file);
    std::map<std::string, std::string> stream = ffprobe_stream(file);

    Record record = mdp_read("/nand2/a.m4a", 0x157);
    EXPECT_EQ(record->file_type, 12);
    EXPECT_EQ(record->title, items["\xC2\xA9nam"]);
    EXPECT_EQ(record->artist, items["\xC2\xA9" "ART"]);
    EXPECT_EQ(record->album, items["\xC2\xA9" "alb"]);
    EXPECT_EQ(record->genre, items["\xC2\xA9gen"]);
    EXPECT_EQ(record->composer, items["\xC2\xA9wrt"]);
    EXPECT_EQ(record->year, 2009);
    EXPECT_EQ(items["trkn"], "3 of 12");
    EXPECT_EQ(record->track, 3u);
    EXPECT_EQ(record->disc, 2u);
    EXPECT_EQ(record->unsync_lyrics.encoding, MDP_ENCODING_UTF8);
    EXPECT_EQ(bytes.substr(record->unsync_lyrics.offset, record->unsync_lyrics.size), items["\xC2\xA9lyr"]);
    EXPECT_EQ(std::to_string(record->channels), stream["channels"]);
    EXPECT_EQ(std::to_string(record->sampling_rate), stream["sample_rate"]);
    EXPECT_EQ(record->bits, 16);
    // Every time-to-sample run: 216 frames of 1024 at 44100 Hz, and the last one.
    EXPECT_EQ(record->total_time, 5u);
    EXPECT_EQ(record->bit_rate, bytes.size() * 8 / 5);

    // Items are taken whatever the flags; composer only with its flag.
    Record scan = mdp_read("/nand2/a.m4a", 0x41);
    EXPECT_STREQ(scan->title, "Mp4 Title");
    EXPECT_EQ(scan->composer[0], '\0');
    EXPECT_EQ(scan->sampling_rate, 0u);
}

TEST_F(MdpMp4, play_times_agree_with_ffprobe)
{
    // ALAC puts the short last packet in a second run of the time-to-sample table.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int seconds, rate;
    } cases[] = {
        {"mdp-alac-5s.m4a", {"-c:a", "alac", "-f", "ipod"}, 5, 44100},
        {"mdp-alac-3s.m4a", {"-c:a", "alac", "-f", "ipod"}, 3, 44100},
        {"mdp-alac-96k.m4a", {"-c:a", "alac", "-sample_fmt", "s32p", "-f", "ipod"}, 4, 96000},
        {"mdp-aac-48k.m4a", {"-c:a", "aac", "-f", "ipod"}, 7, 48000},
    };
    // The first run alone would fall a second short: 3 s at 44100 Hz are 132300 samples, of which
    // 32 packets of 4096 cover 131072, or 2.97 s, cut to 2. The 1228 samples of the second run
    // bring it to 3.
    for (const Case& c : cases) {
        const std::string file = m4a(c.name, c.options, mdp_tone_wav(c.seconds, c.rate, 2));
        const int probe_ms = ffprobe_duration_ms(file);
        root.write("/nand2/t.m4a", read_file(file));
        Record record = mdp_read("/nand2/t.m4a", 0x157);
        EXPECT_EQ(record->total_time, static_cast<uint32_t>(probe_ms / 1000)) << c.name;
        EXPECT_EQ(record->total_time, static_cast<uint32_t>(c.seconds)) << c.name;
        EXPECT_EQ(record->sampling_rate, static_cast<uint32_t>(c.rate)) << c.name;
    }
}

TEST_F(MdpMp4, atomicparsley_artwork_and_genre_number)
{
    const std::string source = m4a("mdp-aac-plain.m4a", {"-c:a", "aac", "-f", "ipod", "-metadata", "title=Art"}, mdp_tone_wav(3, 44100, 2));
    root.write("/nand2/b.m4a", read_file(source));
    ToolResult r = run_tool({"AtomicParsley", root.host("/nand2/b.m4a"), "--artwork", mdp_jpeg(), "--artwork", mdp_png(),
                             "--genre", "Rock", "--overWrite"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> items = atomicparsley_items(root.host("/nand2/b.m4a"));
    // The tool stores a standard genre name as a number under gnre, so the text Rock in the record
    // below has to come from a genre table.
    EXPECT_EQ(items["gnre"], "Rock");
    EXPECT_EQ(items["covr"], "2 pieces of artwork");
    const std::string bytes = root.read("/nand2/b.m4a");
    const std::string jpeg = read_file(mdp_jpeg());
    ASSERT_LT(bytes.find("moov"), bytes.find("mdat"));

    // One covr item of two data children: its first only, also with all pictures asked for.
    for (uint32_t flags : {0x157u, 0x1D7u}) {
        Record record = mdp_read("/nand2/b.m4a", flags);
        EXPECT_STREQ(record->genre, "Rock");
        EXPECT_STREQ(record->title, "Art");
        // The third and fourth fields are offset and size. The offset has to be the JPEG's own
        // place in the file, and the PNG in the second child must not add a line, even with bit
        // 0x80, by which 0x1D7 differs from 0x157.
        EXPECT_EQ(picture_lines(*record), std::vector<std::string>{"0 1 " + std::to_string(bytes.find(jpeg)) + " " +
                                                                   std::to_string(jpeg.size()) + " 0"});
        EXPECT_EQ(record->picture_is_encoded, 0);
    }
}

// At 96000 Hz the rate can't come from the plain sample entry, whose 16.16 field holds at most
// 65535 whole Hz.
TEST_F(MdpMp4, alac_entry_and_3gpp_user_data_agree_with_mutagen_and_ffprobe)
{
    const std::string wav = mdp_media("mdp-96k24.wav", {"sox", "-r", "96000", "-n", "-b", "24", "-c", "2", "-t", "wav", "{out}", "synth", "3",
                                                         "sine", "440", "vol", "0.5"});
    const std::string alac = m4a("mdp-alac.m4a", {"-c:a", "alac", "-f", "ipod"}, wav);
    root.write("/nand2/l.m4a", read_file(alac));
    std::istringstream said(mdp_python(kMutagenMp4Info, {alac}));
    uint32_t channels = 0, rate = 0;
    int bits = 0;
    said >> channels >> rate >> bits;
    Record record = mdp_read("/nand2/l.m4a", 0x157);
    EXPECT_EQ(record->channels, channels);
    EXPECT_EQ(record->sampling_rate, rate);
    EXPECT_EQ(record->bits, bits);
    EXPECT_EQ(record->bits, 24);
    EXPECT_EQ(record->sampling_rate, 96000u);
    // 70 packets of 4096 and a shorter last one in a run of its own: 3 s, as ffprobe says.
    EXPECT_EQ(record->total_time, 3u);

    const std::string gp = m4a("mdp-3gpp.3gp", {"-c:a", "aac", "-f", "3gp", "-metadata", "title=Gpp Title", "-metadata", "author=Gpp Author"},
                               mdp_tone_wav(3, 44100, 2));
    root.write("/nand2/g.3gp", read_file(gp));
    Record mobile = mdp_read("/nand2/g.3gp", 0x157);
    EXPECT_EQ(mobile->file_type, 1);
    EXPECT_STREQ(mobile->title, "Gpp Title");
    EXPECT_STREQ(mobile->artist, "Gpp Author");
    EXPECT_EQ(std::to_string(mobile->sampling_rate), ffprobe_stream(gp)["sample_rate"]);
}

// The size counts its own four bytes and the four of the type: an empty atom has size 8, and the
// ftyp used below, with a body of 8, has 16. type must be exactly four bytes, or all that follows
// shifts.
std::string atom(const std::string& type, const std::string& body)
{
    return be32(static_cast<uint32_t>(body.size() + 8)) + type + body;
}

// The value starts 16 bytes into the atom, so an empty value gives an atom of exactly 16. The
// cases pass indicator 1 with text, 13 with the JPEG and 14 with the PNG.
std::string data_atom(uint32_t indicator, const std::string& value)
{
    return atom("data", be32(indicator) + be32(0) + value);
}

std::string item(const std::string& type, const std::string& body) { return atom(type, body); }

const std::string kName = "\xA9nam";

// udta_before and udta_after stand on either side of meta, so a case can choose whether a 3GPP
// titl is met before or after the item list. meta has four bytes of its own in front of its
// children, unlike moov and udta; without them hdlr and ilst would shift.
std::string movie(const std::string& ilst_body, const std::string& trak = "", const std::string& udta_before = "",
                  const std::string& udta_after = "")
{
    return atom("ftyp", "M4A " + be32(0)) +
           atom("moov", trak + atom("udta", udta_before +
                                                atom("meta", be32(0) + atom("hdlr", std::string(25, '\0')) + atom("ilst", ilst_body)) +
                                                udta_after));
}

std::string sound_trak(const std::string& entry, const std::string& stts)
{
    return atom("trak", atom("mdia", atom("minf", atom("stbl", atom("stsd", be32(0) + be32(1) + entry) + stts))));
}

// count is passed apart from entries so that it can lie: the body holds just the pairs given,
// whatever number stands before them. Each pair is a number of samples and the duration of one.
std::string stts_atom(uint32_t count, const std::vector<std::pair<uint32_t, uint32_t>>& entries)
{
    std::string body = be32(0) + be32(count);
    for (const auto& [n, d] : entries)
        body += be32(n) + be32(d);
    return atom("stts", body);
}

// The rate has its whole Hz in the upper 16 bits. Callers shift an unsigned 44100u, since the
// result, 2890137600, doesn't fit a signed 32-bit int.
std::string mp4a_v0(int channels, int bits, uint32_t rate_16_16)
{
    return atom("mp4a", std::string(6, '\0') + be16(1) + be16(0) + std::string(6, '\0') + be16(channels) + be16(bits) +
                            be32(0) + be32(rate_16_16));
}

std::string mp4a_v2(double rate, uint32_t channels)
{
    uint64_t bits;
    // Takes the bit pattern of the double; a cast would turn 44100.6 into the integer 44100.
    std::memcpy(&bits, &rate, sizeof bits);
    return atom("mp4a", std::string(6, '\0') + be16(1) + be16(2) + std::string(6, '\0') + std::string(16, '\0') +
                            bytes_be64(bits) + be32(channels) + std::string(20, '\0'));
}

TEST_F(MdpMp4, hand_made_atoms_rules_and_damaged_sizes)
{
    const std::string jpeg = read_file(mdp_jpeg());
    const std::string png = read_file(mdp_png());
    const std::string title = item(kName, data_atom(1, "Item Title"));
    const std::string aac = sound_trak(mp4a_v0(2, 16, 44100u << 16), stts_atom(1, {{431, 1024}}));
    // The text has no zero at its end, so its length of 3 follows from the atom size, 17, less the
    // 14 bytes in front of it.
    const std::string titl = atom("titl", be32(0) + be16(0x15C7) + "Gpp");
    struct Case {
        const char* name;
        // Damage is made by writing sizes by hand with be32. A size below the 8-byte header, such
        // as 5, ends the item list, so the good title behind it isn't read. A data atom claiming
        // 4000 bytes spoils its own item alone, since that item's size is right and leads on to
        // the title. A second movie cut at 60 bytes must not undo the title from the first.
        std::string file;
        uint32_t flags;
        // A titl fills an empty title: behind a list with just an artist it gives Gpp, behind Item
        // Title it changes nothing. Standing before the list it is overwritten, since an item
        // replaces what is there.
        const char* title;
        // The stored number is one above the genre's index: 18 gives entry 17, Rock, and the text
        // 9 gives entry 8, Jazz. 0 has nothing below it and gives the first entry, Blues.
        const char* genre;
        // The short alac entry ends with its 16.16 rate, so the 48000 must come from that field.
        uint32_t rate;
        // Samples times duration over the rate, cut to seconds: 431 * 1024 at 44100 Hz gives 10.
        // The count 0x20000001 times 8 bytes is 0x100000008, which is 8 in 32 bits and would pass
        // for one entry of 1 s; the table has to be refused, hence 0.
        uint32_t time;
        // A covr with an empty data atom adds no node and doesn't use up the single picture, so
        // the JPEG in the next covr still counts.
        int pictures;
    } cases[] = {
        {"two covr items give two nodes", movie(item("covr", data_atom(13, jpeg)) + item("covr", data_atom(14, png)) + title),
         0x1D7, "Item Title", "", 0, 0, 2},
        {"one picture without all", movie(item("covr", data_atom(13, jpeg)) + item("covr", data_atom(14, png))), 0x37, "", "", 0, 0, 1},
        {"gnre 18", movie(item("gnre", data_atom(0, be16(18)))), 0x157, "", "Rock", 0, 0, 0},
        {"gnre 0", movie(item("gnre", data_atom(0, be16(0)))), 0x157, "", "Blues", 0, 0, 0},
        {"gnre as text", movie(item("gnre", data_atom(1, "9"))), 0x157, "", "Jazz", 0, 0, 0},
        {"titl before the item: the item overwrites", movie(title, "", titl), 0x157, "Item Title", "", 0, 0, 0},
        {"titl after the item changes nothing", movie(item("\xA9" "ART", data_atom(1, "A")), "", "", titl), 0x157, "Gpp", "", 0, 0, 0},
        {"titl after a title", movie(title, "", "", titl), 0x157, "Item Title", "", 0, 0, 0},
        {"properties by the first entry", movie(title, aac), 0x157, "Item Title", "", 44100, 10, 0},
        {"v2 rate rounds", movie("", sound_trak(mp4a_v2(44100.6, 2), stts_atom(1, {{44101, 1}}))), 0x157, "", "", 44101, 1, 0},
        {"alac of another size", movie("", sound_trak(atom("alac", std::string(16, '\0') + be16(2) + be16(20) + be32(0) +
                                                                       be32(48000u << 16)),
                                                      stts_atom(1, {{96000, 1}}))),
         0x157, "", "", 48000, 2, 0},
        {"stts count wraps", movie(title, sound_trak(mp4a_v0(2, 16, 44100u << 16), stts_atom(0x20000001, {{44100, 1}}))), 0x157,
         "Item Title", "", 44100, 0, 0},
        {"stts of no entries", movie(title, sound_trak(mp4a_v0(2, 16, 44100u << 16), stts_atom(0, {}))), 0x157, "Item Title", "",
         44100, 0, 0},
        {"item of 5 bytes ends the list", movie(be32(5) + "abcd" + title), 0x157, "", "", 0, 0, 0},
        {"data of 12 bytes gives nothing", movie(item(kName, be32(12) + "data" + be32(1)) + item("\xA9" "ART", data_atom(1, "A"))), 0x157,
         "", "", 0, 0, 0},
        {"data larger than its item", movie(item(kName, be32(4000) + "data" + be32(1) + be32(0) + "x") + title), 0x157,
         "Item Title", "", 0, 0, 0},
        {"covr data of 16", movie(item("covr", data_atom(13, "")) + item("covr", data_atom(13, jpeg))), 0x157, "", "", 0, 0, 1},
        {"titl of 12 bytes", atom("ftyp", "3gp4" + be32(0)) + atom("udta", be32(12) + "titl" + be32(0)) + atom("moov", ""), 0x157, "",
         "", 0, 0, 0},
        {"64-bit mdat before the movie", atom("ftyp", "M4A " + be32(0)) + be32(1) + "mdat" + bytes_be64(24) + std::string(8, 'm') +
                                             movie(title).substr(16),
         0x157, "", "", 0, 0, 0},
        {"no ftyp", atom("junk", "") + movie(title), 0x157, "", "", 0, 0, 0},
        {"id3 in front", id3v2_tag(3, id3v2_frame(3, "TIT2", std::string(1, '\0') + "Id3 Only")) + movie(title), 0x157, "Id3 Only",
         "", 0, 0, 0},
        {"moov child past the movie", atom("ftyp", "M4A " + be32(0)) + be32(16) + "moov" + be32(4000) + "trak", 0x157, "", "", 0, 0, 0},
        {"atom size 0 runs to the end", movie(title) + be32(0) + "free" + std::string(100, 'f'), 0x157, "Item Title", "", 0, 0, 0},
        {"trak cut by the file", movie(title) + atom("moov", aac).substr(0, 60), 0x157, "Item Title", "", 0, 0, 0},
        // Nesting far beyond any real movie is refused where it gets too deep; the walk goes on behind it.
        {"150000 nested trak before the item list", movie(title, mp4_nested_atoms("trak", 150000, "")), 0x157, "Item Title", "",
         0, 0, 0},
        {"item list inside 10 nested trak", atom("ftyp", "M4A " + be32(0)) +
                                                atom("moov", mp4_nested_atoms("trak", 10, atom("udta", atom("meta", be32(0) + atom("ilst", title))))),
         0x157, "Item Title", "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        root.write("/nand2/h.m4a", c.file);
        Record record = mdp_read("/nand2/h.m4a", c.flags);
        EXPECT_STREQ(record->title, c.title) << c.name;
        EXPECT_STREQ(record->genre, c.genre) << c.name;
        EXPECT_EQ(record->sampling_rate, c.rate) << c.name;
        EXPECT_EQ(record->total_time, c.time) << c.name;
        EXPECT_EQ(record->picture_count, c.pictures) << c.name;
        // Nodes must keep file order, JPEG before PNG. An empty tree skips the loop, so the count
        // check above is what catches a lost picture.
        for (const mdp_picture_entry* p = record->picture_tree; p != nullptr; p = p->next) {
            const std::string& want = p == record->picture_tree ? jpeg : png;
            EXPECT_EQ(p->file_offset, c.file.find(want)) << c.name;
            EXPECT_EQ(p->image_size, want.size()) << c.name;
            EXPECT_EQ(p->image_type, 0u) << c.name;
            EXPECT_EQ(p->data, nullptr) << c.name;
        }
    }
}

}  // namespace
