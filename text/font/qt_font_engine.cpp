/*
 * Keeps the list of installed fonts together with the FreeType library and cache manager that open
 * them. Installing opens the faces of a font one by one, just long enough to copy their metrics
 * and their source, a path or a memory image, into entries; my_face_requester reopens a face from
 * its entry when the manager asks for it. The entry's address identifies the font to the caches,
 * so it has to leave them before it is freed. qt_InitFontEngine must run before an install can
 * succeed. Most of the remaining functions read or set the globals defined first.
 */
#include "text/font/qt_font_engine.h"

#include <cmath>
#include <cstring>

#include <ft2build.h>
#include FT_BITMAP_H
#include FT_MODULE_H

#include "text/font/qt_glyph_cache.h"
#include "text/font/qt_memory.h"

// Places 0 to num_fonts - 1 are filled without gaps, in order of installation; qt_DeleteFont
// closes the gap it makes.
qt_font_entry* fonts[qt_max_fonts];
int num_fonts = 0;

FT_Library library = nullptr;
FTC_Manager cache_manager = nullptr;
FTC_CMapCache cmap_cache = nullptr;
FT_Bitmap ft_bitmap;
FT_Error qt_error = 0;
qt_image_type current_font;
FTC_Manager qt_CacheManager = nullptr;
int qt_CacheLiftCycle = 0;

int antialias = 1;
int hinted = 1;
int use_sbits = 1;
int lcd_mode = 2;
int qt_antialiase = 1;
// Picks one of the 11 rows of qt_GammaTab. Row 5 has exponent 1.0 and maps each value to itself.
int qt_GammaIndex = 5;
int qt_nEngSpace = 1000;
int qt_nHanSpace = 1000;
int qt_KeepHeightFlag = 0;
int qt_NotDefCode = 0;
int qt_isFlashText = 0;
int qt_GrayScaleMode = 0;
int qt_WiseTypeClip = 0;
int qt_nFontBufferLength = 0;
int qt_LoadFontFlag = 0;
int qt_MMF_DesignWidth = 120;
int qt_MMF_DesignWeight = 120;
int qt_nWordSpace = 1000;
int qt_MaskOut = 0;
int qt_KerningFlag = 0;
int qt_FixedPitchFlag = 0;
int qt_UseBkColor = 0;
unsigned qt_BkColor = 0;

unsigned char qt_GammaTab[11 * 256];
qt_mmf_info qt_MMF_Info;
qt_mmf_info qt_MMF_Info_copy;

namespace {

FT_Memory engine_memory = nullptr;

// Fills the table during static initialisation, ahead of any call to the engine. Row t uses
// exponent 0.5 + 0.1 * t, so low rows lift the middle values: 128 becomes 137 in row 4, 128 in row
// 5 and 119 in row 6. An input of 255 gives 256, which has to be capped to fit a byte.
const bool gamma_ready = [] {
    for (int t = 0; t < 11; t++) {
        for (int x = 0; x < 256; x++) {
            double v = std::floor(256.0 * std::pow(x / 255.0, 0.5 + 0.1 * t));
            qt_GammaTab[t * 256 + x] = static_cast<unsigned char>(v > 255 ? 255 : v);
        }
    }
    return true;
}();

char* copy_text(const char* text)
{
    // FreeType may report no family name; an empty string keeps the strcmp in qt_SelectFont valid.
    if (text == nullptr)
        text = "";
    size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(qt_alloc(static_cast<long>(n)));
    std::memcpy(copy, text, n);
    return copy;
}

// Leaves memory_base alone, since the entries of a multi-face image all point at the same block.
void free_entry(qt_font_entry* entry)
{
    qt_free(entry->path);
    qt_free(entry->family_name);
    ft_free(nullptr, entry);
}

// Installs every face of a file (path) or an image (base, size).
int install_faces(const char* path, const void* base, int size)
{
    // Both sources go through this one opener, so the loop below need not know which it has. A
    // failure part way keeps the faces already added: if face 1 of 3 has no Unicode charmap, the
    // result is -2, face 0 stays installed and face 2 is not tried.
    auto open = [&](FT_Long index, FT_Face* face) {
        if (path != nullptr)
            return qt_open_path_face(library, path, index, face);
        return FT_New_Memory_Face(library, static_cast<const FT_Byte*>(base), size, index, face);
    };
    if (library == nullptr)
        return -1;
    FT_Face face = nullptr;
    qt_error = open(0, &face);
    if (qt_error != FT_Err_Ok)
        return -1;
    // Read now because face 0 is closed at the end of the first pass.
    const FT_Long count = face->num_faces;
    for (FT_Long i = 0; i < count; i++) {
        // Face 0 is still open from the probe above. A later face that fails to open is skipped
        // and does not fail the install.
        if (i > 0 && open(i, &face) != FT_Err_Ok)
            continue;
        // Bitmap-only formats have no EM to scale by; the list has 32 places.
        if (face->units_per_EM == 0 || num_fonts >= qt_max_fonts) {
            FT_Done_Face(face);
            return -1;
        }
        qt_error = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
        if (qt_error != FT_Err_Ok) {
            FT_Done_Face(face);
            return -2;
        }
        auto* entry = static_cast<qt_font_entry*>(ft_alloc(nullptr, sizeof(qt_font_entry)));
        if (entry == nullptr) {
            FT_Done_Face(face);
            return -1;
        }
        entry->path = path != nullptr ? copy_text(path) : nullptr;
        entry->memory_base = path != nullptr ? nullptr : const_cast<void*>(base);
        entry->memory_size = path != nullptr ? 0 : size;
        entry->face_index = static_cast<int>(i);
        entry->charmap_index = FT_Get_Charmap_Index(face->charmap);
        // One past the last Unicode code point, U+10FFFF.
        entry->code_limit = 0x110000;
        entry->family_name = copy_text(face->family_name);
        // These metrics stay in font units and are scaled on request. The descender is normally
        // negative, so 800 and -200 give a line height of 1000.
        entry->ascender = face->ascender;
        entry->descender = face->descender;
        entry->reserved1 = 0;
        entry->bbox_xmax = static_cast<int>(face->bbox.xMax);
        entry->line_height = face->ascender - face->descender;
        entry->units_per_EM = face->units_per_EM;
        entry->reserved2 = 0;
        FT_Done_Face(face);
        fonts[num_fonts++] = entry;
    }
    return 0;
}

// The whole file, in a block of `take`'s memory; null when it cannot be read.
void* read_whole_file(const char* path, long* size, void* (*take)(long), void (*give)(void*))
{
    // The block must come from `take` and go back through the matching `give`. An empty file and a
    // short read both end in null, and *size is left untouched only when the file cannot be
    // opened.
    FILE* file = qt_FileOpen(path);
    if (file == nullptr)
        return nullptr;
    long length = qt_file_length(file);
    void* block = length > 0 ? take(length) : nullptr;
    if (block != nullptr && qt_FileRead(file, block, length) != length) {
        give(block);
        block = nullptr;
    }
    qt_FileClose(file);
    *size = length;
    return block;
}

void* pool_take(long n) { return ft_alloc(nullptr, n); }
void pool_give(void* block) { ft_free(nullptr, block); }

}  // namespace

// Returns null on success as well as on failure, so the outcome shows in library and qt_error. A
// second call while the library exists changes nothing.
void* qt_InitFontEngine(int pool_size, int cache_budget)
{
    if (library != nullptr)
        return nullptr;
    if (pool_size > 0)
        qt_bmalloc_tot_size = pool_size;
    engine_memory = qt_New_Memory();
    qt_error = FT_New_Library(engine_memory, &library);
    if (qt_error != FT_Err_Ok) {
        library = nullptr;
        return nullptr;
    }
    // FT_New_Library starts with no modules, and no font format can be opened until the drivers
    // are registered.
    FT_Add_Default_Modules(library);
    FT_Set_Default_Properties(library);
    // At most three faces stay open at once; the 0 asks for FreeType's default number of sizes.
    qt_error = FTC_Manager_New(library, 3, 0, static_cast<FT_ULong>(cache_budget), my_face_requester, nullptr,
                               &cache_manager);
    if (qt_error == FT_Err_Ok)
        qt_error = FTC_CMapCache_New(cache_manager, &cmap_cache);
    qt_glyph_cache_init(cache_budget);
    FT_Bitmap_Init(&ft_bitmap);
    return nullptr;
}

// Takes things down in reverse order of dependence: caches first, then the library whose faces
// they hold, and last the memory object the library allocates from. The font list is emptied even
// when the library never started.
int qt_TermFontEngine(int, int)
{
    for (int i = 0; i < num_fonts; i++) {
        free_entry(fonts[i]);
        fonts[i] = nullptr;
    }
    num_fonts = 0;
    if (library == nullptr)
        return 0;
    qt_glyph_cache_done();
    if (cache_manager != nullptr)
        FTC_Manager_Done(cache_manager);
    cache_manager = nullptr;
    cmap_cache = nullptr;
    qt_CacheManager = nullptr;
    FT_Bitmap_Done(library, &ft_bitmap);
    FT_Done_Library(library);
    library = nullptr;
    qt_Done_Memory(engine_memory);
    engine_memory = nullptr;
    current_font = qt_image_type{};
    return 0;
}

int qt_InstallFont(const char* path, int flag)
{
    if (flag != 0)
        return install_font(path);
    long size = 0;
    void* image = read_whole_file(path, &size, pool_take, pool_give);
    if (image == nullptr)
        return -1;
    // The count decides, not the result, because an install can return -2 after adding some faces,
    // and those still need the image.
    int before = num_fonts;
    int result = install_font_memory(image, static_cast<int>(size));
    // Installed faces keep reading the image; one no face took is let go.
    if (num_fonts == before)
        ft_free(nullptr, image);
    return result;
}

int install_font(const char* path)
{
    static char path_copy[1025];
    if (path == nullptr)
        return -1;
    std::strncpy(path_copy, path, 1024);
    // strncpy writes no terminator when the path fills all 1024 bytes. The static buffer can be
    // reused because each entry takes its own copy.
    path_copy[1024] = '\0';
    return install_faces(path_copy, nullptr, 0);
}

// The image is not copied. Entries keep the pointer, so the caller must leave the block in place
// for as long as the fonts are installed.
int install_font_memory(const void* base, int size)
{
    if (base == nullptr || size <= 0)
        return -1;
    return install_faces(nullptr, base, size);
}

int qt_InstallMemoryFont(const void* base, int size) { return install_font_memory(base, size); }

// Hands out the live array, not a copy; positions shift when a font is deleted.
int qt_GetFontList(qt_font_entry*** list)
{
    if (list != nullptr)
        *list = fonts;
    return num_fonts;
}

qt_font_entry* qt_SelectFont(const char* family_name)
{
    if (family_name == nullptr)
        return nullptr;
    // The match is exact and case-sensitive. When several faces share a family name, the one
    // installed first is returned.
    for (int i = 0; i < num_fonts; i++)
        if (std::strcmp(fonts[i]->family_name, family_name) == 0)
            return fonts[i];
    return nullptr;
}

void qt_DeleteFont(qt_font_entry* font)
{
    // Looking the pointer up first means a null or already removed font is ignored, without being
    // dereferenced.
    int at = -1;
    for (int i = 0; i < num_fonts; i++)
        if (fonts[i] == font)
            at = i;
    if (at < 0)
        return;
    // Both caches must forget the entry before its memory is released; a later entry could be
    // given the same address and would be matched with the old font's data.
    if (cache_manager != nullptr)
        FTC_Manager_RemoveFaceID(cache_manager, font);
    qt_glyph_cache_remove_font(font);
    if (current_font.font == font)
        current_font.font = nullptr;
    free_entry(font);
    // Deleting B from A, B, C leaves A, C, null.
    for (int i = at; i + 1 < num_fonts; i++)
        fonts[i] = fonts[i + 1];
    fonts[--num_fonts] = nullptr;
}

// Called by the cache manager when it needs a face that is not open. The face ID is the
// qt_font_entry pointer itself. A memory image takes precedence; otherwise qt_LoadFontFlag chooses
// between a private copy of the file and opening by path.
FT_Error my_face_requester(FTC_FaceID face_id, FT_Library lib, FT_Pointer request_data, FT_Face* aface)
{
    auto* entry = static_cast<qt_font_entry*>(face_id);
    FT_Error error;
    if (entry->memory_base != nullptr) {
        error = FT_New_Memory_Face(lib, static_cast<const FT_Byte*>(entry->memory_base), entry->memory_size,
                                   entry->face_index, aface);
    } else if (qt_LoadFontFlag) {
        // Each open face reads its own copy of the file, freed when FreeType
        // closes that face: the manager keeps several faces open at once.
        long size = 0;
        void* image = read_whole_file(entry->path, &size, qt_alloc, qt_free);
        if (image == nullptr)
            error = FT_Err_Cannot_Open_Resource;
        else
            error = qt_open_owned_memory_face(lib, static_cast<unsigned char*>(image), size, entry->face_index,
                                              aface);
    } else {
        error = qt_open_path_face(lib, entry->path, entry->face_index, aface);
    }
    // The result can go unchecked because install_faces accepts only faces where this selection
    // worked.
    if (error == FT_Err_Ok)
        FT_Select_Charmap(*aface, FT_ENCODING_UNICODE);
    qt_error = error;
    return error;
}

// Scales to the given size, rounding to nearest: an ascender of 1900 at size 16 with 2048 units
// per EM is 14.84, giving 15.
int qt_GetAscender(qt_font_entry* font, int size)
{
    if (font == nullptr || font->units_per_EM == 0)
        return 0;
    return static_cast<int>(FT_MulDiv(font->ascender, size, font->units_per_EM));
}

int qt_GetDescender(qt_font_entry* font, int size)
{
    if (font == nullptr || font->units_per_EM == 0)
        return 0;
    // The sign is flipped so that depth below the baseline comes out positive: -500 at size 16 of
    // 2048 gives 4.
    return static_cast<int>(FT_MulDiv(-font->descender, size, font->units_per_EM));
}

long qt_MulDiv(long a, long b, long c) { return FT_MulDiv(a, b, c); }

// Each call lowers the limit for good by 0x10000. Starting from 0x30000, two calls return 1 and
// leave 0x20000, then 0x10000; the third sets 0 and returns 0.
int qt_CompressCache(int)
{
    long limit = qt_glyph_cache_limit() - 0x10000;
    if (limit <= 0) {
        qt_glyph_cache_set_limit(0);
        return 0;
    }
    qt_glyph_cache_set_limit(limit);
    // FreeType's manager keeps only faces, sizes and charmap entries here,
    // and trims those itself; the glyphs are ours.
    qt_glyph_cache_compress();
    return 1;
}

// Returns 0 only when an oldest part was flushed, which is tried only if more than nine nodes
// remain after trimming.
int qt_ReleaseCache()
{
    if (qt_CacheManager == nullptr)
        return 1;
    qt_glyph_cache_compress();
    if (qt_glyph_cache_nodes() > 9)
        return qt_glyph_cache_flush_oldest() ? 0 : 1;
    return 1;
}

long qt_GetCacheWeight() { return qt_glyph_cache_weight(); }
long qt_GetPermCacheWeight() { return 0; }
int qt_GetCacheNodes() { return qt_glyph_cache_nodes(); }

int qt_SetEmbeddedBitmap(int flag)
{
    use_sbits = flag;
    return flag;
}
int qt_GetEmbeddedBitmap() { return use_sbits; }

// Moves to a lower row, whose smaller exponent raises middle values. At either end of the range
// the index stays put, and the returned previous index then equals the current one.
int qt_IncreaseGamma()
{
    int previous = qt_GammaIndex;
    if (qt_GammaIndex > 0)
        qt_GammaIndex--;
    return previous;
}

int qt_DecreaseGamma()
{
    int previous = qt_GammaIndex;
    if (qt_GammaIndex < 10)
        qt_GammaIndex++;
    return previous;
}

void qt_SetCharSpace(int english, int other)
{
    qt_nEngSpace = english;
    qt_nHanSpace = other;
}
void qt_SetKeepHeightFlag(int flag) { qt_KeepHeightFlag = flag; }
int qt_GetKeepHeightFlag() { return qt_KeepHeightFlag; }
void qt_SetNotDefCharacter(int code) { qt_NotDefCode = code; }
void qt_SetFlashText(int flag) { qt_isFlashText = flag; }
void qt_SetGrayScaleMode(int flag) { qt_GrayScaleMode = flag; }
int qt_GetGrayScaleMode() { return qt_GrayScaleMode; }
void qt_SetWISEClipType(int type) { qt_WiseTypeClip = type; }
int qt_GetClipType() { return qt_WiseTypeClip; }
void qt_SetFontBufferLength(int length) { qt_nFontBufferLength = length; }
void qt_SetLoadFontFlag(int flag) { qt_LoadFontFlag = flag; }
void qt_SetWordSpace(int space) { qt_nWordSpace = space; }
void qt_SetKerningFlag(int flag) { qt_KerningFlag = flag; }
int qt_GetKerningFlag() { return qt_KerningFlag; }
void qt_SetFixedPitchFlag(int flag) { qt_FixedPitchFlag = flag; }
void qt_SetUseBkColor(int flag) { qt_UseBkColor = flag; }
void qt_SetBkColor(unsigned colour) { qt_BkColor = colour; }
void qt_SetMaskOut(int mode) { qt_MaskOut = mode; }

qt_video_target* qt_SetScreenAngle(qt_video_target* target, int angle)
{
    if (target != nullptr)
        target->screen_angle = angle;
    return target;
}

int qt_GetScreenAngle(qt_video_target* target) { return target != nullptr ? target->screen_angle : 0; }

// An axis outside the font's count or the four places is ignored; the return value is the axis in
// either case.
int qt_MMF_SetAxisValue(int axis, int value)
{
    if (axis >= 0 && axis < qt_MMF_Info.num_axis && axis < 4)
        qt_MMF_Info.axis_value[axis] = value;
    return axis;
}

const char* qt_MMF_GetAxisName(int axis)
{
    if (axis < 0 || axis >= qt_MMF_Info.num_axis || axis >= 4)
        return nullptr;
    return qt_MMF_Info.axis_name[axis];
}

// Gives a snapshot: writing to it does not alter the settings, and the next call overwrites it.
qt_mmf_info* qt_MMF_GetInfo()
{
    qt_MMF_Info_copy = qt_MMF_Info;
    return &qt_MMF_Info_copy;
}

// These five only hand back their argument; trimming the glyph cache is the work of
// qt_CompressCache and qt_ReleaseCache.
long LogMessage(long value) { return value; }
long PanicZ(long value) { return value; }
long qt_ClearCache(long value) { return value; }
long qt_SaveCache(long value) { return value; }
long qt_LoadCache(long value) { return value; }
