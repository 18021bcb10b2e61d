// Layers of the font engine composited onto another target, and the palette
// through which index layers (pixel type 13) are composited. Callers hold the
// font lock, which also keeps the palette from changing under a composite.
#pragma once

#include <cstdint>

#include "text/font/qt_video_target.h"

// 0xAARRGGBB by (row x 16 + column): rows 0-11 opaque ramps, 12-15 alpha
// ramps of one colour. All zero until qt_GenColorLookUpTable.
extern uint32_t qt_ColorLookUpTable[256];

// Twelve ramp colours and four alpha colours, 0x..RRGGBB (top bytes ignored).
void qt_GenColorLookUpTable(const uint32_t* ramp_colours, const uint32_t* alpha_colours);

// Composites the source rectangle (sx, sy, width, height) onto the destination
// at (dx, dy), cut to both targets; the colour's R, G, B serve sources that
// carry only coverage. Destination types 1, 5, 7, 9, 10 and 15 are served;
// negative offsets composite nothing.
void qt_BlendTarget(qt_video_target* destination, const qt_video_target* source, int dx, int dy, int sx, int sy,
                    int width, int height, uint32_t colour);
