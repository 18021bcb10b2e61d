// The stand-in SWF engine through its own interface, with porting services
// of the test's: which movies it takes, and what their scripts do.
#include "platform/swf_engine/swf_container.h"
#include "platform/swf_engine/swf_engine.h"
#include "tests/support/device_root.h"
#include "tests/support/stand_in_movie.h"
#include "tools/swf_write.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace {

// What the services saw.
struct seen_calls {
    std::vector<int> timers;
    std::vector<std::string> commands;
    std::vector<s3wa_flush_rect> flushed;
    int finalized = 0;
    // Blocks still held by the engine: chunk and block count up, release counts down. Zero after
    // an instance has ended means that everything was given back.
    int blocks = 0;
};
seen_calls seen;
// The screen buffer that frame_info hands to the engine, 16 bits a pixel. Pixel (x, y) is at y *
// 480 + x. It is not cleared between movies, so a check must not take for granted that it starts
// black.
std::vector<uint16_t> pixels(480 * 800);
// The tick clock the engine paces its frames by (ms), moved by the test.
uint32_t clock_ms = 0;

int set_timer(void*, int ms)
{
    seen.timers.push_back(ms);
    return 0;
}
// Joins the name and its arguments with single spaces, so a test can compare a whole call as one
// string such as "GetAudTitle title 3".
int fscommand2(void*, const char* name, int argc, char** argv)
{
    std::string call = name;
    for (int i = 0; i < argc; ++i)
        call += std::string(" ") + argv[i];
    seen.commands.push_back(call);
    // A fixed answer that scripts can check, both as result and through the variable that receives
    // it.
    return 7;
}
// Rounds small requests up to 65536 bytes and reports the size really given through out, so the
// engine can learn that it got more than it asked for.
void* chunk(void*, int size, int* out)
{
    *out = size < 65536 ? 65536 : size;
    ++seen.blocks;
    return std::malloc(static_cast<size_t>(*out));
}
void* block(void*, int size)
{
    ++seen.blocks;
    return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
}
void release(void*, void* b)
{
    // Releasing null leaves the count alone. Counting it down would let a null release hide a
    // block that never came back.
    if (b != nullptr)
        --seen.blocks;
    std::free(b);
}
// Describes the whole 480 x 800 buffer at 16 bits a pixel. One row takes 480 * 2 = 960 bytes.
int frame_info(void*, s3wa_frame_info* info)
{
    *info = {0, 0, 480, 800, 960, 16, pixels.data(), 0};
    return 1;
}
void flush(void*, const s3wa_flush_request* request)
{
    // The rectangles are copied out one by one, so a test can look at them after the callback has
    // returned.
    for (uint16_t i = 0; i < request->count; ++i)
        seen.flushed.push_back(request->rects[i]);
}

class SwfEngineTest : public DeviceRootTest {
protected:
    std::string trace = root.dir() + "/trace.jsonl";
    std::vector<unsigned char> heap = std::vector<unsigned char>(1 << 20);
    // Kept in the fixture because the engine gets a pointer into these bytes, which therefore
    // stays valid after start returns. A second start replaces them, so the earlier instance has
    // to be destroyed first.
    std::string movie_bytes;

    void SetUp() override
    {
        setenv(SWF_ENGINE_TRACE_ENV, trace.c_str(), 1);
        seen = {};
        clock_ms = 0;
        // Value-initialised, so a service that is not assigned below is null.
        s3wa_services services{};
        services.s3wa_knlSetTimer = set_timer;
        services.s3wa_knlGetTick = [](void*) { return clock_ms; };
        services.s3wa_knlFscommand2 = fscommand2;
        services.s3wa_knlGetStaticMemoryChunk = chunk;
        services.s3wa_knlMalloc = block;
        services.s3wa_knlFree = release;
        services.s3wa_disGetFrameInfo = frame_info;
        services.s3wa_disFlushLCD = flush;
        services.s3wa_knlFinalize = [](void*) { ++seen.finalized; };
        s3wi_set_services(services);
    }
    // Writes a movie from the script, creates an instance on the fixture's heap and plays it over
    // the full screen. A refused movie gives null and is not played, so callers check the handle
    // first.
    void* start(const std::string& script, double rate = 30, int frames = 3)
    {
        swf_write_options options;
        options.frame_rate = rate;
        options.frame_count = frames;
        movie_bytes = swf_write_movie(script, options);
        void* handle = s3wi_createFromMemory(nullptr, reinterpret_cast<const unsigned char*>(movie_bytes.data()),
                                             static_cast<int>(movie_bytes.size()), heap.data(), static_cast<int>(heap.size()));
        if (handle != nullptr)
            s3wi_play(handle, 0, 0, 480, 800);
        return handle;
    }
    // A tick a frame's time after the last (1000 / 30 fps).
    void next_frame(void* handle)
    {
        // The 33 ms are 1000 / 30 rounded down, the same interval the engine asks for at 30 fps.
        // Movies with another rate need their own clock steps.
        clock_ms += 33;
        s3wi_handlePlayerEvent(handle, 1, 0, 0, 0);
    }
    int count(const std::string& text)
    {
        int n = 0;
        // Counts trace lines, not occurrences: a line that holds the text twice still adds one.
        for (const std::string& line : swf_trace_lines(trace))
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
};

// Four bytes, lowest first, as SWF headers and long tags store lengths: 1000 becomes e8 03 00 00.
std::string le32(uint32_t v)
{
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

}  // namespace

TEST(SwfContainer, DamagedMoviesAreRefusedWithAReason)
{
    std::string good = swf_write_movie("frame 1: log x", {});
    swf_write_options cws;
    cws.compressed = true;
    std::string packed = swf_write_movie("frame 1: log x", cws);
    std::string wrong_length = packed;
    // Bytes 4 to 7 of the header hold the uncompressed length. Ten bytes too many leaves the zlib
    // stream intact, so the length comparison is what has to refuse the movie.
    wrong_length.replace(4, 4, le32(static_cast<uint32_t>(good.size() + 10)));
    // Takes off the two-byte end tag and adds a tag with a long header. The bytes 3f 00 read as
    // 0x003F: the low six bits are 63, which says that a 32-bit length follows, here 1000 bytes
    // that are not there.
    std::string long_tag = good.substr(0, good.size() - 2) + std::string("\x3f\x00", 2) + le32(1000);
    // The header length is corrected for the added bytes. Otherwise the movie would be refused for
    // its length before its tags were read.
    long_tag.replace(4, 4, le32(static_cast<uint32_t>(long_tag.size())));
    struct refusal {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // Each case must be refused for its own reason, so the text is compared and not just the -1.
    // The cut CWS movie keeps its 8-byte header and half of the packed data, so the fault shows
    // while inflating.
    const refusal cases[] = {
        {"short", "FWS", "shorter than a header"},
        {"lzma", "ZWS\x0a" + le32(100) + std::string(20, 'x'), "LZMA movies (ZWS) are not supported"},
        {"not swf", "GIF89a" + std::string(30, 'x'), "not a SWF movie"},
        {"cut", good.substr(0, good.size() - 5), "header length past the end"},
        {"cws cut", packed.substr(0, 8 + (packed.size() - 8) / 2), "damaged zlib stream"},
        {"cws wrong length", wrong_length, "inflated size differs from the header's length"},
        {"tag past the end", long_tag, "tag body past the end"},
        {"huge length", "FWS\x0a" + le32(0xFFFFFFF0u), "header length out of range"},
    };
    for (const refusal& c : cases) {
        swf_container movie;
        std::string reason;
        EXPECT_EQ(swf_read_container(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), movie, &reason),
                  -1)
            << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
    }
    swf_container movie;
    // The undamaged compressed movie is the counter-check, read with a null reason to show that
    // the argument may be left out.
    ASSERT_EQ(swf_read_container(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), movie, nullptr), 0);
    // The body of the packed movie is as long as the whole uncompressed file, header included.
    EXPECT_EQ(movie.body.size(), good.size());
    // Code 0 is the end tag, so the tags were read through to the end.
    EXPECT_EQ(movie.tags.back().code, 0);
}

TEST_F(SwfEngineTest, ScriptsRunByFrameKeyAndPointerAndTheirChecksAreTraced)
{
    // The fsc2 call stores the service's 7 in $r. The comparison with "8" is there to fail, so
    // that the trace holds one FAIL beside two PASS lines. The last line is no rule and must not
    // keep the movie from loading.
    void* handle = start("on start: fsc2 GetAudTitle title 3 -> $r\n"
                         "on start: expect result == 7\n"
                         "on start: expect $r == \"7\"\n"
                         "on start: expect $r == \"8\"\n"
                         "frame 2: fsc2 Second\n"
                         "frame 3: stop\n"
                         "every 2 frames: fsc2 Even\n"
                         "key up 0x7700: fsc2 Key\n"
                         "pointer down in 100 100 10 10: fsc2 Inside\n"
                         "not a rule\n");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(seen.timers, std::vector<int>{33}) << "1000 / 30 fps, armed by play";
    for (int i = 0; i < 5; ++i)
        next_frame(handle);
    s3wi_handlePlayerEvent(handle, 12, 0x7700, 0, 0);
    // The rectangle starts at 100 and is 10 wide and high, so it covers 100 to 109. Point (105,
    // 109) is on its last row, while x = 110 in the next call is just outside.
    s3wi_handlePlayerEvent(handle, 20, 1, 105, 109);
    s3wi_handlePlayerEvent(handle, 20, 1, 110, 105);
    EXPECT_EQ(seen.commands, (std::vector<std::string>{"GetAudTitle title 3", "Second", "Even", "Even", "Key", "Inside"}))
        << "frames 1, 2, 3 and then held at 3; ticks 2 and 4 even";
    EXPECT_EQ(count("\"check\":\"PASS\""), 2);
    EXPECT_EQ(count("\"check\":\"FAIL\""), 1);
    EXPECT_EQ(seen.timers.size(), 6u) << "each tick re-arms";
    // 65535 characters are the longest value taken; one more is refused with -2.
    EXPECT_EQ(s3wi_setFlashVar(handle, "v", std::string(65536, 'x').c_str(), nullptr), -2);
    EXPECT_EQ(s3wi_setFlashVar(handle, "v", std::string(65535, 'x').c_str(), nullptr), 0);
    EXPECT_EQ(s3wi_destroy(handle), 0);
    EXPECT_EQ(seen.finalized, 1);
    EXPECT_EQ(seen.blocks, 0) << "everything the instance took came back";
    EXPECT_EQ(s3wi_handlePlayerEvent(handle, 1, 0, 0, 0), -1);
    EXPECT_EQ(count("\"AFTER_DESTROY\""), 1) << "a call on a destroyed instance is noticed";
}

TEST_F(SwfEngineTest, DrawingFlushesOnlyWhatChangedAndAnErrorEndsTheInstanceInItsTick)
{
    // Frame 2 draws partly off the screen and asks for a raw flush. Frame 3 takes memory and then
    // fails, so the clean-up has a script allocation to give back and a rule after the error that
    // must not run.
    void* handle = start("frame 2: rect -10 790 100 100 00FF00\nframe 2: flush -5 -5 20 20\nframe 3: alloc 100\n"
                         "frame 3: error \"bad\"\nframe 3: fsc2 NeverRuns\n");
    ASSERT_NE(handle, nullptr);
    next_frame(handle);
    ASSERT_EQ(seen.flushed.size(), 2u);
    EXPECT_EQ(seen.flushed[0].width, 480) << "the first tick flushes the whole background";
    EXPECT_EQ(seen.flushed[1].height, 16) << "then the frame-counter strip";
    seen.flushed.clear();
    next_frame(handle);
    ASSERT_EQ(seen.flushed.size(), 3u);
    // x runs from -10 to 89 and is cut to 0 to 89, which leaves a width of 90. From y = 790 only
    // 10 of the 100 rows fit above 800.
    EXPECT_EQ(seen.flushed[0].x, 0) << "the rectangle clipped to the buffer";
    EXPECT_EQ(seen.flushed[0].y, 790);
    EXPECT_EQ(seen.flushed[0].width, 90);
    EXPECT_EQ(seen.flushed[0].height, 10);
    EXPECT_EQ(seen.flushed[1].x, -5) << "a raw flush as the script gave it";
    // The last pixel of the clipped rectangle, column 89 of row 799. 00FF00 is 0x07E0 in 5-6-5
    // colour.
    EXPECT_EQ(pixels[799 * 480 + 89], 0x07E0);
    // The third tick meets the error. Finalize and the release of all blocks happen inside this
    // call, so the later destroy finds nothing and returns -1.
    next_frame(handle);
    EXPECT_EQ(seen.finalized, 1);
    EXPECT_EQ(seen.blocks, 0);
    EXPECT_TRUE(seen.commands.empty());
    EXPECT_EQ(s3wi_destroy(handle), -1) << "already gone";
}

// The strip shows the frame number of every tick whole, also where the
// script drew over it, after a jump back and after the buffer was written
// behind the engine's back (the system screens clear it).
TEST_F(SwfEngineTest, TheStripShowsEachFrameWholeWhateverDrewOverIt)
{
    // The rectangle of frame 4 covers rows 0 to 19 and so hides all 16 rows of the strip. The goto
    // in frame 7 makes the number drop instead of rising by one.
    void* handle = start("frame 4: rect 0 0 480 20 FF0000\nframe 7: goto 2\n", 30, 300);
    ASSERT_NE(handle, nullptr);
    // Builds the expected strip: 16 cells of 30 columns, one for each bit of the frame number,
    // with the lowest bit on the left. Frame 5 is binary 101, so columns 0 to 29 and 60 to 89 are
    // 0xFFE0 and the others 0.
    auto strip_of = [](int frame) {
        std::vector<uint16_t> strip(16 * 480);
        for (int row = 0; row < 16; ++row)
            for (int column = 0; column < 480; ++column)
                strip[row * 480 + column] = (frame >> (column / 30)) & 1 ? 0xFFE0 : 0x0000;
        return strip;
    };
    const int frames[] = {1, 2, 3, 4, 5, 6, 7, 2, 3, 4, 5, 6, 7, 2};
    for (int frame : frames) {
        // Overwrites the upper 8 of the 16 rows before the tick. Redrawing only the cells whose
        // bit changed would leave this colour in the others.
        if (frame == 6)
            std::fill_n(pixels.begin(), 480 * 8, 0x1234);
        seen.flushed.clear();
        next_frame(handle);
        EXPECT_EQ(std::vector<uint16_t>(pixels.begin(), pixels.begin() + 16 * 480), strip_of(frame)) << "frame " << frame;
        ASSERT_FALSE(seen.flushed.empty());
        // The strip has to be the last flush, after whatever the script drew and flushed in that
        // tick.
        const s3wa_flush_rect& last = seen.flushed.back();
        EXPECT_EQ((std::vector<int>{last.x, last.y, last.width, last.height}), (std::vector<int>{0, 0, 480, 16}))
            << "the whole strip flushed at frame " << frame;
    }
    // Row 17 is under the strip but inside the rectangle's rows 0 to 19, so it stays red. The
    // strip may not clear more than its own 16 rows.
    EXPECT_EQ(pixels[17 * 480], 0xF800) << "the script's rectangle below the strip";
    s3wi_destroy(handle);
}

// The host wakes the engine at most 200 ms apart, whatever it asked for: a
// tick before the frame's time shows nothing and asks for the time left, and
// "every N frames" counts frames, not ticks. A clock set back or moved far on
// shows the frame at once; the tick clock wraps at 2^32 ms.
TEST_F(SwfEngineTest, ATickBeforeTheFramesTimeShowsNothingAndAsksForTheTimeLeft)
{
    void* handle = start("every 1 frames: fsc2 Frame\nevery 2 frames: fsc2 Even\n", 4, 300);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(seen.timers, std::vector<int>{250}) << "1000 / 4 fps, armed by play";
    // Reads the frame number back from the strip: the first pixel of each 30-column cell gives one
    // bit.
    auto shown_frame = [] {
        int frame = 0;
        for (int bit = 0; bit < 16; ++bit)
            frame |= pixels[bit * 30] == 0xFFE0 ? 1 << bit : 0;
        return frame;
    };
    struct step {
        uint32_t at;   // the clock at the tick
        int frame;     // the frame shown after it
        int asked;     // the interval it asked for
        const char* what;
    };
    // The steps build on each other, as the next frame is due 250 ms after the last one shown. The
    // frame at 1600 moves the due time to 1850, so the tick at 1700 asks for the remaining 150.
    const step steps[] = {
        {1000, 1, 250, "the first tick shows the first frame whenever it comes"},
        {1200, 1, 50, "200 ms early"},
        {1249, 1, 1, "1 ms early"},
        {1250, 2, 250, "on time"},
        {1600, 3, 250, "late: the next frame counts from this one"},
        {1700, 3, 150, "early after a late frame"},
        {900, 4, 250, "the clock set back"},
        {900 + 100000, 5, 250, "the clock moved on"},
        {0xFFFFFF00u, 6, 250, "the clock moved to just before it wraps"},
        {0xFFFFFF00u + 200, 6, 50, "early across the wrap"},
        {0xFFFFFF00u + 250, 7, 250, "on time across the wrap"},
    };
    for (const step& s : steps) {
        clock_ms = s.at;
        seen.timers.clear();
        seen.flushed.clear();
        const size_t commands = seen.commands.size();
        EXPECT_EQ(s3wi_handlePlayerEvent(handle, 1, 0, 0, 0), 0) << s.what;
        EXPECT_EQ(seen.timers, std::vector<int>{s.asked}) << s.what;
        EXPECT_EQ(shown_frame(), s.frame) << s.what;
        // A full interval of 250 is asked for only when a frame was shown. Shorter answers are the
        // rest of a wait, and then no command may run and nothing may be flushed.
        const bool frame_shown = s.asked == 250;
        EXPECT_EQ(seen.commands.size() > commands, frame_shown) << s.what;
        EXPECT_EQ(seen.flushed.empty(), !frame_shown) << s.what << ": only a frame draws";
    }
    EXPECT_EQ(std::count(seen.commands.begin(), seen.commands.end(), "Frame"), 7) << "one a frame";
    EXPECT_EQ(std::count(seen.commands.begin(), seen.commands.end(), "Even"), 3) << "frames 2, 4 and 6";
    s3wi_destroy(handle);

    // Without a clock to pace by, every tick is a frame.
    s3wa_services services{};
    services.s3wa_knlSetTimer = set_timer;
    services.s3wa_disGetFrameInfo = frame_info;
    services.s3wa_knlGetStaticMemoryChunk = chunk;
    services.s3wa_knlFree = release;
    // This set has no tick service and replaces the earlier one before the movie is created.
    // clock_ms no longer plays a part.
    s3wi_set_services(services);
    seen.timers.clear();
    handle = start("", 4, 300);
    ASSERT_NE(handle, nullptr);
    for (int i = 0; i < 3; ++i)
        s3wi_handlePlayerEvent(handle, 1, 0, 0, 0);
    EXPECT_EQ(shown_frame(), 3);
    // One request from play and one from each of the three ticks, all for the full interval.
    EXPECT_EQ(seen.timers, (std::vector<int>{250, 250, 250, 250}));
    s3wi_destroy(handle);
}
