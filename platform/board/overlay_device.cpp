// Host overlay plane: descriptors over the device root's regular files, a
// zero-filled buffer per mapped physical address, and every push written to
// "<root>/capture/overlay1.raw" with a line in "overlay1.log" (and a PNG
// picture of it with KQ_OVERLAY_PNG=1).
#include "platform/board/overlay_device.h"

#include "platform/board/overlay_device_control.h"
#include "system/base/device_path.h"
#include "system/base/lock_holder.h"
#include "system/base/owned.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Request codes that overlay_device_request answers; another number ends in ENOTTY.
constexpr unsigned long kGetScreenInfo = 20;
constexpr unsigned long kSetPosition = 30;
constexpr unsigned long kQueueBuffer = 40;
constexpr unsigned long kSetScreenInfo = 50;
constexpr unsigned long kDisable = 60;
constexpr unsigned long kSetConfig = 70;
constexpr unsigned long kSetOnOff = 120;

// State of the one emulated plane. It belongs to no descriptor, so closing and reopening the
// device keeps it until overlay_device_reset.
struct Plane {
    int width = 480;
    int height = 800;
    uint32_t format = 0;
    uint32_t window[5] = {};
    bool on = false;
    int pushes = 0;
    std::vector<uint16_t> pushed;
    std::vector<long> requests;
    std::map<long, bool> failing;
    bool map_failing = false;
    // The map returns pointers into these vectors to its callers. Adding another address leaves
    // them valid, because std::map nodes do not move.
    std::map<uint32_t, std::vector<uint16_t>> memory;  // per physical address
    // Address whose buffer counts as the live image: the first one mapped, until a queue request
    // names another.
    uint32_t plane_address = 0;
    bool plane_address_known = false;
    std::function<void(int)> observer;
};

// Guards g_plane: the lyrics thread pushes while the tests read the captures.
kq_mutex g_mutex;
Plane g_plane;

bool is_regular(const std::string& host)
{
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Bitwise CRC-32, low bit first. The mask 0u - (crc & 1u) is all ones when the low bit is set and
// zero otherwise, so the polynomial is applied without a branch. The inversion at both ends lets
// an earlier result be passed as crc to continue it.
uint32_t crc32_of(const unsigned char* p, size_t n, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_be32(std::string& s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s += static_cast<char>((v >> shift) & 0xFF);
}

// The length field counts the data alone, while the checksum covers the four type letters as well.
void png_chunk(std::string& out, const char* type, const std::string& data)
{
    put_be32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put_be32(out, crc32_of(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
}

// An RGB888 PNG with stored (uncompressed) deflate blocks: no library needed.
std::string png_of(const std::vector<uint16_t>& image, int width, int height)
{
    std::string raw;
    // Each row takes one filter byte and three bytes per pixel: 1441 bytes at width 480.
    raw.reserve(static_cast<size_t>(height) * (width * 3 + 1));
    for (int y = 0; y < height; ++y) {
        // Filter type 0: the row's bytes follow unchanged.
        raw += '\0';
        for (int x = 0; x < width; ++x) {
            uint16_t p = image[static_cast<size_t>(y) * width + x];
            unsigned r = (p >> 11) & 0x1F, g = (p >> 5) & 0x3F, b = p & 0x1F;
            // Repeating the top bits in the low ones stretches the range fully: red 31 gives 248 |
            // 7 = 255, where a plain shift would stop at 248. Green has six bits, hence its other
            // shifts.
            raw += static_cast<char>((r << 3) | (r >> 2));
            raw += static_cast<char>((g << 2) | (g >> 4));
            raw += static_cast<char>((b << 3) | (b >> 2));
        }
    }
    std::string z = "\x78\x01";
    size_t pos = 0;
    // A stored block holds its length in 16 bits, so the rows are cut into pieces of at most 65535
    // bytes. A 480 × 800 picture has 1152800 bytes and takes 18 blocks, the last with 38705.
    // Testing at the end still gives an empty picture its final block.
    do {
        size_t n = std::min<size_t>(65535, raw.size() - pos);
        bool last = pos + n == raw.size();
        z += static_cast<char>(last ? 1 : 0);
        // The length goes low byte first, then its complement, as deflate requires; the PNG fields
        // around it are big-endian.
        z += static_cast<char>(n & 0xFF);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xFF);
        z += static_cast<char>((~n >> 8) & 0xFF);
        z.append(raw, pos, n);
        pos += n;
    } while (pos < raw.size());
    // Adler-32 over the uncompressed rows, which closes the zlib stream.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(z, (b << 16) | a);
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put_be32(ihdr, static_cast<uint32_t>(width));
    put_be32(ihdr, static_cast<uint32_t>(height));
    // The explicit length 5 keeps the zero bytes; without it the string would end after the second
    // byte. They mean 8 bits per channel, colour type 2 (RGB) and default methods.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    png_chunk(out, "IHDR", ihdr);
    png_chunk(out, "IDAT", z);
    png_chunk(out, "IEND", "");
    return out;
}

void write_file(const std::string& host, const void* data, size_t n, const char* mode)
{
    unique_file f(std::fopen(host.c_str(), mode));
    if (f)
        std::fwrite(data, 1, n, f.get());
}

// Writes the capture files of one push; under g_mutex.
void capture_push(const Plane& plane)
{
    KQ_ASSERT_HELD(g_mutex);
    const std::string dir = kq_device_path("/capture");
    ::mkdir(dir.c_str(), 0755);
    // The raw file holds just the latest push, two bytes per pixel in host byte order, while the
    // log below grows by a line per push.
    write_file(dir + "/overlay1.raw", plane.pushed.data(), plane.pushed.size() * 2, "wb");
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char line[96];
    // Nanoseconds become microseconds padded to six digits: 5000000 ns prints as 005000.
    int n = std::snprintf(line, sizeof line, "%d %s %ld.%06ld\n", plane.pushes, plane.on ? "on" : "off",
                          static_cast<long>(ts.tv_sec), static_cast<long>(ts.tv_nsec / 1000));
    write_file(dir + "/overlay1.log", line, static_cast<size_t>(n), "ab");
    const char* png = std::getenv("KQ_OVERLAY_PNG");
    if (png != nullptr && std::strcmp(png, "1") == 0) {
        std::string picture = png_of(plane.pushed, plane.width, plane.height);
        write_file(dir + "/overlay1-" + std::to_string(plane.pushes) + ".png", picture.data(), picture.size(), "wb");
    }
}

// Returns a copy of exactly width × height pixels. A shorter buffer leaves the rest zero, a longer
// one is cut, and an unknown address gives an all-zero image.
std::vector<uint16_t> image_at(const Plane& plane, uint32_t address)
{
    KQ_ASSERT_HELD(g_mutex);
    std::vector<uint16_t> image(static_cast<size_t>(plane.width) * plane.height, 0);
    auto it = plane.memory.find(address);
    if (it != plane.memory.end())
        std::copy_n(it->second.begin(), std::min(image.size(), it->second.size()), image.begin());
    return image;
}

}  // namespace

int overlay_device_open(const char* path, int flags)
{
    if (path == nullptr)
        return -1;
    const std::string host = kq_device_path(path);
    // Only the device root's stand-in files, never a node of the machine.
    if (!is_regular(host)) {
        errno = ENODEV;
        return -1;
    }
    // The file was just found to exist, and dropping O_CREAT means open needs no mode argument.
    return ::open(host.c_str(), (flags & ~O_CREAT) | O_CLOEXEC);
}

int overlay_device_request(int fd, unsigned long request, void* argument)
{
    std::function<void(int)> observer;
    int push = 0;
    {
        std::lock_guard<kq_mutex> lock(g_mutex);
        Plane& p = g_plane;
        // Recorded before the checks, so refused and failing requests appear in the list too.
        p.requests.push_back(static_cast<long>(request));
        if (fd < 0) {
            errno = EBADF;
            return -1;
        }
        auto failing = p.failing.find(static_cast<long>(request));
        // A forced failure returns before the switch and leaves the plane's state unchanged.
        if (failing != p.failing.end() && failing->second) {
            errno = EIO;
            return -1;
        }
        auto* words = static_cast<uint32_t*>(argument);
        switch (request) {
        case kGetScreenInfo:
            if (words == nullptr) {
                errno = EFAULT;
                return -1;
            }
            // The caller's argument must have room for six 32-bit words.
            words[0] = 0;
            words[1] = 0;
            words[2] = static_cast<uint32_t>(p.width);
            words[3] = static_cast<uint32_t>(p.height);
            words[4] = p.format;
            words[5] = 0;
            return 0;
        case kSetScreenInfo:
            if (words == nullptr) {
                errno = EFAULT;
                return -1;
            }
            // The format alone is taken over; the size changes through overlay_device_set_size.
            p.format = words[4];
            return 0;
        case kDisable:
        case kSetConfig:
            return 0;
        case kSetOnOff: {
            // 16 switches on and 24 off. A null argument counts as 0 and is refused like other
            // values.
            int v = argument != nullptr ? *static_cast<int*>(argument) : 0;
            if (v != 16 && v != 24) {
                errno = EINVAL;
                return -1;
            }
            p.on = v == 16;
            return 0;
        }
        case kSetPosition:
            if (words == nullptr) {
                errno = EFAULT;
                return -1;
            }
            std::memcpy(p.window, words, sizeof p.window);
            return 0;
        case kQueueBuffer: {
            // The address must have been mapped before, since the map call is what creates its
            // buffer.
            if (words == nullptr || p.memory.find(words[0]) == p.memory.end()) {
                errno = EINVAL;
                return -1;
            }
            p.plane_address = words[0];
            p.plane_address_known = true;
            // A snapshot, so drawing after the push does not alter the pushed image.
            p.pushed = image_at(p, words[0]);
            ++p.pushes;
            capture_push(p);
            // Copied under the lock but called after it is released, so the observer may itself
            // call functions here that take g_mutex.
            observer = p.observer;
            push = p.pushes;
            break;
        }
        default:
            errno = ENOTTY;
            return -1;
        }
    }
    if (observer)
        observer(push);
    return 0;
}

void* overlay_device_map(void* address, size_t length, int prot, int flags, int fd, off_t offset)
{
    std::lock_guard<kq_mutex> lock(g_mutex);
    if (fd < 0 || length == 0 || g_plane.map_failing) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    // Mapping the same offset again gives the same buffer with its pixels kept.
    std::vector<uint16_t>& buffer = g_plane.memory[static_cast<uint32_t>(offset)];
    // A buffer never moves once handed out: a later, larger map is refused.
    if (buffer.empty())
        buffer.resize((length + 1) / 2, 0);
    else if (buffer.size() * 2 < length) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    if (!g_plane.plane_address_known) {
        g_plane.plane_address = static_cast<uint32_t>(offset);
        g_plane.plane_address_known = true;
    }
    return buffer.data();
}

// The buffer stays in the plane's memory, so its image can still be read or pushed afterwards.
int overlay_device_unmap(void* address, size_t length)
{
    return address == nullptr ? -1 : 0;
}

int overlay_device_close(int fd)
{
    return fd < 0 ? -1 : ::close(fd);
}

// Buffers already mapped keep their length; later images are cut or zero-padded to the new size.
void overlay_device_set_size(int width, int height)
{
    std::lock_guard<kq_mutex> lock(g_mutex);
    g_plane.width = width;
    g_plane.height = height;
}

void overlay_device_fail(long request, int fail)
{
    std::lock_guard<kq_mutex> lock(g_mutex);
    if (request == -1)
        g_plane.map_failing = fail != 0;
    else
        g_plane.failing[request] = fail != 0;
}

int overlay_device_is_on()
{
    std::lock_guard<kq_mutex> lock(g_mutex);
    return g_plane.on ? 1 : 0;
}

int overlay_device_push_count()
{
    std::lock_guard<kq_mutex> lock(g_mutex);
    return g_plane.pushes;
}

std::vector<uint16_t> overlay_device_live_image()
{
    std::lock_guard<kq_mutex> lock(g_mutex);
    return image_at(g_plane, g_plane.plane_address);
}

std::vector<uint16_t> overlay_device_pushed_image()
{
    std::lock_guard<kq_mutex> lock(g_mutex);
    return g_plane.pushed;
}

std::vector<long> overlay_device_requests()
{
    std::lock_guard<kq_mutex> lock(g_mutex);
    return g_plane.requests;
}

void overlay_device_set_push_observer(std::function<void(int push)> observer)
{
    std::lock_guard<kq_mutex> lock(g_mutex);
    g_plane.observer = std::move(observer);
}

void overlay_device_reset()
{
    std::lock_guard<kq_mutex> lock(g_mutex);
    // Replacing the plane frees its buffers, which would leave mapped pointers dangling. The
    // observer is carried over with the size, and push numbers start again at 1.
    Plane fresh;
    fresh.width = g_plane.width;
    fresh.height = g_plane.height;
    fresh.observer = std::move(g_plane.observer);
    g_plane = std::move(fresh);
}
