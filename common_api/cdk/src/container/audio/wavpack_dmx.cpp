/*
 * Turns WavPack files into 32-bit output words for the demuxer interface, by way of the WavPack
 * library. KQ_WAVPACK_DMX passes its call to the shared lossless reader together with a table of
 * the open, next_frame, seek and close functions. The open fills g_wpc and wavpack_stream, which
 * the later calls read, so there is one stream per process and an open must come first. Samples
 * leave the library, become floats, are mixed down to stereo above two channels and end as words
 * from kq_wavpack_word.
 */
#include "common_api/cdk/src/container/audio/wavpack_dmx.h"

#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"
#include "common_api/cdk/src/container/audio/stereo_downmix.h"
#include "system/base/device_path.h"

#include <wavpack/wavpack.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

// Null means that no stream is open: next_frame, seek and close_stream test it first and answer
// AUDIO_DMX_FAILURE.
WavpackContext* g_wpc = nullptr;

namespace {

constexpr int kOpenFlags = OPEN_WVC | OPEN_NORMALIZE;  // 17
constexpr int kMaxChannels = 8;
constexpr uint32_t kMaxRate = 384000;
constexpr uint32_t kUnpackFrames = 576;
constexpr size_t kUnpackWords = 9216;   // 576 frames of up to 16 channels
constexpr size_t kStereoPairs = 1152;

// Mode and scale of the open stream, read once at open.
struct StreamFormat {
    int channels = 0;
    int bits = 0;
    int bytes_per_sample = 0;
    bool is_float = false;
};
// The open stream.
struct OpenStream {
    StreamFormat format;
    // A failed library seek leaves the context unusable (unpacking from it
    // crashes): the stream then ends, and only the close touches the context.
    bool wpc_unusable = false;
};
OpenStream wavpack_stream;

}  // namespace

// Any `bits` other than 32 selects the 24-bit scale, 16-bit streams included: 0.5 gives 4194304
// there and 1073741824 at 32 bits. The limits are handled first because 1.0 times the scale is one
// more than the largest word.
int32_t kq_wavpack_word(float x, int bits)
{
    // NaN compares false with both limits, and its floor does not convert.
    if (std::isnan(x))
        return 0;
    if (bits == 32) {
        if (x >= 1.0f)
            return INT32_MAX;
        if (x <= -1.0f)
            return INT32_MIN;
        return static_cast<int32_t>(std::floor(static_cast<double>(x) * 2147483648.0));
    }
    if (x >= 1.0f)
        return 8388607;
    if (x <= -1.0f)
        return -8388608;
    return static_cast<int32_t>(std::floor(static_cast<double>(x) * 8388608.0));
}

WavpackContext* kq_wavpack_open(const char* path, int64_t* file_size, int64_t* samples, int* bits, int* channels,
                                uint32_t* sample_rate, int* bit_rate)
{
    char error[128] = {0};
    WavpackContext* wpc = WavpackOpenFileInput(path, error, kOpenFlags, 0);
    if (wpc == nullptr)
        return nullptr;
    *file_size = WavpackGetFileSize64(wpc);
    // The library reports an unknown length as all ones; it becomes -1 so that open_wavpack can
    // refuse it instead of taking it for 4294967295 samples.
    uint32_t count = WavpackGetNumSamples(wpc);
    *samples = count == static_cast<uint32_t>(-1) ? -1 : static_cast<int64_t>(count);
    *channels = WavpackGetNumChannels(wpc);
    *bits = WavpackGetBitsPerSample(wpc);
    *sample_rate = WavpackGetSampleRate(wpc);
    // The range test comes before the cast because a double outside int's range has no defined
    // conversion.
    double rate = WavpackGetAverageBitrate(wpc, 1);
    *bit_rate = rate > 0 && rate < static_cast<double>(INT_MAX) ? static_cast<int>(rate) : 0;
    // kq_wavpack_readsamples_32bit takes no format argument and reads it from here, so it must be
    // used with the context opened last.
    wavpack_stream.format.channels = *channels;
    wavpack_stream.format.bits = *bits;
    wavpack_stream.format.bytes_per_sample = WavpackGetBytesPerSample(wpc);
    wavpack_stream.format.is_float = (WavpackGetMode(wpc) & MODE_FLOAT) != 0;
    return wpc;
}

int kq_wavpack_readsamples_32bit(WavpackContext* wpc, int32_t* out, int budget)
{
    int32_t unpack[kUnpackWords];
    float stereo[kStereoPairs][2];
    std::memset(unpack, 0, sizeof unpack);
    std::memset(stereo, 0, sizeof stereo);
    const int channels = wavpack_stream.format.channels;
    if (wpc == nullptr || out == nullptr || budget < 1 || channels < 1 || channels > kMaxChannels)
        return 0;
    // The budget is divided by the size of a frame before the downmix. A downmixed frame writes
    // only 8 bytes, less than the 12 or more counted for it, so the loop goes round again with
    // what is left: 4800 bytes at 6 channels give 200 frames, which write 1600 bytes, then 133
    // more from the remaining 3200.
    const int source_frame = channels * 4;
    const int bps = wavpack_stream.format.bytes_per_sample < 1 ? 1 : (wavpack_stream.format.bytes_per_sample > 4 ? 4 : wavpack_stream.format.bytes_per_sample);
    // Integer samples are scaled by their byte width: at 2 bytes the factor is 1/32768, so 16384
    // becomes 0.5.
    const float scale = 1.0f / static_cast<float>(uint64_t{1} << (8 * bps - 1));
    int total = 0;
    int frames = budget / source_frame;
    auto* bytes = reinterpret_cast<uint8_t*>(out);
    while (frames >= 1) {
        uint32_t ask = frames > static_cast<int>(kUnpackFrames) ? kUnpackFrames : static_cast<uint32_t>(frames);
        uint32_t got = WavpackUnpackSamples(wpc, unpack, ask);
        if (got == 0)
            break;
        if (got > ask)
            got = ask;
        float sample[kMaxChannels];
        int written = 0;
        for (uint32_t f = 0; f < got; ++f) {
            for (int c = 0; c < channels; ++c) {
                int32_t w = unpack[f * static_cast<size_t>(channels) + static_cast<size_t>(c)];
                float x;
                // Float streams arrive as the bit pattern of a float in each 32-bit word, already
                // normalised through OPEN_NORMALIZE, so they are copied and not converted.
                if (wavpack_stream.format.is_float)
                    std::memcpy(&x, &w, 4);
                else
                    x = static_cast<float>(w) * scale;
                sample[c] = x;
            }
            if (channels > 2) {
                kq_stereo_downmix(sample, channels, &stereo[f][0], &stereo[f][1]);
                int32_t pair[2] = {kq_wavpack_word(stereo[f][0], wavpack_stream.format.bits), kq_wavpack_word(stereo[f][1], wavpack_stream.format.bits)};
                std::memcpy(bytes + total + written, pair, 8);
                written += 8;
            } else {
                for (int c = 0; c < channels; ++c) {
                    int32_t v = kq_wavpack_word(sample[c], wavpack_stream.format.bits);
                    std::memcpy(bytes + total + written, &v, 4);
                    written += 4;
                }
            }
        }
        total += written;
        frames = (budget - total) / source_frame;
    }
    return total;
}

bool kq_wavpack_seek(WavpackContext* wpc, uint32_t sample)
{
    return wpc != nullptr && WavpackSeekSample(wpc, sample) != 0;
}

void kq_wavpack_close(WavpackContext* wpc)
{
    if (wpc != nullptr)
        WavpackCloseFile(wpc);
}

namespace {

// The state and the stream's context released: the close, and an open that
// fails once the context is open (the state may not be made yet).
int close_stream(LosslessReaderState* st)
{
    if (g_wpc == nullptr)
        return AUDIO_DMX_FAILURE;
    lossless_state_release(st);
    kq_wavpack_close(g_wpc);
    g_wpc = nullptr;
    wavpack_stream.wpc_unusable = false;
    return AUDIO_DMX_OK;
}

int open_wavpack(void** handle, AudioDmxInit* init, AudioDmxInfo* info)
{
    // One stream at a time: a second open replaces the first one's context.
    if (g_wpc != nullptr) {
        kq_wavpack_close(g_wpc);
        g_wpc = nullptr;
    }
    std::string host = kq_device_path(init->path);
    int64_t file_size = 0, samples = 0;
    int bits = 0, channels = 0, bit_rate = 0;
    uint32_t rate = 0;
    g_wpc = kq_wavpack_open(host.c_str(), &file_size, &samples, &bits, &channels, &rate, &bit_rate);
    if (g_wpc == nullptr)
        return AUDIO_DMX_FAILURE;
    wavpack_stream.wpc_unusable = false;
    // The context is open from here on, so each refusal passes close_stream along. An unknown
    // length or more channels than sample[] can hold is a failure; the values tested next are
    // reported as unsupported.
    if (file_size <= 0 || samples < 0 || channels > kMaxChannels)
        return lossless_refuse(close_stream, nullptr, AUDIO_DMX_FAILURE);
    if (samples == 0 || bits <= 0 || channels <= 0 || rate == 0 || rate > kMaxRate)
        return lossless_refuse(close_stream, nullptr, AUDIO_DMX_UNSUPPORTED);

    LosslessReaderState* st = lossless_state_create(&init->cb);
    if (st == nullptr)
        return lossless_refuse(close_stream, nullptr, AUDIO_DMX_FAILURE);
    lossless_set_stream(st, static_cast<uint32_t>(channels), rate, static_cast<uint64_t>(samples));
    st->file_size = file_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(file_size);
    // Both sizes derive from a twentieth of a second: at 48000 Hz the request is 2400 and, with a
    // block_align of 8, bytes_per_call is 19200. next_frame passes the request on as a byte
    // budget.
    st->request_per_call = static_cast<int32_t>(rate / 20);
    st->bytes_per_call = static_cast<int32_t>(uint64_t{rate} * st->output_format.block_align / 20);
    st->bit_rate = bit_rate;
    if (!lossless_call_buffer(st))
        return lossless_refuse(close_stream, st, AUDIO_DMX_FAILURE);
    return lossless_opened(st, bits, cdk_fourcc("wvpk"), handle, info);
}

int next_frame(LosslessReaderState* st, AudioDmxInput*, AudioDmxOutput* out)
{
    if (g_wpc == nullptr)
        return AUDIO_DMX_FAILURE;
    if (st->bytes_left == 0 || wavpack_stream.wpc_unusable)
        return AUDIO_DMX_END_OF_FILE;
    int bytes = kq_wavpack_readsamples_32bit(g_wpc, reinterpret_cast<int32_t*>(st->output_buffer), st->request_per_call);
    if (bytes <= 0)
        return AUDIO_DMX_END_OF_FILE;
    return lossless_hand_out(st, bytes, out);
}

int seek(LosslessReaderState* st, const AudioDmxSeek* request, AudioDmxOutput* out)
{
    if (g_wpc == nullptr)
        return AUDIO_DMX_FAILURE;
    int64_t target = lossless_seek_target(st, request);
    if (lossless_beyond_in_ms(target, st->duration))
        return AUDIO_DMX_END_OF_FILE;
    // Milliseconds become a sample index, rounded down: 1500 ms at 44100 Hz is sample 66150. A
    // negative result is caught before the cast, as it has no unsigned value.
    double exact = static_cast<double>(target) / 1000.0 * st->sample_rate;
    uint32_t sample = exact <= 0 ? 0u : static_cast<uint32_t>(exact);
    // After one failed seek the library is not asked again. The answer still goes through
    // lossless_seek_done, but with 0 bytes left, and next_frame reports the end of the file until
    // the stream is closed or another is opened.
    if (!wavpack_stream.wpc_unusable && !kq_wavpack_seek(g_wpc, sample))
        wavpack_stream.wpc_unusable = true;
    return lossless_seek_done(st, sample, wavpack_stream.wpc_unusable ? 0 : lossless_bytes_after(st, sample), out);
}

constexpr LosslessReaderOps wavpack_reader = {
    .open = open_wavpack,
    .next_frame = next_frame,
    .seek = seek,
    .close = close_stream,
};

}  // namespace

int KQ_WAVPACK_DMX(int op, void** handle, void* a, void* b)
{
    return lossless_reader_entry(wavpack_reader, op, handle, a, b);
}
