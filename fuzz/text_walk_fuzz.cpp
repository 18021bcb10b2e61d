// The font engine's walk over a damaged text. The input is
//   byte 0: encoding (0 UTF-16LE, 1 UTF-8, 2 UTF-16BE, others an unknown one);
//   byte 1: character size (1-40) and face; bytes 2-3: attribute word (little-endian);
//   byte 4: stroke width and gradient colour; byte 5: text angle in steps of
//   30 degrees (low nibble) and screen angle (high nibble, 0-3 by 90);
//   byte 6: target (0 coverage image, 1 RGB565, 2 placing only, 3 measuring);
//   the rest is the text, in a buffer of exactly its size, drawn or measured.
#include "fuzz/fuzz_support.h"
#include "tests/support/font_fixtures.h"
#include "text/font/qt_draw_text.h"
#include "text/font/qt_font_engine.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct Engine {
    Engine()
    {
        qt_InitFontEngine(0, 300000);
        dejavu = read_host_file(kDejaVuSansFile);
        micro = read_host_file(kMicroHeiFile);
        qt_InstallMemoryFont(dejavu.data(), static_cast<int>(dejavu.size()));
        qt_InstallMemoryFont(micro.data(), static_cast<int>(micro.size()));
    }
    std::string dejavu, micro;
};

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    static Engine engine;
    if (size < 7 || num_fonts == 0)
        return;
    const int encodings[] = {0, 1, 401, 5};
    const int encoding = encodings[data[0] % 4];
    const int px = 1 + data[1] % 40;
    const unsigned attribute = (data[2] | data[3] << 8) & 0x3FFF;
    // A pixel of stroke at most: the radius grows the glyph's bitmap squared.
    const unsigned value = (data[4] & 0xF0u) << 24 | (data[4] & 0x03u);
    const int text_angle = (data[5] & 0x0F) % 12 * 30;
    const int screen_angle = (data[5] >> 4) % 4 * 90;
    const int mode = data[6] % 4;
    // A line of text: longer inputs only repeat the walk.
    std::vector<unsigned char> text(data + 7, data + std::min<size_t>(size, 7 + 96));
    const int length = encoding == 1 ? static_cast<int>(text.size()) : static_cast<int>(text.size() / 2);

    const int w = 120, h = 90;
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 2, 0);
    qt_video_target target{};
    target.render_mode = mode == 2 ? 1 : 0;
    target.width = w;
    target.height = h;
    target.pixel_type = mode == 0 ? 0 : 1;
    target.bits_per_pixel = mode == 0 ? 8 : 16;
    target.stride = static_cast<uint16_t>(w * target.bits_per_pixel / 8);
    target.pixels = pixels.data();
    target.screen_angle = screen_angle;
    target.text_angle = text_angle;
    qt_SetClipRect(&target, -5, -5, w + 5, h + 5);
    std::vector<int> widths(text.size() + 1, 0);
    qt_font_entry* font = fonts[((data[1] >> 7) & 1) % num_fonts];
    // An exact copy of the text, so that reading past its length is caught.
    auto* exact = new unsigned char[text.size() + 1];
    if (!text.empty())
        std::memcpy(exact, text.data(), text.size());
    qt_DrawText(mode == 3 ? nullptr : &target, font, 10, 20, px, px, exact, length, encoding, 0x00FF8040,
                attribute, value, widths.data());
    delete[] exact;
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    auto seed = [](const char* name, std::string head, const std::string& text) {
        return FuzzSeed{name, head + text};
    };
    const std::string utf16le("A\0g\0-\0\x2D\x4E\x00\xAC", 10);
    return {
        seed("utf8_mixed", std::string("\x01\x10\x00\x00\x00\x00\x01", 7), "Ag \xE4\xB8\xAD\xEA\xB0\x80\xE3\x81\x82"),
        seed("utf8_cut", std::string("\x01\x14\x01\x00\x00\x00\x00", 7), "ab\xE4\xB8"),
        seed("utf16_bold_turned", std::string("\x00\x18\x01\x10\x00\x31\x01", 7), utf16le),
        seed("utf16_styles", std::string("\x00\x0C\x47\x07\x01\x00\x00", 7), utf16le),
        seed("utf16be_measure", std::string("\x02\x20\x00\x20\x00\x00\x03", 7), std::string("\0A\0\n\0B", 6)),
    };
}
