/*
 * Checks a built-in image against the screen: the frame-buffer file is decoded to 16-bit pixels,
 * and each image pixel is looked up where screen_index puts it for the rotation.
 */
#include "tests/support/screen_images.h"

std::vector<uint16_t> screen_pixels(const DeviceRoot& root)
{
    std::string bytes = root.read(UI_FRAMEBUFFER_DEVICE);
    std::vector<uint16_t> pixels(static_cast<size_t>(UI_SCREEN_WIDTH) * UI_SCREEN_HEIGHT);
    // A short file leaves the remaining pixels 0.
    for (size_t i = 0; i < pixels.size() && 2 * i + 1 < bytes.size(); ++i)
        pixels[i] = static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                          static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return pixels;
}

int screen_index(int x, int y, int rotation)
{
    switch (rotation) {
    // Logical (0, 0) gives 480 * 799 = 383520, the start of the last row; each step in x goes one
    // row up.
    case 1: return y + UI_SCREEN_WIDTH * (799 - x);
    case 2: return (479 - x) + UI_SCREEN_WIDTH * (799 - y);
    case 3: return (479 - y) + UI_SCREEN_WIDTH * x;
    default: return x + UI_SCREEN_WIDTH * y;
    }
}

bool screen_shows(const DeviceRoot& root, const UiImage565* image, int x, int y, int rotation)
{
    std::vector<uint16_t> screen = screen_pixels(root);
    // Width and height are little-endian at 1 and 3; pixels start at 5, low byte first.
    int width = image[1] | image[2] << 8;
    int height = image[3] | image[4] << 8;
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            const UiImage565* p = image + 5 + 2 * (j * width + i);
            int index = screen_index(x + i, y + j, rotation);
            if (index < 0 || index >= static_cast<int>(screen.size()) || screen[static_cast<size_t>(index)] != (p[0] | p[1] << 8))
                return false;
        }
    }
    return true;
}
