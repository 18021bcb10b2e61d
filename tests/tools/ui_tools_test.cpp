// The UI tools against real peers: mkswf's movies and a haxe movie read as
// python3-yaswfp reads them, the stand-in engine ticking the haxe movie, and
// fb-png's picture against ffmpeg's reading of the same frame buffer.
#include "platform/swf_engine/swf_container.h"
#include "platform/swf_engine/swf_engine.h"
#include "system/base/message_queue.h"
#include "system/settings/scn_state.h"
#include "tests/support/device_root.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"
#include "tests/support/stand_in_movie.h"
#include "ui_bridge/host/flash_host.h"
#include "ui_bridge/host/flash_porting.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

// yaswfp's header and first-level tag codes ("End" is not listed by it).
const char* const kYaswfpPeer = R"(
import re, sys
from yaswfp import swfparser
s = swfparser.parsefile(sys.argv[1])
h = s.header
codes = {name: code for code, name in swfparser.TAG_NAMES.items()}
def code(tag):
    m = re.match(r'UnspecifiedObject\(tag=(\d+)\)', str(tag.name))
    return int(m.group(1)) if m else codes[str(tag.name)]
print(h.Signature, h.Version, h.FileLength, *h.FrameSize, h.FrameRate, h.FrameCount)
print(*[code(t) for t in s.tags])
)";

// Writes a movie in the text form the Python peer prints: a line of nine header values, then the
// tag codes, so that the two readings compare as plain strings. Bytes the reader refuses turn into
// a "refused:" line, which cannot equal the peer's output and carries the reason into the failure
// message.
std::string our_reading(const std::string& bytes)
{
    swf_container movie;
    std::string error;
    if (swf_read_container(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), movie, &error) != 0)
        return "refused: " + error;
    std::ostringstream out;
    out << movie.signature << "WS " << movie.version << " " << movie.file_length << " " << movie.x_min << " "
        << movie.x_max << " " << movie.y_min << " " << movie.y_max << " " << movie.frame_rate << " "
        << movie.frame_count << "\n";
    std::string codes;
    // The blank goes in front of a code once something is there, so codes 9, 1 and 0 give "9 1"
    // with no blank at the end, as Python's print writes them.
    for (const swf_tag& tag : movie.tags)
        if (tag.code != 0)
            codes += (codes.empty() ? "" : " ") + std::to_string(tag.code);
    return out.str() + codes + "\n";
}

// A haxe movie of the device's stage, or "" when haxe is missing.
std::string haxe_movie(const DeviceRoot& root)
{
    if (!tool_exists("haxe"))
        return "";
    std::string dir = root.dir() + "/hx";
    write_file(dir + "/Main.hx",
               "class Main {\n  static function main() {\n    flash.Lib.current.graphics.beginFill(0xFF0000);\n"
               "    flash.Lib.current.graphics.drawRect(10, 10, 100, 100);\n  }\n}\n");
    ToolResult built = run_tool({"haxe", "--cwd", dir, "--swf", dir + "/m.swf", "--swf-header", "480:800:30:FFFFFF",
                                 "--swf-version", "10", "-main", "Main"});
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed build is
    // recorded here and the read below still runs.
    EXPECT_EQ(built.status, 0) << built.err;
    return read_file(dir + "/m.swf");
}

}  // namespace

TEST_F(DeviceRootTest, SwfHeadersAndTagListsAgreeWithYaswfp)
{
    write_file(root.dir() + "/script.txt", "on start: log hi\nframe 2: rect 0 0 10 10 FF0000\n");
    struct movie_case {
        std::vector<std::string> options;
        const char* expected_prefix;
    };
    // The order counts: movies[2] near the end of the test is the third row, the one with 12.5
    // frames a second and 300 frames.
    const movie_case cases[] = {
        {{}, "FWS 10 "},
        {{"-z", "-f", "3"}, "CWS 10 "},
        {{"-r", "12.5", "-f", "300", "-b", "102030"}, "FWS 10 "},
    };
    std::vector<std::string> movies;
    for (const movie_case& c : cases) {
        std::vector<std::string> argv = {built_program("tools/mkswf"), "-o", root.dir() + "/m.swf"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(root.dir() + "/script.txt");
        ToolResult made = run_tool(argv);
        ASSERT_EQ(made.status, 0) << made.err;
        // The runs share one output path, so the bytes are kept before the next row overwrites the
        // file.
        movies.push_back(read_file(root.dir() + "/m.swf"));
        EXPECT_EQ(our_reading(movies.back()).rfind(c.expected_prefix, 0), 0u) << our_reading(movies.back());
    }
    std::string haxe = haxe_movie(root);
    if (!haxe.empty())
        movies.push_back(haxe);
    for (const std::string& bytes : movies) {
        write_file(root.dir() + "/peer.swf", bytes);
        ToolResult peer = run_tool({"/usr/bin/python3", "-c", kYaswfpPeer, root.dir() + "/peer.swf"});
        ASSERT_EQ(peer.status, 0) << peer.err;
        EXPECT_EQ(our_reading(bytes), peer.out);
        // A twip is a twentieth of a pixel: 480 * 20 = 9600 and 800 * 20 = 16000, printed as x
        // min, x max, y min, y max.
        EXPECT_NE(peer.out.find(" 0 9600 0 16000 "), std::string::npos) << "480 x 800 in twips";
    }
    // The header stores the rate in 8.8 fixed point, so 12.5 frames a second read 12.5 * 256 =
    // 3200.
    EXPECT_NE(our_reading(movies[2]).find(" 3200 300\n"), std::string::npos) << "12.5 fps, 300 frames";
    if (!haxe.empty()) {
        // In the same fixed point 30 * 256 = 7680; haxe's movie has a single frame.
        EXPECT_NE(our_reading(haxe).find(" 7680 1\n"), std::string::npos) << "30 frames per second";
    }
}

// The haxe movie's ActionScript (DoABC) is skipped: it loads and asks for a
// tick every 33 ms, and the ticks come from the frame timer.
TEST_F(DeviceRootTest, HaxeMovieLoadsAndTicksAtItsFrameRate)
{
    std::string haxe = haxe_movie(root);
    if (haxe.empty())
        GTEST_SKIP() << "haxe is not installed";
    std::string trace = root.dir() + "/trace.jsonl";
    // The path has to be in the environment before the host starts, so that the engine finds it
    // when it opens its trace.
    setenv(SWF_ENGINE_TRACE_ENV, trace.c_str(), 1);
    root.write("/nand2/haxe.swf", haxe);
    ui_host_start();
    ASSERT_EQ(Play_Buffer_Flash("/nand2/haxe.swf"), 0);
    int ticks = 0;
    // A call that returns something other than 1 adds no tick and is tried again, up to 100 calls,
    // so one empty call does not fail the case.
    for (int i = 0; i < 100 && ticks < 5; ++i)
        ticks += flash_host_run_frame_timer_tick(2000) == 1 ? 1 : 0;
    EXPECT_EQ(ticks, 5);
    // The host is stopped before the trace is read, so that no late tick adds a line to the count.
    ui_host_stop();
    int asked_33 = 0;
    // A position of 0 ties the match to the start of the line. 1000 / 30 is 33 in whole
    // milliseconds, and one request from play plus one from each of the five ticks makes 6.
    for (const std::string& line : swf_trace_lines(trace))
        asked_33 += line.find("{\"call\":\"s3wa_knlSetTimer\",\"args\":[33]") == 0 ? 1 : 0;
    EXPECT_EQ(asked_33, 6) << "play and each tick ask for 1000 / 30 ms";
}

// ffmpeg widens 5 and 6 bits by repeating their high bits; so does fb-png.
TEST_F(DeviceRootTest, FbPngPictureEqualsFfmpegsReadingOfTheFrameBuffer)
{
    // 480 * 800 pixels of two bytes make 768000.
    std::string screen(768000, '\0');
    for (size_t i = 0; i < screen.size() / 2; ++i) {
        // Multiplying the index by a large odd number scatters the values, so all three colour
        // fields vary from pixel to pixel, yet the picture is the same in every run.
        unsigned value = static_cast<unsigned>(i * 2654435761u >> 7) & 0xFFFF;
        screen[2 * i] = static_cast<char>(value & 0xFF);
        screen[2 * i + 1] = static_cast<char>(value >> 8);
    }
    // Pixel 0 gets a value whose widening is worked out by hand: 0x8410 is red 16, green 32, blue
    // 16. 16 << 3 | 16 >> 2 is 0x84 and 32 << 2 | 32 >> 4 is 0x82, the three bytes checked below.
    screen[0] = '\x10';
    screen[1] = '\x84';  // 0x8410
    root.write("/dev/fb0", screen);
    ToolResult ours = run_tool({built_program("tools/fb-png"), "-o", root.dir() + "/ours.png"});
    ASSERT_EQ(ours.status, 0) << ours.err;
    EXPECT_EQ(ours.out + ours.err, "") << "quiet on success";
    ToolResult ref = run_tool({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb565le", "-s", "480x800", "-i",
                               root.host("/dev/fb0"), root.dir() + "/ref.png"});
    ASSERT_EQ(ref.status, 0) << ref.err;
    // Both pictures are unpacked to raw pixels first, since two PNG writers may store equal pixels
    // in different bytes.
    auto rgb24 = [&](const std::string& png) {
        return run_tool({"ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}).out;
    };
    std::string a = rgb24(root.dir() + "/ours.png"), b = rgb24(root.dir() + "/ref.png");
    // The size comes first because two empty outputs of failed runs would also compare equal.
    ASSERT_EQ(a.size(), 480u * 800u * 3u);
    EXPECT_TRUE(a == b) << "the two pictures differ";
    EXPECT_EQ(a.substr(0, 3), std::string("\x84\x82\x84"));

    // With no path the tool read the root's /dev/fb0; here it is given a file whose 1000 bytes
    // fall short of a 768000-byte frame.
    root.write("/nand2/short", std::string(1000, '\0'));
    ToolResult short_file = run_tool({built_program("tools/fb-png"), "-o", root.dir() + "/x.png", root.host("/nand2/short")});
    EXPECT_EQ(short_file.status, 1);
    EXPECT_NE(short_file.err.find("holds 1000 bytes"), std::string::npos) << short_file.err;
}
