#include "common_api/cdk/src/container/audio/dsf_dmx.h"

#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/dsd_reader.h"
#include "system/base/byte_order.h"

#include <cstring>

// ---- DSF file state (one open DSF stream at a time) ------------------------------
int dsf_m_channel_count = 0;
uint32_t dsf_m_samplerate = 0;
uint64_t dsf_m_sample_count = 0;
uint32_t dsf_m_block_size = 0;
int dsf_m_is_lsb = 0;
uint64_t dsf_m_data_offset = 0;
uint64_t dsf_m_data_size = 0;
uint64_t dsf_m_data_end_offset = 0;
uint64_t dsf_m_file_size = 0;
uint8_t* dsf_m_block_data = nullptr;
uint32_t dsf_m_block_offset = 0;
uint32_t dsf_m_block_data_end = 0;
int dsf_inited = 0;
uint8_t dsf_swap_bits[256];

namespace {

// The reader's open file: what the DSD reader shares, and the file itself.
struct DsfReader {
    DsdReaderVars vars;
    const AudioDmxCallbacks* cb = nullptr;
    FILE* file = nullptr;
    // The file position, kept here: the block groups are read in sequence.
    uint64_t position = 0;
};
DsfReader dsf;

constexpr int kMaxChannels = 6;
// A larger block would overflow channels x block size; the published format uses 4096.
constexpr uint32_t kMaxBlockSize = 1u << 24;

bool read_exact(void* buf, size_t n)
{
    return dsf.cb->fread_fn(buf, 1, n, dsf.file) == n;
}

void build_swap_bits()
{
    for (int v = 0; v < 256; ++v) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            r |= ((v >> b) & 1) << (7 - b);
        dsf_swap_bits[v] = static_cast<uint8_t>(r);
    }
}

int dsf_open()
{
    uint8_t head[12];
    if (!read_exact(head, 12) || std::memcmp(head, "DSD ", 4) != 0 || le64(head + 4) != 28)
        return -1;
    uint8_t sizes[16];
    if (!read_exact(sizes, 16))
        return -1;
    uint64_t fmt_start = 28;
    uint8_t fmt[52];
    if (!read_exact(fmt, 52) || std::memcmp(fmt, "fmt ", 4) != 0 || le32(fmt + 16) != 0)
        return -1;
    uint64_t channels = le32(fmt + 24);
    uint64_t bits = le32(fmt + 32);
    if (channels < 1 || channels > kMaxChannels || (bits != 1 && bits != 8))
        return -1;
    dsf_m_is_lsb = bits == 1 ? 1 : 0;
    dsf_m_channel_count = static_cast<int>(channels);
    dsf_m_samplerate = le32(fmt + 28);
    dsf_m_sample_count = le64(fmt + 36);
    dsf_m_block_size = le32(fmt + 44);
    // A block size of 0 would divide by zero where the call is sized.
    if (dsf_m_block_size == 0 || dsf_m_block_size > kMaxBlockSize)
        return -1;
    dsf_m_block_offset = dsf_m_block_size;
    dsf_m_block_data_end = 0;
    uint64_t fmt_size = le64(fmt + 4);
    if (fmt_size < 52 || fmt_size > dsf_m_file_size)
        return -1;
    if (dsf.cb->fseek64_fn(dsf.file, static_cast<int64_t>(fmt_start + fmt_size), SEEK_SET) != 0)
        return -1;
    uint8_t data[12];
    if (!read_exact(data, 12) || std::memcmp(data, "data", 4) != 0)
        return -1;
    uint64_t size = le64(data + 4);
    if (size < 12)
        return -1;
    dsf_m_data_size = size - 12;
    dsf_m_data_offset = fmt_start + fmt_size + 12;
    // The sound data ends with the chunk; its size counts the 12-byte header.
    dsf_m_data_end_offset = dsf_m_data_offset + dsf_m_data_size;
    dsf.position = dsf_m_data_offset;
    return 0;
}

void dsf_close()
{
    if (dsf_m_block_data != nullptr && dsf.cb != nullptr)
        dsf.cb->free_fn(dsf_m_block_data);
    dsf_m_block_data = nullptr;
    dsf_inited = 0;
}

int InitDSFDecoder(const AudioDmxCallbacks* cb, FILE* file, int64_t* file_size, DsdStreamFacts* facts)
{
    dsf.cb = cb;
    dsf.file = file;
    if (dsd_measure_file(cb, file, file_size) != 0)
        return -3;
    dsf_m_file_size = static_cast<uint64_t>(*file_size);
    build_swap_bits();
    dsf_inited = 1;
    dsf_m_block_data = nullptr;
    if (dsf_open() != 0)
        return -3;
    if (dsf_m_channel_count != 2 || (dsf_m_samplerate != 2822400 && dsf_m_samplerate != 5644800))
        return -3;
    dsd_set_output_rate(&dsf.vars, dsf_m_samplerate, dsf_m_channel_count);
    uint32_t rate = dsd_output_rate(&dsf.vars);
    uint64_t group = uint64_t{dsf_m_block_size} * 2;
    facts->sampling_frequency = dsf_m_samplerate;
    facts->channels = 2;
    facts->data_start = dsf_m_data_offset;
    facts->stream_length = dsf_m_sample_count / 8 * 2;
    facts->duration_ms = static_cast<uint32_t>(dsf_m_sample_count * 1000 / dsf_m_samplerate);
    // Whole block groups per call; a block too large for one call is refused
    // (bytes per call 0), before its buffer is allocated.
    facts->bytes_per_call = static_cast<uint32_t>(uint64_t{rate} * 16 / 75 / group * group);
    if (facts->bytes_per_call == 0)
        return -3;
    dsf_m_block_data = static_cast<uint8_t*>(cb->malloc_fn(group));
    return dsf_m_block_data != nullptr ? 0 : -3;
}

// Loads the next block group; false on a failure.
bool load_block_group()
{
    uint64_t group = uint64_t{dsf_m_block_size} * static_cast<uint64_t>(dsf_m_channel_count);
    uint64_t want = group;
    if (dsf.position >= dsf_m_data_end_offset)
        return false;
    if (dsf_m_data_end_offset - dsf.position < want)
        want = dsf_m_data_end_offset - dsf.position;
    if (want < group) {
        std::printf("[%s][%d] - dsf_m_block_data_end(%d) < frame_size(%d): maybe the last frame!! - block_size_temp = %d\n",
                    "dsf_read_frame", __LINE__, static_cast<int>(want), static_cast<int>(group), static_cast<int>(want / 2));
        std::memset(dsf_m_block_data, dsf_m_is_lsb ? 0x69 : 0x96, group);
    }
    size_t got = dsf.cb->fread_fn(dsf_m_block_data, 1, want, dsf.file);
    if (got < 1)
        return false;
    // A file cut inside the group: the unread bytes are silence, not the
    // previous group's.
    if (got < group)
        std::memset(dsf_m_block_data + got, dsf_m_is_lsb ? 0x69 : 0x96, group - got);
    dsf.position += got;
    dsf_m_block_data_end = static_cast<uint32_t>(got);
    dsf_m_block_offset = 0;
    return true;
}

int dsf_read_frame(uint8_t* buf, int* bytes, int* status)
{
    int pairs = *bytes / 2;
    int i = 0;
    for (; i < pairs; ++i) {
        if (uint64_t{dsf_m_block_offset} * 2 >= dsf_m_block_data_end && !load_block_group())
            break;
        uint8_t l = dsf_m_block_data[dsf_m_block_offset];
        uint8_t r = dsf_m_block_data[dsf_m_block_size + dsf_m_block_offset];
        if (dsf_m_is_lsb) {
            l = dsf_swap_bits[l];
            r = dsf_swap_bits[r];
        }
        buf[2 * i] = l;
        buf[2 * i + 1] = r;
        ++dsf_m_block_offset;
    }
    if (i == pairs)
        return 0;
    std::printf("[%s](%d) - failed to fread => i = %d, frame_read_size = %d\n", "dsf_read_frame", __LINE__, i, *bytes);
    std::memset(buf + 2 * i, kDsdIdleByte, static_cast<size_t>(*bytes - 2 * i));
    if (i > 0) {
        *bytes = 2 * i;
        return 0;
    }
    *bytes = 0;
    *status = -1;
    return -1;
}

int dsf_seek(uint64_t seconds, int64_t* position)
{
    if (dsf.cb == nullptr || dsf.file == nullptr)
        return -3;
    uint64_t total = dsf_m_sample_count / 8 * static_cast<uint64_t>(dsf_m_channel_count);
    uint64_t whole_seconds = dsf_m_sample_count / dsf_m_samplerate;
    uint64_t group = uint64_t{dsf_m_block_size} * static_cast<uint64_t>(dsf_m_channel_count);
    // Under one second there is no proportion to take: the start of the data.
    uint64_t byte = whole_seconds == 0 ? 0 : seconds * total / whole_seconds;
    if (byte > total)
        byte = total;
    byte = byte / group * group;
    if (dsd_seek_file(dsf.cb, dsf.file, dsf_m_data_offset, byte, &dsf.position, position) != 0)
        return -3;
    // The block buffer no longer holds the data at the file position.
    dsf_m_block_offset = dsf_m_block_size;
    dsf_m_block_data_end = 0;
    return 0;
}

const DsdFormatLayer dsf_layer = {
    .name = "DSF",
    .codec_tag = cdk_fourcc("DSD "),
    .vars = &dsf.vars,
    .init = InitDSFDecoder,
    .read_frame = dsf_read_frame,
    .seek = dsf_seek,
    .close = dsf_close,
};

}  // namespace

int KQ_DSF_DMX(int op, void** handle, void* a, void* b)
{
    return dmx_reader_entry(dsd_reader_ops<dsf_layer>, op, handle, a, b);
}

int dsf_dmx_open_at(void** handle, AudioDmxInit* init, AudioDmxInfo* info, int dsd_out_freq)
{
    return dsd_reader_open_at(dsf_layer, handle, init, info, dsd_out_freq);
}
