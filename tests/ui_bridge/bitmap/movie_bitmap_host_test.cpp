// A movie written by mkswf with bitmaps of each tag kind, run by the UI host
// on a device root: the screen as fb-png writes it holds the decoder's own
// pixels of each bitmap at its place.
#include "platform/swf_engine/swf_engine.h"
#include "system/settings/scn_state.h"
#include "tests/support/device_root.h"
#include "tests/support/movie_bitmaps.h"
#include "tests/support/run_tool.h"
#include "tests/support/stand_in_movie.h"
#include "text/screen/display.h"
#include "ui_bridge/host/flash_host.h"
#include "ui_bridge/host/flash_porting.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// RGB888 of an RGB565 word as fb-png widens it.
std::string widened(uint16_t word)
{
    unsigned r = word >> 11, g = (word >> 5) & 0x3F, b = word & 0x1F;
    return {static_cast<char>(r << 3 | r >> 2), static_cast<char>(g << 2 | g >> 4), static_cast<char>(b << 3 | b >> 2)};
}

}  // namespace

TEST_F(DeviceRootTest, MkswfBitmapsShowOnTheScreenAsTheDecoderGivesThem)
{
    std::string jpeg_path = bitmap_cjpeg(bitmap_testsrc_ppm(37, 23), {"-baseline", "-quality", "75"});
    std::string mls_path = root.dir() + "/picture.mls", alpha_path = root.dir() + "/alpha.raw";
    root.write("/picture.mls", bitmap_mls(jpeg_path));
    root.write("/alpha.raw", std::string(37 * 23, '\xFF'));
    root.write("/script.txt", "frame 1: bitmap 1 0 20\nframe 1: bitmap 2 40 20\nframe 1: bitmap 3 80 20\n"
                              "frame 1: bitmap 4 120 20\nframe 1: bitmap 5 160 20\n"
                              "frame 1: image /nand2/picture.jpg 200 20\n");
    // An external picture: the host's hooks decline it until album art reaches them, and the engine decodes it.
    root.write("/nand2/picture.jpg", bitmap_read(jpeg_path));
    ToolResult made = run_tool({built_program("tools/mkswf"), "-o", root.host("/nand2/bitmaps.swf"), "-j", "1", jpeg_path, "-j", "2",
                                mls_path, "-J", "3", jpeg_path, "-t", "4", jpeg_path, "-a", "5", jpeg_path, alpha_path,
                                root.host("/script.txt")});
    ASSERT_EQ(made.status, 0) << made.err;
    ToolResult bad = run_tool({built_program("tools/mkswf"), "-o", root.dir() + "/x.swf", "-t", "1", alpha_path});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("mkswf: "), std::string::npos);

    setenv(SWF_ENGINE_TRACE_ENV, (root.dir() + "/trace.jsonl").c_str(), 1);
    init_display();
    ui_host_start();
    ASSERT_EQ(Play_Buffer_Flash("/nand2/bitmaps.swf"), 0);
    s3wa_knlCancelTimer(&g_devInfo);
    ASSERT_NE(g_devInfo.handle.load(), nullptr);
    s3wi_handlePlayerEvent(g_devInfo.handle.load(), 1, 0, 0, 0);
    ui_host_stop();
    destroy_display();

    std::string png = root.dir() + "/screen.png";
    ToolResult shot = run_tool({built_program("tools/fb-png"), "-o", png});
    ASSERT_EQ(shot.status, 0) << shot.err;
    std::string rgb = ffmpeg_raw(png, "rgb24");
    ASSERT_EQ(rgb.size(), 480u * 800 * 3);
    std::vector<uint16_t> want = bitmap_words(bitmap_decode(bitmap_read(jpeg_path)).pixels);
    for (int place = 0; place < 6; ++place) {
        int wrong = 0;
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x)
                wrong += rgb.compare(3 * ((20 + y) * 480 + 40 * place + x), 3, widened(want[y * 37 + x])) != 0;
        EXPECT_EQ(wrong, 0) << "bitmap at place " << place;
    }
}
