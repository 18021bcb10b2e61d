// A damaged font image installed from memory: every face it yields is drawn
// on a coverage image and on an RGB565 target, measured and deleted again.
// Seeds are small subsets of the packaged fonts made by pyftsubset.
#include "fuzz/fuzz_support.h"
#include "tests/support/font_fixtures.h"
#include "tests/support/run_tool.h"
#include "text/font/qt_draw_text.h"
#include "text/font/qt_font_engine.h"

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

void draw_on(qt_font_entry* font, int type, const uint16_t* text, int length)
{
    const int w = 96, h = 48;
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 2, 0);
    qt_video_target target{};
    target.width = w;
    target.height = h;
    target.pixel_type = static_cast<uint8_t>(type);
    target.bits_per_pixel = type == 0 ? 8 : 16;
    target.stride = static_cast<uint16_t>(w * target.bits_per_pixel / 8);
    target.pixels = pixels.data();
    qt_SetClipRect(&target, 0, 0, w, h);
    qt_DrawText(&target, font, 2, 2, 20, 20, text, length, 0, 0xFFFFFF, type == 0 ? 0 : 0x1003, 4, nullptr);
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    static bool started = (qt_InitFontEngine(0, 200000), true);
    (void)started;
    // The image must outlive the faces made from it.
    std::vector<uint8_t> image(data, data + size);
    const int before = num_fonts;
    qt_InstallMemoryFont(image.data(), static_cast<int>(image.size()));
    const uint16_t text[] = {'A', 'g', 0x4E2D, 0xAC00, 0x3042, ' ', '1'};
    while (num_fonts > before) {
        qt_font_entry* font = fonts[num_fonts - 1];
        draw_on(font, 0, text, 7);
        draw_on(font, 1, text, 7);
        qt_DrawText(nullptr, font, 0, 0, 33, 33, text, 7, 0, 0, 0, 0, nullptr);
        qt_DeleteFont(font);
    }
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    struct Subset {
        const char* name;
        const char* file;
        const char* text;
    };
    const Subset subsets[] = {
        {"dejavu_subset.ttf", kDejaVuSansFile, "Ag1 "},
        {"microhei_subset.ttf", kMicroHeiFile, "A\xE4\xB8\xAD\xEA\xB0\x80"},
    };
    std::vector<FuzzSeed> seeds;
    for (const Subset& s : subsets) {
        std::string out = fuzz_host("/nand1/subset.ttf");
        ToolResult r = run_tool({"pyftsubset", s.file, "--font-number=0", std::string("--text=") + s.text,
                                 "--output-file=" + out});
        if (r.status == 0)
            seeds.push_back(FuzzSeed{s.name, read_host_file(out)});
        unlink(out.c_str());
    }
    return seeds;
}
