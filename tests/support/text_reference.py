#!/usr/bin/python3
"""What the font engine draws for a plain text, recomputed with python3-freetype.

usage: text_reference.py FONT FACE_INDEX SIZE PIXEL_TYPE WIDTH HEIGHT X Y TEXT_HEX
                         [SCREEN_ANGLE TEXT_ANGLE ENG_SPACE ATTRIBUTE]

Draws the UTF-16 text (hex of its code points, 4 digits each) at (X, Y) on a
WIDTH x HEIGHT target of pixel type 0 (8-bit coverage, all zero at the start)
or 1 (RGB565, every pixel 0x4208 at the start), in white, with the screen and
text angles, the advance scale of narrow characters and the attribute bits
0x1 (embolden), 0x2 (oblique), 0x4 (outline), 0x8 and 0x10 (blurs), 0x40
(semi-embolden), 0x100 (border) and 0x200 (second oblique), with the
attribute value 4 (a stroke of one pixel), as the engine's rules say: hint switches and load flags by target and size,
the small-bitmap path with its field limits, the image path with its row
smoothing, the baseline one ascender below Y, coverage added up to 255 or
blended through the identity gamma row. Prints the pixels as hex, a row a line,
then a line "width N" with the advance width.
"""
import ctypes
import math
import sys

import freetype
import numpy as np

LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH = 0x200
LOAD_FORCE_AUTOHINT = 0x20
LOAD_NO_HINTING = 0x2
TARGET_NORMAL, TARGET_LIGHT = 0x00000, 0x10000
RENDER_NORMAL, RENDER_LIGHT = 0, 1


def muldiv(a, b, c):
    # FreeType's FT_MulDiv: rounded, the sign outside.
    s = -1 if (a < 0) != (b < 0) else 1
    if c < 0:
        s, c = -s, -c
    return s * ((abs(a) * abs(b) + c // 2) // c)


def spread(rows):
    # Each byte s gives s >> 2, s - 2 (s >> 2), s >> 2 to x, x + 1, x + 2;
    # the three never sum above 255.
    n, width = rows.shape
    out = np.zeros((n, width + 2), dtype=np.int64)
    q = rows >> 2
    out[:, 0:width] += q
    out[:, 1:width + 1] += rows - 2 * q
    out[:, 2:width + 2] += q
    return out


def smooth(rows):
    width = rows.shape[1]
    return spread(spread(rows))[:, 2:width + 2]


LIB = freetype.raw._lib
LIB.FT_Cos.restype = ctypes.c_long
LIB.FT_Sin.restype = ctypes.c_long
LIB.FT_Cos.argtypes = [ctypes.c_long]
LIB.FT_Sin.argtypes = [ctypes.c_long]
LIB.FT_MulFix.restype = ctypes.c_long
LIB.FT_MulFix.argtypes = [ctypes.c_long, ctypes.c_long]


def rotation(degrees):
    c, s = LIB.FT_Cos(degrees * 0x10000), LIB.FT_Sin(degrees * 0x10000)
    return freetype.FT_Matrix(c, -s, s, c)


def transform_vector(x, y, m):
    v = freetype.FT_Vector(x, y)
    freetype.raw.FT_Vector_Transform(ctypes.byref(v), ctypes.byref(m))
    return v.x, v.y


class OutlineGlyphRec(ctypes.Structure):
    _fields_ = [("root", freetype.raw.FT_GlyphRec), ("outline", freetype.raw.FT_Outline)]


def embolden(face, slot, divisor):
    rec = slot._FT_GlyphSlot.contents
    d = LIB.FT_MulFix(face.units_per_EM, face.size.y_scale) // divisor
    freetype.raw.FT_Outline_Embolden(ctypes.byref(rec.outline), d)
    rec.advance.x += 4 * d
    rec.advance.y += 4 * d


def shear(slot, xy):
    m = freetype.FT_Matrix(0x10000, xy, 0, 0x10000)
    freetype.raw.FT_Outline_Transform(ctypes.byref(slot._FT_GlyphSlot.contents.outline), ctypes.byref(m))


def render_styled(face, slot, attribute, matrix, mode):
    """The style pass on a loaded outline, the rotation and the rendering."""
    rec = slot._FT_GlyphSlot.contents
    if attribute & 0x1:
        embolden(face, slot, 80)
    if attribute & 0x2:
        shear(slot, 0x3000)
    if attribute & 0x200:
        shear(slot, -0x3000)
    if attribute & 0x40:
        embolden(face, slot, 256)
    own = type(rec.outline).from_buffer_copy(rec.outline)
    stroke = None
    if attribute & (0x4 | 0x100):
        stroker = freetype.raw.FT_Stroker()
        freetype.raw.FT_Stroker_New(rec.library, ctypes.byref(stroker))
        freetype.raw.FT_Stroker_Set(stroker, 4 * 16, 1, 0, 0)  # round caps, round joins
        stroke = freetype.raw.FT_Glyph()
        freetype.raw.FT_Get_Glyph(slot._FT_GlyphSlot, ctypes.byref(stroke))
        if attribute & 0x4:
            freetype.raw.FT_Glyph_Stroke(ctypes.byref(stroke), stroker, 1)
        else:
            freetype.raw.FT_Glyph_StrokeBorder(ctypes.byref(stroke), stroker, 0, 1)
        freetype.raw.FT_Stroker_Done(stroker)
        stroked = ctypes.cast(stroke, ctypes.POINTER(OutlineGlyphRec)).contents.outline
        rec.outline = type(rec.outline).from_buffer_copy(stroked)
    if matrix is not None:
        freetype.raw.FT_Outline_Transform(ctypes.byref(rec.outline), ctypes.byref(matrix))
    slot.render(mode)
    rec.outline = own
    if stroke is not None:
        freetype.raw.FT_Done_Glyph(stroke)


def blur(rows, left, top, box):
    """Each byte adds (s + box² / 2) // box² to the box below and right of it."""
    n, width = rows.shape
    share = (rows + box * box // 2) // (box * box)
    out = np.zeros((n + box - 1, width + box - 1), dtype=np.int64)
    for dr in range(box):
        for dc in range(box):
            out[dr:dr + n, dc:dc + width] += share
    return out, left - (box - 1) // 2, top + (box - 1) // 2


def fits(v):
    return -128 <= v <= 127


def main():
    font, index, size, ptype, width, height, x, y, text_hex = sys.argv[1:10]
    index, size, ptype = int(index), int(size), int(ptype)
    width, height, x, y = int(width), int(height), int(x), int(y)
    screen, text_angle, eng_space, attribute = (int(v) for v in (sys.argv[10:14] or [0, 0, 1000, 0]))
    caller_x, caller_y = x, y
    if screen == 90:
        x, y = width - 1 - caller_y, caller_x
    elif screen == 180:
        x, y = width - 1 - caller_x, height - 1 - caller_y
    elif screen == 270:
        x, y = caller_y, height - 1 - caller_x
    angle = int(math.fmod(360 - screen - text_angle, 360))
    matrix = rotation(angle) if angle != 0 else None
    codes = [int(text_hex[i:i + 4], 16) for i in range(0, len(text_hex), 4)]
    face = freetype.Face(font, index)
    face.select_charmap(freetype.FT_ENCODING_UNICODE)

    px = min(size, 512)
    # Switches and rendering targets of the two pixel types.
    if ptype == 0:
        hint_both, lcd_light = True, False
    else:
        hint_both = 11 <= size <= 23
        lcd_light = size <= 24 and not attribute & (0x08 | 0x10 | 0x20 | 0x80 | 0x100)
    key_flags = LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH | LOAD_FORCE_AUTOHINT | (TARGET_LIGHT if lcd_light else 0)
    if hint_both:
        load_flags = LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH | LOAD_FORCE_AUTOHINT | TARGET_NORMAL
    else:
        load_flags = LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH | LOAD_NO_HINTING | (key_flags & 0xF0000)
    render_mode = RENDER_LIGHT if lcd_light else RENDER_NORMAL

    face.set_pixel_sizes(px, px)
    upem = face.units_per_EM
    baseline = y + muldiv(face.ascender, px, upem)
    pixels = np.full((height, width), 0 if ptype == 0 else 0x4208, dtype=np.int64)

    pen = x
    n = size * face.ascender * -2
    b = (baseline - y) + (-(-n // upem) if n < 0 else n // upem)  # C's division, toward zero
    for code in codes:
        gindex = face.get_char_index(code)
        glyph = None
        mono = False
        small = px <= 511
        if small:
            face.load_glyph(gindex, load_flags)
            slot = face.glyph
            outline = slot.format == freetype.FT_GLYPH_FORMAT_OUTLINE
            if outline:
                render_styled(face, slot, attribute, matrix, render_mode)
            else:
                slot.render(render_mode)
            bm = slot.bitmap
            xadv = (slot.advance.x + 32) >> 6
            yadv = (slot.advance.y + 32) >> 6
            ok = (bm.rows <= 255 and bm.width <= 255 and fits(bm.pitch) and fits(slot.bitmap_left)
                  and fits(slot.bitmap_top) and fits(xadv) and fits(yadv) and bm.rows * abs(bm.pitch) > 0)
            mono = bm.pixel_mode == freetype.FT_PIXEL_MODE_MONO
            if ok and mono:
                # Embedded 1-bit strikes: a set bit adds 255 or writes the colour.
                packed = np.array(bm.buffer, dtype=np.uint8).reshape(bm.rows, bm.pitch)
                rows = np.unpackbits(packed, axis=1)[:, :bm.width].astype(np.int64) * 255
                left, top, advance = slot.bitmap_left, slot.bitmap_top, xadv
            elif ok:
                full = np.array(bm.buffer, dtype=np.int64).reshape(bm.rows, bm.pitch)
                left, top, advance = slot.bitmap_left, slot.bitmap_top, xadv
                cut = bm.width
                # Blurs run over whole rows (the pitch) after rendering: 5 x 5, then 3 x 3.
                for bit, box in ((0x10, 5), (0x8, 3)):
                    if outline and attribute & bit:
                        full, left, top = blur(full, left, top, box)
                        cut += box - 1
                rows = full[:, :cut]
            else:
                small = False
        if not small:
            face.load_glyph(gindex, load_flags)
            glyph = face.glyph.get_glyph()
            advance = (glyph._FT_Glyph.contents.advance.x + 0x8000) >> 16
            bglyph = glyph.to_bitmap(RENDER_NORMAL, freetype.Vector(0, 0), True)
            bm = bglyph.bitmap
            if bm.rows and bm.width:
                rows = smooth(np.array(bm.buffer, dtype=np.int64).reshape(bm.rows, bm.pitch)[:, :bm.width])
            else:
                rows = np.zeros((0, 0), dtype=np.int64)
            left, top = bglyph.left, bglyph.top
        if gindex == 0 and advance < 1:
            advance = 1
        if matrix is None:
            pen_x, pen_y = pen, baseline
        else:
            dx, dy = transform_vector(pen - x, b, matrix)
            pen_x, pen_y = x + dx, y - dy
        gx, gy = pen_x + left, pen_y - top
        # The glyph's part inside the target.
        x0, y0 = max(gx, 0), max(gy, 0)
        x1, y1 = min(gx + rows.shape[1], width), min(gy + rows.shape[0], height)
        if x0 < x1 and y0 < y1:
            cov = rows[y0 - gy:y1 - gy, x0 - gx:x1 - gx]
            area = pixels[y0:y1, x0:x1]
            if ptype == 0:
                area[:] = np.minimum(area + cov, 255)
            elif mono:
                area[cov != 0] = 0xFFFF
            else:
                r8 = ((area >> 11) << 3) | 7
                g8 = (((area >> 5) & 0x3F) << 2) | 3
                b8 = ((area & 0x1F) << 3) | 7
                vr, vg, vb = (255 * cov + ch * (255 - cov) for ch in (r8, g8, b8))
                blended = ((vr >> 11) & 0x1F) << 11 | ((vg >> 10) & 0x3F) << 5 | ((vb >> 11) & 0x1F)
                area[:] = np.where(cov != 0, blended, area)
        pen += muldiv(advance, eng_space if code <= 0x7F else 1000, 1000)

    kind = ">u1" if ptype == 0 else ">u2"
    out = sys.stdout
    for row in pixels:
        out.write(row.astype(kind).tobytes().hex() + "\n")
    out.write("width %d\n" % (pen - x))


if __name__ == "__main__":
    main()
