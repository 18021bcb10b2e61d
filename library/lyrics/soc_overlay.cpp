/*
 * Sends numbered requests to an overlay display device through a file descriptor, and looks up a
 * named region in the /proc/pmap table. Requests go through one local helper, so the functions
 * differ in the argument they build and in how they map a failure. A caller opens the device,
 * sends requests with the descriptor and closes it; the functions that take a path do all three
 * steps themselves. The return codes are not uniform: check each function, since some pass the raw
 * request result through.
 */
#include "library/lyrics/soc_overlay.h"

#include "platform/board/overlay_device.h"
#include "system/base/device_path.h"
#include "system/base/owned.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>

namespace {

int request(int fd, unsigned long code, void* argument) { return overlay_device_request(fd, code, argument); }

}  // namespace

int soc_overlay_open(const char* path) { return overlay_device_open(path, O_RDWR | O_NONBLOCK); }

int soc_overlay_close(int fd)
{
    if (fd == -1)
        return -2;
    overlay_device_close(fd);
    return 0;
}

int soc_overlay_get_screen_info(int fd, overlay_screen_info_t* info)
{
    return request(fd, OVERLAY_GET_SCREEN_INFO, info) < 0 ? -1 : 0;
}

int soc_overlay_set_screen_info(int fd, const overlay_screen_info_t* info)
{
    // The helper takes a non-const pointer, so the device is given a copy and the caller's
    // structure stays unchanged. info must not be null.
    overlay_screen_info_t copy = *info;
    return request(fd, OVERLAY_SET_SCREEN_INFO, &copy) < 0 ? -1 : 0;
}

// The position goes first and the buffer is queued only when that succeeded, so a frame is not
// queued for a window that was refused. When queuing fails, the new position stays in force.
int soc_overlay_set_video_update(int fd, const overlay_source_info* source)
{
    uint32_t window[5] = {source->x, source->y, source->width, source->height, source->format};
    if (request(fd, OVERLAY_SET_POSITION, window) < 0)
        return -1;
    uint32_t address = source->address;
    return request(fd, OVERLAY_QUEUE_BUFFER, &address) < 0 ? -1 : 0;
}

int soc_overlay_disable(int fd)
{
    // -2 tells a descriptor that was not open from -3, a request the device refused.
    // soc_overlay_set_disable sends the same request without this check.
    if (fd == -1)
        return -2;
    return request(fd, OVERLAY_DISABLE, nullptr) < 0 ? -3 : 0;
}

int soc_overlay_set_disable(int fd) { return request(fd, OVERLAY_DISABLE, nullptr) < 0 ? -1 : 0; }

int soc_overlay_get_resolution_fd(int fd, int* width, int* height)
{
    // Zeroed so that a failed query which writes nothing reports 0 by 0 instead of stack contents.
    // Either output pointer may be null.
    overlay_screen_info_t info{};
    int r = soc_overlay_get_screen_info(fd, &info);
    if (width != nullptr)
        *width = static_cast<int>(info.width);
    if (height != nullptr)
        *height = static_cast<int>(info.height);
    return r;
}

int soc_overlay_get_resolution_dev(const char* path, int* width, int* height)
{
    int fd = soc_overlay_open(path);
    if (fd < 0)
        return -1;
    int r = soc_overlay_get_resolution_fd(fd, width, height);
    soc_overlay_close(fd);
    return r;
}

int soc_overlay_set_image_window_fd(int fd, const overlay_screen_info_t* window)
{
    overlay_screen_info_t copy = *window;
    request(fd, OVERLAY_SET_SCREEN_INFO, &copy);
    return 0;
}

int soc_overlay_set_image_window(const char* path, const overlay_screen_info_t* window)
{
    int fd = soc_overlay_open(path);
    if (fd < 0)
        return 0;
    soc_overlay_set_image_window_fd(fd, window);
    soc_overlay_close(fd);
    return 0;
}

int soc_overlay_window_position_update(int fd, int x0, int y0, int x1, int y1)
{
    // Half the distance between two edges, rounded down to an even number: 1280 gives 640, and
    // 1023 gives 1023 / 4 * 2 = 510. The order of a and b does not matter.
    auto span = [](int a, int b) { return static_cast<uint32_t>(((a > b ? a - b : b - a) / 4) * 2); };
    // The smaller coordinates form the origin, so opposite corners may be given in either order.
    overlay_screen_info_t info{static_cast<uint32_t>(x0 < x1 ? x0 : x1), static_cast<uint32_t>(y0 < y1 ? y0 : y1),
                               span(x1, x0), span(y1, y0), OVERLAY_FORMAT_RGBP, 0};
    return request(fd, OVERLAY_SET_SCREEN_INFO, &info);
}

int soc_overlay_set_image_update(int fd, uint32_t address, int x0, int y0, int x1, int y1, int reconfigure)
{
    // A nonzero reconfigure moves the window before the buffer is queued. A failure there does not
    // stop the queuing, and only the queue request's result is returned.
    if (reconfigure)
        soc_overlay_window_position_update(fd, x0, y0, x1, y1);
    return request(fd, OVERLAY_QUEUE_BUFFER, &address);
}

int soc_overlay_display_update(int fd, void* argument) { return request(fd, OVERLAY_QUEUE_BUFFER, argument); }

int soc_overlay_set_camera_update(int fd, const overlay_source_info* source)
{
    // The format is fixed here; source->format is ignored, unlike in soc_overlay_set_video_update.
    uint32_t window[5] = {source->x, source->y, source->width, source->height, OVERLAY_FORMAT_422P};
    if (request(fd, OVERLAY_SET_POSITION, window) < 0)
        return -1;
    uint32_t address = source->address;
    return request(fd, OVERLAY_QUEUE_BUFFER, &address) < 0 ? -1 : 0;
}

int soc_overlay_set_config(int fd)
{
    uint32_t words[4] = {1, 0, 0, 0};
    return request(fd, OVERLAY_SET_CONFIG, words) < 0 ? -1 : 0;
}

int soc_overlay_set_onoff(int fd, int on)
{
    int value = on ? OVERLAY_ON : OVERLAY_OFF;
    return request(fd, OVERLAY_SET_ONOFF, &value) < 0 ? -1 : 0;
}

int pmap_get_info(const char* name, pmap_info* out)
{
    if (name == nullptr || out == nullptr)
        return 0;
    unique_file f(std::fopen(kq_device_path("/proc/pmap").c_str(), "rb"));
    if (!f)
        return 0;
    // One byte more than the read limit leaves room for the terminator. Table text beyond 2048
    // bytes is not searched.
    char text[2049];
    size_t n = std::fread(text, 1, 2048, f.get());
    f.reset();
    text[n] = '\0';
    const char* line = text;
    while (*line != '\0') {
        const char* end = std::strchr(line, '\n');
        size_t len = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
        // As large as the whole text, so a single line fits whatever its length.
        char one[2049];
        std::memcpy(one, line, len);
        one[len] = '\0';
        unsigned base = 0, size = 0;
        char found[128];
        // The line must give base, size and name in that order, and the name must match in full:
        // "0x1000 0x200 fb" yields base 0x1000 and size 0x200 for "fb" but not for "fb0". The 127
        // limit keeps found terminated.
        if (std::sscanf(one, "0x%x 0x%x %127s", &base, &size, found) == 3 && std::strcmp(found, name) == 0) {
            out->base = base;
            out->size = size;
            return 1;
        }
        // The last line may lack a newline; there is nothing after it to step to.
        if (end == nullptr)
            break;
        line = end + 1;
    }
    return 0;
}
