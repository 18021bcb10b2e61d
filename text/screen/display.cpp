/*
 * Draws into one shared memory mapping of the frame buffer, which UI_framebuffer holds from
 * init_display to destroy_display. Images go through draw_565_image_internal, which checks them
 * against the logical frame of a rotation and turns their pixels to physical places; physical_rect
 * does the same for whole rectangles, so the two mappings must agree. The popup record links
 * drawing and flushing: set_popup_image only fills it, draw_565_popup_image paints it, and
 * flush_fb2 reads it to copy the engine's buffer around the popup. The hooks must be set before
 * init_display for the host to learn of the mapping.
 */
#include "text/screen/display.h"

#include "system/base/device_path.h"
#include "system/base/diag.h"
#include "system/base/layer_hooks.h"
#include "text/screen/ui_images.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

uint16_t* UI_framebuffer = nullptr;
int UI_framebuffer_fd = -1;

namespace {

display_hooks hooks{};

// The size is taken from the image header when the popup is set. setPopup is separate from
// popupImage: a popup set with a null image counts as on, with an empty area.
struct popup_record {
    const UiImage565* popupImage;
    int popupWidth;
    int popupHeight;
    int popupPosX;
    int popupPosY;
    int popupRotation;
    int setPopup;
};
popup_record popup{};

// Low byte first: header bytes 0xE0, 0x01 give 224 + 256 = 480.
int image_width(const UiImage565* image) { return image[1] | image[2] << 8; }
int image_height(const UiImage565* image) { return image[3] | image[4] << 8; }
const uint8_t* image_pixels(const UiImage565* image) { return image + 5; }

// A physical rectangle of the screen.
struct screen_rect {
    int x, y, width, height;
};

// The physical rectangle a logical one of the rotation covers.
screen_rect physical_rect(int x, int y, int width, int height, int rotation)
{
    // The returned corner is the top left one on the screen, so a turned axis subtracts the far
    // edge. In rotation 1 a 160 x 68 rectangle at (631, 49) becomes x 49, y 800 - 631 - 160 = 9,
    // 68 wide and 160 tall.
    switch (rotation) {
    case 1:
        return {y, UI_SCREEN_HEIGHT - x - width, height, width};
    case 2:
        return {UI_SCREEN_WIDTH - x - width, UI_SCREEN_HEIGHT - y - height, width, height};
    case 3:
        return {UI_SCREEN_WIDTH - y - height, x, height, width};
    default:
        return {x, y, width, height};
    }
}

void copy_row(const uint16_t* from, int row, int column, int count)
{
    // A negative count would turn into a huge size_t in the copy below.
    if (count <= 0)
        return;
    size_t offset = static_cast<size_t>(row) * UI_SCREEN_WIDTH + static_cast<size_t>(column);
    std::memcpy(UI_framebuffer + offset, from + offset, static_cast<size_t>(count) * 2);
}

}  // namespace

void DISPLAY_set_hooks(const display_hooks& table) { hooks = table; }

void init_display()
{
    std::string path = kq_device_path(UI_FRAMEBUFFER_DEVICE);
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    UI_framebuffer_fd = fd;
    if (fd < 0) {
        std::printf("[%s] failed to open %s!\n", "init_display", UI_FRAMEBUFFER_DEVICE);
        return;
    }
    // A regular file stands in for the device on a host: mapping past its end would fault.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < UI_SCREEN_BYTES) {
        std::printf("[%s] failed to open %s!\n", "init_display", UI_FRAMEBUFFER_DEVICE);
        ::close(fd);
        // Back to -1, so that destroy_display does not close the descriptor a second time.
        UI_framebuffer_fd = -1;
        return;
    }
    void* mapping = ::mmap(nullptr, UI_SCREEN_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) {
        std::printf("[%s] failed to open %s!\n", "init_display", UI_FRAMEBUFFER_DEVICE);
        ::close(fd);
        UI_framebuffer_fd = -1;
        return;
    }
    UI_framebuffer = static_cast<uint16_t*>(mapping);
    // The host is told only once the mapping stands; descriptor and mapping stay owned here and
    // are released by destroy_display.
    KQ_UPCALL(hooks, Set_FlashUI_Screen, fd, UI_framebuffer);
}

int destroy_display()
{
    if (UI_framebuffer != nullptr)
        ::munmap(UI_framebuffer, UI_SCREEN_BYTES);
    UI_framebuffer = nullptr;
    if (UI_framebuffer_fd >= 0)
        ::close(UI_framebuffer_fd);
    UI_framebuffer_fd = -1;
    KQ_UPCALL(hooks, Set_FlashUI_Screen, -1, nullptr);
    return 1;
}

uint16_t* Get_UI_FrameBuffer() { return UI_framebuffer; }
int Get_UI_FrameBuffer_fd() { return UI_framebuffer_fd; }

int get_display_width(int rotation) { return rotation == 1 || rotation == 3 ? UI_SCREEN_HEIGHT : UI_SCREEN_WIDTH; }
int get_display_height(int rotation) { return rotation == 1 || rotation == 3 ? UI_SCREEN_WIDTH : UI_SCREEN_HEIGHT; }

int draw_565_image_internal(const uint8_t* pixels, uint16_t* target, int x, int y, int width, int height, int rotation)
{
    // A negative corner would write before the target.
    if (x < 0 || y < 0 || width < 0 || height < 0)
        return -1;
    // An image is drawn whole or not at all. One 160 wide at x = 400 is refused in rotation 0 (560
    // > 480) but fits the 800 wide frame of rotation 1.
    if (x + width > get_display_width(rotation) || y + height > get_display_height(rotation))
        return -1;
    if (pixels == nullptr || target == nullptr)
        return -1;
    for (int j = 0; j < height; ++j) {
        const uint8_t* source = pixels + static_cast<size_t>(j) * static_cast<size_t>(width) * 2;
        // Unrotated rows lie in the target as they do in the image, so a row is one copy. A
        // rotation outside 1 to 3 is drawn this way too, matching the default of physical_rect.
        if (rotation != 1 && rotation != 2 && rotation != 3) {
            std::memcpy(target + static_cast<size_t>(y + j) * UI_SCREEN_WIDTH + static_cast<size_t>(x), source,
                        static_cast<size_t>(width) * 2);
            continue;
        }
        for (int i = 0; i < width; ++i) {
            int lx = x + i, ly = y + j, column, row;
            // Logical (0, 0) lands at column 0, row 799 in rotation 1, at column 479, row 799 in
            // rotation 2 and at column 479, row 0 in rotation 3.
            if (rotation == 1) {
                column = ly;
                row = UI_SCREEN_HEIGHT - 1 - lx;
            } else if (rotation == 2) {
                column = UI_SCREEN_WIDTH - 1 - lx;
                row = UI_SCREEN_HEIGHT - 1 - ly;
            } else {
                column = UI_SCREEN_WIDTH - 1 - ly;
                row = lx;
            }
            target[static_cast<size_t>(row) * UI_SCREEN_WIDTH + static_cast<size_t>(column)] =
                static_cast<uint16_t>(source[2 * i] | source[2 * i + 1] << 8);
        }
    }
    return 0;
}

int draw_565_image(int x, int y, const UiImage565* image, int rotation)
{
    if (image == nullptr)
        return -1;
    return draw_565_image_internal(image_pixels(image), UI_framebuffer, x, y, image_width(image), image_height(image),
                                   rotation);
}

void clear_target_lcd_size_buffer_all(uint16_t* target)
{
    // The length comes from the screen and not from the image header, so the background image must
    // hold at least 480 x 800 pixels.
    if (target != nullptr)
        std::memcpy(target, image_pixels(UIIMAGE_565_System_BG), UI_SCREEN_BYTES);
}

void clear_fb2_all() { clear_target_lcd_size_buffer_all(UI_framebuffer); }

int set_popup_image(const UiImage565* image, int x, int y, int rotation)
{
    // Only the pointer is kept: the image must live until the popup is cleared or replaced.
    // Nothing is drawn here.
    popup.popupImage = image;
    popup.popupWidth = image != nullptr ? image_width(image) : 0;
    popup.popupHeight = image != nullptr ? image_height(image) : 0;
    popup.popupPosX = x;
    popup.popupPosY = y;
    popup.popupRotation = rotation;
    popup.setPopup = 1;
    return popup.popupHeight;
}

// Forgets the popup but leaves its pixels on the screen; a later flush of that area replaces them.
void clear_popup_image() { popup = {}; }
int get_popup_onoff() { return popup.setPopup; }
const UiImage565* get_popup_image() { return popup.popupImage; }
int get_popup_area_rotation() { return popup.popupRotation; }
int get_popup_area_width() { return popup.popupWidth; }
int get_popup_area_height() { return popup.popupHeight; }
int get_popup_area_posX() { return popup.popupPosX; }
int get_popup_area_posY() { return popup.popupPosY; }

int draw_565_popup_image()
{
    if (popup.popupImage == nullptr)
        return -1;
    return draw_565_image_internal(image_pixels(popup.popupImage), UI_framebuffer, popup.popupPosX, popup.popupPosY,
                                   popup.popupWidth, popup.popupHeight, popup.popupRotation);
}

void flush_fb2(int x, int y, int width, int height, int rotation)
{
    const uint16_t* buffer = KQ_UPCALL(hooks, Get_FlashUI_Buffer);
    if (buffer == nullptr || UI_framebuffer == nullptr)
        return;
    if (rotation < 0 || rotation > 3)
        rotation = 0;
    // The engine's rectangles are signed 16-bit and may lie partly off the frame.
    int frame_width = get_display_width(rotation), frame_height = get_display_height(rotation);
    // The far edges are computed from the unclipped corner: x = -10 with width 50 gives the
    // columns 0 to 39, not 0 to 49.
    int x0 = std::max(0, x), y0 = std::max(0, y);
    int x1 = std::min(frame_width, x + std::max(0, width)), y1 = std::min(frame_height, y + std::max(0, height));
    if (x0 >= x1 || y0 >= y1)
        return;
    screen_rect area = physical_rect(x0, y0, x1 - x0, y1 - y0, rotation);
    // Full-width rows are contiguous in both buffers and go in one copy. With a popup to keep in
    // rotation 0 the rows have to be split, so the loop below takes over.
    if (area.x == 0 && area.width == UI_SCREEN_WIDTH && (rotation != 0 || popup.setPopup == 0)) {
        size_t offset = static_cast<size_t>(area.y) * UI_SCREEN_WIDTH;
        std::memcpy(UI_framebuffer + offset, buffer + offset, static_cast<size_t>(area.height) * UI_SCREEN_WIDTH * 2);
        return;
    }
    bool keep_popup = false;
    screen_rect kept{};
    if (rotation == 0 && popup.setPopup != 0) {
        // The popup is mapped with its own rotation, which may differ from that of the flush.
        kept = physical_rect(popup.popupPosX, popup.popupPosY, popup.popupWidth, popup.popupHeight, popup.popupRotation);
        // Rectangles that merely touch pass as overlapping; the row loop then still copies the
        // full width, so nothing is lost.
        keep_popup = !(kept.x + kept.width < area.x || kept.x > area.x + area.width || kept.y + kept.height < area.y ||
                       kept.y > area.y + area.height);
    }
    for (int row = area.y; row < area.y + area.height; ++row) {
        if (!keep_popup || row < kept.y || row >= kept.y + kept.height) {
            copy_row(buffer, row, area.x, area.width);
            continue;
        }
        // A row crossing the popup is copied in two pieces. With the area at columns 0 to 479 and
        // the popup at 310 to 469, the left piece is 310 pixels and the right one the 10 from
        // column 470.
        if (area.x < kept.x)
            copy_row(buffer, row, area.x, std::min(kept.x, area.x + area.width) - area.x);
        int right = std::max(area.x, kept.x + kept.width);
        if (kept.x + kept.width < area.x + area.width)
            copy_row(buffer, row, right, area.x + area.width - right);
    }
}

void flush_fb2_all()
{
    // The popup record is not consulted: the engine's pixels replace a popup on the screen, while
    // its record stays set.
    const uint16_t* buffer = KQ_UPCALL(hooks, Get_FlashUI_Buffer);
    if (buffer != nullptr && UI_framebuffer != nullptr)
        std::memcpy(UI_framebuffer, buffer, UI_SCREEN_BYTES);
}

int check_if_duration_has_passed(long now_sec, long now_usec, long prev_sec, long prev_usec, long duration_us)
{
    if (duration_us < 0)
        return 0;
    // In 64 bits: seconds times a million overflow a 32-bit long.
    long long now = static_cast<long long>(now_sec) * 1000000LL + now_usec;
    // With previous at 10 s 900000 us and a duration of 200000 us, due is 11100000: a now of 11 s
    // 100000 us gives 0, one microsecond later gives 1.
    long long due = static_cast<long long>(prev_sec) * 1000000LL + prev_usec + duration_us;
    return due < now ? 1 : 0;
}
