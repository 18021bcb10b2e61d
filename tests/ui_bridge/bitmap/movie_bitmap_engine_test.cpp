// Movies with JPEG, MLS, tables-and-bits and alpha bitmaps in the stand-in
// engine, with the program's decoder registered and porting services of the
// test's: what the screen shows against the decoder's own pixels.
#include "platform/swf_engine/swf_container.h"
#include "platform/swf_engine/swf_engine.h"
#include "tests/support/device_root.h"
#include "tests/support/movie_bitmaps.h"
#include "tests/support/run_tool.h"
#include "tests/support/stand_in_movie.h"
#include "tools/swf_write.h"
#include "ui_bridge/bitmap/mls_decode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <zlib.h>

namespace {

// The frame buffer of these cases, row after row in RGB565, so pixel (x, y) is screen[y * 480 +
// x]. frame_info hands its address to the engine and expect_at reads it back; resizing it while a
// movie runs could leave the engine with a stale pointer.
std::vector<uint16_t> screen(480 * 800);
// What the two external image hooks answer; a case sets it before run. The two results are
// returned as they stand, and fill is the word written over the buffer the engine passes.
struct image_hooks {
    int size_result = 0;
    uint16_t width = 0, height = 0;
    int decode_result = 0;
    uint16_t fill = 0;
} hooks;

// Describes screen to the engine: a row is 960 bytes, 480 pixels of 2 bytes, at 16 bits a pixel.
int frame_info(void*, s3wa_frame_info* info)
{
    *info = {0, 0, 480, 800, 960, 16, screen.data(), 0};
    return 1;
}
// The path goes to fopen as it is, without the device root in front, so scripts name host paths. A
// missing file gives null.
void* open_file(void*, const char* path, int) { return std::fopen(path, "rb"); }
int read_file(void*, void* file, void* buffer, int length)
{
    return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(length), static_cast<FILE*>(file)));
}
void close_file(void*, void* file) { std::fclose(static_cast<FILE*>(file)); }
int ext_size(void*, const char*, uint16_t* w, uint16_t* h)
{
    *w = hooks.width;
    *h = hooks.height;
    return hooks.size_result;
}
// The buffer is filled even when the hook is set to fail, so the screen tells whether the engine
// drew the hook's pixels after a failed decode. size counts bytes, hence half as many words.
int ext_decode(void*, const char*, void* buffer, int size)
{
    std::fill(static_cast<uint16_t*>(buffer), static_cast<uint16_t*>(buffer) + size / 2, hooks.fill);
    return hooks.decode_result;
}

// A case adds bitmap tags to its options, calls run with a script that draws them, then checks the
// pixels with expect_at and the trace with loaded or lines_with. run overwrites handle without
// destroying the old movie, so a case with several movies destroys each one and sets handle to
// null before the next; TearDown takes care of the last.
class MovieBitmapEngineTest : public DeviceRootTest {
protected:
    // The engine opens its trace once a process: one file for every test of the process.
    static const std::string& trace_file()
    {
        // The buffer is static because the exit handler, a plain function without captures, still
        // needs the name when the process ends. The process number keeps test programs running
        // side by side out of each other's trace.
        static char path[64];
        static const std::string name = [] {
            std::snprintf(path, sizeof path, "/tmp/kq-bitmap-trace-%d.jsonl", static_cast<int>(::getpid()));
            std::atexit([] { std::remove(path); });
            return std::string(path);
        }();
        return name;
    }
    std::string trace = trace_file();
    // The heap and the movie's bytes are handed to the engine by pointer, so they are members and
    // outlive the call to run.
    std::vector<unsigned char> heap;
    std::string movie_bytes;
    void* handle = nullptr;

    void SetUp() override
    {
        setenv(SWF_ENGINE_TRACE_ENV, trace.c_str(), 1);
        // Hooks and screen are shared by all cases of the file. Each starts with hooks that
        // decline and a black screen, or pixels left by one case could satisfy the next.
        hooks = {};
        std::fill(screen.begin(), screen.end(), 0);
        s3wa_services services{};
        // Nothing is scheduled: the tick comes from run by hand, which keeps the cases free of
        // timing.
        services.s3wa_knlSetTimer = [](void*, int) { return 0; };
        services.s3wa_knlGetStaticMemoryChunk = [](void*, int size, int* out) {
            *out = size;
            return std::malloc(static_cast<size_t>(size));
        };
        services.s3wa_knlFree = [](void*, void* b) { std::free(b); };
        services.s3wa_disGetFrameInfo = frame_info;
        services.s3wa_fileOpen = open_file;
        services.s3wa_fileRead = read_file;
        services.s3wa_fileClose = close_file;
        services.s3wa_extGetJpegSize = ext_size;
        services.s3wa_extDecodeJpeg = ext_decode;
        s3wi_set_services(services);
        s3wi_set_bitmap_decoder({s3a_getMlsSize, s3a_decodeMls});
    }
    void TearDown() override
    {
        if (handle != nullptr)
            s3wi_destroy(handle);
    }
    // Starts the movie (white background) and runs its first tick.
    void run(const std::string& script, swf_write_options options, int heap_size = 32 << 20)
    {
        // This rewrites the memory the last movie lived in, one more reason to destroy that movie
        // first.
        heap.assign(static_cast<size_t>(heap_size), 0);
        // The trace grows through the whole process. Its length is taken before the movie is
        // created, so lines written while the bitmaps load belong to this movie.
        lines_before = swf_trace_lines(trace).size();
        movie_bytes = swf_write_movie(script, options);
        handle = s3wi_createFromMemory(nullptr, reinterpret_cast<const unsigned char*>(movie_bytes.data()),
                                       static_cast<int>(movie_bytes.size()), heap.data(), heap_size);
        // A failed ASSERT leaves run, not the test that called it; the caller's own checks still
        // follow.
        ASSERT_NE(handle, nullptr);
        s3wi_play(handle, 0, 0, 480, 800);
        s3wi_handlePlayerEvent(handle, 1, 0, 0, 0);
    }
    size_t lines_before = 0;  // of the trace, when the last movie started
    std::vector<std::string> lines_with(const std::string& text)
    {
        std::vector<std::string> out, lines = swf_trace_lines(trace);
        for (size_t i = lines_before; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos)
                out.push_back(lines[i]);
        return out;
    }
    // The engine's line for each bitmap tag (kind "bitmap") or image file ("image") with that result.
    size_t loaded(const char* kind, int result)
    {
        // The closing brace is part of the search, so result 1 does not also match a longer number
        // that begins with 1.
        size_t n = 0;
        for (const std::string& line : lines_with(std::string("{\"") + kind + "\":"))
            n += line.find(",\"result\":" + std::to_string(result) + "}") != std::string::npos;
        return n;
    }
    // The region of the screen at (x, y) against pixels of w x h.
    void expect_at(int x, int y, int w, int h, const std::vector<uint16_t>& want, const std::string& what)
    {
        // Wrong pixels are counted and reported once, as a check per pixel could print hundreds of
        // failures. The region must lie wholly on the screen, for nothing is clipped here.
        int wrong = 0;
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col)
                wrong += screen[(y + row) * 480 + x + col] != want[row * w + col];
        EXPECT_EQ(wrong, 0) << what;
    }
};

// 37 x 23 is a multiple of neither 8 nor 16, so the last blocks of every row and column are cut
// and edge handling is exercised too.
std::string small_jpeg(const std::vector<std::string>& options = {"-baseline", "-quality", "75"})
{
    return bitmap_read(bitmap_cjpeg(bitmap_testsrc_ppm(37, 23), options));
}

}  // namespace

TEST_F(MovieBitmapEngineTest, EveryKindOfBitmapTagShowsTheDecodersPixels)
{
    std::string jpeg = small_jpeg();
    std::string mls = bitmap_mls(bitmap_cjpeg(bitmap_testsrc_ppm(37, 23), {"-baseline", "-quality", "75"}));
    std::string alpha;
    // i % 37 is the column: alpha climbs from 0 at the left edge to 36 * 7 = 252 at the right,
    // alike in every row.
    for (int i = 0; i < 37 * 23; ++i)
        alpha += static_cast<char>(i % 37 * 7);
    swf_write_options options;
    swf_add_jpeg2(options, 1, jpeg);
    swf_add_jpeg2(options, 2, mls);
    // An end-of-image and a start-of-image marker stand before the JPEG's own start, a form SWF
    // files may hold.
    swf_add_jpeg2(options, 3, std::string("\xFF\xD9\xFF\xD8", 4) + jpeg);
    ASSERT_TRUE(swf_add_tables_and_bits(options, 4, jpeg));
    ASSERT_TRUE(swf_add_jpeg3(options, 5, jpeg, alpha));
    // Below the engine's frame-number strip.
    run("frame 1: bitmap 1 0 20\nframe 1: bitmap 2 40 20\nframe 1: bitmap 3 80 20\nframe 1: bitmap 4 120 20\n"
        "frame 1: bitmap 5 160 20\nframe 1: bitmap 5 470 790\n",
        options);
    std::vector<uint16_t> want = bitmap_words(bitmap_decode(jpeg).pixels);
    EXPECT_EQ(loaded("bitmap", 1), 5u);
    for (int i = 0; i < 4; ++i)
        expect_at(40 * i, 20, 37, 23, want, "bitmap " + std::to_string(i + 1));
    // Mixed with its alpha over the white background, field by field.
    std::vector<uint16_t> mixed(want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        unsigned a = static_cast<uint8_t>(alpha[i]);
        // Alpha 126 over white turns a red field of 10 into (10 * 126 + 31 * 129) >> 8 = 20. The
        // ends are handled apart because the shift divides by 256, not 255: at full alpha 31 would
        // become 30.
        auto mix = [a](unsigned s, unsigned d) { return a == 255 ? s : a == 0 ? d : (s * a + d * (255 - a)) >> 8; };
        mixed[i] = static_cast<uint16_t>(mix(want[i] >> 11, 31) << 11 | mix((want[i] >> 5) & 63, 63) << 5 | mix(want[i] & 31, 31));
    }
    expect_at(160, 20, 37, 23, mixed, "alpha bitmap");
    // Bitmap 5 was also drawn at (470, 790), where ten columns and ten rows of it fit, so the last
    // pixel of the screen shows its pixel (9, 9).
    EXPECT_EQ(screen[799 * 480 + 479], mixed[9 * 37 + 9]) << "clipped at the edge";
}

TEST_F(MovieBitmapEngineTest, BitmapsThatFailAreTracedAndTheMovieRunsOn)
{
    std::string jpeg = small_jpeg();
    std::string progressive = bitmap_read(bitmap_cjpeg(bitmap_testsrc_ppm(480, 800), {"-progressive", "-quality", "75"}));
    // One byte short of the 851 pixels of the picture.
    std::string short_alpha(37 * 23 - 1, '\x80');
    swf_write_options options;
    // Half a progressive file lacks whole scans, which the decoder refuses; a one-scan picture cut
    // the same way would still decode, with grey for the rest.
    swf_add_jpeg2(options, 1, progressive.substr(0, progressive.size() / 2));
    ASSERT_TRUE(swf_add_jpeg3(options, 2, jpeg, short_alpha));
    // A tag 35 put together by hand: character id 3, then a JPEG length of 0x1000, low byte first,
    // of which 50 bytes are there.
    options.tags.emplace_back(35, std::string("\x03\x00", 2) + std::string("\x00\x10\x00\x00", 4) + jpeg.substr(0, 50));
    swf_add_jpeg2(options, 4, small_jpeg({"-rgb", "-quality", "75"}));
    swf_add_jpeg2(options, 5, jpeg);
    run("frame 1: bitmap 1 0 20\nframe 1: bitmap 5 0 20\nframe 1: rect 100 100 2 2 FF0000\n", options);
    std::vector<std::string> failed = lines_with("{\"bitmap\":");
    ASSERT_EQ(failed.size(), 5u);
    EXPECT_EQ(loaded("bitmap", 0), 4u);
    EXPECT_NE(failed[0].find("\"bitmap\":1,\"tag\":21"), std::string::npos);
    EXPECT_NE(failed[1].find("\"bitmap\":2,\"tag\":35"), std::string::npos);
    // Drawing a bitmap that failed to load leaves one line in the trace; bitmap 5 is then drawn at
    // the same place.
    EXPECT_EQ(lines_with("no bitmap 1").size(), 1u);
    expect_at(0, 20, 37, 23, bitmap_words(bitmap_decode(jpeg).pixels), "the good one");
    EXPECT_EQ(screen[100 * 480 + 100], 0xF800) << "the script went on";
}

// The USB DAC movie's heap: bitmaps that no longer fit fail, the rest show.
TEST_F(MovieBitmapEngineTest, AnEightMegabyteHeapFailsWhatDoesNotFit)
{
    std::string big = bitmap_read(bitmap_cjpeg(bitmap_testsrc_ppm(480, 800), {"-baseline", "-quality", "75"}));
    swf_write_options options;
    for (int id = 1; id <= 12; ++id)
        swf_add_jpeg2(options, id, big);
    run("frame 1: bitmap 10 0 20\nframe 1: rect 0 20 1 1 00FF00\n", options, 8 << 20);
    size_t shown = loaded("bitmap", 1), failed = loaded("bitmap", 0);
    EXPECT_EQ(shown + failed, 12u);
    EXPECT_GE(shown, 8u) << "768000 bytes each, and a 40500-byte work area at a time";
    // Ten pictures take 7680000 bytes and eleven take 8448000, more than the 8 << 20 = 8388608 of
    // the heap, so ten is the most that can load.
    EXPECT_LE(shown, 10u);
    EXPECT_GE(failed, 2u);
    EXPECT_EQ(screen[20 * 480], 0x07E0) << "the movie runs on";
    s3wi_destroy(handle);
    handle = nullptr;
    // Freed, the heap holds them again.
    run("", options, 8 << 20);
    // lines_before was set anew by the second run, so this counts the second movie alone; memory
    // kept from the first would lower the number.
    EXPECT_EQ(loaded("bitmap", 1), shown);
}

TEST_F(MovieBitmapEngineTest, ImageFilesAreDecodedHereWhenTheHooksDecline)
{
    // bitmap_cjpeg gives a path, which the script names and the engine opens; bitmap_read turns it
    // into bytes for the decoder.
    std::string picture = bitmap_cjpeg(bitmap_testsrc_ppm(37, 23), {"-baseline", "-quality", "75"});
    std::vector<uint16_t> want = bitmap_words(bitmap_decode(bitmap_read(picture)).pixels);
    struct row {
        const char* what;
        image_hooks hooks;
        bool hook_pixels;
    } rows[] = {
        {"hooks decline", {0, 0, 0, 0, 0}, false},
        // A size of its own, and a failed decode: the file's own size counts, never the hook's.
        {"hook decode fails", {1, 5, 3, 0, 0x1234}, false},
        {"hooks serve it", {1, 37, 23, 1, 0x1234}, true},
    };
    for (const row& r : rows) {
        // SetUp runs once for the whole case, so each row puts its own answers in place before its
        // movie starts.
        hooks = r.hooks;
        run("frame 1: image \"" + picture + "\" 10 20\nframe 1: image /no/such/file 0 0\n", swf_write_options{});
        expect_at(10, 20, 37, 23, r.hook_pixels ? std::vector<uint16_t>(want.size(), 0x1234) : want, r.what);
        EXPECT_EQ(loaded("image", 1), 1u) << r.what;
        EXPECT_EQ(loaded("image", 0), 0u) << r.what << ": the missing file opens nothing";
        s3wi_destroy(handle);
        handle = nullptr;
    }
}

// haxe's @:bitmap embeds a JPEG as a DefineBitsJPEG2 tag; the stand-in runs no
// ActionScript, so the tag is taken as haxe wrote it into a movie of ours
// whose script draws it.
TEST_F(MovieBitmapEngineTest, HaxesEmbeddedJpegShowsAsTheDecoderGivesIt)
{
    if (!tool_exists("haxe"))
        GTEST_SKIP() << "haxe is missing";
    std::string jpeg = small_jpeg();
    std::string dir = root.dir() + "/hx";
    root.write("/hx/x.jpg", jpeg);
    root.write("/hx/Main.hx", "@:bitmap(\"x.jpg\") class Pic extends flash.display.BitmapData {}\n"
                              "class Main {\n  static function main() {\n"
                              "    flash.Lib.current.addChild(new flash.display.Bitmap(new Pic(0, 0)));\n  }\n}\n");
    ToolResult built = run_tool({"haxe", "--cwd", dir, "--swf", dir + "/m.swf", "--swf-header", "480:800:30:FFFFFF",
                                 "--swf-version", "10", "-main", "Main"});
    ASSERT_EQ(built.status, 0) << built.err;
    std::string haxe = bitmap_read(dir + "/m.swf");
    swf_container movie;
    ASSERT_EQ(swf_read_container(reinterpret_cast<const uint8_t*>(haxe.data()), haxe.size(), movie, nullptr), 0);
    std::string tag;
    for (const swf_tag& t : movie.tags)
        if (t.code == 21)
            tag.assign(reinterpret_cast<const char*>(movie.body.data() + t.offset), t.length);
    ASSERT_GT(tag.size(), 2u) << "no DefineBitsJPEG2 in haxe's movie";
    EXPECT_TRUE(tag.substr(2) == jpeg) << "the JPEG file byte for byte after the character id";
    // The id is the first two bytes, low byte first; the casts keep values above 127 from turning
    // negative. haxe picks the number, so the script has to be built from it.
    int id = static_cast<uint8_t>(tag[0]) | static_cast<uint8_t>(tag[1]) << 8;
    swf_write_options options;
    options.tags.emplace_back(21, tag);
    run("frame 1: bitmap " + std::to_string(id) + " 30 40\n", options);
    expect_at(30, 40, 37, 23, bitmap_words(bitmap_decode(jpeg).pixels), "haxe's bitmap");
}
