// The UI movie: the input as a movie through the engine's create, a few
// ticks with a key and pointer events, and destroy, with the real porting
// layer and command registry on the fuzz root's screen.
#include "fuzz/fuzz_support.h"
#include "platform/board/system_clock_control.h"
#include "platform/swf_engine/swf_engine.h"
#include "system/settings/scn_state.h"
#include "tests/support/movie_bitmaps.h"
#include "tests/support/run_tool.h"
#include "tests/support/font_fixtures.h"
#include "text/font/font.h"
#include "text/screen/display.h"
#include "tools/swf_write.h"
#include "ui_bridge/host/flash_host.h"
#include "ui_bridge/host/fsc2_registry.h"

#include <csignal>
#include <cstdlib>
#include <vector>

namespace {

// The engine's record lives at the start of its heap; a small one will do here.
constexpr int HEAP_SIZE = 1 << 20;

void set_up_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // The engine arms the real frame timer; its expiries are of no use here.
    std::signal(SIGALRM, SIG_IGN);
    fuzz_write("/dev/fb0", std::string(768000, '\0'));
    // The movies' text is drawn in the system font.
    fuzz_write("/nand1/Tarsa_Gothic_0707.ttf", read_host_file(kMicroHeiFile));
    init_display();
    Font_initialize();
    Init_FSC2_Handlers();
    Initialize_Flash_Player();
    g_devInfo.ui_buffer = static_cast<uint16_t*>(std::calloc(480 * 800, sizeof(uint16_t)));
    g_devInfo.heap = std::malloc(HEAP_SIZE);
}

std::string script_movie(const std::string& script, bool compressed, double rate = 30, int frames = 3)
{
    swf_write_options options;
    options.compressed = compressed;
    options.frame_rate = rate;
    options.frame_count = frames;
    return swf_write_movie(script, options);
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    set_up_once();
    set_state_flash_engine(0);
    void* handle = s3wi_createFromMemory(&g_devInfo, data, static_cast<int>(size), g_devInfo.heap, HEAP_SIZE);
    g_devInfo.handle.store(handle);
    if (handle == nullptr)
        return;
    s3wi_initialize(handle, "", "");
    s3wi_play(handle, 0, 0, 480, 800);
    // The engine paces its frames by the clock: each tick comes later than
    // the longest frame a movie can ask for, so that each shows a frame.
    struct timeval clock {1700000000, 0};
    for (int tick = 0; tick < 4 && g_devInfo.handle.load() != nullptr; ++tick) {
        clock.tv_sec += 1001;
        kq_clock_fix(&clock);
        void* live = g_devInfo.handle.load();
        if (tick == 1) {
            s3wi_handlePlayerEvent(live, 10, 0x2000, 0, 0);
            s3wi_handlePlayerEvent(live, 20, 1, 100, 200);
        }
        if (g_devInfo.handle.load() != nullptr)
            s3wi_handlePlayerEvent(g_devInfo.handle.load(), 1, 0, 0, 0);
    }
    kq_clock_release();
    // An error in the movie has destroyed it already.
    if (void* live = g_devInfo.handle.load())
        s3wi_destroy(live);
    g_devInfo.handle.store(nullptr);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    const std::string every_action =
        "on start: log started\n"
        "on start: interval 20\n"
        "frame 1: rect 10 20 100 50 FF0000\n"
        "frame 2: flush -20 790 600 40\n"
        "every 2 frames: fsc2 GetAudTitle title -> $r\n"
        "frame 2: expect result == 0\n"
        "frame 3: expect $r == \"0\"\n"
        "key down 0x2000: fsc2 KeyAudPlay\n"
        "pointer down in 0 0 480 400: alloc 1000\n"
        "frame 3: free\n"
        "frame 3: chunk 100\n"
        "frame 3: time\n"
        "frame 2: file open /nand2/in.txt 1\n"
        "frame 2: file read 16\n"
        "frame 2: file seek 2 7\n"
        "frame 2: file close\n"
        "frame 3: stop\n"
        "frame 3: goto 1\n";
    std::vector<FuzzSeed> seeds = {
        {"empty_fws.swf", script_movie("", false)},
        {"every_action_fws.swf", script_movie(every_action, false)},
        {"every_action_cws.swf", script_movie(every_action, true, 12.5, 5)},
        {"error_cws.swf", script_movie("frame 2: error \"broken\"\n", true)},
        {"text_fws.swf", script_movie("on start: text 10 100 24 0 FFFFFF \"Ag 12 \xE4\xB8\xAD\"\n"
                                      "frame 2: text-cp 20 b0a1b3aa\n"
                                      "frame 2: exttext 10 300 20 FF8000 90 \"Wide\"\n"
                                      "frame 3: font get 16 3\n"
                                      "frame 3: font release\n",
                                      false)},
    };
    // Movies with bitmaps of every tag kind, from cjpeg's pictures.
    std::string path = bitmap_cjpeg(bitmap_testsrc_ppm(37, 23), {"-baseline", "-quality", "75"});
    std::string jpeg = bitmap_read(path), mls = bitmap_mls(path);
    if (!jpeg.empty()) {
        swf_write_options options;
        swf_add_jpeg2(options, 1, jpeg);
        swf_add_jpeg2(options, 2, mls);
        swf_add_tables_and_bits(options, 3, jpeg);
        swf_add_jpeg3(options, 4, jpeg, std::string(37 * 23, '\x80'));
        seeds.push_back({"bitmaps_fws.swf", swf_write_movie("frame 1: bitmap 1 0 20\nframe 1: bitmap 2 40 20\n"
                                                             "frame 2: bitmap 3 80 20\nframe 2: bitmap 4 120 20\n",
                                                             options)});
    }
    if (tool_exists("haxe")) {
        std::string dir = fuzz_root() + "/hx";
        fuzz_write("/hx/Main.hx", std::string("class Main {\n  static function main() {\n"
                                              "    flash.Lib.current.graphics.beginFill(0xFF0000);\n"
                                              "    flash.Lib.current.graphics.drawRect(10, 10, 100, 100);\n  }\n}\n"));
        ToolResult built = run_tool({"haxe", "--cwd", dir, "--swf", dir + "/m.swf", "--swf-header", "480:800:30:FFFFFF",
                                     "--swf-version", "10", "-main", "Main"});
        if (built.status == 0)
            seeds.push_back({"haxe_cws.swf", fuzz_read("/hx/m.swf")});
    }
    return seeds;
}
