/*
 * Demuxes and decodes an ALAC stream held in a movie container, behind the operations of the
 * shared lossless reader frame. Opening parses the movie's tables into alac_demux_res, sets up the
 * decoder from the codec data and adds up packet durations and sizes. Reading decodes the next
 * packet and widens its samples to 32-bit words in the state's output buffer. Seeking walks the
 * same tables from the first packet to find a byte position. File, stream, decoder, tables and
 * position are module globals, so one stream is open at a time, and a close or a failed open
 * resets them together.
 */
#include "common_api/cdk/src/container/audio/alac/alac_dmx.h"

#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"
#include "ext_libs/alac/alac_decoder.h"
#include "system/base/device_path.h"

#include <cstdlib>
#include <cstring>
#include <string>

FILE* alac_file_in = nullptr;
qt_stream* alac_stream_in = nullptr;
void* ALAC_Decoder_Instance = nullptr;
// Sum of the packet durations, in samples per channel.
uint32_t alac_total_samples = 0;
uint64_t alac_total_bytes = 0;
// Byte position of the first packet; seek adds packet sizes to it.
uint32_t alac_file_start_pos = 0;
uint32_t alac_file_end_pos = 0;
// Index of the next packet to decode. alac_cur_sample_pos is the sum of the durations before it,
// so the two must move together, with the stream at that packet's first byte.
uint32_t alac_cur_frame_pos = 0;
uint32_t alac_cur_sample_pos = 0;
alac_movie_info alac_demux_res{};

namespace {

constexpr uint32_t kMinRate = 8000;
constexpr uint32_t kMaxRate = 384000;
constexpr uint32_t kMaxChannels = 2;
constexpr uint32_t kAlacBaseBuffer = 32768;
// Positions are 32-bit: larger files are not played.
constexpr int64_t kMaxFileSize = INT64_C(0x7FFFFFFF);
// Bit reads look a few bytes ahead of the current byte: keep zeros behind the packet.
constexpr uint32_t kPacketPadding = 8;

bool depth_supported(uint32_t bits) { return bits == 16 || bits == 20 || bits == 24 || bits == 32; }

// A 20-bit sample takes three bytes, where dividing by 8 would give 2.
uint32_t bytes_per_sample(uint32_t bits) { return bits == 20 ? 3 : bits / 8; }

// The time-to-sample run of the last packet asked for. Packets are asked for
// in order (the open's count, the frames, a seek's walk from the first), so
// the next one lies in this run or a later one: each walk over the packets
// passes each run once, however many there are.
struct RunCursor {
    uint32_t run;    // index of the run
    uint64_t first;  // index of its first packet
};
RunCursor g_run_cursor{};

// The duration of packet `index` from the time-to-sample runs; false without one.
bool packet_duration(uint32_t index, uint32_t* duration)
{
    const alac_movie_info& m = alac_demux_res;
    if (index >= m.num_sample_byte_sizes || m.time_to_sample == nullptr)
        return false;
    RunCursor& c = g_run_cursor;
    // An index before the current run, as at the start of a seek, restarts the walk from the first
    // run.
    if (index < c.first)
        c = RunCursor{};
    // first must grow by the count of the run being left, so it is updated before run. With runs
    // of 3 packets at 4096 and 1 packet at 1000, index 3 fails 3 - 0 < 3, first becomes 3, and 3 -
    // 3 < 1 gives 1000.
    for (; c.run < m.num_time_to_samples; c.first += m.time_to_sample[2 * c.run], ++c.run) {
        if (index - c.first < m.time_to_sample[2 * c.run]) {
            *duration = m.time_to_sample[2 * c.run + 1];
            return true;
        }
    }
    return false;
}

// Does no range check; callers test the index against num_sample_byte_sizes first.
uint32_t packet_size(uint32_t index) { return alac_demux_res.sample_byte_size[index]; }

// Returns the globals to their starting values from whatever stage an open had reached. The
// pointers are zeroed after the frees, so it can run again when an open follows a close.
void module_close()
{
    qtmovie_destroy();
    // The tables are the movie's whatever context is published now.
    std::free(alac_demux_res.time_to_sample);
    std::free(alac_demux_res.sample_byte_size);
    std::free(alac_demux_res.chunk_offset);
    std::free(alac_demux_res.codecdata);
    std::memset(&alac_demux_res, 0, sizeof alac_demux_res);
    g_run_cursor = RunCursor{};
    ALAC_Decoder_DestroyInstance(ALAC_Decoder_Instance);
    ALAC_Decoder_Instance = nullptr;
    // The stream was built over alac_file_in, so it goes before the file is closed.
    stream_destroy(alac_stream_in);
    alac_stream_in = nullptr;
    if (alac_file_in != nullptr)
        std::fclose(alac_file_in);
    alac_file_in = nullptr;
    alac_total_samples = 0;
    alac_total_bytes = 0;
    alac_file_start_pos = alac_file_end_pos = 0;
    alac_cur_frame_pos = alac_cur_sample_pos = 0;
}

// The state and the stream released: the close, and an open that fails.
int close_stream(LosslessReaderState* st)
{
    lossless_state_release(st);
    module_close();
    return AUDIO_DMX_OK;
}

// Takes a null st for failures that come before the reader state exists.
int refuse(LosslessReaderState* st) { return lossless_refuse(close_stream, st, AUDIO_DMX_FAILURE); }

int open_alac(void** handle, AudioDmxInit* init, AudioDmxInfo* info)
{
    // One stream at a time: a second open replaces the first.
    module_close();

    std::string host = kq_device_path(init->path);
    alac_file_in = fopen64(host.c_str(), "rb");
    if (alac_file_in == nullptr)
        return refuse(nullptr);
    int64_t size = -1;
    if (fseeko64(alac_file_in, 0, SEEK_END) == 0)
        size = ftello64(alac_file_in);
    if (size <= 0 || size > kMaxFileSize || fseeko64(alac_file_in, 0, SEEK_SET) != 0)
        return refuse(nullptr);
    alac_file_end_pos = static_cast<uint32_t>(size);

    stream_set_endian();
    qt_stream* stream = stream_create_file(alac_file_in, 1);
    if (stream == nullptr)
        return refuse(nullptr);
    std::memset(&alac_demux_res, 0, sizeof alac_demux_res);
    if (qtmovie_read(stream, &alac_demux_res) != 1) {
        // The stream is not yet in alac_stream_in, so module_close would not find it and it has to
        // be released here.
        stream_destroy(stream);
        return refuse(nullptr);
    }
    alac_stream_in = stream;

    ALAC_Decoder_Instance = ALAC_Decoder_CreateInstance();
    ALACSpecificConfig config{};
    if (ALAC_Decoder_Instance == nullptr ||
        ALAC_Decoder_Init(ALAC_Decoder_Instance, alac_demux_res.codecdata, alac_demux_res.codecdata_len) != 0 ||
        ALAC_Decoder_GetConfig(ALAC_Decoder_Instance, &config) != 0)
        return refuse(nullptr);
    // Depths without an output layout would deliver nothing: refused with the rest.
    if (!depth_supported(config.bitDepth) || config.sampleRate < kMinRate || config.sampleRate > kMaxRate ||
        config.numChannels < 1 || config.numChannels > kMaxChannels)
        return refuse(nullptr);
    // The decoder's configuration replaces what the movie tables said; next_frame takes depth,
    // channels and frame length from these fields.
    alac_demux_res.sample_size = config.bitDepth;
    alac_demux_res.sample_rate = config.sampleRate;
    alac_demux_res.channels = config.numChannels;
    alac_demux_res.frame_length = static_cast<int32_t>(config.frameLength);
    alac_demux_res.avg_bitrate = static_cast<int32_t>(config.avgBitRate);

    // Going through every packet here also proves that each one has a duration, so a table that
    // falls short fails the open and not the playback.
    for (uint32_t i = 0; i < alac_demux_res.num_sample_byte_sizes; ++i) {
        uint32_t duration = 0;
        if (!packet_duration(i, &duration))
            return refuse(nullptr);
        alac_total_samples += duration;
        alac_total_bytes += packet_size(i);
    }
    // Zero samples would also be a divisor in the bit rate below.
    if (alac_total_samples == 0 || alac_total_bytes == 0)
        return refuse(nullptr);

    const uint32_t rate = config.sampleRate;
    const uint32_t channels = config.numChannels;
    const auto block_align = static_cast<uint16_t>(channels * 4);
    // A fifth of a second: 44100 Hz stereo gives 8820 frames of 8 bytes, or 70560 bytes. 8000 Hz
    // mono needs just 6400, so the base size applies.
    const uint32_t request = rate / 5;
    const uint32_t bytes_per_call = request * block_align;
    const uint32_t buffer_bytes = bytes_per_call > kAlacBaseBuffer ? bytes_per_call : kAlacBaseBuffer;
    // next_frame writes a whole decoded packet to the output buffer at once, so the longest packet
    // must fit. 4096 stereo frames take 4096 * 2 * 4 = 32768 bytes.
    if (uint64_t{config.frameLength} * channels * 4 > buffer_bytes)
        return refuse(nullptr);

    qtmovie_adjust_start_pos(0);
    // The position after the adjustment becomes the origin for the packet positions that seek
    // works out.
    long start = stream_tell(alac_stream_in);
    if (start < 0)
        return refuse(nullptr);
    alac_file_start_pos = static_cast<uint32_t>(start);
    alac_cur_frame_pos = 0;
    alac_cur_sample_pos = 0;

    LosslessReaderState* st = lossless_state_create(&init->cb);
    if (st == nullptr)
        return refuse(nullptr);
    // From here on a failure passes st to refuse, so the state is released with the globals.
    if (!lossless_state_buffer(st, buffer_bytes))
        return refuse(st);
    st->file_size = static_cast<int32_t>(alac_file_end_pos);
    st->sample_rate = rate;
    st->channels = static_cast<int32_t>(channels);
    st->request_per_call = static_cast<int32_t>(request);
    st->bytes_per_call = static_cast<int32_t>(bytes_per_call);
    // Bytes per second first, then bits: 1000000 bytes over 441000 samples at 44100 Hz give 100000
    // bytes, so 800000 bits per second.
    st->bit_rate = static_cast<int32_t>(uint64_t{rate} * alac_total_bytes / alac_total_samples * 8);
    // In milliseconds. The product passes 32 bits after about 97 seconds at 44100 Hz, hence the
    // 64-bit step.
    st->duration = static_cast<uint32_t>(uint64_t{alac_total_samples} * 1000 / rate);
    st->data_offset = init->data_offset;
    st->data_start = 0;
    // Counted in compressed packet bytes, unlike the other readers.
    st->data_bytes = alac_total_bytes;
    st->bytes_left = alac_total_bytes;
    lossless_set_output(st, channels, rate);
    return lossless_opened(st, static_cast<int>(config.bitDepth), cdk_fourcc("alac"), handle, info);
}

// Decoded samples into output words at the start of `out`.
void convert(const uint8_t* samples, uint32_t count, uint32_t bits, uint8_t* out)
{
    // count covers all channels. 16-bit samples move up to a 24-bit scale, so 0x4000 becomes
    // 0x400000; three-byte samples are sign-extended from bit 23, and 32-bit ones are copied
    // unchanged.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t word = 0;
        if (bits == 16) {
            int16_t v;
            std::memcpy(&v, samples + 2 * i, 2);
            word = static_cast<uint32_t>(static_cast<int32_t>(v)) << 8;
        } else if (bits == 20 || bits == 24) {
            const uint8_t* p = samples + 3 * i;
            word = p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
                   ((p[2] & 0x80) != 0 ? 0xFF000000u : 0u);
        } else {
            std::memcpy(&word, samples + 4 * i, 4);
        }
        std::memcpy(out + 4 * i, &word, 4);
    }
}

int next_frame(LosslessReaderState* st, AudioDmxInput*, AudioDmxOutput* out)
{
    // Decodes one packet per call. Both the byte count and the packet position can end the stream.
    if (st->bytes_left == 0)
        return AUDIO_DMX_END_OF_FILE;
    if (alac_cur_sample_pos >= alac_total_samples || alac_cur_frame_pos >= alac_demux_res.num_sample_byte_sizes)
        return AUDIO_DMX_END_OF_FILE;

    const uint32_t bits = alac_demux_res.sample_size;
    const uint32_t channels = alac_demux_res.channels;
    const auto frame_length = static_cast<uint32_t>(alac_demux_res.frame_length);
    uint32_t duration = 0;
    if (!packet_duration(alac_cur_frame_pos, &duration))
        return AUDIO_DMX_END_OF_FILE;
    const uint32_t size = packet_size(alac_cur_frame_pos);
    // Kept so that a failed read or decode can return to the start of this packet.
    long pos = stream_tell(alac_stream_in);
    // A packet that reaches past the file is damage: nothing to allocate for it.
    if (pos < 0 || size > alac_file_end_pos - static_cast<uint32_t>(pos < alac_file_end_pos ? pos : alac_file_end_pos))
        return AUDIO_DMX_END_OF_FILE;

    const AudioDmxCallbacks* cb = st->callbacks;
    const size_t sample_bytes = (size_t{frame_length} * channels * bytes_per_sample(bits) + 8) * 2;
    auto* samples = static_cast<uint8_t*>(cb->malloc_fn(sample_bytes));
    auto* packet = static_cast<uint8_t*>(cb->malloc_fn(size_t{size} + kPacketPadding));
    // Stays at this value when an allocation fails, the read hits the end of the file or the
    // decoder reports an error, so playback ends in those cases.
    int result = AUDIO_DMX_END_OF_FILE;
    uint32_t decoded = 0;
    if (samples != nullptr && packet != nullptr) {
        // Clears the padding that stream_read does not fill.
        std::memset(packet, 0, size_t{size} + kPacketPadding);
        std::memset(samples, 0, sample_bytes);
        if (size > 0)
            stream_read(alac_stream_in, size, packet);
        if (!stream_eof(alac_stream_in)) {
            BitBuffer bb;
            BitBufferInit(&bb, packet, size);
            if (ALAC_Decoder_Decode(ALAC_Decoder_Instance, &bb, samples, frame_length, channels, &decoded) == 0)
                result = AUDIO_DMX_OK;
        }
    }
    if (result == AUDIO_DMX_OK) {
        // Advances by the duration from the table and not by the decoded count, which keeps the
        // position in step with seek, since that adds up the same durations.
        alac_cur_frame_pos += 1;
        alac_cur_sample_pos += duration;
        convert(samples, decoded * channels, bits, st->output_buffer);
    } else if (packet != nullptr && samples != nullptr) {
        // Stay at the packet's start, so a later read or seek starts cleanly.
        stream_setpos(alac_stream_in, pos);
    }
    if (samples != nullptr)
        cb->free_fn(samples);
    if (packet != nullptr)
        cb->free_fn(packet);
    if (result != AUDIO_DMX_OK)
        return result;

    // The comparison keeps the unsigned count from wrapping below zero.
    st->bytes_left = size < st->bytes_left ? st->bytes_left - size : 0;
    st->frames_done = alac_cur_sample_pos;
    // The last packet carries the flag, so the framework ends without asking again.
    out->last_frame = alac_cur_frame_pos >= alac_demux_res.num_sample_byte_sizes ||
                              alac_cur_sample_pos >= alac_total_samples
                          ? 1
                          : 0;
    return lossless_deliver(st, static_cast<int>(decoded * channels * 4), out);
}

int seek(LosslessReaderState* st, const AudioDmxSeek* request, AudioDmxOutput* out)
{
    int64_t target = lossless_seek_target(st, request);
    if (lossless_beyond_in_seconds(target, st->duration))
        return AUDIO_DMX_END_OF_FILE;
    if (target < 0)
        target = 0;
    // The target is in milliseconds: 1500 at 44100 Hz is sample 66150.
    const int64_t target_sample = target * st->sample_rate / 1000;
    uint64_t pos = alac_file_start_pos;
    uint64_t samples = 0;
    uint32_t index = 0;
    // Stops at the first packet boundary at or after the target. With packets of 4096 samples and
    // target 66150, 16 packets reach 65536 and the 17th reaches 69632, so decoding resumes at
    // index 17. Positions are running sums of sizes, which takes the packets as lying back to
    // back. The walk uses locals, so a failure inside it leaves the playing position as it was.
    while (static_cast<int64_t>(samples) < target_sample) {
        uint32_t duration = 0;
        if (index >= alac_demux_res.num_sample_byte_sizes || !packet_duration(index, &duration) ||
            pos >= alac_file_end_pos)
            return AUDIO_DMX_FAILURE;
        pos += packet_size(index);
        samples += duration;
        ++index;
    }
    if (pos > alac_file_end_pos || stream_setpos(alac_stream_in, static_cast<long>(pos)) != 0)
        return AUDIO_DMX_FAILURE;
    // An earlier read may have hit the end of the file, and next_frame drops a packet when the
    // stream reports that.
    alac_stream_in->eof = 0;
    alac_cur_frame_pos = index;
    alac_cur_sample_pos = static_cast<uint32_t>(samples);
    // Holds the requested sample, not the packet boundary; the next decoded packet sets it from
    // alac_cur_sample_pos again.
    st->frames_done = static_cast<uint32_t>(target_sample);
    st->time = static_cast<uint32_t>(target);
    uint64_t end = alac_file_start_pos + alac_total_bytes;
    // Recomputed from the new position, so a seek back after the end makes next_frame deliver
    // again.
    st->bytes_left = end > pos ? end - pos : 0;
    return lossless_seek_answer(st, out);
}

constexpr LosslessReaderOps alac_reader = {
    .open = open_alac,
    .next_frame = next_frame,
    .seek = seek,
    .close = close_stream,
};

}  // namespace

// Hands each op to the shared frame together with this reader's function table.
int KQ_ALAC_DMX(int op, void** handle, void* a, void* b)
{
    return lossless_reader_entry(alac_reader, op, handle, a, b);
}
