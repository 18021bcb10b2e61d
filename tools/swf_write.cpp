/*
 * Builds a whole SWF movie in memory as a byte string. The swf_add functions turn images into tag
 * bodies and append them, with their tag codes, to the tag list in the options. swf_write_movie()
 * then emits the stage header, the background colour, those tags in the order they were added, the
 * script, the frames and the end tag, and deflates the result if asked. Images therefore have to
 * be added before the movie is written.
 */
#include "tools/swf_write.h"

#include "platform/swf_engine/swf_engine.h"

#include <cmath>
#include <vector>
#include <zlib.h>

namespace {

void put_le16(std::string& out, unsigned value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

// Low half first, so 0x12345678 becomes the bytes 78 56 34 12.
void put_le32(std::string& out, uint32_t value)
{
    put_le16(out, value & 0xFFFF);
    put_le16(out, value >> 16);
}

// Always the long form for the script, so any length fits.
void put_tag(std::string& out, int code, const std::string& body, bool long_form)
{
    // The header word holds the code above six bits of length. Length 0x3F announces a 32-bit
    // length instead, so a 63-byte body already needs the long form. Code 9 with 3 bytes gives
    // 0x0243.
    if (!long_form && body.size() < 0x3F) {
        put_le16(out, static_cast<unsigned>(code << 6) | static_cast<unsigned>(body.size()));
    } else {
        put_le16(out, static_cast<unsigned>(code << 6) | 0x3Fu);
        put_le32(out, static_cast<uint32_t>(body.size()));
    }
    out += body;
}

// RECT: 5 bits of field width, then x min, x max, y min, y max.
std::string stage_rect(int32_t x_max, int32_t y_max)
{
    // The fields are signed, so the width leaves a zero sign bit above the largest value: 11000
    // needs 14 bits and gets 15.
    int bits = 1;
    while ((1L << (bits - 1)) <= std::max(x_max, y_max))
        ++bits;
    std::vector<int> values = {0, x_max, 0, y_max};
    std::string out;
    uint32_t acc = 0;
    int filled = 0;
    // Writes the highest bit first. The partial byte carries over between calls, as fields do not
    // start on byte boundaries.
    auto push = [&](uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            acc = acc << 1 | ((value >> i) & 1u);
            if (++filled == 8) {
                out += static_cast<char>(acc);
                acc = 0;
                filled = 0;
            }
        }
    };
    push(static_cast<uint32_t>(bits), 5);
    for (int v : values)
        push(static_cast<uint32_t>(v), bits);
    // Pads the last byte with zero bits on the right, so the next header field starts on a whole
    // byte.
    if (filled > 0)
        out += static_cast<char>(acc << (8 - filled));
    return out;
}

std::string character(int id)
{
    std::string out;
    put_le16(out, static_cast<unsigned>(id));
    return out;
}

}  // namespace

void swf_add_jpeg2(swf_write_options& options, int id, const std::string& image)
{
    options.tags.emplace_back(21, character(id) + image);
}

bool swf_add_jpeg3(swf_write_options& options, int id, const std::string& jpeg, const std::string& alpha)
{
    // compressBound() gives the worst case; compress2() then sets size to the bytes really used,
    // and the resize drops the rest.
    uLongf size = compressBound(static_cast<uLong>(alpha.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(alpha.data()),
                  static_cast<uLong>(alpha.size()), Z_BEST_COMPRESSION) != Z_OK)
        return false;
    packed.resize(size);
    std::string body = character(id);
    // The JPEG's length tells a reader where the packed alpha begins.
    put_le32(body, static_cast<uint32_t>(jpeg.size()));
    options.tags.emplace_back(35, body + jpeg + packed);
    return true;
}

// Splits one JPEG into a tables tag (8) and an image tag (6). The tags are added only once the
// scan is reached, so a false return leaves the options unchanged.
bool swf_add_tables_and_bits(swf_write_options& options, int id, const std::string& jpeg)
{
    if (jpeg.size() < 4 || static_cast<uint8_t>(jpeg[0]) != 0xFF || static_cast<uint8_t>(jpeg[1]) != 0xD8)
        return false;
    std::string tables = "\xFF\xD8", image = "\xFF\xD8";
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[pos]) == 0xFF) {
        uint8_t code = static_cast<uint8_t>(jpeg[pos + 1]);
        // Big-endian, and it counts its own two bytes but not the marker, hence the 2 added below:
        // a length of 67 means a 69-byte segment.
        size_t length = static_cast<size_t>(static_cast<uint8_t>(jpeg[pos + 2])) << 8 | static_cast<uint8_t>(jpeg[pos + 3]);
        // Start of scan: the compressed data after it has no segment lengths, so the rest is taken
        // whole.
        if (code == 0xDA) {
            image += jpeg.substr(pos);
            options.tags.emplace_back(8, tables + "\xFF\xD9");
            options.tags.emplace_back(6, character(id) + image);
            return true;
        }
        (code == 0xDB || code == 0xC4 ? tables : image) += jpeg.substr(pos, 2 + length);
        pos += 2 + length;
    }
    return false;
}

std::string swf_write_movie(const std::string& script, const swf_write_options& options)
{
    // Stage sizes are in twips, 20 to a pixel.
    std::string body = stage_rect(options.width_px * 20, options.height_px * 20);
    // 8.8 fixed point: 12.5 frames a second becomes 3200, or 0x0C80.
    put_le16(body, static_cast<unsigned>(std::lround(options.frame_rate * 256.0)) & 0xFFFF);
    put_le16(body, static_cast<unsigned>(options.frame_count));
    std::string colour;
    colour += static_cast<char>((options.background >> 16) & 0xFF);
    colour += static_cast<char>((options.background >> 8) & 0xFF);
    colour += static_cast<char>(options.background & 0xFF);
    put_tag(body, 9, colour, false);
    for (const auto& tag : options.tags)
        put_tag(body, tag.first, tag.second, true);
    if (!script.empty())
        put_tag(body, SWF_SCRIPT_TAG, script, true);
    // One show-frame tag per frame; the script stands before them all and so belongs to the first
    // frame.
    for (int frame = 0; frame < options.frame_count; ++frame)
        put_tag(body, 1, "", false);
    put_tag(body, 0, "", false);

    std::string movie = options.compressed ? "CWS" : "FWS";
    movie += static_cast<char>(options.version);
    // Counts the uncompressed movie with its 8 header bytes, even when the body is deflated.
    put_le32(movie, static_cast<uint32_t>(8 + body.size()));
    if (!options.compressed)
        return movie + body;
    // Only the body is deflated; the 8 header bytes stay plain. A zlib failure gives an empty
    // string.
    uLongf size = compressBound(static_cast<uLong>(body.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(body.data()),
                  static_cast<uLong>(body.size()), Z_BEST_COMPRESSION) != Z_OK)
        return {};
    packed.resize(size);
    return movie + packed;
}
