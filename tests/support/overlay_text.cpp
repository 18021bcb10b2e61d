/*
 * Renders rows through the font engine into a private 16-bit pixel buffer and reports the first
 * pixel where live pixels differ from it. Draws add up until clear() zeroes the buffer.
 */
#include "tests/support/overlay_text.h"

#include <algorithm>

#include "text/font/font.h"

void OverlayText::clear() { std::fill(pixels_.begin(), pixels_.end(), 0); }

void OverlayText::draw(const std::vector<ShownRow>& rows, int size, int text_angle)
{
    qt_video_target t{};
    t.width = static_cast<uint16_t>(width_);
    // The stride counts bytes, two for a 16-bit pixel: 960 for a width of 480.
    t.stride = static_cast<uint16_t>(width_ * 2);
    t.height = static_cast<uint16_t>(height_);
    t.bits_per_pixel = 16;
    t.pixel_type = 1;
    t.pixels = pixels_.data();
    KQ_qt_SetClipRect(&t, 0, 0, width_ - 1, height_ - 1);
    KQ_qt_SetRotateTextAngle(&t, text_angle);
    for (const ShownRow& r : rows) {
        std::vector<unsigned short> units(r.text.begin(), r.text.end());
        KQ_qt_DrawText(&t, Font_GetFont(), r.x, r.y, size, size, units.data(), static_cast<int>(units.size()), 0,
                       r.colour, 0, 0, nullptr);
    }
}

std::string OverlayText::differs_from(const std::vector<uint16_t>& live) const
{
    if (live.size() != pixels_.size())
        return "the plane holds " + std::to_string(live.size()) + " pixels";
    // Pixels lie row by row: at width 480, index 965 is reported as (5, 2).
    for (size_t i = 0; i < live.size(); i++)
        if (live[i] != pixels_[i])
            return "pixel (" + std::to_string(i % width_) + ", " + std::to_string(i / width_) + ") is " +
                   std::to_string(live[i]) + ", expected " + std::to_string(pixels_[i]);
    return "";
}
