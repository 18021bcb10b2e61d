// ASF files: ffmpeg's WMA with mutagen's attributes (pictures in both
// attribute objects) against mutagen and ffprobe, and hand-made headers for
// the rules and the damaged sizes.
#include "library/metadata/mdp_asf.h"

#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_stream.h"
#include "tests/support/device_root.h"
#include "tests/support/ffprobe.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

// Checks the ASF reader on encoded and on hand-made files. A WMA file from ffmpeg gets more
// attributes from a mutagen script and is compared with what mutagen and ffprobe say about it. The
// small builders then nest from values to descriptors or records, to objects, to a whole header,
// and the table tests use them to bend one size, count or name at a time. Most cases go through
// mdp_read and look at the record; the last test calls mdp_asf_read_metadata directly for its
// result code.
class MdpAsf : public DeviceRootTest {
protected:
    void SetUp() override { mdp_open("CP1252"); }
    void TearDown() override { mdp_close(); }
};

std::string wma(const std::string& name, const std::string& codec)
{
    // Both codec versions are made with the same tone and tags, so a difference between the two
    // records comes from the stream format.
    return mdp_media(name, {"ffmpeg", "-loglevel", "error", "-y", "-i", mdp_tone_wav(5, 44100, 2), "-c:a", codec, "-metadata",
                            "title=Wma Title", "-metadata", "author=Wma Author", "-metadata", "album=Wma Album", "-metadata",
                            "genre=Wma Genre", "-metadata", "track=7", "-metadata", "composer=Wma Composer", "-metadata",
                            "date=2004", "-f", "asf", "{out}"});
}

// argv: file, jpeg. Adds WM/Year, WM/Lyrics and two WM/Picture values, the
// second above 64 KiB; prints mutagen's view of the texts.
const char* kMutagenAsf = R"PY(
import sys, struct
from mutagen.asf import ASF, ASFByteArrayAttribute
path, jpeg = sys.argv[1:3]
data = open(jpeg, "rb").read()
def picture(body, kind):
    return (struct.pack("<bI", kind, len(body)) + "image/jpeg".encode("utf-16-le") + b"\0\0" +
            "d".encode("utf-16-le") + b"\0\0" + body)
f = ASF(path)
f["WM/Year"] = ["20041"]
f["WM/Lyrics"] = ["sung words"]
f["WM/Picture"] = [ASFByteArrayAttribute(picture(data, 3)), ASFByteArrayAttribute(picture(data + b"\0" * 70000, 4))]
f.save()
g = ASF(path)
for key in ("Title", "Author", "WM/AlbumTitle", "WM/Genre", "WM/TrackNumber", "WM/Composer"):
    print(key + "=" + str(g[key][0]))
)PY";

TEST_F(MdpAsf, ffmpeg_wma_with_mutagen_attributes_reads_as_mutagen_and_ffprobe)
{
    const std::string source = wma("mdp-tagged.wma", "wmav2");
    root.write("/nand2/a.wma", read_file(source));
    // Read before the script adds WM/Year; -1 is the value of a year that was not found.
    Record before = mdp_read("/nand2/a.wma", 0x157);
    EXPECT_EQ(before->year, -1);  // ffmpeg's year is "date", which is not read

    std::map<std::string, std::string> mutagen;
    // Running the script rewrites the file in place, so the bytes and ffprobe's answer are fetched
    // after it.
    std::istringstream said(mdp_python(kMutagenAsf, {root.host("/nand2/a.wma"), mdp_jpeg()}));
    std::string line;
    // Splits at the first equals sign, so a value may contain further ones.
    while (std::getline(said, line))
        mutagen[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    const std::string file = root.read("/nand2/a.wma");
    const std::string jpeg = read_file(mdp_jpeg());
    const std::string probe = ffprobe_output(
        {"-select_streams", "a:0", "-show_entries", "stream=sample_rate,channels,bit_rate", "-of", "csv=p=0"},
        root.host("/nand2/a.wma"));

    Record record = mdp_read("/nand2/a.wma", 0x1D7);
    EXPECT_EQ(record->file_type, 26);
    EXPECT_EQ(record->title, mutagen["Title"]);
    EXPECT_EQ(record->artist, mutagen["Author"]);
    EXPECT_EQ(record->album, mutagen["WM/AlbumTitle"]);
    EXPECT_EQ(record->genre, mutagen["WM/Genre"]);
    EXPECT_EQ(std::to_string(record->track), mutagen["WM/TrackNumber"]);
    EXPECT_EQ(record->composer, mutagen["WM/Composer"]);
    // The script stored "20041"; the first four digits are taken as the year.
    EXPECT_EQ(record->year, 2004);
    EXPECT_EQ(record->unsync_lyrics.encoding, MDP_ENCODING_UTF16LE);
    // Ten UTF-16 characters and a two-byte terminator make 22 bytes, and the record's size
    // includes the terminator. The explicit length is needed because the literal is full of zero
    // bytes.
    EXPECT_EQ(file.substr(record->unsync_lyrics.offset, 22), std::string("s\0u\0n\0g\0 \0w\0o\0r\0d\0s\0\0\0", 22));
    EXPECT_EQ(record->unsync_lyrics.size, 22);
    // The large picture lives in the Metadata Library, the small one in the
    // Extended Content Description: both are found, in file order.
    ASSERT_EQ(record->picture_count, 2);
    const mdp_picture_entry* large = record->picture_tree;
    // The list is walked without checks here, which is why the count of 2 is asserted first.
    const mdp_picture_entry* small = large->next;
    EXPECT_EQ(large->image_type, 4u);
    EXPECT_EQ(large->image_size, jpeg.size() + 70000);
    // Compares the start alone, because 70000 padding bytes follow the image in this value.
    EXPECT_EQ(file.substr(large->file_offset, jpeg.size()), jpeg);
    EXPECT_EQ(small->image_type, 3u);
    // The same image bytes occur twice in the file. The small picture is the later one, so the
    // search runs from the end.
    EXPECT_EQ(small->file_offset, file.rfind(jpeg));
    EXPECT_EQ(small->image_size, jpeg.size());
    EXPECT_EQ(small->image_format, MDP_IMAGE_FORMAT_JPG);
    EXPECT_EQ(record->picture_is_encoded, 0);
    // The picture is recorded by its place and size; its bytes are not loaded into the entry.
    EXPECT_EQ(large->data, nullptr);

    Record props = mdp_read("/nand2/a.wma", 0x157);
    // Joined in the order in which ffprobe prints the three fields, with its line end.
    EXPECT_EQ(std::to_string(props->sampling_rate) + "," + std::to_string(props->channels) + "," +
                  std::to_string(props->bit_rate) + "\n",
              probe);
    EXPECT_EQ(props->bit_rate, 128000u);
    EXPECT_EQ(props->total_time, 5u);
    EXPECT_GT(props->frames, 0u);

    // WMA version 1 (codec 0x160): the header's time and packet count only.
    root.write("/nand2/v1.wma", read_file(wma("mdp-v1.wma", "wmav1")));
    // The stream properties stay zero for this codec, while the time and the packet count come
    // from the file header and are still there.
    Record v1 = mdp_read("/nand2/v1.wma", 0x157);
    EXPECT_EQ(v1->sampling_rate, 0u);
    EXPECT_EQ(v1->channels, 0u);
    EXPECT_EQ(v1->total_time, 5u);
    EXPECT_GT(v1->frames, 0u);
}

// The length is given because the zero byte at index 10 would otherwise end the string. This id
// and the next differ in their first byte alone, so a reader has to compare all 16 bytes from the
// start.
const std::string kHeader("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
const std::string kContent("\x33\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
const std::string kExtended("\x40\xA4\xD0\xD2\x07\xE3\xD2\x11\x97\xF0\x00\xA0\xC9\x5E\xA8\x50", 16);
const std::string kExtension("\xB5\x03\xBF\x5F\x2E\xA9\xCF\x11\x8E\xE3\x00\xC0\x0C\x20\x53\x65", 16);
const std::string kLibrary("\x94\x1C\x23\x44\x98\x94\xD1\x49\xA1\x41\x1D\x13\x4E\x45\x70\x54", 16);
const std::string kBranding("\xFA\xB3\x11\x22\x23\xBD\xD2\x11\xB4\xB7\x00\xA0\xC9\x55\xFC\x6E", 16);
const std::string kFileProperties("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);

// ASCII becomes UTF-16LE by adding a zero high byte to each character. "Title" gives 10 bytes, or
// 12 with the terminator; the unterminated form is for values that must be stopped by their
// length.
std::string utf16(const std::string& ascii, bool terminated = true)
{
    std::string out;
    for (char c : ascii)
        out += std::string(1, c) + '\0';
    return terminated ? out + std::string(2, '\0') : out;
}

// An object's size counts its own 24 bytes of id and size field, so an empty body gives 24. A size
// of 0 can never be right, and a walk that believed it would not move on.
std::string object(const std::string& guid, const std::string& body) { return guid + bytes_le64(24 + body.size()) + body; }

std::string header(const std::vector<std::string>& objects, uint32_t count_change = 0)
{
    std::string body;
    for (const std::string& o : objects)
        body += o;
    // The 30 bytes are the object's 24, a 4-byte count and two reserved bytes, the second of which
    // sits at offset 29 and must be 2. count_change alters the count but not the size, so the two
    // can be made to disagree.
    return kHeader + bytes_le64(30 + body.size()) + le32(static_cast<uint32_t>(objects.size() + count_change)) + "\x01\x02" + body;
}

std::string descriptor(const std::string& name, uint16_t type, const std::string& value)
{
    // Both lengths count bytes, not characters, and are 16 bits wide. A value above 65535 bytes
    // does not fit here, which is why the large picture above sits in the Metadata Library.
    return bytes_le16(static_cast<uint32_t>(name.size())) + name + bytes_le16(type) +
           bytes_le16(static_cast<uint32_t>(value.size())) + value;
}

std::string extended(const std::vector<std::string>& descriptors)
{
    // The count directly follows the 24-byte object head, so a case can overwrite it at offset 24.
    std::string body = bytes_le16(static_cast<uint32_t>(descriptors.size()));
    for (const std::string& d : descriptors)
        body += d;
    return object(kExtended, body);
}

std::string content(const std::string& title, const std::string& author)
{
    // Five lengths come first and the texts after them. The six zero bytes are the lengths of the
    // three texts left empty.
    return object(kContent, bytes_le16(static_cast<uint32_t>(title.size())) + bytes_le16(static_cast<uint32_t>(author.size())) +
                                std::string(6, '\0') + title + author);
}

std::string file_properties(uint64_t duration, uint64_t preroll, uint64_t packets)
{
    // The durations count 100 ns units and the preroll counts milliseconds, so the reader has to
    // bring them to one unit before it subtracts.
    return object(kFileProperties, std::string(16, '\0') + bytes_le64(0) + bytes_le64(0) + bytes_le64(packets) +
                                       bytes_le64(duration) + bytes_le64(duration) + bytes_le64(preroll) + std::string(20, '\0'));
}

std::string picture_value(uint8_t type, const std::string& data, bool terminated = true)
{
    // The order is type, data size, MIME type, description, data, which puts the size at offset 1
    // for the case that falsifies it. With terminated false, both texts lose their zero, and with
    // empty data the value ends inside the MIME type.
    return std::string(1, static_cast<char>(type)) + le32(static_cast<uint32_t>(data.size())) + utf16("image/jpeg", terminated) +
           utf16("", terminated) + data;
}

std::string library_record(const std::string& name, uint16_t type, const std::string& value)
{
    // Unlike a descriptor, a record has a 4-byte value length and puts all of its fixed fields, 12
    // bytes, before the name. The same name and value therefore need a different walk.
    return std::string(4, '\0') + bytes_le16(static_cast<uint32_t>(name.size())) + bytes_le16(type) +
           le32(static_cast<uint32_t>(value.size())) + name + value;
}

// A Header Extension holding one Metadata Library object of `records`.
std::string extension(const std::vector<std::string>& records)
{
    // The record count is 16 bits wide, as in the extended description, though the records
    // themselves are laid out differently.
    std::string body = bytes_le16(static_cast<uint32_t>(records.size()));
    for (const std::string& r : records)
        body += r;
    const std::string library = object(kLibrary, body);
    // The inner objects start after 18 fixed bytes and a 4-byte size that covers them all, so the
    // extension is a second object walk inside the first.
    return object(kExtension, std::string(18, '\0') + le32(static_cast<uint32_t>(library.size())) + library);
}

TEST_F(MdpAsf, hand_made_headers_rules_and_damaged_sizes)
{
    const std::string jpeg = read_file(mdp_jpeg());
    // Placed behind damaged objects in many cases: a title in the record shows that the reader
    // left the bad object at its stated end and went on with the next one.
    const std::string title = content(utf16("Title"), utf16("Author"));
    const std::string long_title(300, 'T');
    // Track 999 and year -1 mean not found. Names must match in full and in case. Overlong names
    // of 129 and 130 bytes are skipped, but the entry after them is still read. "600 s" is 603 s
    // of duration less 3 s of preroll; 1 s less 3 s gives 0 instead of wrapping around. In "inner
    // size 0" the stated 48 bytes are the 24-byte object head and 24 zeros, so just the inner
    // object's own size is wrong.
    struct Case {
        const char* name;
        std::string file;
        std::string title;
        uint32_t track;
        int32_t year;
        uint32_t time;
        int pictures;
    } cases[] = {
        {"track as text and as a number", header({extended({descriptor(utf16("WM/TrackNumber"), 0, utf16("7"))})}), "", 7, -1, 0, 0},
        {"track as a number", header({extended({descriptor(utf16("WM/TrackNumber"), 3, le32(7))})}), "", 7, -1, 0, 0},
        {"WM/Track alone", header({extended({descriptor(utf16("WM/Track"), 3, le32(7))})}), "", 999, -1, 0, 0},
        {"name of another case", header({extended({descriptor(utf16("wm/tracknumber"), 3, le32(7))})}), "", 999, -1, 0, 0},
        {"name with more letters", header({extended({descriptor(utf16("WM/TrackNumberX"), 3, le32(7))})}), "", 999, -1, 0, 0},
        {"years", header({extended({descriptor(utf16("WM/Year"), 0, utf16("2004"))})}), "", 999, 2004, 0, 0},
        {"years", header({extended({descriptor(utf16("WM/Year"), 0, utf16("20041"))})}), "", 999, 2004, 0, 0},
        {"title cut to 256 characters", header({content(utf16(long_title), "")}), std::string(256, 'T'), 999, -1, 0, 0},
        {"129-byte name skipped", header({extended({descriptor(std::string(129, 'n'), 0, utf16("x")),
                                                    descriptor(utf16("WM/TrackNumber"), 3, le32(9))})}),
         "", 9, -1, 0, 0},
        {"600 s", header({file_properties(6030000000ull, 3000, 10)}), "", 999, -1, 600, 0},
        {"preroll above the play time", header({file_properties(10000000ull, 3000, 10)}), "", 999, -1, 0, 0},
        {"picture in the extended description", header({extended({descriptor(utf16("WM/Picture"), 1, picture_value(3, jpeg))})}), "",
         999, -1, 0, 1},
        {"picture mime without its zero", header({extended({descriptor(utf16("WM/Picture"), 1, picture_value(3, "", false))}), title}),
         "Title", 999, -1, 0, 0},
        {"picture data past the value", header({extended({descriptor(utf16("WM/Picture"), 1,
                                                                     picture_value(3, "").replace(1, 4, le32(0x7FFFFFFF)))}),
                                                title}),
         "Title", 999, -1, 0, 0},
        {"banner", header({object(kBranding, le32(1) + le32(static_cast<uint32_t>(jpeg.size())) + jpeg + le32(0) + le32(0))}), "", 999,
         -1, 0, 1},
        {"banner size past the object", header({object(kBranding, le32(1) + le32(0x7FFFFFF0) + jpeg), title}), "Title", 999, -1, 0, 0},
        {"metadata library picture", header({extension({library_record(utf16("WM/Picture"), 1, picture_value(3, jpeg))})}), "", 999,
         -1, 0, 1},
        {"metadata library track", header({extension({library_record(utf16("WM/TrackNumber"), 3, le32(12)),
                                                      library_record(std::string(130, 'n'), 0, "xx"),
                                                      library_record(utf16("WM/Year"), 0, utf16("1999"))})}),
         "", 12, 1999, 0, 0},
        {"object size 0 ends the walk", header({title, kContent + bytes_le64(0), content(utf16("Later"), "")}), "Title", 999, -1, 0, 0},
        {"inner size 0 ends the extension", header({object(kExtension, std::string(18, '\0') + le32(48) + kLibrary + bytes_le64(0) +
                                                                            std::string(24, '\0')),
                                                    title}),
         "Title", 999, -1, 0, 0},
        {"descriptor count past the object", header({extended({descriptor(utf16("WM/TrackNumber"), 3, le32(3))}).replace(24, 2, bytes_le16(0xFFFF)),
                                                     title}),
         "Title", 3, -1, 0, 0},
        {"value length past the object", header({extended({bytes_le16(22) + utf16("WM/TrackNumber") + bytes_le16(3) + bytes_le16(0xFFF0)}),
                                                 title}),
         "Title", 999, -1, 0, 0},
        {"text lengths past the object", header({object(kContent, bytes_le16(0xFFFF) + bytes_le16(0xFFFF) + std::string(6, '\0') + "ab"),
                                                 extended({descriptor(utf16("WM/TrackNumber"), 3, le32(4))})}),
         "", 4, -1, 0, 0},
        {"object count past the header", header({title}, 5), "Title", 999, -1, 0, 0},
        {"not a header", "X" + header({title}).substr(1), "", 999, -1, 0, 0},
        {"reserved byte not 2", header({title}).replace(29, 1, "\x01"), "", 999, -1, 0, 0},
    };
    for (const Case& c : cases) {
        root.write("/nand2/h.asf", c.file);
        Record record = mdp_read("/nand2/h.asf", 0x1D7);
        EXPECT_EQ(record->title, c.title) << c.name;
        EXPECT_EQ(record->track, c.track) << c.name;
        EXPECT_EQ(record->year, c.year) << c.name;
        EXPECT_EQ(record->total_time, c.time) << c.name;
        // Asserted, not just expected, because the block below dereferences picture_tree.
        ASSERT_EQ(record->picture_count, c.pictures) << c.name;
        if (c.pictures == 1) {
            // The built file holds the image once, so the first match is the place the record must
            // name.
            EXPECT_EQ(record->picture_tree->file_offset, c.file.find(jpeg)) << c.name;
            EXPECT_EQ(record->picture_tree->image_size, jpeg.size()) << c.name;
            EXPECT_EQ(record->picture_tree->image_format, MDP_IMAGE_FORMAT_JPG) << c.name;
        }
    }
}

TEST_F(MdpAsf, parser_results)
{
    // A header that was read to its end gives MDP_RESULT_NOTHING, even when it held a title. A
    // header with a count of zero fails like a file that is not ASF. In "object header cut" the
    // count says 2 while one object is stored, so reading the second head runs into the end of the
    // file.
    struct Case {
        const char* name;
        std::string file;
        int result;
    } cases[] = {
        {"header read", header({content(utf16("T"), "")}), MDP_RESULT_NOTHING},
        {"not ASF", std::string(64, 'x'), MDP_RESULT_FAILURE},
        {"no objects", header({}), MDP_RESULT_FAILURE},
        {"object header cut", header({content(utf16("T"), "")}, 1), MDP_RESULT_IO_ERROR},
    };
    for (const Case& c : cases) {
        root.write("/nand2/r.wma", c.file);
        Record record = mdp_new_record();
        // Zeroing the context first leaves every member not set below null or 0.
        mdp_parse_context context = {};
        context.file_path = "/nand2/r.wma";
        context.metadata = record.get();
        context.flags = 0x157;
        context.stream = mdp_stream_fopen("/nand2/r.wma", "rb");
        ASSERT_NE(context.stream, nullptr);
        // 26 is the file type that mdp_read reports for the encoded WMA file.
        EXPECT_EQ(mdp_asf_read_metadata(&context, 26), c.result) << c.name;
        mdp_stream_fclose(context.stream);
    }
}

}  // namespace
