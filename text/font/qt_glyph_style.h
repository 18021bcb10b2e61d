// Synthetic styles and rotation: the engine's glyph loader runs a style pass
// (emboldening, obliques, trapezoids, strokes), the text rotation and the
// blurs around FreeType's loading and rendering.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "text/font/qt_video_target.h"

// Attribute word and value of the current drawing call.
extern unsigned qt_Attribute;
extern unsigned qt_AttrValue;

extern int qt_RotateAngle;
extern int qt_transform;
extern FT_Matrix qt_trans_matrix;
extern FT_Face qt_face;  // the face of the last load
// Autohinting per direction, set per drawing call.
extern int HORIZONTAL_HINT;  // 0
extern int VERTICAL_HINT;    // 1

typedef double qt_mat3[3][3];
extern qt_mat3 qt_trapezoid_matrix;
extern qt_mat3 qt_trapezoid_matrix2;

void qt_CalcRotateAngle(const qt_video_target* target);
void qt_SetRotateScreenAngle(qt_video_target* target, int angle);
void qt_SetRotateTextAngle(qt_video_target* target, int angle);
int qt_RotatePoint(int cx, int cy, int* x, int* y, int angle);
int qt_GetHorzMetrics();

void mat3_perspective(int x, int y, int w, int h, double x1, double y1, double x2, double y2, double x3,
                      double y3, double x4, double y4, qt_mat3 out);
void mat3_identity(qt_mat3 m);
void mat3_translate(qt_mat3 m, double tx, double ty);
void mat3_scale(qt_mat3 m, double sx, double sy);
void mat3_mult(const qt_mat3 a, qt_mat3 b);
void mat3_transform_point(const qt_mat3 m, double x, double y, double* ox, double* oy);
void qt_get_trapezoid_metrix();
void qt_matrix3_transform_point(long x, long y, long* ox, long* oy);
void qt_matrix3_transform_point2(long x, long y, long* ox, long* oy);
void qt_Outline_Transform3(FT_Outline* outline, const void* marker);
void qt_Outline_Transform32(FT_Outline* outline, const void* marker);
void qt_Vector_Transform3(FT_Vector* point, const void* marker);
void qt_Vector_Transform32(FT_Vector* point, const void* marker);

// The strengths come from the size's EM in 1/64 pixel: s / 80 and s / 256.
void qt_GlyphSlot_Embolden(FT_GlyphSlot slot);
void qt_GlyphSlot_SemiEmbolden(FT_GlyphSlot slot);
void qt_GlyphSlot_Oblique(FT_GlyphSlot slot);   // shear 0x3000
void qt_GlyphSlot_Oblique2(FT_GlyphSlot slot);  // shear -0x3000
void qt_GlyphSlot_Trapezoid(FT_GlyphSlot slot);
void qt_GlyphSlot_Trapezoid2(FT_GlyphSlot slot);
// Box blurs of a rendered slot into a larger bitmap from the pool.
FT_Error qt_blur_bitmap(FT_GlyphSlot slot, int box);

// Whether an outline's bitmap stays within what one glyph of `ppem` pixels
// may take (16 EMs a side, an 8-em glyph at the largest size): perspective
// styles and wide strokes can blow a glyph up far beyond that, and rendering
// and blurring it would stall the caller.
bool qt_outline_fits(const FT_Outline* outline, int ppem);

// FreeType's load with the engine's hint switches; with FT_LOAD_RENDER an
// outline gets the style pass, the rotation, rendering and the blurs.
FT_Error qt_Load_Glyph(FT_Face face, FT_UInt gindex, FT_Int32 flags);
// FreeType's load (never rendering) with the hint switches as load flags.
FT_Error qt_autohinter_load_glyph(FT_Face face, FT_UInt gindex, FT_Int32 flags);
FT_Int32 qt_autohint_flags(FT_Int32 flags);
FT_Render_Mode qt_render_mode(FT_Int32 flags);
