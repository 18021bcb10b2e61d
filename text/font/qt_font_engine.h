// The font engine over FreeType: start and end, installed faces, the caches
// and the process-wide rendering settings. All state is process-wide and
// unlocked; callers hold the font lock around each call.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_CACHE_H

#include "text/font/qt_video_target.h"

// One installed face; its address is the font handle and the face
// identifier of the cache manager. 14 words, from the engine's pool.
struct qt_font_entry {
    char* path;          // heap copy; null for a face installed from memory
    void* memory_base;   // the font image; null for a face installed by path
    int memory_size;
    int face_index;
    int charmap_index;   // the selected Unicode charmap
    int code_limit;      // 0x110000
    char* family_name;   // heap copy; what qt_SelectFont matches
    int ascender;        // font units
    int descender;       // font units, negative below the baseline
    int reserved1;
    int bbox_xmax;
    int line_height;     // ascender - descender
    int units_per_EM;
    int reserved2;
};

// The key glyphs are loaded and cached under (with the glyph index).
struct qt_image_type {
    qt_font_entry* font;
    int width;   // pixels
    int height;  // pixels
    FT_Int32 flags;
    unsigned style;
    unsigned style2;
};

constexpr int qt_max_fonts = 32;
extern qt_font_entry* fonts[qt_max_fonts];
extern int num_fonts;

extern FT_Library library;
extern FTC_Manager cache_manager;
extern FTC_CMapCache cmap_cache;
extern FT_Bitmap ft_bitmap;
extern FT_Error qt_error;
extern qt_image_type current_font;
extern FTC_Manager qt_CacheManager;  // set once a glyph was cached
extern int qt_CacheLiftCycle;

// Settings, with the values they start with.
extern int antialias;        // 1
extern int hinted;           // 1
extern int use_sbits;        // 1
extern int lcd_mode;         // 2
extern int qt_antialiase;    // what the glyph loader renders with
extern int qt_GammaIndex;    // 5
extern int qt_nEngSpace;     // 1000
extern int qt_nHanSpace;     // 1000
extern int qt_KeepHeightFlag;
extern int qt_NotDefCode;
extern int qt_isFlashText;
extern int qt_GrayScaleMode;
extern int qt_WiseTypeClip;
extern int qt_nFontBufferLength;
extern int qt_LoadFontFlag;
extern int qt_MMF_DesignWidth;   // 120
extern int qt_MMF_DesignWeight;  // 120
extern int qt_nWordSpace;        // 1000
extern int qt_MaskOut;
extern int qt_KerningFlag;
extern int qt_FixedPitchFlag;
extern int qt_UseBkColor;
extern unsigned qt_BkColor;

// Row t maps a coverage x to min(255, 256 (x / 255) ^ (0.5 + 0.1 t)).
extern unsigned char qt_GammaTab[11 * 256];

struct qt_mmf_info {
    int num_axis;
    char axis_name[4][32];
    int axis_value[4];
};
extern qt_mmf_info qt_MMF_Info;
extern qt_mmf_info qt_MMF_Info_copy;

void* qt_InitFontEngine(int pool_size, int cache_budget);
int qt_TermFontEngine(int, int);
int qt_InstallFont(const char* path, int flag);
int install_font(const char* path);
int install_font_memory(const void* base, int size);
int qt_InstallMemoryFont(const void* base, int size);
int qt_GetFontList(qt_font_entry*** list);
qt_font_entry* qt_SelectFont(const char* family_name);
void qt_DeleteFont(qt_font_entry* font);
FT_Error my_face_requester(FTC_FaceID face_id, FT_Library lib, FT_Pointer request_data, FT_Face* aface);
int qt_GetAscender(qt_font_entry* font, int size);
int qt_GetDescender(qt_font_entry* font, int size);
long qt_MulDiv(long a, long b, long c);

int qt_CompressCache(int);
int qt_ReleaseCache();
long qt_GetCacheWeight();
long qt_GetPermCacheWeight();
int qt_GetCacheNodes();

int qt_SetEmbeddedBitmap(int flag);
int qt_GetEmbeddedBitmap();
int qt_IncreaseGamma();
int qt_DecreaseGamma();
void qt_SetCharSpace(int english, int other);
void qt_SetKeepHeightFlag(int flag);
int qt_GetKeepHeightFlag();
void qt_SetNotDefCharacter(int code);
void qt_SetFlashText(int flag);
void qt_SetGrayScaleMode(int flag);
int qt_GetGrayScaleMode();
void qt_SetWISEClipType(int type);
int qt_GetClipType();
void qt_SetFontBufferLength(int length);
void qt_SetLoadFontFlag(int flag);
void qt_SetWordSpace(int space);
void qt_SetKerningFlag(int flag);
int qt_GetKerningFlag();
void qt_SetFixedPitchFlag(int flag);
void qt_SetUseBkColor(int flag);
void qt_SetBkColor(unsigned colour);
void qt_SetMaskOut(int mode);
qt_video_target* qt_SetScreenAngle(qt_video_target* target, int angle);
int qt_GetScreenAngle(qt_video_target* target);

int qt_MMF_SetAxisValue(int axis, int value);
const char* qt_MMF_GetAxisName(int axis);
qt_mmf_info* qt_MMF_GetInfo();

long LogMessage(long value);
long PanicZ(long value);
long qt_ClearCache(long value);
long qt_SaveCache(long value);
long qt_LoadCache(long value);
