// The engine's glyph caches: small bitmaps and glyph images, keyed by the six
// words of the image type and the glyph index, held in pool memory, flushed
// least recently used first under one byte limit. FreeType's stock glyph
// caches cannot carry that key nor run the engine's style pass.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include "text/font/qt_font_engine.h"

// A small rendered glyph. Without a buffer the glyph did not fit these
// fields (or could not be loaded) and is drawn from the image cache.
struct qt_sbit {
    FT_Byte width;  // bytes of a row for the sub-pixel formats
    FT_Byte height;
    FT_Char left;
    FT_Char top;
    FT_Byte format;  // FT_Pixel_Mode
    FT_Byte max_grays;
    FT_Short pitch;
    FT_Char xadvance;  // whole pixels
    FT_Char yadvance;
    FT_Byte* buffer;
};

struct qt_cache_node;

// Both start and end with the engine; the byte limit starts at the budget.
void qt_glyph_cache_init(long budget);
void qt_glyph_cache_done();

// The entry is held (never flushed) until qt_glyph_cache_release.
FT_Error qt_SBitCache_Lookup(const qt_image_type* type, FT_UInt gindex, qt_sbit** sbit, qt_cache_node** node);
// The glyph belongs to the cache.
FT_Error qt_ImageCache_Lookup(const qt_image_type* type, FT_UInt gindex, FT_Glyph* glyph, qt_cache_node** node);
void qt_glyph_cache_release(qt_cache_node* node);

long qt_glyph_cache_limit();
void qt_glyph_cache_set_limit(long limit);
// Flushes unused entries, oldest first, until the weight is within the limit.
void qt_glyph_cache_compress();
// Flushes the least recently used entry not in use; 1 when one went.
int qt_glyph_cache_flush_oldest();
long qt_glyph_cache_weight();
int qt_glyph_cache_nodes();
void qt_glyph_cache_remove_font(const qt_font_entry* font);
