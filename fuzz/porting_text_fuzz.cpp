// Text from the movie through the engine's font services: the input measured
// as UTF-16 and as code-page bytes, drawn into the engine's alpha buffer with
// display language 0 and 16 (right to left), and drawn as external text onto
// the screen. Leading bytes choose the size, the buffer's width and rows, the
// limit and the clip.
#include "fuzz/fuzz_support.h"
#include "system/base/char_encoding.h"
#include "system/settings/setting.h"
#include "tests/support/codepage_tables.h"
#include "tests/support/font_fixtures.h"
#include "tests/support/run_tool.h"
#include "text/font/font.h"
#include "text/screen/display.h"
#include "ui_bridge/host/flash_host.h"
#include "ui_bridge/host/flash_porting_font.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t HEADER = 8;
std::vector<uint16_t> screen(480 * 800);

void set_up_once()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    fuzz_write("/nand1/Tarsa_Gothic_0707.ttf", read_host_file(kMicroHeiFile));
    fuzz_write("/nand1/Codepage/CP949.tbl", cached_codepage_table("CP949.tbl"));
    UI_framebuffer = screen.data();
    Font_initialize();
    CHAR_ENCODING_SetCodePage(1);
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    set_up_once();
    if (size < HEADER)
        return;
    const int font_size = 1 + data[0] % 64;
    const int width = data[1] % 200;
    const int rows = data[2] % 70;
    const int limit = (data[3] << 8 | data[4]) - 100;
    const int style = data[5] & 3;
    const uint8_t* text = data + HEADER;
    const size_t bytes = size - HEADER;
    // Lengths from the input, also past what it holds for UTF-16: the copy
    // the host measures is the engine's, whole.
    std::vector<unsigned short> units((bytes + 1) / 2 + 1, 0);
    std::memcpy(units.data(), text, bytes);
    const int unit_count = static_cast<int>(bytes / 2);

    const int id = s3wa_fontGet(&g_devInfo, nullptr, font_size, style);
    int fit = 0, measured = 0, size_out = 0;
    s3wa_fontMeasureText(&g_devInfo, id, units.data(), unit_count, 0, limit, &fit, &measured, &size_out);
    s3wa_fontMeasureText(&g_devInfo, id, text, static_cast<int>(bytes), 1, limit, &fit, &measured, &size_out);
    std::vector<unsigned char> alpha(static_cast<size_t>(width + 3) * rows + 1);
    for (int language : {0, 16}) {
        setting_SetDisplayLanguage(language, 0);
        s3wa_fontDrawText(&g_devInfo, id, units.data(), unit_count, alpha.data(), width, rows, 3);
    }
    s3wa_external_text request{};
    request.text = (data[6] & 1) ? static_cast<const void*>(text) : static_cast<const void*>(units.data());
    request.length = (data[6] & 1) ? static_cast<int>(bytes) : unit_count;
    request.encoding = data[6] & 1;
    request.colour = data[7] * 0x0101u;
    request.x = data[1] * 3 - 100;
    request.y = data[2] * 4 - 100;
    request.left = data[3] - 50;
    request.top = data[4] * 4 - 50;
    request.right = request.left + data[1] * 3;
    request.bottom = request.top + data[2] * 5;
    request.angle = (data[5] >> 2) * 45;
    s3wa_externalFontDrawText(&g_devInfo, &request);
    s3wa_fontRelease(&g_devInfo, id);
    setting_SetDisplayLanguage(0, 0);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    auto seed = [](const char* name, std::string header, const std::string& text) {
        return FuzzSeed{name, header + text};
    };
    auto utf16 = [](const std::u16string& s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); };
    std::vector<FuzzSeed> seeds = {
        seed("latin.bin", std::string("\x18\x40\x18\x01\x2c\x00\x00\xff", 8), utf16(u"Ag 12 Wide text")),
        seed("cjk.bin", std::string("\x20\x60\x20\x00\xc8\x01\x00\x80", 8), utf16(u"\u4E2D\u6587\u3042\uAC00")),
        seed("hebrew.bin", std::string("\x14\x50\x14\x01\x00\x00\x00\x40", 8), utf16(u"\u05D0\u05D1 12 \u05D2")),
    };
    // Code-page bytes as iconv writes them.
    ToolResult cp949 = run_tool({"iconv", "-f", "UTF-8", "-t", "CP949"}, "\xEA\xB0\x80\xEB\x82\x98 abc");
    if (cp949.status == 0)
        seeds.push_back(seed("cp949.bin", std::string("\x18\x40\x18\x00\x64\x00\x01\x80", 8), cp949.out));
    return seeds;
}
