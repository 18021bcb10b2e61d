/*
 * Turns a parsed movie's JPEG tags into RGB565 bitmaps keyed by character id. The loader walks the
 * tags in file order, remembers the latest shared JPEG tables, puts together the image bytes as
 * the tag kind requires and passes them to a probe-then-decode step; one kind also carries a zlib
 * alpha plane. Decoding goes through a process-wide function table that must be installed first,
 * or no bitmap decodes. Pixels and alpha come from the kit's allocator, so they must be freed with
 * the same kit.
 */
#include "platform/swf_engine/swf_bitmaps.h"

#include "platform/swf_engine/swf_engine.h"

#include <cstring>
#include <zlib.h>

namespace {

constexpr int TAG_DEFINE_BITS = 6;
constexpr int TAG_JPEG_TABLES = 8;
constexpr int TAG_DEFINE_BITS_JPEG2 = 21;
constexpr int TAG_DEFINE_BITS_JPEG3 = 35;
constexpr int PIXEL_FORMAT_RGB565 = 16;

s3a_bitmap_decoder decoder{};

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The alpha plane: exactly one byte a pixel, or the tag fails.
bool inflate_alpha(s3a_parser_context* kit, const uint8_t* data, size_t length, swf_bitmap& bitmap)
{
    size_t pixels = static_cast<size_t>(bitmap.width) * bitmap.height;
    if (length == 0 || pixels > 0x7FFFFFFF)
        return false;
    // The plane belongs to the bitmap from here on, so on a later failure the caller's
    // swf_free_bitmap releases it.
    bitmap.alpha = static_cast<uint8_t*>(s3a_knlMalloc(kit, static_cast<int>(pixels)));
    if (bitmap.alpha == nullptr)
        return false;
    uLongf got = static_cast<uLongf>(pixels);
    int result = uncompress(bitmap.alpha, &got, data, static_cast<uLong>(length));
    // Z_BUF_ERROR passes when the plane is full, so extra data after the last pixel is tolerated.
    // A 10x4 image needs exactly 40 bytes; 39 fail.
    return (result == Z_OK || result == Z_BUF_ERROR) && got == pixels;
}

}  // namespace

void s3wi_set_bitmap_decoder(const s3a_bitmap_decoder& table) { decoder = table; }

bool swf_decode_bitmap(s3a_parser_context* kit, const uint8_t* data, size_t length, swf_bitmap& out)
{
    // Overwrites the record without freeing it, so the caller must not pass one that still owns
    // memory.
    out = {};
    if (decoder.s3a_getMlsSize == nullptr || decoder.s3a_decodeMls == nullptr || length > 0x7FFFFFFF)
        return false;
    uint16_t width = 0, height = 0;
    uint32_t work = 0;
    int size = static_cast<int>(length);
    if (decoder.s3a_getMlsSize(kit, 0, data, size, PIXEL_FORMAT_RGB565, &width, &height, &work) == 0)
        return false;
    // Two bytes a pixel: 480x800 needs 768000. The upper bound keeps the cast to int below valid.
    size_t bytes = static_cast<size_t>(width) * height * 2;
    if (bytes == 0 || bytes > 0x7FFFFFFF)
        return false;
    out.pixels = static_cast<uint16_t*>(s3a_knlMalloc(kit, static_cast<int>(bytes)));
    if (out.pixels == nullptr)
        return false;
    out.width = width;
    out.height = height;
    if (decoder.s3a_decodeMls(kit, data, size, work, PIXEL_FORMAT_RGB565, reinterpret_cast<uint8_t*>(out.pixels)) == 0) {
        swf_free_bitmap(kit, out);
        return false;
    }
    return true;
}

void swf_free_bitmap(s3a_parser_context* kit, swf_bitmap& bitmap)
{
    s3a_knlFree(kit, bitmap.pixels);
    s3a_knlFree(kit, bitmap.alpha);
    bitmap = {};
}

void swf_load_bitmaps(const swf_container& movie, s3a_parser_context* kit, std::map<int, swf_bitmap>& out,
                      const std::function<void(const std::string&)>& note)
{
    // Points into movie.body and applies to the DefineBits tags that come after the tables.
    const uint8_t* tables = nullptr;
    size_t tables_length = 0;
    for (const swf_tag& tag : movie.tags) {
        const uint8_t* body = movie.body.data() + tag.offset;
        if (tag.code == TAG_JPEG_TABLES) {
            tables = body;
            tables_length = tag.length;
            continue;
        }
        if (tag.code != TAG_DEFINE_BITS && tag.code != TAG_DEFINE_BITS_JPEG2 && tag.code != TAG_DEFINE_BITS_JPEG3)
            continue;
        int id = tag.length >= 2 ? body[0] | body[1] << 8 : -1;
        swf_bitmap bitmap;
        bool ok = false;
        if (tag.code == TAG_DEFINE_BITS && tag.length >= 2) {
            // The movie's tables go in front of the image's own bytes.
            size_t total = tables_length + tag.length - 2;
            auto* joined = total <= 0x7FFFFFFF ? static_cast<uint8_t*>(s3a_knlMalloc(kit, static_cast<int>(total))) : nullptr;
            if (joined != nullptr) {
                if (tables_length != 0)
                    std::memcpy(joined, tables, tables_length);
                std::memcpy(joined + tables_length, body + 2, tag.length - 2);
                ok = swf_decode_bitmap(kit, joined, total, bitmap);
                s3a_knlFree(kit, joined);
            }
        } else if (tag.code == TAG_DEFINE_BITS_JPEG2 && tag.length >= 2) {
            ok = swf_decode_bitmap(kit, body + 2, tag.length - 2, bitmap);
        } else if (tag.code == TAG_DEFINE_BITS_JPEG3 && tag.length >= 6) {
            // The body is a 2-byte id, a 4-byte JPEG length, the JPEG, then the alpha data. In a
            // tag of 100 bytes with a JPEG of 60, 34 bytes of alpha remain.
            uint32_t jpeg_length = le32(body + 2);
            if (jpeg_length <= tag.length - 6) {
                ok = swf_decode_bitmap(kit, body + 6, jpeg_length, bitmap) &&
                     inflate_alpha(kit, body + 6 + jpeg_length, tag.length - 6 - jpeg_length, bitmap);
            }
        }
        // The first bitmap with an id wins. Storing it hands its memory to the map; a duplicate or
        // a failed one is freed here.
        if (ok && id >= 0 && out.count(id) == 0) {
            out[id] = bitmap;
        } else {
            swf_free_bitmap(kit, bitmap);
            ok = false;
        }
        note("{\"bitmap\":" + std::to_string(id) + ",\"tag\":" + std::to_string(tag.code) + ",\"width\":" +
             std::to_string(ok ? out[id].width : 0) + ",\"height\":" + std::to_string(ok ? out[id].height : 0) +
             ",\"result\":" + (ok ? "1" : "0") + "}");
    }
}
