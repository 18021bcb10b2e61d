/*
 * Connects the module-wide TTA decoder to the shared lossless reader frame. The entry at the
 * bottom dispatches through an operations table to open, next_frame, seek and close, and these
 * call the kq_tta functions, which own the file descriptor, feed the decoder through two callbacks
 * and convert its PCM. Descriptor, callbacks and stream properties are globals, so a new open
 * closes the descriptor of the previous stream. Reading and seeking need a successful open first,
 * because the frame size and scale come from the properties it fills in.
 */
#include "common_api/cdk/src/container/audio/tta_dmx.h"

#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"
#include "common_api/cdk/src/container/audio/tta_decoder.h"
#include "system/base/device_path.h"
#include "system/base/owned.h"
#include "system/base/byte_order.h"

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

TtaInfo TTA_INFO{};

namespace {

// Also the size of the sample array in convert_mixed, so kq_tta_open must go on refusing streams
// with more channels.
constexpr uint32_t kMaxChannels = 6;
constexpr uint32_t kMaxRate = 384000;
// Source frames the decoder writes per pass, and the words of one pass.
constexpr uint32_t kPassFrames = 5120;
// 5120 frames times two output words of 4 bytes. Stereo and every mixdown fill it exactly, so it
// has to grow with kPassFrames.
constexpr uint32_t kConversionBytes = 40960;
// The decoder's positions are signed 32-bit on the device.
constexpr int64_t kMaxFileSize = INT32_MAX;

// The callbacks get a pointer to io and cast it back to the wrapper, so io must stay the first
// member. A descriptor of -1 means closed.
struct TtaIoWrapper {
    tta_io_callbacks io;
    int fd;
};
TtaIoWrapper tta_io_cb_wrapper{{nullptr, nullptr, nullptr}, -1};

uint32_t tta_callback_read(tta_io_callbacks* io, uint8_t* buffer, uint32_t size)
{
    auto* w = reinterpret_cast<TtaIoWrapper*>(io);
    ssize_t got = ::read(w->fd, buffer, size);
    // End of file and a read error both become 0; a short read passes its real count on.
    return got > 0 ? static_cast<uint32_t>(got) : 0;
}

int64_t tta_callback_seek(tta_io_callbacks* io, int64_t position)
{
    auto* w = reinterpret_cast<TtaIoWrapper*>(io);
    off_t at = ::lseek(w->fd, static_cast<off_t>(position), SEEK_SET);
    // kq_tta_open refuses files above INT32_MAX bytes, so the narrowing keeps each position inside
    // the file intact.
    return at < 0 ? -1 : static_cast<int64_t>(static_cast<int32_t>(at));
}

void close_descriptor()
{
    // Resetting to -1 makes a second call harmless; otherwise it could close a number the system
    // has since given to another file.
    if (tta_io_cb_wrapper.fd != -1)
        ::close(tta_io_cb_wrapper.fd);
    tta_io_cb_wrapper.fd = -1;
    tta_io_cb_wrapper.io.read = nullptr;
    tta_io_cb_wrapper.io.seek = nullptr;
}

// Length of an APEv2 tag closing the file (its footer's size field), 0 without one.
uint32_t ape_tag_length(int fd, int64_t file_size)
{
    // The footer is the last 32 bytes. This moves the file position, so the caller has to rewind
    // before the decoder reads.
    if (file_size < 32 || ::lseek(fd, file_size - 32, SEEK_SET) < 0)
        return 0;
    unsigned char footer[16];
    if (::read(fd, footer, sizeof footer) != static_cast<ssize_t>(sizeof footer))
        return 0;
    if (std::memcmp(footer, "APETAGEX", 8) != 0)
        return 0;
    return le32(footer + 12);
}

int32_t sign_extend_24(const uint8_t* p)
{
    // Bit 23 is the sign: 0x800000 becomes 0xFF800000, which is -8388608, while 0x7FFFFF stays
    // 8388607.
    uint32_t u = le24(p);
    if (u & 0x800000u)
        u |= 0xFF000000u;
    return static_cast<int32_t>(u);
}

int32_t source_sample(const uint8_t* p, uint32_t bytes)
{
    switch (bytes) {
    case 1:
        return static_cast<int8_t>(p[0]);
    case 2:
        return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
    // Three bytes, since kq_tta_open admits only 8, 16 and 24 bits.
    default:
        return sign_extend_24(p);
    }
}

// One stereo word from a mixed value: clipped at full scale, else floored.
int32_t mixed_word(float v)
{
    if (v >= 1.0f)
        return 8388607;
    if (v <= -1.0f)
        return -8388608;
    // 0.5 becomes 4194304. Flooring rounds negative values away from zero, where a plain cast
    // would round them toward it.
    return static_cast<int32_t>(std::floor(static_cast<double>(v) * 8388608.0));
}

// Up to two channels: every value as its 24-bit word.
uint32_t convert_plain(const uint8_t* in, uint32_t values, uint32_t bytes, int32_t* out)
{
    for (uint32_t i = 0; i < values; ++i, in += bytes) {
        int32_t s = source_sample(in, bytes);
        // The shift is 16, 8 or 0 bits for 1, 2 or 3 bytes, so the 16-bit sample 0x1234 becomes
        // 0x123400. It runs on the unsigned value to move a negative sample's bits without signed
        // overflow.
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(s) << (24 - 8 * bytes));
    }
    return values * 4;
}

// Three to six channels: one stereo pair per frame.
uint32_t convert_mixed(const uint8_t* in, uint32_t frames, uint32_t channels, uint32_t bytes, float scale, int32_t* out)
{
    for (uint32_t f = 0; f < frames; ++f) {
        float x[kMaxChannels];
        for (uint32_t c = 0; c < channels; ++c, in += bytes)
            x[c] = static_cast<float>(source_sample(in, bytes)) * scale;
        float left, right;
        // Three channels pass the first two through and drop the third.
        switch (channels) {
        case 3:
            left = x[0];
            right = x[1];
            break;
        case 4: {
            // The rear sum goes into left and right with opposite signs. The weights add up to
            // 0.4142 + 2 * 0.29288 = 0.99996, so full-scale input still does not clip.
            float rear = x[2] + x[3];
            left = static_cast<float>(0.4142 * x[0] - 0.29288 * rear);
            right = static_cast<float>(0.4142 * x[1] + 0.29288 * rear);
            break;
        }
        default: {
            // Five channels mix 3 and 4; six skip the fourth (the bass channel).
            float rear = channels == 5 ? x[3] + x[4] : x[4] + x[5];
            // One front, the centre value and two rear values weigh 0.32037 + 3 * 0.2265 = 0.99987
            // at most, again just under full scale.
            left = static_cast<float>(0.32037 * x[0] + 0.2265 * static_cast<float>(x[2] - rear));
            right = static_cast<float>(0.32037 * x[1] + 0.2265 * static_cast<float>(x[2] + rear));
            break;
        }
        }
        *out++ = mixed_word(left);
        *out++ = mixed_word(right);
    }
    return frames * 8;
}

// The state and the decoder released: the close, and an open that fails
// once the decoder is open (the state may not be made yet).
int close_stream(LosslessReaderState* st)
{
    lossless_state_release(st);
    kq_tta_close();
    return AUDIO_DMX_OK;
}

int open_tta(void** handle, AudioDmxInit* init, AudioDmxInfo* info)
{
    // A negative offset counts as none. kq_tta_open uses the length only for the bit rate; it
    // hands the decoder the file from byte 0.
    uint32_t id3 = init->data_offset > 0 ? static_cast<uint32_t>(init->data_offset) : 0;
    if (kq_tta_open(init->path, id3) == 0)
        return AUDIO_DMX_FAILURE;
    const uint32_t rate = TTA_INFO.sample_rate;
    const uint32_t channels = TTA_INFO.channels;
    // The decoder is open from here on, so each refusal passes close_stream along.
    if (rate > kMaxRate)
        return lossless_refuse(close_stream, nullptr, AUDIO_DMX_UNSUPPORTED);
    // These two rates are taken only as 16-bit stereo; 24000 Hz mono, for instance, is refused.
    if ((rate == 12000 || rate == 24000) && !(TTA_INFO.bits == 16 && channels == 2))
        return lossless_refuse(close_stream, nullptr, AUDIO_DMX_UNSUPPORTED);

    LosslessReaderState* st = lossless_state_create(&init->cb);
    if (st == nullptr)
        return lossless_refuse(close_stream, nullptr, AUDIO_DMX_FAILURE);
    lossless_set_stream(st, channels, rate, TTA_INFO.samples);
    st->file_size = static_cast<int32_t>(TTA_INFO.file_size);
    st->bit_rate = static_cast<int32_t>(TTA_INFO.bit_rate);
    st->data_offset = static_cast<int32_t>(id3);
    st->bytes_per_call = static_cast<int32_t>(rate * st->output_format.block_align / 20);
    // This counts bytes of source PCM, not frames: 44100 Hz gives 2205 bytes, about 551 frames or
    // 12.5 ms of 16-bit stereo.
    st->request_per_call = static_cast<int32_t>(rate / 20);
    if (!lossless_call_buffer(st))
        return lossless_refuse(close_stream, st, AUDIO_DMX_FAILURE);
    return lossless_opened(st, static_cast<int>(TTA_INFO.bits), CDK_TAG_TTA, handle, info);
}

int next_frame(LosslessReaderState* st, AudioDmxInput*, AudioDmxOutput* out)
{
    if (st->bytes_left == 0)
        return AUDIO_DMX_END_OF_FILE;
    int last = 0;
    int bytes = kq_tta_readsamples_32bit(st->output_buffer, st->request_per_call, &last);
    // A decoder failure with nothing converted also returns 0 bytes and so ends the stream here.
    if (bytes <= 0)
        return AUDIO_DMX_END_OF_FILE;
    out->last_frame = last;
    return lossless_hand_out(st, bytes, out);
}

int seek(LosslessReaderState* st, const AudioDmxSeek* request, AudioDmxOutput* out)
{
    int64_t target = lossless_seek_target(st, request);
    if (lossless_beyond_in_ms(target, st->duration))
        return AUDIO_DMX_END_OF_FILE;
    // Before the start is the start.
    uint32_t position = 0;
    // A failed decoder seek leaves the audio where it was, and the counters
    // and the time with it.
    if (!kq_tta_seek(target < 0 ? 0 : static_cast<uint64_t>(target), &position))
        return lossless_seek_answer(st, out);
    // The counters follow the position the decoder reached, not the target: 3000 ms at 44100 Hz is
    // frame 132300.
    double frames = position / 1000.0 * st->sample_rate;
    uint32_t frame = frames > 0 ? static_cast<uint32_t>(frames) : 0;
    return lossless_seek_done(st, frame, lossless_bytes_after(st, frame), out);
}

constexpr LosslessReaderOps tta_reader = {
    .open = open_tta,
    .next_frame = next_frame,
    .seek = seek,
    .close = close_stream,
};

}  // namespace

int kq_tta_open(const char* path, uint32_t id3_length)
{
    TTA_INFO = TtaInfo{};
    close_descriptor();
    int fd = ::open(kq_device_path(path).c_str(), O_RDONLY | O_NONBLOCK | O_LARGEFILE);
    if (fd < 0)
        return 0;
    tta_io_cb_wrapper.fd = fd;
    off_t size = ::lseek(fd, 0, SEEK_END);
    if (size <= 0 || size > kMaxFileSize) {
        close_descriptor();
        return 0;
    }
    uint32_t tag = ape_tag_length(fd, size);
    // The size and tag lookups left the position near the end of the file.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        close_descriptor();
        return 0;
    }
    tta_io_cb_wrapper.io.read = tta_callback_read;
    tta_io_cb_wrapper.io.write = nullptr;
    tta_io_cb_wrapper.io.seek = tta_callback_seek;
    // Failures before this call only close the descriptor; later ones go through kq_tta_close,
    // which also ends the decoder.
    tta_decoder_new(&tta_io_cb_wrapper.io);
    tta_stream_info si{};
    if (tta_decoder_init_get_info(&si) != 0) {
        tta_decoder_get_error();
        kq_tta_close();
        return 0;
    }
    // Zero samples, channels or rate would divide by zero in the duration and the bit rate below.
    if (si.samples == 0 || si.channels == 0 || si.channels > kMaxChannels ||
        (si.bits_per_sample != 8 && si.bits_per_sample != 16 && si.bits_per_sample != 24) || si.sample_rate == 0) {
        kq_tta_close();
        return 0;
    }
    TTA_INFO.channels = si.channels;
    TTA_INFO.bits = si.bits_per_sample;
    TTA_INFO.bytes_per_sample = (si.bits_per_sample + 7) / 8;
    TTA_INFO.sample_rate = si.sample_rate;
    TTA_INFO.frame_size = si.channels * TTA_INFO.bytes_per_sample;
    TTA_INFO.samples = si.samples;
    // The product needs 64 bits: 10 million samples times 1000 already exceeds 32.
    TTA_INFO.duration = static_cast<uint32_t>(uint64_t{si.samples} * 1000 / si.sample_rate);
    TTA_INFO.file_size = static_cast<uint32_t>(size);
    // A tag that claims more than the bytes from the audio's start is damaged:
    // it counts as none.
    uint64_t audio = static_cast<uint64_t>(size) > id3_length ? static_cast<uint64_t>(size) - id3_length : 0;
    if (tag > audio)
        tag = 0;
    // Compressed size over PCM size, then scaled by the PCM bit rate: a ratio of 0.6 on 44100 Hz
    // 16-bit stereo gives 846720 bit/s.
    double ratio = static_cast<double>(audio - tag) /
                   static_cast<double>(uint64_t{TTA_INFO.frame_size} * TTA_INFO.samples);
    double rate = ratio * si.sample_rate * si.channels * si.bits_per_sample;
    TTA_INFO.bit_rate = rate < 4294967296.0 ? static_cast<uint32_t>(rate) : UINT32_MAX;
    return 1;
}

int kq_tta_readsamples_32bit(uint8_t* output, int request, int* last)
{
    const uint32_t frame_size = TTA_INFO.frame_size;
    const uint32_t bytes = TTA_INFO.bytes_per_sample;
    const float scale = static_cast<float>(1.0 / std::ldexp(1.0, static_cast<int>(TTA_INFO.bits) - 1));
    *last = 0;
    // A request smaller than one source frame yields nothing, and a cleared TTA_INFO stops here
    // before any division by its frame size.
    if (frame_size == 0 || request < 1 || static_cast<uint32_t>(request) / frame_size == 0)
        return 0;
    // Each pass asks for at most this many bytes, a whole number of frames, so the decoder's
    // rounding up to full frames stays inside.
    std::unique_ptr<uint8_t, FreeDeleter> decoded(static_cast<uint8_t*>(std::calloc(kPassFrames, frame_size)));
    std::unique_ptr<uint8_t, FreeDeleter> words(static_cast<uint8_t*>(std::calloc(1, kConversionBytes)));
    if (!decoded || !words)
        return 0;
    const auto wanted = static_cast<uint32_t>(request);
    uint32_t ask = wanted / frame_size;
    uint32_t total = 0;
    uint32_t written = 0;
    for (;;) {
        // The size is in bytes while ask counts frames: each pass yields about
        // ask / frame size frames, so the passes shrink toward the request.
        uint32_t size = ask < kPassFrames * frame_size ? ask : kPassFrames * frame_size;
        int n = tta_decoder_process_stream(decoded.get(), size, nullptr);
        // Words from earlier passes are still returned, and the end flag stays 0.
        if (n < 0) {
            tta_decoder_get_error();
            break;
        }
        if (n == 0) {
            *last = 1;
            break;
        }
        uint32_t decoded_bytes = static_cast<uint32_t>(n) * frame_size;
        auto* w = reinterpret_cast<int32_t*>(words.get());
        uint32_t out_bytes = TTA_INFO.channels <= 2
                                 ? convert_plain(decoded.get(), decoded_bytes / bytes, bytes, w)
                                 : convert_mixed(decoded.get(), static_cast<uint32_t>(n), TTA_INFO.channels, bytes,
                                                 scale, w);
        // The output size is not passed in, so the caller must provide the room: 8-bit samples
        // grow to four times the requested bytes.
        std::memcpy(output + written, words.get(), out_bytes);
        written += out_bytes;
        // The request is measured in source bytes, so total counts those while written counts
        // output bytes; a 16-bit stereo frame adds 4 to one and 8 to the other.
        total += decoded_bytes;
        if (total >= wanted)
            break;
        ask = (wanted - total) / frame_size;
        if (ask == 0)
            break;
    }
    return static_cast<int>(written);
}

bool kq_tta_seek(uint64_t target_ms, uint32_t* position_ms)
{
    // The decoder seeks in whole seconds, so 3700 ms goes to second 3.
    auto seconds = static_cast<uint32_t>(target_ms / 1000);
    uint32_t position = 0;
    if (tta_decoder_set_position(seconds, &position) != 0) {
        tta_decoder_get_error();
        return false;
    }
    *position_ms = position * 1000;
    return true;
}

void kq_tta_close()
{
    // The decoder is ended while its descriptor and callbacks are still in place.
    tta_decoder_done();
    TTA_INFO = TtaInfo{};
    close_descriptor();
}

int KQ_TTA_DMX(int op, void** handle, void* a, void* b)
{
    return lossless_reader_entry(tta_reader, op, handle, a, b);
}
