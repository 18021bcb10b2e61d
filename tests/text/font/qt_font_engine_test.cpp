/*
 * Drives the font engine through its global state: the fonts table, the glyph caches, the gamma
 * table and the stored settings. Most tests start from an engine with no fonts and a cache limit
 * of 200000, install faces, fill a key, look up a glyph and hand the node back. They then read the
 * tables and counters the engine exposes. A node counts as in use until it is released, so a
 * lookup without a release changes what later flushing can do. The gamma and settings tests run
 * without the fixture and check plain globals.
 */
#include "text/font/qt_font_engine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mempool/mempool.h"
#include "tests/support/font_fixtures.h"
#include "tests/support/run_tool.h"
#include "text/font/qt_glyph_cache.h"
#include "text/font/qt_glyph_style.h"
#include "text/font/qt_memory.h"

namespace {

// Gives each test its own engine run, so entry numbers start at 0 and the cache counters start
// empty. Tests may end the engine themselves, because a second qt_TermFontEngine in TearDown does
// no harm.
class FontEngineTest : public DeviceRootTest {
protected:
    void SetUp() override { qt_InitFontEngine(0, 200000); }
    void TearDown() override { qt_TermFontEngine(0, 0); }

    // The key the drawing pipeline would fill for a plain glyph.
    qt_image_type key(qt_font_entry* font, int size, unsigned style = 0)
    {
        // One size serves as both width and height, and the last word, style2, is 0. Tests that
        // need another variant change a copy of this key.
        return qt_image_type{font, size, size, 0x200 | FT_LOAD_FORCE_AUTOHINT, style, 0};
    }
    FT_UInt glyph(qt_font_entry* font, FT_UInt32 code)
    {
        // Goes through the charmap the entry chose at install time. The cache returns glyph 0 for
        // a code the face does not map, so a wrong code would silently test the missing-glyph
        // shape.
        return FTC_CMapCache_Lookup(cmap_cache, font, font->charmap_index, code);
    }
};

// "index: family" lines, as fc-query prints them.
std::string entries_of(int from, int to)
{
    std::ostringstream out;
    // The range excludes its end, so num_fonts taken before and after an install selects just the
    // new entries.
    for (int i = from; i < to; i++)
        out << fonts[i]->face_index << ": " << fonts[i]->family_name << "\n";
    return out.str();
}

TEST_F(FontEngineTest, EveryFaceOfAFileIsAnEntryAsFcQueryListsThem)
{
    const char* files[] = {kMicroHeiFile, kZenHeiFile, kDejaVuSansFile};
    for (const char* file : files) {
        // The count makes each name unique: the faces installed so far give f0.ttf, f2.ttf and
        // f5.ttf.
        std::string path = install_test_font(root, file, std::string("f") + std::to_string(num_fonts) + ".ttf");
        int before = num_fonts;
        ASSERT_EQ(qt_InstallFont(path.c_str(), 1), 0) << file;
        // The query reads the host's file and prints one line per face in the same form as
        // entries_of, so order, index and family are compared in one string.
        ToolResult fc = run_tool({"fc-query", "-f", "%{index}: %{family[0]}\n", file});
        ASSERT_EQ(fc.status, 0);
        EXPECT_EQ(entries_of(before, num_fonts), fc.out) << file;
        for (int i = before; i < num_fonts; i++) {
            EXPECT_EQ(std::string(fonts[i]->path), path);
            // With flag 1 the entry keeps only the path. Flag 0 would read the file whole and set
            // memory_base.
            EXPECT_EQ(fonts[i]->memory_base, nullptr);
            // One past the last Unicode code point, 0x10FFFF.
            EXPECT_EQ(fonts[i]->code_limit, 0x110000);
        }
    }
    ASSERT_EQ(num_fonts, 6);
    // Micro Hei's metrics as python3-freetype reads them.
    const qt_font_entry* micro = fonts[0];
    EXPECT_EQ(micro->units_per_EM, 2048);
    EXPECT_EQ(micro->ascender, 1918);
    EXPECT_EQ(micro->descender, -483);
    // Ascender plus the depth of the descender: 1918 + 483.
    EXPECT_EQ(micro->line_height, 2401);
    EXPECT_EQ(micro->bbox_xmax, 2394);
    // 16 × 1918 / 2048 is 14.98 and gives 15. The descender, 16 × 483 / 2048 = 3.77, gives 4 and
    // comes back positive although the stored value is negative.
    EXPECT_EQ(qt_GetAscender(fonts[0], 16), 15);
    EXPECT_EQ(qt_GetDescender(fonts[0], 16), 4);

    qt_font_entry** list = nullptr;
    EXPECT_EQ(qt_GetFontList(&list), 6);
    // The caller gets the engine's own table, not a copy, so later installs and deletions show
    // through it.
    EXPECT_EQ(list, fonts);
    // Entries 0 and 1 are Micro Hei, 2 to 4 Zen Hei and 5 DejaVu, which makes this the third face
    // of its file.
    EXPECT_EQ(qt_SelectFont("WenQuanYi Zen Hei Sharp"), fonts[4]);
    EXPECT_EQ(qt_SelectFont("DejaVu Sans"), fonts[5]);
    EXPECT_EQ(qt_SelectFont("Tarsa Gothic"), nullptr);
    EXPECT_EQ(qt_SelectFont("WenQuanYi"), nullptr) << "names match whole";
}

TEST_F(FontEngineTest, InstallsRefuseWhatIsNoUsableFont)
{
    root.write("/nand1/notes.ttf", "this is not a font file at all");
    std::string mac_roman = built_face("mac_roman_only");
    ASSERT_FALSE(mac_roman.empty());
    root.write("/nand1/mac_roman.ttf", mac_roman);
    struct Case {
        const char* path;
        int flag;
        int result;
    };
    // A missing file and unreadable bytes both give -1, while the built face gives -2. The flag
    // makes no difference to the result, though it changes how the file is read.
    const Case cases[] = {
        {"/nand1/missing.ttf", 1, -1}, {"/nand1/missing.ttf", 0, -1}, {"/nand1/notes.ttf", 1, -1},
        {"/nand1/notes.ttf", 0, -1},   {"/nand1/mac_roman.ttf", 1, -2}, {"/nand1/mac_roman.ttf", 0, -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qt_InstallFont(c.path, c.flag), c.result) << c.path << " flag " << c.flag;
    EXPECT_EQ(num_fonts, 0);
    // A null image is refused even with a positive length.
    EXPECT_EQ(install_font_memory(nullptr, 10), -1);
    EXPECT_EQ(qt_InstallMemoryFont(mac_roman.data(), static_cast<int>(mac_roman.size())), -2);
}

TEST_F(FontEngineTest, AThirtyThirdFaceIsRefusedAndTheEarlierOnesStay)
{
    // Entries made from memory point into this string, so it has to outlive all of them.
    std::string image = read_host_file(kDejaVuSansFile);
    for (int i = 0; i < 32; i++)
        ASSERT_EQ(install_font_memory(image.data(), static_cast<int>(image.size())), 0) << i;
    // The same bytes were accepted 32 times, so duplicates are not merged and only the full table
    // stops this one.
    EXPECT_EQ(install_font_memory(image.data(), static_cast<int>(image.size())), -1);
    EXPECT_EQ(num_fonts, 32);
    EXPECT_EQ(fonts[31]->memory_base, image.data());
    EXPECT_EQ(fonts[31]->path, nullptr);
    // Ends the engine while the image still exists. The string is destroyed when the test body
    // returns, which is before TearDown runs.
    qt_TermFontEngine(0, 0);
    EXPECT_EQ(num_fonts, 0);
}

TEST_F(FontEngineTest, DeletingAnEntryKeepsTheOthersInOrderAndDropsItsGlyphs)
{
    std::string path = install_test_font(root, kZenHeiFile, "zenhei.ttc");
    ASSERT_EQ(qt_InstallFont(path.c_str(), 0), 0) << "read whole into the pool";
    ASSERT_EQ(num_fonts, 3);
    EXPECT_NE(fonts[0]->memory_base, nullptr);
    // Saved because deletion shifts the table, after which an index no longer names the same
    // entry.
    qt_font_entry* first = fonts[0];
    qt_font_entry* second = fonts[1];
    qt_font_entry* third = fonts[2];

    qt_image_type type = key(first, 20);
    qt_sbit* sbit = nullptr;
    qt_cache_node* node = nullptr;
    ASSERT_EQ(qt_SBitCache_Lookup(&type, glyph(first, 0x4E2D), &sbit, &node), 0);
    qt_glyph_cache_release(node);
    // Same size and character as before but another entry, so the second node shows that the font
    // is part of the key.
    qt_image_type other = key(second, 20);
    ASSERT_EQ(qt_SBitCache_Lookup(&other, glyph(second, 0x4E2D), &sbit, &node), 0);
    qt_glyph_cache_release(node);
    EXPECT_EQ(qt_GetCacheNodes(), 2);

    // A pointer that is not in the table is ignored.
    qt_font_entry stranger{};
    qt_DeleteFont(&stranger);
    EXPECT_EQ(num_fonts, 3);
    qt_DeleteFont(first);
    EXPECT_EQ(num_fonts, 2);
    EXPECT_EQ(fonts[0], second);
    EXPECT_EQ(fonts[1], third);
    // The entries above the deleted one move down by one and the vacated slot is cleared.
    EXPECT_EQ(fonts[2], nullptr);
    EXPECT_EQ(qt_GetCacheNodes(), 1) << "the deleted face's glyph went with it";
}

TEST(GammaTableTest, RowsFollowThePowerCurve)
{
    struct Case {
        int row, coverage, mapped;
    };
    // Row 0 follows the exponent 0.5 and row 10 the exponent 1.5. For coverage 64, 255 × (64 /
    // 255)^0.5 is 127.7, stored as 128, and 255 × (64 / 255)^1.5 is 32.1, stored as 32. The ends 0
    // and 255 map to themselves.
    const Case cases[] = {{0, 1, 16}, {0, 64, 128}, {0, 128, 181}, {10, 64, 32},
                          {10, 128, 91}, {0, 0, 0}, {0, 255, 255}, {10, 255, 255}};
    for (const Case& c : cases)
        EXPECT_EQ(qt_GammaTab[c.row * 256 + c.coverage], c.mapped) << c.row << " " << c.coverage;
    for (int x = 0; x < 256; x++)
        ASSERT_EQ(qt_GammaTab[5 * 256 + x], x) << "row 5 is the identity";

    EXPECT_EQ(qt_GammaIndex, 5);
    // Increasing gamma lowers the row. Seven steps from 5 would pass 0, so the index has to stop
    // there, and the call after them still returns 0.
    for (int i = 0; i < 7; i++)
        qt_IncreaseGamma();
    EXPECT_EQ(qt_IncreaseGamma(), 0);
    EXPECT_EQ(qt_GammaIndex, 0);
    // Twelve steps up from row 0 run into the other end, row 10.
    for (int i = 0; i < 12; i++)
        qt_DecreaseGamma();
    EXPECT_EQ(qt_DecreaseGamma(), 10);
    EXPECT_EQ(qt_GammaIndex, 10);
}

TEST(EngineSettingsTest, StartValuesAndTheStoredOnes)
{
    // The start values are read before the setters below, since qt_SetCharSpace overwrites two of
    // these globals.
    EXPECT_EQ(antialias, 1);
    EXPECT_EQ(hinted, 1);
    EXPECT_EQ(use_sbits, 1);
    EXPECT_EQ(lcd_mode, 2);
    EXPECT_EQ(qt_nEngSpace, 1000);
    EXPECT_EQ(qt_nHanSpace, 1000);
    EXPECT_EQ(qt_MMF_DesignWidth, 120);
    EXPECT_EQ(qt_MMF_DesignWeight, 120);
    EXPECT_EQ(qt_nWordSpace, 1000);
    EXPECT_EQ(qt_GetCacheWeight(), 0) << "before the engine starts";

    EXPECT_EQ(qt_SetEmbeddedBitmap(0), 0);
    EXPECT_EQ(qt_GetEmbeddedBitmap(), 0);
    qt_SetCharSpace(500, 900);
    EXPECT_EQ(qt_nEngSpace, 500);
    EXPECT_EQ(qt_nHanSpace, 900);
    qt_SetWISEClipType(1);
    EXPECT_EQ(qt_GetClipType(), 1);
    qt_SetGrayScaleMode(1);
    EXPECT_EQ(qt_GetGrayScaleMode(), 1);
    qt_SetKerningFlag(1);
    EXPECT_EQ(qt_GetKerningFlag(), 1);
    qt_SetKeepHeightFlag(2);
    EXPECT_EQ(qt_GetKeepHeightFlag(), 2);

    // This setter stores the angle in the target and returns the target. qt_SetRotateScreenAngle
    // is the call that also updates qt_RotateAngle.
    qt_video_target target{};
    EXPECT_EQ(qt_SetScreenAngle(&target, 90), &target);
    EXPECT_EQ(qt_GetScreenAngle(&target), 90);
    EXPECT_EQ(qt_RotateAngle, 0) << "the setter does not recompute the rotation";

    EXPECT_EQ(qt_MMF_SetAxisValue(0, 5), 0);
    EXPECT_EQ(qt_MMF_GetAxisName(0), nullptr) << "no axes";
    // Pins the structure's size, so a field that is added or widened is noticed here.
    EXPECT_EQ(sizeof(qt_mmf_info), 148u);
    qt_mmf_info* info = qt_MMF_GetInfo();
    // Each caller shares this one global; nothing is allocated for the caller to free.
    EXPECT_EQ(info, &qt_MMF_Info_copy);
    EXPECT_EQ(info->num_axis, 0);
    // Still 0 after the attempt to set axis 0 to 5 above, so that call stored nothing here.
    EXPECT_EQ(info->axis_value[0], 0);
    // These five share one signature and hand their argument back unchanged.
    for (long (*stub)(long) : {LogMessage, PanicZ, qt_ClearCache, qt_SaveCache, qt_LoadCache})
        EXPECT_EQ(stub(42), 42);
}

TEST_F(FontEngineTest, CompressingLowersTheLimitBySixtyFourKilobytesUntilNothingIsLeft)
{
    std::string path = install_test_font(root, kMicroHeiFile, "microhei.ttc");
    ASSERT_EQ(qt_InstallFont(path.c_str(), 1), 0);
    // The result is 1 when nothing was flushed and 0 when an entry went.
    EXPECT_EQ(qt_ReleaseCache(), 1) << "nothing cached yet";
    qt_image_type type = key(fonts[0], 40);
    // Sixty different glyphs at 40 pixels fill the cache. Each is released at once, because an
    // entry in use could not be flushed later.
    for (FT_UInt32 code = 0x4E00; code < 0x4E00 + 60; code++) {
        qt_sbit* sbit;
        qt_cache_node* node;
        ASSERT_EQ(qt_SBitCache_Lookup(&type, glyph(fonts[0], code), &sbit, &node), 0);
        qt_glyph_cache_release(node);
    }
    // The limit is already kept during the lookups, before any explicit compressing.
    EXPECT_LE(qt_GetCacheWeight(), 200000);
    int nodes = qt_GetCacheNodes();
    EXPECT_GT(nodes, 9);

    // Each call takes 65536 off the limit: 200000, 134464, 68928, 3392. The fourth would be
    // negative, so the limit becomes 0 and the result changes from 1 to 0.
    EXPECT_EQ(qt_CompressCache(0), 1);
    EXPECT_EQ(qt_glyph_cache_limit(), 200000 - 65536);
    EXPECT_LE(qt_GetCacheWeight(), 200000 - 65536);
    int before_release = qt_GetCacheNodes();
    EXPECT_EQ(qt_ReleaseCache(), 0) << "one of more than nine entries flushed";
    EXPECT_EQ(qt_GetCacheNodes(), before_release - 1);
    EXPECT_EQ(qt_CompressCache(0), 1);
    EXPECT_EQ(qt_CompressCache(0), 1);
    EXPECT_EQ(qt_glyph_cache_limit(), 200000 - 3 * 65536);
    EXPECT_EQ(qt_CompressCache(0), 0) << "the next step would go below 0";
    EXPECT_EQ(qt_glyph_cache_limit(), 0);
    EXPECT_EQ(qt_CompressCache(0), 0) << "and it stays there";
    EXPECT_EQ(qt_glyph_cache_limit(), 0);
    qt_glyph_cache_set_limit(65536);
    // Read after the limit is set, so that the comparison covers qt_CompressCache alone.
    long weight = qt_GetCacheWeight();
    EXPECT_EQ(qt_CompressCache(0), 0) << "exactly 64 KiB reaches 0";
    EXPECT_EQ(qt_glyph_cache_limit(), 0);
    EXPECT_EQ(qt_GetCacheWeight(), weight) << "without compressing";
    EXPECT_EQ(qt_GetPermCacheWeight(), 0);
}

TEST_F(FontEngineTest, GlyphCachesKeyOnAllSixWordsAndFlushTheOldestUnusedEntry)
{
    std::string path = install_test_font(root, kDejaVuSansFile, "dejavu.ttf");
    ASSERT_EQ(qt_InstallFont(path.c_str(), 1), 0);
    qt_font_entry* font = fonts[0];
    FT_UInt a = glyph(font, 'A');
    qt_image_type plain = key(font, 16);
    qt_sbit* first = nullptr;
    // Stays unreleased until after the compressing below, which keeps the first entry in use all
    // that time.
    qt_cache_node* held = nullptr;
    ASSERT_EQ(qt_SBitCache_Lookup(&plain, a, &first, &held), 0);
    ASSERT_NE(first->buffer, nullptr);
    EXPECT_EQ(first->format, FT_PIXEL_MODE_GRAY);

    qt_sbit* again = nullptr;
    qt_cache_node* node = nullptr;
    ASSERT_EQ(qt_SBitCache_Lookup(&plain, a, &again, &node), 0);
    EXPECT_EQ(again, first) << "a hit";
    // Every successful lookup needs its own release. This one balances the second lookup, and the
    // entry is still in use through held.
    qt_glyph_cache_release(node);
    EXPECT_EQ(qt_GetCacheNodes(), 1);

    // Each word of the key, changed alone, makes an entry of its own.
    std::vector<qt_image_type> variants(6, plain);
    variants[0].width = 17;
    variants[1].height = 17;
    // Adding a bit keeps the rest of the word. Two variants change different flag bits, so both
    // kinds of bit must count in the comparison. The font stays the same here.
    variants[2].flags |= FT_LOAD_NO_HINTING;
    variants[3].style = 0x1000000;
    variants[4].style2 = 0x80000000u;
    variants[5].flags |= FT_LOAD_TARGET_LIGHT;
    for (qt_image_type& v : variants) {
        ASSERT_EQ(qt_SBitCache_Lookup(&v, a, &again, &node), 0);
        EXPECT_NE(again, first);
        qt_glyph_cache_release(node);
    }
    // The plain entry and its six variants.
    EXPECT_EQ(qt_GetCacheNodes(), 7);
    FT_Glyph image = nullptr;
    // The same key and glyph make a separate entry here, because images and small bitmaps are
    // cached apart. The node count covers both.
    ASSERT_EQ(qt_ImageCache_Lookup(&plain, a, &image, &node), 0);
    EXPECT_EQ(image->format, FT_GLYPH_FORMAT_OUTLINE) << "images are loaded without rendering";
    qt_glyph_cache_release(node);
    EXPECT_EQ(qt_GetCacheNodes(), 8);

    // Down to a tiny limit: everything not in use goes, the held entry stays.
    qt_glyph_cache_set_limit(1);
    qt_glyph_cache_compress();
    EXPECT_EQ(qt_GetCacheNodes(), 1);
    EXPECT_EQ(first->buffer[0] | 1, first->buffer[0] | 1) << "still readable under ASan";
    qt_glyph_cache_release(held);
    // A new entry is kept even when it alone exceeds the limit.
    ASSERT_EQ(qt_SBitCache_Lookup(&variants[0], a, &again, &node), 0);
    qt_glyph_cache_release(node);
    EXPECT_EQ(qt_GetCacheNodes(), 1);
    EXPECT_GT(qt_GetCacheWeight(), 1);
}

TEST_F(FontEngineTest, SmallBitmapsKeepToTheirFieldsAndLargerGlyphsHaveNoBuffer)
{
    std::string path = install_test_font(root, kMicroHeiFile, "microhei.ttc");
    ASSERT_EQ(qt_InstallFont(path.c_str(), 1), 0);
    struct Case {
        FT_UInt32 code;
        int size;
        bool has_buffer;
    };
    // What decides is the glyph's own measurements, not the requested size: at 128 the wide
    // character no longer fits while the narrow i still does, and i fails only at the far larger
    // size.
    const Case cases[] = {
        {0x4E2D, 16, true}, {0x4E2D, 127, true}, {0x4E2D, 128, false}, {'i', 128, true}, {'i', 600, false},
    };
    for (const Case& c : cases) {
        qt_image_type type = key(fonts[0], c.size);
        qt_sbit* sbit;
        qt_cache_node* node;
        // A glyph too large for the small fields is still a successful lookup. Callers have to
        // test the buffer, not the result, before they draw from it.
        ASSERT_EQ(qt_SBitCache_Lookup(&type, glyph(fonts[0], c.code), &sbit, &node), 0);
        EXPECT_EQ(sbit->buffer != nullptr, c.has_buffer) << c.code << " at " << c.size;
        qt_glyph_cache_release(node);
    }
}

TEST_F(FontEngineTest, PathFontsReadWholeHaveABufferPerOpenFace)
{
    // More faces than the manager keeps open: each is closed and reopened
    // through the requester while the others stay open.
    qt_SetLoadFontFlag(1);
    qt_SetFontBufferLength(1000);
    std::string micro = install_test_font(root, kMicroHeiFile, "microhei.ttc");
    std::string zen = install_test_font(root, kZenHeiFile, "zenhei.ttc");
    std::string dejavu = install_test_font(root, kDejaVuSansFile, "dejavu.ttf");
    ASSERT_EQ(qt_InstallFont(micro.c_str(), 1), 0);
    ASSERT_EQ(qt_InstallFont(zen.c_str(), 1), 0);
    ASSERT_EQ(qt_InstallFont(dejavu.c_str(), 1), 0);
    ASSERT_EQ(num_fonts, 6);
    for (int round = 0; round < 3; round++) {
        for (int f = 0; f < num_fonts; f++) {
            // The size changes with the round, so all 18 lookups miss and need the face itself.
            // With one fixed size the later rounds would be served from the cache and reopen
            // nothing.
            qt_image_type type = key(fonts[f], 18 + round);
            qt_sbit* sbit;
            qt_cache_node* node;
            ASSERT_EQ(qt_SBitCache_Lookup(&type, glyph(fonts[f], 'K'), &sbit, &node), 0) << f;
            EXPECT_NE(sbit->buffer, nullptr) << f;
            qt_glyph_cache_release(node);
        }
    }
    // The flag is global, so it is put back for the tests that follow.
    qt_SetLoadFontFlag(0);
}

TEST_F(FontEngineTest, AfterTheEndTheNextRequestMakesAFreshFirstBlock)
{
    std::string path = install_test_font(root, kDejaVuSansFile, "dejavu.ttf");
    ASSERT_EQ(qt_InstallFont(path.c_str(), 1), 0);
    qt_image_type type = key(fonts[0], 30);
    qt_sbit* sbit;
    qt_cache_node* node;
    ASSERT_EQ(qt_SBitCache_Lookup(&type, glyph(fonts[0], 'W'), &sbit, &node), 0);
    // Nothing may be in use when the engine ends.
    qt_glyph_cache_release(node);
    qt_TermFontEngine(0, 0);
    EXPECT_EQ(library, nullptr);
    EXPECT_EQ(qt_bmalloc_buffer, nullptr);
    EXPECT_EQ(qt_bnalloc_index, 0);
    EXPECT_EQ(qt_GetCacheWeight(), 0);

    // No engine is running here, so the allocator has to set up its first block by itself. A null
    // memory handle is accepted.
    void* block = ft_alloc(nullptr, 64);
    EXPECT_NE(qt_bmalloc_buffer, nullptr);
    int incr, npool, npget, nprel, ndget, ndrel;
    mp_statse(&incr, &npool, &npget, &nprel, &ndget, &ndrel);
    // One pool and one page, so nothing from the earlier run is counted.
    EXPECT_EQ(npool, 1);
    EXPECT_EQ(npget, 1);
    ft_free(nullptr, block);
    // No engine owns this block, so it is given back by hand before the next start.
    qt_Done_Memory(nullptr);
    // Leaks of the run show in LeakSanitizer's report at exit.
    qt_InitFontEngine(0, 200000);
}

}  // namespace
