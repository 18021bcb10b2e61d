/*
 * Reads a SWF movie into one flat, inflated buffer and a list of tags that refer to it by offset.
 * The header is checked first, then the body is copied or inflated to exactly the length the
 * header states, and the stage rectangle, frame rate, frame count and tags are parsed from that
 * buffer. Each step checks the remaining length before it reads. On failure the output may be
 * partly filled, so callers should use it only after a return of 0.
 */
#include "platform/swf_engine/swf_container.h"

#include <algorithm>
#include <zlib.h>

namespace {

constexpr size_t SWF_HEADER_SIZE = 8;
// An inflated movie larger than this is refused: the device's movies are a few MiB.
constexpr uint32_t SWF_MAX_LENGTH = 64u << 20;

uint32_t read_le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t read_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Bit reader for the RECT record, most significant bit first.
struct bit_reader {
    const uint8_t* data;
    size_t size;
    size_t bit = 0;
    bool overrun = false;

    // Running past the end sets overrun, which stays set, and returns 0, so the caller can read
    // several fields and test once. From a first byte of 0x78, read(5) gives 01111 = 15.
    uint32_t read(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            size_t byte = bit / 8;
            if (byte >= size) {
                overrun = true;
                return 0;
            }
            value = value << 1 | ((data[byte] >> (7 - bit % 8)) & 1u);
            ++bit;
        }
        return value;
    }
    int32_t read_signed(int count)
    {
        uint32_t value = read(count);
        // Copies the sign bit upwards: 11110 in 5 bits is 30 and becomes -2. A count of 0 gives 0.
        if (count > 0 && count < 32 && (value & (1u << (count - 1))))
            value |= ~0u << count;
        return static_cast<int32_t>(value);
    }
};

bool fail(std::string* error, const char* reason)
{
    if (error != nullptr)
        *error = reason;
    return false;
}

int refuse(std::string* error, const char* reason)
{
    fail(error, reason);
    return -1;
}

// Expects body to have its final size already; the bytes after the header are filled in place.
bool inflate_body(const uint8_t* bytes, size_t size, std::vector<uint8_t>& body, std::string* error)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return fail(error, "zlib init failed");
    stream.next_in = const_cast<uint8_t*>(bytes + SWF_HEADER_SIZE);
    stream.avail_in = static_cast<uInt>(size - SWF_HEADER_SIZE);
    stream.next_out = body.data() + SWF_HEADER_SIZE;
    stream.avail_out = static_cast<uInt>(body.size() - SWF_HEADER_SIZE);
    int result = inflate(&stream, Z_FINISH);
    size_t produced = body.size() - SWF_HEADER_SIZE - stream.avail_out;
    inflateEnd(&stream);
    // A full output buffer is accepted even if the stream goes on. Input that runs out while there
    // is still room counts as damage.
    if (result != Z_STREAM_END && !(result == Z_BUF_ERROR && stream.avail_out == 0))
        return fail(error, "damaged zlib stream");
    if (produced != body.size() - SWF_HEADER_SIZE)
        return fail(error, "inflated size differs from the header's length");
    return true;
}

}  // namespace

int swf_read_container(const uint8_t* bytes, size_t size, swf_container& out, std::string* error)
{
    if (bytes == nullptr || size < SWF_HEADER_SIZE)
        return refuse(error, "shorter than a header");
    if (bytes[1] != 'W' || bytes[2] != 'S' || (bytes[0] != 'F' && bytes[0] != 'C'))
        return refuse(error, bytes[0] == 'Z' ? "LZMA movies (ZWS) are not supported" : "not a SWF movie");
    out.signature = static_cast<char>(bytes[0]);
    out.version = bytes[3];
    out.file_length = read_le32(bytes + 4);
    // Checked before the buffer is allocated, because this length sets its size.
    if (out.file_length < SWF_HEADER_SIZE || out.file_length > SWF_MAX_LENGTH)
        return refuse(error, "header length out of range");
    // Applies to plain movies alone: a compressed file is normally shorter than its inflated
    // length.
    if (out.signature == 'F' && out.file_length > size)
        return refuse(error, "header length past the end");
    out.body.assign(out.file_length, 0);
    std::copy(bytes, bytes + SWF_HEADER_SIZE, out.body.begin());
    if (out.signature == 'F')
        std::copy(bytes + SWF_HEADER_SIZE, bytes + out.file_length, out.body.begin() + SWF_HEADER_SIZE);
    else if (!inflate_body(bytes, size, out.body, error))
        return -1;

    const uint8_t* p = out.body.data();
    size_t length = out.body.size();
    bit_reader rect{p + SWF_HEADER_SIZE, length - SWF_HEADER_SIZE};
    int bits = static_cast<int>(rect.read(5));
    out.x_min = rect.read_signed(bits);
    out.x_max = rect.read_signed(bits);
    out.y_min = rect.read_signed(bits);
    out.y_max = rect.read_signed(bits);
    if (rect.overrun)
        return refuse(error, "stage rectangle past the end");
    // The rectangle is padded to a whole byte: with 15-bit fields it takes 5 + 4 * 15 = 65 bits,
    // so 9 bytes, and pos becomes 17.
    size_t pos = SWF_HEADER_SIZE + (rect.bit + 7) / 8;
    if (pos + 4 > length)
        return refuse(error, "frame rate and count past the end");
    out.frame_rate = read_le16(p + pos);
    out.frame_count = read_le16(p + pos + 2);
    pos += 4;

    out.tags.clear();
    while (pos < length) {
        if (pos + 2 > length)
            return refuse(error, "tag header past the end");
        uint16_t code_and_length = read_le16(p + pos);
        pos += 2;
        // The upper ten bits are the code, the lower six the length: 0x0243 is tag 9 with 3 bytes.
        // A length of 0x3F means that a 32-bit length follows.
        swf_tag tag{code_and_length >> 6, 0, code_and_length & 0x3Fu};
        if (tag.length == 0x3F) {
            if (pos + 4 > length)
                return refuse(error, "long tag length past the end");
            tag.length = read_le32(p + pos);
            pos += 4;
        }
        // Compared by subtraction, since pos + tag.length could wrap where size_t has 32 bits.
        if (tag.length > length - pos)
            return refuse(error, "tag body past the end");
        tag.offset = pos;
        pos += tag.length;
        out.tags.push_back(tag);
        // Bytes after the End tag are ignored. A movie without one is accepted if its last tag
        // ends exactly at the end.
        if (tag.code == 0)
            break;
    }
    return 0;
}
