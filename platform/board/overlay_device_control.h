// Control of the host's overlay plane for tests: its size, failures on
// demand, and what was pushed to the display.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Plane size that request 20 reports (480 × 800 until set).
void overlay_device_set_size(int width, int height);
// Makes one request code (or every map when `request` is -1) fail with EIO
// until cleared (fail 0 clears).
void overlay_device_fail(long request, int fail);
// 1 while the plane is switched on (request 120 with 16).
int overlay_device_is_on();
int overlay_device_push_count();
// The plane memory as drawn now, and as last pushed (RGB565, rows top down).
std::vector<uint16_t> overlay_device_live_image();
std::vector<uint16_t> overlay_device_pushed_image();
// Request codes received, in order.
std::vector<long> overlay_device_requests();
// Called on the pushing thread after each push with the push's number.
void overlay_device_set_push_observer(std::function<void(int push)> observer);
// Forgets requests, pushes, images, mappings and failures (the size stays);
// only while nothing is mapped.
void overlay_device_reset();
