// The font engine against plain FreeType drawing the same screen: 20 rows of
// 28 mixed Han, Hangul and Latin characters at 16 pixels (WenQuanYi Micro Hei)
// into a 480 x 800 RGB565 buffer, cold (fresh engine and caches) and warm.
// Plain FreeType runs in the same process with its default allocator (counted
// through a memory record), the stock small-bitmap and charmap caches, the
// engine's load flags and the same blend. Prints medians of 5 runs; a ratio
// below 1 means the engine is faster.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H
#include FT_MODULE_H

#include <stdlib.h>

#include "bench/bench_stats.h"
#include "mempool/mempool.h"
#include "text/font/qt_draw_text.h"
#include "text/font/qt_font_engine.h"

namespace {

const char* const kFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
constexpr int kWidth = 480, kHeight = 800, kRows = 20, kColumns = 28, kSize = 16, kRuns = 5;
// Cache budget in bytes, 1048576, given to both sides so that neither gains from a larger cache.
constexpr long kBudget = 1 << 20;

// The fixed seed gives the same text in every process, so results can be compared between runs.
// The first step gives pick 2 and n 38, which is 'A' + 38 = 'g'. The ranges end at 0x5371 for Han,
// 0xB48D for Hangul and 'z' for Latin.
std::vector<std::vector<uint16_t>> screen_text()
{
    std::vector<std::vector<uint16_t>> rows;
    unsigned seed = 12345;
    for (int r = 0; r < kRows; r++) {
        std::vector<uint16_t> row;
        for (int c = 0; c < kColumns; c++) {
            seed = seed * 1103515245 + 12345;
            unsigned pick = (seed >> 16) % 3, n = (seed >> 8) % 200;
            row.push_back(static_cast<uint16_t>(pick == 0 ? 0x4E00 + n * 7 : pick == 1 ? 0xAC00 + n * 11 : 'A' + n % 58));
        }
        rows.push_back(row);
    }
    return rows;
}

// FreeType's own allocator, with the bytes held counted. The blocks are
// cleared: FreeType's cache manager reads a field of its record that it
// never sets, and whatever an earlier run left in the heap there made the
// stock caches flush and render every glyph again.
long held = 0, peak = 0;
// FreeType's free callback gets no size, so the size is kept in front of the block. The header is
// two longs, though one is used, to keep the returned address aligned. held and peak count the
// requested bytes without the header.
void* count_alloc(FT_Memory, long size)
{
    auto* p = static_cast<long*>(std::calloc(1, static_cast<size_t>(size) + sizeof(long) * 2));
    p[0] = size;
    held += size;
    peak = std::max(peak, held);
    return p + 2;
}
void count_free(FT_Memory, void* block)
{
    if (block == nullptr)
        return;
    // Steps back over the header to the address calloc returned, the one std::free must get.
    long* p = static_cast<long*>(block) - 2;
    held -= p[0];
    std::free(p);
}
// Old and new block are both held during the copy, so a resize can raise peak by more than the
// growth. Copying the smaller of the two sizes keeps a shrinking block within bounds.
void* count_realloc(FT_Memory m, long cur, long size, void* block)
{
    void* fresh = count_alloc(m, size);
    if (block != nullptr) {
        std::memcpy(fresh, block, static_cast<size_t>(std::min(cur, size)));
        count_free(m, block);
    }
    return fresh;
}
FT_MemoryRec_ counting_memory = {nullptr, count_alloc, count_free, count_realloc};

// The cache manager calls this when it needs the face. The id is ignored, as there is one font:
// face 0 of the collection. The Unicode charmap is selected here because the lookups pass -1, the
// face's current charmap.
FT_Error plain_requester(FTC_FaceID, FT_Library library, FT_Pointer, FT_Face* face)
{
    FT_Error error = FT_New_Face(library, kFont, 0, face);
    if (error == 0)
        FT_Select_Charmap(*face, FT_ENCODING_UNICODE);
    return error;
}

// py is the baseline and top the distance from it up to the bitmap's first row. Pixels off the
// screen are skipped one by one, so a glyph may hang over an edge. Coverage is read as one byte
// per pixel.
void blend(uint16_t* pixels, int px, int py, const FTC_SBitRec* sbit)
{
    for (int r = 0; r < sbit->height; r++) {
        int y = py - sbit->top + r;
        if (y < 0 || y >= kHeight)
            continue;
        for (int c = 0; c < sbit->width; c++) {
            int x = px + sbit->left + c;
            int cov = sbit->buffer[r * sbit->pitch + c];
            if (x < 0 || x >= kWidth || cov == 0)
                continue;
            uint16_t old = pixels[y * kWidth + x];
            // Widens the old pixel to 8 bits per colour with the low bits set, then mixes in
            // white. Coverage 128 on black gives red 255 * 128 + 7 * 127 = 33529, and >> 11 makes
            // 16; green gives 33021 >> 10 = 32, blue 16 again: 0x8410.
            int r8 = ((old >> 11) << 3) | 7, g8 = (((old >> 5) & 0x3F) << 2) | 3, b8 = ((old & 0x1F) << 3) | 7;
            int vr = 255 * cov + r8 * (255 - cov), vg = 255 * cov + g8 * (255 - cov), vb = 255 * cov + b8 * (255 - cov);
            pixels[y * kWidth + x] = static_cast<uint16_t>(((vr >> 11) & 0x1F) << 11 | ((vg >> 10) & 0x3F) << 5 | ((vb >> 11) & 0x1F));
        }
    }
}

struct Times {
    std::vector<double> cold, warm;
};

}  // namespace

int main()
{
    char root[] = "/tmp/font_bench_XXXXXX";
    if (mkdtemp(root) == nullptr)
        return 1;
    setenv("KQ_ROOT", root, 1);
    const std::filesystem::path nand1 = std::filesystem::path(root) / "nand1";
    std::error_code error;
    std::filesystem::create_directories(nand1, error);
    std::filesystem::copy_file(kFont, nand1 / "microhei.ttc", error);
    // One check covers both calls: if the directory could not be made, the copy into it fails too.
    if (error) {
        std::fprintf(stderr, "font_engine_bench: cannot copy %s: %s\n", kFont, error.message().c_str());
        return 1;
    }

    const auto text = screen_text();
    std::vector<uint16_t> pixels(static_cast<size_t>(kWidth) * kHeight);
    qt_video_target target{};
    target.width = kWidth;
    target.height = kHeight;
    target.stride = kWidth * 2;
    target.bits_per_pixel = 16;
    target.pixel_type = 1;
    target.pixels = pixels.data();
    qt_SetClipRect(&target, 0, 0, kWidth, kHeight);

    auto draw_screen = [&](qt_font_entry* font) {
        for (int r = 0; r < kRows; r++)
            qt_DrawText(&target, font, 0, r * 20, kSize, kSize, text[r].data(), kColumns, 0, 0xFFFFFF, 0, 0, nullptr);
    };

    Times ours, plain;
    long weight = 0, pool_high = 0;
    int nodes = 0;
    FT_Int32 flags = 0;
    // The engine is started and ended within a run, so the first screen meets empty caches and the
    // second filled ones. The statistics must be read before qt_TermFontEngine. This loop comes
    // before the plain one, which needs its load flags.
    for (int run = 0; run < kRuns; run++) {
        qt_InitFontEngine(0, kBudget);
        qt_InstallFont("/nand1/microhei.ttc", 1);
        qt_font_entry* font = fonts[0];
        auto t0 = std::chrono::steady_clock::now();
        draw_screen(font);
        ours.cold.push_back(elapsed_us(t0));
        t0 = std::chrono::steady_clock::now();
        draw_screen(font);
        ours.warm.push_back(elapsed_us(t0));
        weight = qt_GetCacheWeight();
        nodes = qt_GetCacheNodes();
        flags = current_font.flags;
        int cur, maxa, totfree, maxfree, nget, nrel;
        mp_stats(&cur, &maxa, &totfree, &maxfree, &nget, &nrel);
        pool_high = maxa;
        qt_TermFontEngine(0, 0);
    }

    for (int run = 0; run < kRuns; run++) {
        // Reset per run, so the peak printed at the end is that of the last run, not a sum.
        held = peak = 0;
        FT_Library library = nullptr;
        // FT_New_Library takes the counting allocator, which FT_Init_FreeType would not, but it
        // leaves the library without modules; they have to be added by hand.
        FT_New_Library(&counting_memory, &library);
        FT_Add_Default_Modules(library);
        FT_Set_Default_Properties(library);
        FTC_Manager manager = nullptr;
        FTC_SBitCache sbits = nullptr;
        FTC_CMapCache cmaps = nullptr;
        FTC_Manager_New(library, 3, 0, kBudget, plain_requester, nullptr, &manager);
        FTC_SBitCache_New(manager, &sbits);
        FTC_CMapCache_New(manager, &cmaps);
        FTC_ImageTypeRec type{};
        // Any non-null id will do, since the requester ignores it.
        type.face_id = reinterpret_cast<FTC_FaceID>(1);
        type.width = kSize;
        type.height = kSize;
        type.flags = flags;
        auto draw_plain = [&] {
            for (int r = 0; r < kRows; r++) {
                int pen = 0;
                int baseline = r * 20 + 15;
                for (uint16_t code : text[r]) {
                    FT_UInt gindex = FTC_CMapCache_Lookup(cmaps, type.face_id, -1, code);
                    FTC_SBit sbit = nullptr;
                    // A glyph that cannot be loaded is left out and does not move the pen.
                    if (FTC_SBitCache_Lookup(sbits, &type, gindex, &sbit, nullptr) != 0)
                        continue;
                    // A glyph without a bitmap, such as a space, has no buffer but still advances
                    // the pen.
                    if (sbit->buffer != nullptr)
                        blend(pixels.data(), pen, baseline, sbit);
                    pen += sbit->xadvance;
                }
            }
        };
        // The manager opens the face at the first lookup, so the cold time includes opening the
        // font but not the library setup above.
        auto t0 = std::chrono::steady_clock::now();
        draw_plain();
        plain.cold.push_back(elapsed_us(t0));
        t0 = std::chrono::steady_clock::now();
        draw_plain();
        plain.warm.push_back(elapsed_us(t0));
        // The manager goes first, because its faces and memory belong to the library.
        FTC_Manager_Done(manager);
        FT_Done_Library(library);
    }

    const double glyphs = kRows * kColumns;
    std::printf("font engine, %d rows of %d characters at %d px into %dx%d RGB565, median of %d runs\n", kRows,
                kColumns, kSize, kWidth, kHeight, kRuns);
    std::printf("  cold: engine %.0f us, plain FreeType %.0f us, ratio %.2f (lower is better)\n", median(ours.cold),
                median(plain.cold), median(ours.cold) / median(plain.cold));
    std::printf("  warm: engine %.0f us, plain FreeType %.0f us, ratio %.2f (lower is better)\n", median(ours.warm),
                median(plain.warm), median(ours.warm) / median(plain.warm));
    std::printf("  glyphs per second: engine cold %.0f, warm %.0f\n", glyphs / median(ours.cold) * 1e6,
                glyphs / median(ours.warm) * 1e6);
    // Counts an entry as one miss: with 300 entries for 1120 lookups the rate is 820 / 1120 =
    // 73.2%. This holds as long as nothing was evicted and loaded again.
    std::printf("  cache: %d entries for %d glyphs drawn twice, hit rate %.1f%%, weight %ld bytes\n", nodes,
                static_cast<int>(glyphs), 100.0 * (2 * glyphs - nodes) / (2 * glyphs), weight);
    std::printf("  memory: pool high-water %ld bytes, plain FreeType peak %ld bytes\n", pool_high, peak);
    std::filesystem::remove_all(root, error);
    return 0;
}
