// The page-cached reader, the container stack and the text conversion.
#include "library/metadata/mdp_stream.h"

#include "library/metadata/mdp_metadata.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {

// The library is closed after each test, although the code page test alone opens it, once per
// page.
class MdpStream : public DeviceRootTest {
protected:
    void TearDown() override { mdp_close(); }
};

// Bytes step by 7, which alone would repeat every 256 bytes and make all 4096-byte pages alike.
// The i / 251 term shifts them: byte 0 is 0x00 but byte 4096 is 0x10, so data taken from the wrong
// page shows up.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// Runs 3000 random steps against a simple model: `expected` holds the position the reader should
// have, and pread on a second descriptor supplies the true bytes without depending on any file
// position.
TEST_F(MdpStream, page_reader_agrees_with_pread_on_random_reads_and_seeks)
{
    // Three full pages and 123 bytes, so the last page is a short one.
    const std::string bytes = pattern(3 * 4096 + 123);
    root.write("/nand2/r.mp3", bytes);
    mdp_fs_file* file = mdp_fs_fopen("/nand2/r.mp3", "rb", 0);
    ASSERT_NE(file, nullptr);
    int fd = ::open(root.host("/nand2/r.mp3").c_str(), O_RDONLY);
    // The fixed seed repeats the same steps on each run, so a step number in a failure can be
    // found again.
    std::mt19937 rng(7);
    int64_t expected = 0;
    for (int step = 0; step < 3000; ++step) {
        int op = rng() % 4;
        if (op == 0) {
            int whence = rng() % 3;
            // Offsets run from -1000 to 12999 against a file of 12411 bytes, so seeks land before
            // the start and past the end as well as inside.
            int32_t offset = static_cast<int32_t>(rng() % 14000) - 1000;
            int64_t base = whence == 0 ? 0 : whence == 1 ? expected : static_cast<int64_t>(bytes.size());
            int64_t target = base + offset;
            int r = mdp_fs_fseek(file, offset, whence);
            // A seek out of range returns -1 but still moves: to 0 when it falls before the start
            // and to the file size when it falls past the end. A target exactly at the size is
            // valid.
            if (target < 0) {
                EXPECT_EQ(r, -1);
                expected = 0;
            } else if (target > static_cast<int64_t>(bytes.size())) {
                EXPECT_EQ(r, -1);
                expected = static_cast<int64_t>(bytes.size());
            } else {
                EXPECT_EQ(r, 0);
                expected = target;
            }
        } else {
            size_t size = op == 3 ? 1 + rng() % 4 : 1;
            // About half the reads are under 40 items, which mostly stay within a page, and the
            // rest go up to 8999 items and cross several. A count of 0 can occur too.
            size_t count = rng() % 2 ? rng() % 40 : rng() % 9000;
            std::string got(size * count + 1, '\0');
            size_t items = mdp_fs_fread(got.data(), size, count, file);
            std::string want(size * count, '\0');
            ssize_t n = ::pread(fd, want.data(), want.size(), expected);
            ASSERT_GE(n, 0);
            size_t bytes_read = static_cast<size_t>(n);
            // The reader cuts the count to the file and reports whole items.
            EXPECT_EQ(items, bytes_read / size) << "step " << step;
            EXPECT_EQ(got.substr(0, bytes_read), want.substr(0, bytes_read)) << "step " << step;
            // The position moves by bytes, not by whole items: with 10 bytes left and items of 4,
            // the reader reports 2 items yet delivers all 10 bytes and ends at the end of the
            // file.
            expected += static_cast<int64_t>(bytes_read);
        }
        // Stops at the first wrong position, since each later step would fail because of it.
        ASSERT_EQ(mdp_fs_ftell(file), expected) << "step " << step;
    }
    ::close(fd);
    EXPECT_EQ(mdp_fs_fclose(file), 0);
}

// Looks into the reader's own fields. Ten bytes at 4000 lie within page 0, so the whole page is
// loaded and the descriptor stands at 4096. Ten bytes at 4090 end at 4100, in the next page, and
// bypass the cache.
TEST_F(MdpStream, small_reads_inside_one_page_use_the_cache)
{
    root.write("/nand2/c.mp3", pattern(10000));
    mdp_fs_file* file = mdp_fs_fopen("/nand2/c.mp3", "rb", 0);
    ASSERT_NE(file, nullptr);
    char buffer[16];
    mdp_fs_fseek(file, 4000, SEEK_SET);
    EXPECT_EQ(mdp_fs_fread(buffer, 1, 10, file), 10u);
    EXPECT_EQ(file->page_number, 0);
    EXPECT_EQ(file->cache_valid, 4096);
    EXPECT_EQ(file->fd_position, 4096);
    // Across the page boundary: straight from the file, the page stays.
    mdp_fs_fseek(file, 4090, SEEK_SET);
    EXPECT_EQ(mdp_fs_fread(buffer, 1, 10, file), 10u);
    EXPECT_EQ(file->page_number, 0);
    EXPECT_EQ(file->fd_position, 4100);
    EXPECT_EQ(std::string(buffer, 10), pattern(10000).substr(4090, 10));
    // Past the end and before the start.
    EXPECT_EQ(mdp_fs_fseek(file, 10001, SEEK_SET), -1);
    EXPECT_EQ(mdp_fs_ftell(file), 10000);
    EXPECT_EQ(mdp_fs_fread(buffer, 1, 1, file), 0u);
    EXPECT_EQ(mdp_fs_fseek(file, -1, SEEK_SET), -1);
    EXPECT_EQ(mdp_fs_ftell(file), 0);
    mdp_fs_fclose(file);
}

// Handle of a dummy container. Its seek adds up the offsets and ignores the origin, so the
// position is right for relative seeks, the kind a skip makes.
struct CountingHandle {
    int seeks = 0;
    int64_t position = 0;
};

TEST_F(MdpStream, containers_stack_up_to_five_and_skips_go_in_steps)
{
    root.write("/nand2/s.mp3", pattern(100));
    mdp_stream* stream = mdp_stream_fopen("/nand2/s.mp3", "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->containers[0].kind, 1);
    CountingHandle counter;
    // The lambdas capture nothing, since they must convert to plain function pointers; the counter
    // reaches them through the handle instead.
    mdp_stream_container counting = {
        2, &counter, [](void*, size_t, size_t, void*) -> size_t { return 0; },
        [](void* h, int64_t offset, int) -> int {
            auto* c = static_cast<CountingHandle*>(h);
            c->seeks++;
            c->position += offset;
            return 0;
        },
        [](void* h) -> int64_t { return static_cast<CountingHandle*>(h)->position; }, [](void*) -> int { return 0; }};
    // The file itself takes the first of five places, so four more fit and the next is refused
    // with -1.
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ(mdp_stream_add_container(stream, &counting), 1);
    EXPECT_EQ(mdp_stream_add_container(stream, &counting), -1);
    EXPECT_EQ(mdp_stream_fskip64(stream, 0x20000000), 0);
    // All four added containers share this counter, so three seeks in total also show that the
    // skip goes to the top container alone and is not passed down the stack. The steps must add up
    // to the full distance.
    EXPECT_EQ(counter.seeks, 3);
    EXPECT_EQ(counter.position, 0x20000000);
    EXPECT_EQ(mdp_ftell(stream), 0);  // the bottom: the file itself
    // The added containers come off before the stream is closed, leaving the file container for
    // mdp_stream_fclose.
    for (int i = 1; i < 5; ++i)
        mdp_stream_delete_last_container(stream);
    EXPECT_EQ(mdp_stream_fclose(stream), 0);
    EXPECT_EQ(mdp_stream_fopen("/nand2/s.xyz", "rb"), nullptr);
    root.write("/nand2/z.mp3", "");
    EXPECT_EQ(mdp_stream_fopen("/nand2/z.mp3", "rb"), nullptr);
    // The bytes are the same filler as in the mp3 file, so the different kind must come from the
    // file name.
    root.write("/nand2/d.dff", pattern(10));
    stream = mdp_stream_fopen("/nand2/d.dff", "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->containers[0].kind, 4);
    mdp_stream_fclose(stream);
}

// The size counts the terminator, so size 4 leaves room for 3 bytes. "abcdef" becomes "abc", and a
// four-byte character with size 4 gives an empty string rather than a part of it. A cut copy still
// returns 0.
TEST_F(MdpStream, utf8_copies_are_cut_at_a_whole_character)
{
    struct Case {
        std::string source;
        int size;
        std::string out;
    } cases[] = {
        {"abc", 10, "abc"},
        {"abcdef", 4, "abc"},
        {"ab\xC3\xA9", 4, "ab"},           // é would end past the third byte
        {"a\xE2\x82\xAC" "b", 5, "a\xE2\x82\xAC"},
        {"a\xE2\x82\xAC", 4, "a"},
        {"\xF0\x9F\x8E\xB5x", 5, "\xF0\x9F\x8E\xB5"},
        {"\xF0\x9F\x8E\xB5x", 4, ""},
    };
    for (const Case& c : cases) {
        char out[16];
        // The filler makes a missing terminator visible, as the string would run on into the Z
        // bytes.
        memset(out, 'Z', sizeof out);
        EXPECT_EQ(mdp_convert_to_output_str(c.source.data(), static_cast<int>(c.source.size()), MDP_ENCODING_UTF8, out, c.size), 0);
        EXPECT_EQ(std::string(out), c.out) << c.source;
    }
}

TEST_F(MdpStream, conversions_refuse_bad_arguments_and_cut_utf16_at_characters)
{
    char out[8];
    memset(out, 'Z', sizeof out);
    // A size of 2 is refused outright instead of cutting the text to one letter, and the output
    // stays untouched.
    EXPECT_EQ(mdp_convert_to_output_str("ab", 2, MDP_ENCODING_UTF8, out, 2), -1);
    EXPECT_EQ(out[0], 'Z');
    EXPECT_EQ(mdp_convert_to_output_str("ab", 0, MDP_ENCODING_UTF8, out, 8), -1);
    EXPECT_EQ(mdp_convert_to_output_str(nullptr, 2, MDP_ENCODING_UTF8, out, 8), -1);
    EXPECT_EQ(mdp_convert_to_output_str("ab", 2, MDP_ENCODING_UNKNOWN, out, 8), -1);
    // "é€é€" in UTF-16LE: 2 + 3 + 2 + 3 bytes of UTF-8. As much text as the
    // UTF-8 copy keeps (size - 1 bytes), cut before a character that does not fit.
    const char utf16[] = "\xE9\x00\xAC\x20\xE9\x00\xAC\x20";
    // The length is passed by hand because the text contains zero bytes. Room for 7 bytes takes 2
    // + 3 + 2 and drops the last character; with room for 6 the second é would end at 7, so 5
    // bytes remain.
    EXPECT_EQ(mdp_convert_to_output_str(utf16, 8, MDP_ENCODING_UTF16LE, out, 8), 0);
    EXPECT_EQ(std::string(out), "\xC3\xA9\xE2\x82\xAC\xC3\xA9");
    EXPECT_EQ(out[7], '\0');
    EXPECT_EQ(mdp_convert_to_output_str(utf16, 8, MDP_ENCODING_UTF16LE, out, 7), 0);
    EXPECT_EQ(std::string(out), "\xC3\xA9\xE2\x82\xAC");
    // The call before left the second é in bytes 5 and 6, so zeros here show that the space behind
    // the shorter text is cleared.
    EXPECT_EQ(out[5], '\0');
    EXPECT_EQ(out[6], '\0');
    // The UTF-8 copy keeps the same room, also on a character boundary.
    EXPECT_EQ(mdp_convert_to_output_str("\xC3\xA9\xE2\x82\xAC\xC3\xA9", 7, MDP_ENCODING_UTF8, out, 7), 0);
    EXPECT_EQ(std::string(out), "\xC3\xA9\xE2\x82\xAC");
    // An invalid sequence stops the conversion with what came before.
    char wide[16];
    // Read as UTF-16BE, the two letters form one unit and 0xFF is half of another, so the
    // conversion reports -1.
    EXPECT_EQ(mdp_convert_to_output_str("ok\xFF", 3, MDP_ENCODING_UTF16BE, wide, sizeof wide), -1);
}

TEST_F(MdpStream, every_ansi_code_page_reads_back_what_iconv_wrote)
{
    struct Case {
        const char* page;
        const char* text;  // UTF-8
    } cases[] = {
        {"CP874", "\xE0\xB8\x81\xE0\xB8\x82"},       {"CP932", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"CP936", "\xE4\xB8\xAD\xE6\x96\x87"},       {"CP949", "\xED\x95\x9C\xEA\xB8\x80"},
        {"CP950", "\xE4\xB8\xAD\xE6\x96\x87"},       {"CP1250", "\xC5\x99\xC3\xA1"},
        {"CP1251", "\xD0\x96\xD1\x8F"},              {"CP1252", "Caf\xC3\xA9"},
        {"CP1255", "\xD7\xA9\xD7\x9C"},              {"CP1256", "\xD8\xB3\xD9\x84"},
    };
    for (const Case& c : cases) {
        ToolResult r = run_tool({"iconv", "-f", "UTF-8", "-t", c.page}, c.text);
        ASSERT_EQ(r.status, 0) << c.page;
        // MDP_ENCODING_ANSI stands for the page the library was opened with, so the open has to
        // come before the conversion in each round.
        mdp_open(c.page);
        char out[64];
        EXPECT_EQ(mdp_convert_to_output_str(r.out.data(), static_cast<int>(r.out.size()), MDP_ENCODING_ANSI, out, sizeof out), 0);
        EXPECT_STREQ(out, c.text) << c.page;
    }
}

TEST_F(MdpStream, sacd_character_sets_open_under_their_names)
{
    // Relies on the SACD encodings having consecutive values from ASCII to Big5. A pointer of -1
    // is how iconv_open reports failure.
    for (int encoding = MDP_ENCODING_SACD_ASCII; encoding <= MDP_ENCODING_SACD_BIG5; ++encoding)
        EXPECT_NE(mdp_iconv_open(encoding), reinterpret_cast<void*>(-1)) << mdp_iconv_find_by_encoding_type(encoding)->name;
    EXPECT_STREQ(mdp_iconv_find_by_encoding_type(MDP_ENCODING_SACD_KSC5601)->name, "KSC5601.1987-0");
    EXPECT_EQ(mdp_iconv_open(MDP_ENCODING_UNKNOWN), reinterpret_cast<void*>(-1));
    char out[16];
    EXPECT_EQ(mdp_convert_to_output_str("\xC7\xD1", 2, MDP_ENCODING_SACD_KSC5601, out, sizeof out), 0);
    EXPECT_STREQ(out, "\xED\x95\x9C");
}

// At least 12 bytes are needed: "BM" with 10 more is a BMP, with 9 more it is unknown. A JPEG
// needs a fitting marker as well as the name, so JFIF after 0xDB is not accepted. Literals with
// zeros inside carry an explicit length, or they would end at the first zero.
TEST_F(MdpStream, image_formats_by_magic)
{
    struct Case {
        std::string bytes;
        int format;
    } cases[] = {
        {"GIF89a" + std::string(6, '\0'), MDP_IMAGE_FORMAT_GIF},
        {"GIF87a" + std::string(6, '\0'), MDP_IMAGE_FORMAT_GIF},
        {"GIF88a" + std::string(6, '\0'), MDP_IMAGE_FORMAT_UNKNOWN},
        {std::string("\x89PNG\r\n\x1A\n", 8) + std::string(4, '\0'), MDP_IMAGE_FORMAT_PNG},
        {std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01", 12), MDP_IMAGE_FORMAT_JPG},
        {std::string("\xFF\xD8\xFF\xE1\x00\x10" "Exif\x00\x00", 12), MDP_IMAGE_FORMAT_JPG},
        {std::string("\xFF\xD8\xFF\xE8\x00\x10SPIFF\x00", 12), MDP_IMAGE_FORMAT_JPG},
        {std::string("\xFF\xD8\xFF\xDB\x00\x10JFIF\x00\x01", 12), MDP_IMAGE_FORMAT_UNKNOWN},
        {"BM" + std::string(10, '\0'), MDP_IMAGE_FORMAT_BMP},
        {"BM" + std::string(9, '\0'), MDP_IMAGE_FORMAT_UNKNOWN},  // 11 bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(mdp_get_image_format(reinterpret_cast<const unsigned char*>(c.bytes.data()), static_cast<int>(c.bytes.size())),
                  c.format);
    // A null pointer gives -1, even with a length that would be long enough.
    EXPECT_EQ(mdp_get_image_format(nullptr, 12), -1);
    unsigned char be[4] = {1, 2, 3, 4}, le[4];
    // Copies in reverse byte order, so 1, 2, 3, 4 becomes 4, 3, 2, 1.
    mdp_memrcpy(le, be, 4);
    EXPECT_EQ(le[0], 4);
    // The first character goes into the lowest byte: f is 0x66 at the bottom and C is 0x43 at the
    // top.
    EXPECT_EQ(mdp_make_fourcc('f', 'L', 'a', 'C'), 0x43614C66u);
}

}  // namespace
