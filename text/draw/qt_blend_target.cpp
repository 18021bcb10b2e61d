/*
 * Composites a rectangle of pixels from one layer onto another whose pixel type may differ.
 * qt_BlendTarget checks and clips the rectangle, then hands the source pixels one by one to
 * composite, which picks a path by the destination type. There the source pixel is turned into a
 * Move, a colour to go toward and a weight per channel, and a blend function applies it in the
 * destination's bit layout. Pixels of type 13 take colour and weight from qt_ColorLookUpTable, so
 * qt_GenColorLookUpTable has to run before such a layer is composited.
 */
#include "text/draw/qt_blend_target.h"

#include <algorithm>
#include <cstring>

uint32_t qt_ColorLookUpTable[256] = {};

namespace {

struct Rgb {
    int r, g, b;
};

// A type not listed counts as four bytes, unknown ones included. qt_BlendTarget therefore compares
// this size with bits_per_pixel before it forms an address.
int pixel_size(int pixel_type)
{
    switch (pixel_type) {
    case 13:
        return 1;
    case 1:
    case 20:
    case 22:
    case 23:
    case 27:
        return 2;
    default:
        return 4;
    }
}

// Copies through memcpy because a pixel's address need not be aligned for a wider read; the word
// comes out in the machine's own byte order.
uint32_t load(const unsigned char* p, int size)
{
    if (size == 1)
        return *p;
    if (size == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void store16(unsigned char* p, uint32_t v)
{
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, 2);
}
void store32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Its own inverse: 0x12345678 becomes 0x56781234 and back, so one function serves both reading and
// writing.
uint32_t swap_halves(uint32_t v) { return v << 16 | v >> 16; }

// The weights add up to 255 but the sum is shifted, not divided, so results truncate: 255 at
// weight 255 gives 65025 >> 8 = 254. A larger shift also narrows the channel: >> 11 gives 31 for
// five bits, >> 10 gives 63 for six.
int mix(int value, int old, int weight, int shift) { return (value * weight + old * (255 - weight)) >> shift; }

// Weights and their targets for one destination pixel: each channel moves
// toward t with weight w.
struct Move {
    Rgb t, w;
};

// The RGB565 fields of a source pixel.
int r5(uint32_t s) { return static_cast<int>((s >> 11) & 0x1F); }
int g6(uint32_t s) { return static_cast<int>((s >> 5) & 0x3F); }
int b5(uint32_t s) { return static_cast<int>(s & 0x1F); }

// What a source pixel asks of an RGB destination (8-bit view); false: skip.
// `colour` is the call's colour, for sources of coverage only.
bool move_for_rgb(int source_type, uint32_t s, Rgb colour, bool wide_destination, Move& m, bool& replace, Rgb& with)
{
    // Only type 22 sets this to true, and then m is left unfilled; callers must test replace
    // before they use m.
    replace = false;
    switch (source_type) {
    case 1:
        if (s == 0)
            return false;
        // The pixel's fields are coverage, not colour. They are widened with ones so that a full
        // field reaches full weight: 31 * 8 + 7 = 255 and 63 * 4 + 3 = 255.
        m = {colour, {r5(s) * 8 + 7, g6(s) * 4 + 3, b5(s) * 8 + 7}};
        return true;
    case 13: {
        // Indices 0 and 255 leave the destination alone, so the first and last entries of the
        // table are not looked up here.
        if (s == 0 || s == 255)
            return false;
        const uint32_t e = qt_ColorLookUpTable[s & 0xFF];
        const int a = static_cast<int>(e >> 24);
        m = {{static_cast<int>((e >> 16) & 0xFF), static_cast<int>((e >> 8) & 0xFF), static_cast<int>(e & 0xFF)}, {a, a, a}};
        return true;
    }
    case 14:
    case 28: {
        if (s == 0)
            return false;
        const int a = static_cast<int>(s >> 24);
        const int hi = static_cast<int>((s >> 16) & 0xFF), lo = static_cast<int>(s & 0xFF);
        // Type 28 differs from 14 only in having red in the low byte and blue in bits 16-23.
        const Rgb own = source_type == 14 ? Rgb{hi, static_cast<int>((s >> 8) & 0xFF), lo}
                                          : Rgb{lo, static_cast<int>((s >> 8) & 0xFF), hi};
        m = {own, {a, a, a}};
        return true;
    }
    case 20:
        if (s == 0 || s == 0xF81F)
            return false;
        // Red and blue count downward from 31 and green upward from 0, so 0xF81F stands for no
        // coverage. Full coverage is 0x07E0, which gives the weights 248, 255 and 248.
        m = {colour, {(31 - r5(s)) * 8, g6(s) * 4 + 3, (31 - b5(s)) * 8}};
        return true;
    case 22: {
        if (s == 0 || s == 0xF81F)
            return false;
        if (r5(s) != 31 && b5(s) != 31) {
            replace = true;
            with = {r5(s) * 8 + 7, g6(s) * 4 + 3, b5(s) * 8 + 7};
            return true;
        }
        // With red or blue at 31, green becomes the weight and also the colour of each channel
        // that is at 31. For 0xFC1F green is 32, so a = 131 and the destination moves toward the
        // grey 131, 131, 131 with weight 131.
        const int a = g6(s) * 4 + 3;
        m = {{r5(s) == 31 ? a : r5(s) * 8 + 7, a, b5(s) == 31 ? a : b5(s) * 8 + 7}, {a, a, a}};
        return true;
    }
    case 23: {
        if (s == 0)
            return false;
        const int a4 = static_cast<int>((s >> 12) & 0xF);
        const Rgb own{static_cast<int>((s >> 8) & 0xF) * 16 + 15, static_cast<int>((s >> 4) & 0xF) * 16 + 15,
                      static_cast<int>(s & 0xF) * 16 + 15};
        // Four-bit alpha times 16 would end at 240, so 15 is mapped to 255 to let an opaque pixel
        // cover fully; 8 gives 128.
        const int a = a4 == 15 ? 255 : 16 * a4;
        m = {own, {a, a, a}};
        return true;
    }
    case 27:
        // Served on 32-bit destinations only.
        if (!wide_destination || s == 0)
            return false;
        m = {colour, {static_cast<int>((s >> 10) & 0x1F) * 8 + 7, static_cast<int>((s >> 5) & 0x1F) * 8 + 7,
                      static_cast<int>(s & 0x1F) * 8 + 7}};
        return true;
    default:
        return false;
    }
}

bool served_on_565(int t) { return t == 1 || t == 13 || t == 14 || t == 28 || t == 20 || t == 22 || t == 23; }
// A 32-bit source outside this list goes on to the general path shared with type 5, where its
// bytes count as coverage; a narrower one draws nothing there.
bool special_on_7(int t) { return t == 14 || t == 27 || t == 22 || t == 23; }

uint32_t blend_565(uint32_t d, const Move& m)
{
    // The old field is widened to eight bits, mixed, and brought back by the shift. Old red 31
    // moved toward 0 with weight 128 gives 255 * 127 >> 11 = 15.
    const int r = mix(m.t.r, ((d >> 11) & 0x1F) * 8 + 7, m.w.r, 11);
    const int g = mix(m.t.g, ((d >> 5) & 0x3F) * 4 + 3, m.w.g, 10);
    const int b = mix(m.t.b, (d & 0x1F) * 8 + 7, m.w.b, 11);
    return static_cast<uint32_t>((r & 0x1F) << 11 | (g & 0x3F) << 5 | (b & 0x1F));
}

uint32_t blend_888(uint32_t d, const Move& m)
{
    const int r = mix(m.t.r, static_cast<int>((d >> 16) & 0xFF), m.w.r, 8);
    const int g = mix(m.t.g, static_cast<int>((d >> 8) & 0xFF), m.w.g, 8);
    const int b = mix(m.t.b, static_cast<int>(d & 0xFF), m.w.b, 8);
    return static_cast<uint32_t>(r << 16 | g << 8 | b);
}

// Blue is split in this layout: its upper four bits lie at 16-19 and its lower two at 0-1. Joined
// they form an 8-bit value in steps of 4, at most 252.
int blue6642(uint32_t w) { return static_cast<int>(((w >> 16) & 0xF) << 4 | (w & 3) << 2); }

uint32_t blend_6642(uint32_t d, const Move& m)
{
    const int r = mix(m.t.r, static_cast<int>((d >> 26) & 0x3F) * 4, m.w.r, 10);
    const int g = mix(m.t.g, static_cast<int>((d >> 20) & 0x3F) * 4, m.w.g, 10);
    // Blue keeps eight bits through the mix because it is split afterwards: 0xB4 puts 0xB at bit
    // 16 and 1 at bit 0.
    const int b = mix(m.t.b, blue6642(d), m.w.b, 8);
    return static_cast<uint32_t>(r & 0x3F) << 26 | static_cast<uint32_t>(g & 0x3F) << 20 |
           static_cast<uint32_t>((b >> 4) & 0xF) << 16 | static_cast<uint32_t>((b >> 2) & 3);
}

uint32_t blend_666(uint32_t d, const Move& m)
{
    const int r = mix(m.t.r, static_cast<int>((d >> 26) & 0x3F) * 4, m.w.r, 10);
    const int g = mix(m.t.g, static_cast<int>((d >> 20) & 0x3F) * 4, m.w.g, 10);
    const int b = mix(m.t.b, static_cast<int>((d >> 14) & 0x3F) * 4, m.w.b, 10);
    return static_cast<uint32_t>(r & 0x3F) << 26 | static_cast<uint32_t>(g & 0x3F) << 20 | static_cast<uint32_t>(b & 0x3F) << 14;
}

// One destination pixel; the source pixel s of type st.
void composite(int dt, unsigned char* d, int st, uint32_t s, Rgb colour)
{
    Move m{};
    bool replace = false;
    Rgb with{};
    switch (dt) {
    case 1: {
        if (!served_on_565(st) || !move_for_rgb(st, s, colour, false, m, replace, with))
            return;
        // A type 22 pixel of a colour of its own replaces the destination unchanged.
        store16(d, replace ? s : blend_565(load(d, 2), m));
        return;
    }
    case 7:
        if (special_on_7(st)) {
            if (!move_for_rgb(st, s, colour, true, m, replace, with))
                return;
            // A replacing pixel is widened to 8-bit channels here, while a 565 destination can
            // store the source word as it is.
            store32(d, replace ? static_cast<uint32_t>(with.r << 16 | with.g << 8 | with.b) : blend_888(load(d, 4), m));
            return;
        }
        [[fallthrough]];
    case 5:
        if (s == 0 || pixel_size(st) != 4)
            return;
        // The source's three low bytes are the weights of red, green and blue, which is why only
        // 4-byte sources pass: 0x00FF8000 weighs red 255, green 128 and blue 0.
        m = {colour, {static_cast<int>((s >> 16) & 0xFF), static_cast<int>((s >> 8) & 0xFF), static_cast<int>(s & 0xFF)}};
        store32(d, blend_888(load(d, 4), m));
        return;
    case 9:
        if (s == 0 || pixel_size(st) != 4)
            return;
        m = {colour, {static_cast<int>((s >> 26) & 0x3F) * 4, static_cast<int>((s >> 20) & 0x3F) * 4, blue6642(s)}};
        store32(d, blend_6642(load(d, 4), m));
        return;
    case 10:
        if (s == 0 || pixel_size(st) != 4)
            return;
        m = {colour, {static_cast<int>((s >> 26) & 0x3F) * 4, static_cast<int>((s >> 20) & 0x3F) * 4,
                      static_cast<int>((s >> 14) & 0x3F) * 4}};
        store32(d, blend_666(load(d, 4), m));
        return;
    case 15: {
        if (pixel_size(st) != 4)
            return;
        // Type 15 is the type 9 layout with its halves exchanged. Source and destination are both
        // swapped before their fields are read, and the result is swapped back before it is
        // stored.
        const uint32_t sv = swap_halves(s);
        if (st == 21) {
            if (s == 0x00FF00FF)
                return;
            m = {colour, {255 - static_cast<int>((sv >> 26) & 0x3F) * 4, static_cast<int>((sv >> 20) & 0x3F) * 4,
                          255 - blue6642(sv)}};
        } else {
            if (s == 0)
                return;
            m = {colour, {static_cast<int>((sv >> 26) & 0x3F) * 4, static_cast<int>((sv >> 20) & 0x3F) * 4, blue6642(sv)}};
        }
        store32(d, swap_halves(blend_6642(swap_halves(load(d, 4)), m)));
        return;
    }
    default:
        return;
    }
}

}  // namespace

void qt_GenColorLookUpTable(const uint32_t* ramp_colours, const uint32_t* alpha_colours)
{
    // With either array null the table keeps its earlier contents.
    if (ramp_colours == nullptr || alpha_colours == nullptr)
        return;
    for (int i = 0; i < 12; i++) {
        const uint32_t c = ramp_colours[i];
        // Only the high nibble n of each channel counts. Column k holds 15 + k * (n + 1), which
        // ends at 15 + 15 * 16 = 255 and so cannot spill into the next byte; channel 0x80 ends at
        // 15 + 15 * 9 = 150.
        const uint32_t rh = (c >> 20) & 0xF, gh = (c >> 12) & 0xF, bh = (c >> 4) & 0xF;
        for (uint32_t k = 0; k < 16; k++)
            qt_ColorLookUpTable[i * 16 + k] = 0xFF000000u | (15 + k * (rh + 1)) << 16 | (15 + k * (gh + 1)) << 8 |
                                              (15 + k * (bh + 1));
    }
    // These rows keep one colour and vary alpha from 15 to 255 in steps of 16; column 8 has 143.
    for (int j = 0; j < 4; j++)
        for (uint32_t k = 0; k < 16; k++)
            qt_ColorLookUpTable[(12 + j) * 16 + k] = (16 * k + 15) << 24 | (alpha_colours[j] & 0xFFFFFF);
}

void qt_BlendTarget(qt_video_target* destination, const qt_video_target* source, int dx, int dy, int sx, int sy,
                    int width, int height, uint32_t colour)
{
    if (destination == nullptr || source == nullptr || destination->pixels == nullptr || source->pixels == nullptr)
        return;
    // Offsets index both buffers: a negative one would read or write before them.
    if (dx < 0 || dy < 0 || sx < 0 || sy < 0)
        return;
    // Each limit is what remains after the offset: with a source 64 wide and sx = 60, at most 4
    // columns are left. An offset past the end gives a negative width, which the next test
    // rejects.
    width = std::min({width, static_cast<int>(source->width), destination->width - dx, source->width - sx});
    height = std::min({height, static_cast<int>(source->height), destination->height - dy, source->height - sy});
    if (width < 1 || height < 1)
        return;
    const int dt = destination->pixel_type, st = source->pixel_type;
    const int dsize = pixel_size(dt), ssize = pixel_size(st);
    // Pixels are addressed by the size their type names; a target whose own
    // pixels are smaller (a 16-bit BGR565 layer read as 32-bit words) would be
    // read or written past its rows.
    if (source->bits_per_pixel / 8 < ssize || destination->bits_per_pixel / 8 < dsize)
        return;
    const Rgb c{static_cast<int>((colour >> 16) & 0xFF), static_cast<int>((colour >> 8) & 0xFF), static_cast<int>(colour & 0xFF)};
    auto* dbase = static_cast<unsigned char*>(destination->pixels);
    const auto* sbase = static_cast<const unsigned char*>(source->pixels);
    for (int r = 0; r < height; r++) {
        unsigned char* drow = dbase + static_cast<long>(dy + r) * destination->stride;
        const unsigned char* srow = sbase + static_cast<long>(sy + r) * source->stride;
        for (int x = 0; x < width; x++)
            composite(dt, drow + static_cast<long>(dx + x) * dsize, st, load(srow + static_cast<long>(sx + x) * ssize, ssize), c);
    }
}
