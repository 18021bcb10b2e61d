/*
 * Walks the chunks of a DSDIFF file to find its rate, channel count and sound data, then supplies
 * raw DSD bytes and whole-second seeks to the shared DSD reader. The two entry points at the end
 * pass dff_layer to that reader, which calls back into the functions here. Init must succeed
 * before reading or seeking, since it sets the file, the offsets and the frame size the others
 * divide by. This state is global, so a second open replaces the first. Only uncompressed stereo
 * at 2822400 or 5644800 Hz is accepted.
 */
#include "common_api/cdk/src/container/audio/dff_dmx.h"

#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/dsd_reader.h"
#include "system/base/byte_order.h"

#include <cstring>

// ---- DSDIFF file state (one open DSDIFF stream at a time) --------------------------
uint32_t dff_m_samplerate = 0;
uint16_t dff_m_channel_count = 0;
uint64_t dff_m_data_offset = 0;
uint64_t dff_m_data_size = 0;
// Bytes of one 1/75 second frame, counting every channel.
uint32_t dff_m_frame_size = 0;
uint64_t dff_m_frame_count = 0;
uint32_t dff_m_framerate = 75;
uint64_t dff_m_start_time = 0;
uint64_t dff_m_stop_time = 0;
// Start of the playable range. It stays put during reading; the moving offset is dff.position.
uint64_t dff_m_current_offset = 0;
uint64_t dff_m_current_size = 0;
int dff_inited = 0;

namespace {

// The reader's open file: what the DSD reader shares, and the file itself.
struct DffReader {
    DsdReaderVars vars;
    // Both pointers are borrowed: the DSD reader opens and closes the file, and close here leaves
    // them alone.
    const AudioDmxCallbacks* cb = nullptr;
    FILE* file = nullptr;
    // Must match the file's real offset, since dff_read_frame() reads on without seeking.
    uint64_t position = 0;
    uint64_t file_size = 0;
};
DffReader dff;

// Moves the file without updating dff.position, so it belongs to header parsing, before
// dff_set_track() sets that field.
bool read_at(uint64_t pos, void* buf, size_t n)
{
    return dff.cb->fseek64_fn(dff.file, static_cast<int64_t>(pos), SEEK_SET) == 0 &&
           dff.cb->fread_fn(buf, 1, n, dff.file) == n;
}

// The end of a chunk whose body starts at `body`, never past `limit`: a size
// from the file cannot move the walk backwards or beyond its container.
uint64_t chunk_end(uint64_t body, uint64_t size, uint64_t limit)
{
    // The size is compared with the room left because body + size could wrap: body 100 and a size
    // of 2^64-1 would add up to 99.
    if (body > limit || size > limit - body)
        return limit;
    return body + size;
}

// Chunks start on even offsets, so an end of 101 gives 102. The result can lie one past the
// container's end, which is why the loops test pos < end before the unsigned subtraction.
uint64_t next_chunk(uint64_t end) { return end + (end & 1); }

struct Found {
    bool rate = false, channels = false, sound = false;
};

int read_prop(uint64_t body, uint64_t end, Found* found)
{
    uint8_t type[4];
    if (end - body < 4 || !read_at(body, type, 4) || std::memcmp(type, "SND ", 4) != 0)
        return -1;
    uint64_t pos = body + 4;
    while (pos < end && end - pos >= 12) {
        uint8_t head[12];
        if (!read_at(pos, head, 12))
            return -1;
        uint64_t size = be64(head + 4);
        uint64_t sub = pos + 12;
        uint64_t sub_end = chunk_end(sub, size, end);
        // A rate chunk of another size, or one cut off by its container, is skipped; dff_open()
        // then fails unless another one supplies the rate.
        if (std::memcmp(head, "FS  ", 4) == 0 && size == 4 && sub_end - sub == 4) {
            uint8_t v[4];
            if (!read_at(sub, v, 4))
                return -1;
            dff_m_samplerate = be32(v);
            found->rate = true;
        } else if (std::memcmp(head, "CHNL", 4) == 0 && sub_end - sub >= 2) {
            uint8_t v[2];
            if (!read_at(sub, v, 2))
                return -1;
            dff_m_channel_count = static_cast<uint16_t>(be16(v));
            found->channels = true;
        }
        // CMPR and LSCO are read past: a compressed form shows itself by its "DST " chunk.
        pos = next_chunk(sub_end);
    }
    return 0;
}

int dff_open()
{
    uint8_t head[16];
    if (!read_at(0, head, 16) || std::memcmp(head, "FRM8", 4) != 0 || std::memcmp(head + 12, "DSD ", 4) != 0)
        return -1;
    // The stored form size counts from byte 12, after the id and the size field, so the form type
    // lies inside it.
    uint64_t form_end = chunk_end(12, be64(head + 4), dff.file_size);
    Found found;
    uint64_t pos = 16;
    while (pos < form_end && form_end - pos >= 12) {
        uint8_t ch[12];
        if (!read_at(pos, ch, 12))
            return -1;
        uint64_t body = pos + 12;
        uint64_t size = be64(ch + 4);
        uint64_t end = chunk_end(body, size, form_end);
        if (std::memcmp(ch, "PROP", 4) == 0) {
            if (read_prop(body, end, &found) != 0)
                return -1;
        } else if (std::memcmp(ch, "DSD ", 4) == 0) {
            dff_m_data_offset = body;
            // The sound data that the file holds.
            dff_m_data_size = end - body;
            found.sound = true;
        } else if (std::memcmp(ch, "DST ", 4) == 0) {
            return -1;
        }
        pos = next_chunk(end);
    }
    // Chunks may come in any order, so completeness is checked after the walk.
    if (!found.rate || !found.channels || !found.sound)
        return -1;
    dff_m_framerate = 75;
    // For 2822400 Hz stereo: 352800 bytes per channel a second, times 2, divided by 75, is 9408.
    // The zero test below protects the later divisions by frame size and channel count.
    dff_m_frame_size = static_cast<uint32_t>(uint64_t{dff_m_samplerate} / 8 * dff_m_channel_count / dff_m_framerate);
    if (dff_m_frame_size == 0)
        return -1;
    dff_m_frame_count = dff_m_data_size / dff_m_frame_size;
    dff_m_start_time = 0;
    dff_m_stop_time = dff_m_frame_count / dff_m_framerate;
    // Leaves the file at the first sound byte, the offset dff_set_track() then records.
    return dff.cb->fseek64_fn(dff.file, static_cast<int64_t>(dff_m_data_offset), SEEK_SET) == 0 ? 0 : -1;
}

// The whole sound data plays, to its last whole byte group of all channels.
void dff_set_track()
{
    dff_m_current_offset = dff_m_data_offset;
    dff_m_current_size = dff_m_data_size / dff_m_channel_count * dff_m_channel_count;
    dff.position = dff_m_current_offset;
}

void dff_close() { dff_inited = 0; }

int InitDFFDecoder(const AudioDmxCallbacks* cb, FILE* file, int64_t* file_size, DsdStreamFacts* facts)
{
    dff.cb = cb;
    dff.file = file;
    if (dsd_measure_file(cb, file, file_size) != 0)
        return -3;
    dff.file_size = static_cast<uint64_t>(*file_size);
    dff_m_samplerate = 0;
    dff_m_channel_count = 0;
    dff_inited = 1;
    if (dff_open() != 0)
        return -3;
    // The shared reader packs and converts two interleaved channels, so other layouts stop here.
    if (dff_m_channel_count != 2 || (dff_m_samplerate != 2822400 && dff_m_samplerate != 5644800))
        return -3;
    // Needs the parsed rate, and must run before the reader asks for the output rate and the call
    // size.
    dsd_set_output_rate(&dff.vars, dff_m_samplerate, dff_m_channel_count);
    dff_set_track();
    facts->sampling_frequency = dff_m_samplerate;
    facts->channels = dff_m_channel_count;
    facts->data_start = dff_m_current_offset;
    facts->stream_length = dff_m_current_size;
    // Bytes per channel times 8 bits times 1000 ms, over the rate: 705600 stereo bytes give 352800
    // * 8000 / 2822400 = 1000 ms.
    facts->duration_ms = static_cast<uint32_t>(dff_m_data_size / dff_m_channel_count * 8000 / dff_m_samplerate);
    facts->bytes_per_call = dff_m_frame_size;
    return 0;
}

// Fills buf with *bytes bytes or fails. A short read is padded and *bytes is not changed, so the
// caller can treat the block as full.
int dff_read_frame(uint8_t* buf, int* bytes, int* status)
{
    uint64_t range_end = dff_m_current_offset + dff_m_current_size;
    uint64_t n = static_cast<uint64_t>(*bytes);
    uint64_t left = dff.position < range_end ? range_end - dff.position : 0;
    if (n > left)
        n = left;
    if (n == 0) {
        *status = -1;
        return -1;
    }
    size_t got = dff.cb->fread_fn(buf, 1, n, dff.file);
    dff.position += got;
    // Drops a trailing partial channel group: 9407 stereo bytes become 9406, and the padding
    // overwrites the odd one.
    size_t count = got / dff_m_channel_count * dff_m_channel_count;
    if (count == 0) {
        *status = -1;
        return -1;
    }
    if (count < static_cast<size_t>(*bytes))
        std::memset(buf + count, kDsdIdleByte, static_cast<size_t>(*bytes) - count);
    return 0;
}

int dff_seek(uint64_t seconds, int64_t* position)
{
    if (dff.cb == nullptr || dff.file == nullptr)
        return -3;
    // Whole seconds of 75 frames from the start of the data.
    uint64_t byte = seconds * dff_m_framerate * dff_m_frame_size;
    // The target is capped at the end of the last whole frame. Ten seconds at 9408 bytes a frame
    // is byte 7056000, counted from the start of the data.
    uint64_t limit = dff_m_current_size / dff_m_frame_size * dff_m_frame_size;
    if (byte > limit)
        byte = limit;
    return dsd_seek_file(dff.cb, dff.file, dff_m_current_offset, byte, &dff.position, position);
}

const DsdFormatLayer dff_layer = {
    .name = "DSDIFF",
    .codec_tag = cdk_fourcc("FRM8"),
    .vars = &dff.vars,
    .init = InitDFFDecoder,
    .read_frame = dff_read_frame,
    .seek = dff_seek,
    .close = dff_close,
};

}  // namespace

int KQ_DFF_DMX(int op, void** handle, void* a, void* b)
{
    return dmx_reader_entry(dsd_reader_ops<dff_layer>, op, handle, a, b);
}

int dff_dmx_open_at(void** handle, AudioDmxInit* init, AudioDmxInfo* info, int dsd_out_freq)
{
    return dsd_reader_open_at(dff_layer, handle, init, info, dsd_out_freq);
}
