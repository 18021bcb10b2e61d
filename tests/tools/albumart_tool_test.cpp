// The albumart tool end to end: its lines and exit status, PNG files that
// ffprobe reads at the size the size query gave, and pixels that equal
// ffmpeg's widening of the decoder's RGB565.
#include "tests/support/albumart_fixtures.h"
#include "tests/support/device_root.h"
#include "tests/support/ffprobe.h"
#include "tests/support/files.h"
#include "tests/support/play_tool.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

ToolResult albumart(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {built_program("tools/albumart")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv);
}

// ffmpeg's RGB24 of an RGB565 little-endian buffer (bit replication).
std::string ffmpeg_widened(const DeviceRoot& root, const std::string& rgb565, int w, int h)
{
    root.write("/nand2/x.rgb565", rgb565);
    ToolResult r = run_tool({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb565le", "-s",
                             std::to_string(w) + "x" + std::to_string(h), "-i", root.host("/nand2/x.rgb565"), "-f",
                             "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

class AlbumartTool : public DeviceRootTest {};

}  // namespace

TEST_F(AlbumartTool, writes_viewable_mu0_bl0_and_ab1_pictures_ffprobe_reads)
{
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
    root.make_dir("/nand2/System/.ALBUMIMG");
    const std::string jpeg = art_jpeg(600, 300);
    root.install("/nand2/A/01.mp3", plain_mp3());
    root.install("/nand2/A/cover.jpg", jpeg);
    root.make_dir("/nand2/B");
    art_embed_pictures(root.host("/nand2/B/t.mp3"), {"image/png=" + art_png(40, 30, "rgb24")});
    root.install("/nand2/C/none.mp3", plain_mp3());
    const std::string out = root.host("/nand2/out");
    root.make_dir("/nand2/out");

    ToolResult r = albumart({"--blur", "480x800", "--cache", "-o", out, "/nand2/A/01.mp3", "/nand2/B/t.mp3",
                             "/nand2/C/none.mp3"});
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> want = {
        "0.MU0.png 300 150 ok",   "0.BL0.png 480 800 ok",   "1.MU0.png 300 225 ok",
        "1.BL0.png 480 800 ok",   "2.MU0.png 0 0 missing",  "2.BL0.png 0 0 missing",
        "AB_0.AB1.png 0 0 missing",  // a folder image is not cached by the tag scan
        "AB_1.AB1.png 300 224 ok", "AB_2.AB1.png 0 0 missing",
    };
    EXPECT_EQ(lines_of(r.out), want);

    struct Png {
        const char* name;
        int w, h;
    };
    for (const Png& p : {Png{"0.MU0.png", 300, 150}, Png{"0.BL0.png", 480, 800}, Png{"1.MU0.png", 300, 225},
                         Png{"AB_1.AB1.png", 300, 224}}) {
        EXPECT_EQ(ffprobe_csv({"-show_entries", "stream=width,height,pix_fmt"}, out + "/" + p.name),
                  std::vector<std::string>{std::to_string(p.w) + "," + std::to_string(p.h) + ",rgb24"})
            << p.name;
    }
    // The MU0 pixels: the decoder's RGB565 as ffmpeg widens it.
    std::string rgb565;
    ASSERT_EQ(art_decode(art_read(jpeg), false, 300, 150, 0, 0, &rgb565), 1);
    ToolResult png = run_tool({"ffmpeg", "-v", "error", "-i", out + "/0.MU0.png", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_TRUE(png.out == ffmpeg_widened(root, rgb565, 300, 150));
    EXPECT_FALSE(root.exists("/nand2/out/2.MU0.png"));
}

TEST_F(AlbumartTool, huge_declared_png_covers_are_missing_within_a_memory_cap)
{
    // 48 KB covers whose headers declare 768 MB and 1.2 GB of pixels: the
    // sanitizer build refuses any single allocation above 512 MB.
    const std::string data(48 * 1024, 'x');
    root.install("/nand2/A/t.mp3", plain_mp3());
    root.write("/nand2/A/cover.png", png_declaring(16000, 16000, data));
    root.install("/nand2/B/t.mp3", plain_mp3());
    root.write("/nand2/B/cover.png", png_declaring(20000, 20000, data));
    // A good cover beside them shows the folder pictures are reached.
    root.install("/nand2/C/t.mp3", plain_mp3());
    root.install("/nand2/C/cover.png", art_png(40, 30, "rgb24"));
    root.write("/proc/kq_partitions", "/nand2 4096 62500000 50000000 0x4d44\n");
    root.make_dir("/nand2/out");
    const char* old = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(old != nullptr ? old : "") + (old != nullptr && *old ? ":" : "") +
                                "max_allocation_size_mb=512";
    ToolResult r = run_tool({"env", "ASAN_OPTIONS=" + options, built_program("tools/albumart"), "-o", root.host("/nand2/out"),
                             "/nand2/A/t.mp3", "/nand2/B/t.mp3", "/nand2/C/t.mp3"});
    EXPECT_EQ(r.status, 1) << r.err.substr(0, 4000);
    const std::vector<std::string> want = {"0.MU0.png 0 0 missing", "0.BL0.png 0 0 missing", "1.MU0.png 0 0 missing",
                                           "1.BL0.png 0 0 missing", "2.MU0.png 300 225 ok",  "2.BL0.png 300 300 ok"};
    EXPECT_EQ(lines_of(r.out), want);
}

// On a fresh demo root the build's tag scan has the tag database open, as at
// the player's start-up: no error line. The cache job serves a track's
// embedded picture; the demo's own tracks have none (their cover is the
// folder's cover.jpg, which the tag scan does not cache), so theirs is
// missing, which exit status 1 says.
TEST_F(AlbumartTool, cache_on_a_fresh_demo_root_serves_the_embedded_picture_without_error_lines)
{
    ASSERT_TRUE(tool_exists("metaflac"));
    ::setenv("KQ_CODEPAGE_TOOL", built_program("tools/kq_codepage_tables").c_str(), 1);
    ::setenv("KQ_MKSWF_TOOL", built_program("tools/mkswf").c_str(), 1);
    const ToolResult made = run_tool({"bash", std::string(KQ_SOURCE_DIR) + "/tools/make-device-root.sh", root.dir()});
    ::unsetenv("KQ_CODEPAGE_TOOL");
    ::unsetenv("KQ_MKSWF_TOOL");
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string pictured = root.host("/nand2/Music/Demo/04-pictured.flac");
    write_file(pictured, root.read("/nand2/Music/Demo/02-glide.flac"));
    ASSERT_EQ(run_tool({"metaflac", "--import-picture-from=3||||" + root.host("/nand2/Music/Demo/cover.jpg"), pictured})
                  .status,
              0);
    const std::string out = root.dir() + "/out";
    struct Case {
        const char* file;
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        // In this order: album 0's cached image stays in the root for later runs.
        {"/nand2/Music/Demo/02-glide.flac", 1, {"0.MU0.png 300 300 ok", "0.BL0.png 300 300 ok", "AB_0.AB1.png 0 0 missing"}},
        {"/nand2/Music/Demo/04-pictured.flac", 0, {"0.MU0.png 300 300 ok", "0.BL0.png 300 300 ok", "AB_0.AB1.png 300 300 ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        run_tool({"rm", "-rf", out});
        ASSERT_EQ(run_tool({"mkdir", out}).status, 0);
        ToolResult r = albumart({"--cache", "-o", out, c.file});
        EXPECT_EQ(r.status, c.status) << r.err.substr(0, 4000);
        EXPECT_EQ(lines_of(r.out), c.lines);
        EXPECT_EQ(r.err, "");
        if (c.status == 0)
            EXPECT_EQ(ffprobe_csv({"-show_entries", "stream=width,height"}, out + "/AB_0.AB1.png"),
                      std::vector<std::string>{"300,300"});
        else
            EXPECT_NE(::access((out + "/AB_0.AB1.png").c_str(), F_OK), 0);
    }
}

TEST_F(AlbumartTool, bad_arguments_exit_2)
{
    const std::vector<std::vector<std::string>> cases = {
        {}, {"-o", "/tmp"}, {"/nand2/a.mp3"}, {"--box", "10", "-o", "/tmp", "/nand2/a.mp3"},
        {"--blur", "480", "-o", "/tmp", "/nand2/a.mp3"}, {"--index", "7", "-o", "/tmp", "/nand2/a.mp3"},
        {"--frobnicate", "-o", "/tmp", "/nand2/a.mp3"},
    };
    for (const auto& args : cases) {
        ToolResult r = albumart(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? std::string("(none)") : args[0]);
        EXPECT_EQ(r.out, "");
    }
    // An output folder that cannot take the pictures is said in words before any is made.
    root.write("/nand2/a.mp3", "x");
    const std::string file = root.host("/nand2/a.mp3");
    const std::string missing = root.host("/no/such/folder");
    struct Case {
        std::string dir;
        std::string says;
    } folders[] = {
        {missing, "albumart: cannot use output folder " + missing + ": No such file or directory\n"},
        {file, "albumart: output " + file + " is not a folder\n"},
    };
    for (const Case& c : folders) {
        ToolResult r = albumart({"-o", c.dir, "/nand2/a.mp3"});
        EXPECT_EQ(r.status, 2) << c.dir;
        EXPECT_EQ(r.out, "") << c.dir;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.says);
    }
}
