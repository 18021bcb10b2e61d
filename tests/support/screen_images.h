// What the screen shows, read from the device root's frame-buffer file: whether
// a built-in image lies at its place, with the rotation of its drawing.
#pragma once

#include "tests/support/device_root.h"
#include "text/screen/display.h"

#include <cstdint>
#include <string>
#include <vector>

// The 480 x 800 RGB565 pixels of the root's "/dev/fb0".
std::vector<uint16_t> screen_pixels(const DeviceRoot& root);
// True when every pixel of the image, its top left at logical (x, y), is on
// the screen where the rotation puts it.
bool screen_shows(const DeviceRoot& root, const UiImage565* image, int x, int y, int rotation = 0);
// The physical position of logical pixel (x, y): column + 480 * row.
int screen_index(int x, int y, int rotation);
