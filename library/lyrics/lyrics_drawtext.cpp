/*
 * Opens the overlay plane and /dev/mem, maps the plane's pixels into the process and draws rows of
 * text into that mapping through lyrics_vt, the render target laid over it. Row positions are
 * worked out from the configuration in text layout and then turned by the rotation angle into
 * plane coordinates. Drawing changes memory; lyrics_process_drawtext_update_overlay_buffer then
 * hands the driver the source to show. Descriptors of -1 and a null mapping mean that the plane is
 * not open, and clearing, updating and closing test for these values.
 */
#include "library/lyrics/lyrics_drawtext.h"

#include "library/lyrics/lyrics_process.h"
#include "platform/board/overlay_device.h"
#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/base/lock_holder.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

int fd_fb_lyrics = -1;
int fd_memory = -1;
int fb_lyrics_xres = 0;
int fb_lyrics_yres = 0;
int fb_lyrics_size = 0;
uint32_t fb_lyrics_base = 0;
unsigned char* fb_lyrics_scr_ptr = nullptr;
overlay_screen_info_t overlay_screen_info;
overlay_source_info overlay_src;
qt_video_target lyrics_vt;

namespace {

constexpr unsigned kOutlineColour = 0x000000;

// The row pitch is the font size plus a third of it in whole pixels: size 24 gives 24 + 8 = 32, so
// with y = 124 row 2 starts at 188. The result is in text layout, before rotation.
void row_position(int row, int* x, int* y)
{
    const LyricsConfig& c = lyrics_status.config;
    *x = c.x;
    *y = c.y + row * (c.font_size + c.font_size / 3);
}

void draw_row(int row, const unsigned short* text, int length, unsigned colour)
{
    int x, y;
    row_position(row, &x, &y);
    lyrics_process_drawtext_get_rotated_pt(&x, &y);
    lyrics_process_drawtext_draw_text(x, y, text, length, colour, 0);
}

}  // namespace

// Closes and unmaps nothing: on an open plane it would lose the descriptors and the mapping, so
// the deinit releases them first.
void lyrics_process_fb_reset()
{
    fd_fb_lyrics = -1;
    fd_memory = -1;
    fb_lyrics_xres = fb_lyrics_yres = fb_lyrics_size = 0;
    fb_lyrics_base = 0;
    fb_lyrics_scr_ptr = nullptr;
    std::memset(&overlay_screen_info, 0, sizeof overlay_screen_info);
    std::memset(&overlay_src, 0, sizeof overlay_src);
    std::memset(&lyrics_vt, 0, sizeof lyrics_vt);
}

// On failure returns 0 and leaves what was opened so far in the globals, so the caller has to run
// lyrics_process_fb_deinit, as lyrics_process_init does.
int lyrics_process_fb_init()
{
    // Without the plane the player runs on without lyrics: say why, once.
    fd_fb_lyrics = soc_overlay_open("/dev/overlay1");
    if (fd_fb_lyrics < 0) {
        SCN_ERROR("cannot open /dev/overlay1: no lyrics will be shown\n");
        return 0;
    }
    fd_memory = overlay_device_open("/dev/mem", O_RDWR | O_NONBLOCK);
    if (fd_memory < 0) {
        SCN_ERROR("cannot open /dev/mem: no lyrics will be shown\n");
        return 0;
    }
    overlay_screen_info_t info{};
    if (soc_overlay_get_screen_info(fd_fb_lyrics, &info) != 0) {
        SCN_ERROR("/dev/overlay1 gives no screen information: no lyrics will be shown\n");
        return 0;
    }
    // Only the format is changed; the other fields go back as the driver gave them.
    info.format = OVERLAY_FORMAT_RGBP;
    const bool set = soc_overlay_set_screen_info(fd_fb_lyrics, &info) == 0;
    if (set)
        overlay_screen_info = info;
    if (!set || soc_overlay_set_config(fd_fb_lyrics) != 0 || soc_overlay_set_onoff(fd_fb_lyrics, 1) != 0) {
        SCN_ERROR("/dev/overlay1 refuses its set-up: no lyrics will be shown\n");
        return 0;
    }
    pmap_info region{};
    if (pmap_get_info("overlay1", &region) != 1) {
        if (::access(kq_device_path("/proc/pmap").c_str(), R_OK) != 0)
            SCN_ERROR("cannot read /proc/pmap: no lyrics will be shown\n");
        else
            SCN_ERROR("/proc/pmap has no overlay1 region: no lyrics will be shown\n");
        return 0;
    }
    const int width = static_cast<int>(info.width);
    const int height = static_cast<int>(info.height);
    // Two bytes a pixel, multiplied in 64 bits so that a large plane cannot overflow into a size
    // that seems to fit; 480 x 800 needs 768000 bytes.
    const uint64_t bytes = static_cast<uint64_t>(width > 0 ? width : 0) * static_cast<uint64_t>(height > 0 ? height : 0) * 2;
    // A region smaller than the plane would have the drawing run past it.
    if (width <= 0 || height <= 0 || bytes > region.size) {
        SCN_ERROR("overlay1 region of %u bytes does not hold a %d x %d plane: no lyrics will be shown\n", region.size,
                  width, height);
        return 0;
    }
    fb_lyrics_xres = width;
    fb_lyrics_yres = height;
    fb_lyrics_size = static_cast<int>(bytes);
    fb_lyrics_base = region.base;
    overlay_src = overlay_source_info{region.base, 0, 0, 0, 0, info.width, info.height, OVERLAY_FORMAT_RGBP};
    void* map = overlay_device_map(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd_memory,
                                   static_cast<off_t>(region.base));
    // The result stays in a local until it is known to be good, so fb_lyrics_scr_ptr is either
    // null or a real mapping.
    if (map == MAP_FAILED) {
        SCN_ERROR("cannot map the overlay1 region: no lyrics will be shown\n");
        return 0;
    }
    fb_lyrics_scr_ptr = static_cast<unsigned char*>(map);
    std::memset(fb_lyrics_scr_ptr, 0, static_cast<size_t>(fb_lyrics_size));
    lyrics_process_drawtext_init(fb_lyrics_scr_ptr, width, height);
    lyrics_process_drawtext_set_cliprect(0, 0, width - 1, height - 1);
    return 1;
}

// Works after a partly failed init as well, because each resource is tested on its own. The pixels
// are cleared while still mapped, and the final reset makes a second call find nothing to release.
void lyrics_process_fb_deinit()
{
    if (fb_lyrics_scr_ptr != nullptr) {
        std::memset(fb_lyrics_scr_ptr, 0, static_cast<size_t>(fb_lyrics_size));
        overlay_device_unmap(fb_lyrics_scr_ptr, static_cast<size_t>(fb_lyrics_size));
    }
    if (fd_memory >= 0)
        overlay_device_close(fd_memory);
    if (fd_fb_lyrics >= 0) {
        soc_overlay_set_onoff(fd_fb_lyrics, 0);
        soc_overlay_set_disable(fd_fb_lyrics);
        soc_overlay_close(fd_fb_lyrics);
    }
    lyrics_process_fb_reset();
}

void lyrics_process_fb_cleararea()
{
    if (fb_lyrics_scr_ptr != nullptr)
        std::memset(fb_lyrics_scr_ptr, 0, static_cast<size_t>(fb_lyrics_size));
}

void lyrics_process_clear() { lyrics_process_fb_cleararea(); }

void lyrics_process_drawtext_update_overlay_buffer()
{
    if (fd_fb_lyrics >= 0)
        soc_overlay_set_video_update(fd_fb_lyrics, &overlay_src);
}

void lyrics_process_drawtext_init(void* pixels, int width, int height)
{
    lyrics_vt = qt_video_target{};
    lyrics_vt.render_mode = 0;
    lyrics_vt.width = static_cast<uint16_t>(width);
    lyrics_vt.stride = static_cast<uint16_t>(width * 2);
    lyrics_vt.height = static_cast<uint16_t>(height);
    lyrics_vt.bits_per_pixel = 16;
    lyrics_vt.pixel_type = 1;
    lyrics_vt.pixels = pixels;
    lyrics_vt.clip_x0 = 0;
    lyrics_vt.clip_y0 = 0;
    lyrics_vt.clip_x1 = width - 1;
    lyrics_vt.clip_y1 = height - 1;
    lyrics_vt.screen_angle = 0;
    lyrics_vt.text_angle = lyrics_status.rotate_angle.load(std::memory_order_relaxed);
}

// Edges are inclusive. Each is clamped into the target, and a pair left empty or reversed falls
// back to 0: on a 480-wide target, 500 to 600 clamps to 479 and 479 and becomes 0 and 0.
void lyrics_process_drawtext_set_cliprect(int x0, int y0, int x1, int y1)
{
    // A zeroed target would otherwise give std::clamp an upper bound of -1, below its lower bound
    // of 0, which it does not allow.
    const int w = std::max<int>(lyrics_vt.width, 1);
    const int h = std::max<int>(lyrics_vt.height, 1);
    x0 = std::clamp(x0, 0, w - 1);
    x1 = std::clamp(x1, 0, w - 1);
    y0 = std::clamp(y0, 0, h - 1);
    y1 = std::clamp(y1, 0, h - 1);
    if (x0 >= x1)
        x0 = x1 = 0;
    if (y0 >= y1)
        y0 = y1 = 0;
    KQ_qt_SetClipRect(&lyrics_vt, x0, y0, x1, y1);
}

// The angle is kept twice: in the status, for positions and resolution, and in the target, for the
// glyphs. Both must change together, or rows start where the turned text does not belong.
void lyrics_process_drawtext_set_font_rotateangle(int angle)
{
    lyrics_status.rotate_angle.store(angle, std::memory_order_relaxed);
    KQ_qt_SetRotateTextAngle(&lyrics_vt, angle);
}

int lyrics_process_drawtext_get_textwidth(const unsigned short* text, int count)
{
    const int size = lyrics_status.config.font_size;
    return KQ_qt_GetTextWidth(Font_GetFont(), size, size, text, count, 0, 0, 0);
}

// A push of 0 leaves the update to the caller, so that highlighted rows can be drawn over these
// first.
void lyrics_process_drawtext_draw_textlines(int count, const unsigned short* const texts[], const int lengths[],
                                            int push)
{
    const unsigned colour = static_cast<unsigned>(lyrics_status.config.text_color);
    for (int r = 0; r < count; ++r)
        draw_row(r, texts[r], lengths[r], colour);
    if (push)
        lyrics_process_drawtext_update_overlay_buffer();
}

void lyrics_process_drawtext_draw_wavelyrics_by_linepos(int count, int row, const unsigned short* text, int length)
{
    draw_row(row, text, length, static_cast<unsigned>(lyrics_status.config.highlight_color));
}

void lyrics_process_drawtext_draw_text(int x, int y, const unsigned short* text, int count, unsigned colour,
                                       int outline)
{
    const int size = lyrics_status.config.font_size;
    qt_font_entry* font = Font_GetFont();
    if (outline)
        KQ_qt_DrawText(&lyrics_vt, font, x, y, size, size, text, count, 0, kOutlineColour, 4, 1, nullptr);
    KQ_qt_DrawText(&lyrics_vt, font, x, y, size, size, text, count, 0, colour, 0, 0, nullptr);
}

// Turns a point of the text layout into a plane pixel. On a 480 x 800 plane at 90 degrees, (16,
// 124) becomes x = 480 - 1 - 124 = 355 and y = 16. Angles other than 90, 180 and 270 leave the
// point as it is.
void lyrics_process_drawtext_get_rotated_pt(int* x, int* y)
{
    const int px = *x, py = *y;
    switch (lyrics_status.rotate_angle.load(std::memory_order_relaxed)) {
    case 90:
        *x = fb_lyrics_xres - 1 - py;
        *y = px;
        break;
    case 270:
        *x = py;
        *y = fb_lyrics_yres - 1 - px;
        break;
    case 180:
        *x = fb_lyrics_xres - 1 - px;
        *y = fb_lyrics_yres - 1 - py;
        break;
    default:
        break;
    }
}

// Call it without holding lyrics_status.lock, which both paths may take. Turning on switches the
// plane first and then redraws; turning off clears the rows first, so that they are not there when
// the plane comes back.
int lyrics_process_fb_change_overlay_onoff(int on)
{
    if (fd_fb_lyrics < 0)
        return 0;
    const bool shown = lyrics_process_get_status_started() == 1 && lyrics_process_get_display_onoff() == 1;
    if (on) {
        if (soc_overlay_set_onoff(fd_fb_lyrics, 1) != 0)
            return 0;
        if (shown)
            lyrics_process_redraw();
        return 1;
    }
    if (shown) {
        // The lyrics thread may be drawing: clear under its lock.
        kq_pthread_lock(&lyrics_status.lock);
        lyrics_process_clear();
        kq_pthread_unlock(&lyrics_status.lock);
    }
    return soc_overlay_set_onoff(fd_fb_lyrics, 0) == 0 ? 1 : 0;
}
