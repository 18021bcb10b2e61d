// Overlay plane requests: thin wrappers over the overlay device's requests,
// and the physical memory table that names the plane's memory.
#pragma once

#include <cstdint>

// Requests of the overlay device.
enum {
    OVERLAY_GET_SCREEN_INFO = 20,
    OVERLAY_SET_POSITION = 30,
    OVERLAY_QUEUE_BUFFER = 40,
    OVERLAY_SET_SCREEN_INFO = 50,
    OVERLAY_DISABLE = 60,
    OVERLAY_SET_CONFIG = 70,
    OVERLAY_SET_ONOFF = 120,
};
// Argument values of OVERLAY_SET_ONOFF.
constexpr int OVERLAY_ON = 16;
constexpr int OVERLAY_OFF = 24;
// "RGBP" and "422P" as little-endian words.
constexpr uint32_t OVERLAY_FORMAT_RGBP = 0x50424752;
constexpr uint32_t OVERLAY_FORMAT_422P = 0x50323234;

struct overlay_screen_info_t {
    uint32_t x, y, width, height, format, extra;
};
struct overlay_source_info {
    uint32_t address, reserved0, reserved1, x, y, width, height, format;
};
struct overlay_window {
    uint32_t x, y, width, height, format;
};
struct pmap_info {
    uint32_t base;
    uint32_t size;
};

int soc_overlay_open(const char* path);
int soc_overlay_close(int fd);
int soc_overlay_get_screen_info(int fd, overlay_screen_info_t* info);
int soc_overlay_set_screen_info(int fd, const overlay_screen_info_t* info);
int soc_overlay_set_video_update(int fd, const overlay_source_info* source);
int soc_overlay_disable(int fd);
int soc_overlay_set_disable(int fd);
int soc_overlay_get_resolution_fd(int fd, int* width, int* height);
int soc_overlay_get_resolution_dev(const char* path, int* width, int* height);
int soc_overlay_set_image_window_fd(int fd, const overlay_screen_info_t* window);
int soc_overlay_set_image_window(const char* path, const overlay_screen_info_t* window);
int soc_overlay_window_position_update(int fd, int x0, int y0, int x1, int y1);
int soc_overlay_set_image_update(int fd, uint32_t address, int x0, int y0, int x1, int y1, int reconfigure);
int soc_overlay_display_update(int fd, void* argument);
int soc_overlay_set_camera_update(int fd, const overlay_source_info* source);
// Sends request 70 with (1, 0, 0, 0); 0 or -1.
int soc_overlay_set_config(int fd);
// Request 120 with OVERLAY_ON or OVERLAY_OFF; 0 or -1.
int soc_overlay_set_onoff(int fd, int on);

// Base and size of the memory region `name` of "/proc/pmap"; 1 found, else 0.
int pmap_get_info(const char* name, pmap_info* out);
