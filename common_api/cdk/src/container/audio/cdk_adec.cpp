/*
 * Drives one audio decoder at a time, with the driving state in one file-wide record. Init picks
 * the decoder's entry function, fills the input, output and init records, lets a codec-specific
 * setup adjust them and then opens the decoder. The decode calls point the input record at the
 * caller's frame, and the byte count the decoder leaves there decides between another turn and
 * handing the rest back. AAC behind a LATM parser takes a side path that joins leftovers and new
 * access units in an owned buffer. Decoding before init is refused, because there is no entry to
 * call.
 */
#include "common_api/cdk/src/container/audio/cdk_adec.h"

#include "platform/codec_kit/codec_kit.h"

#include <cstring>

namespace {

constexpr size_t kWorkBufferBytes = 0x24000;
// First size of the LATM buffer, 98304 bytes; decode2_latm replaces the buffer when an access unit
// needs more.
constexpr int kLatmBufferBytes = 0x18000;

// The init record points at input and output in here, so the state must stay at a fixed address
// while a decoder is open.
struct DriverState {
    ADecFunc entry = nullptr;
    ADecInit init{};
    ADecInput input{};
    ADecOutput output{};
    int continue_through_errors = 0;
    int min_data_size = 0;
    // Non-null selects the LATM path for AAC in cdk_adec_decode2.
    void* latm = nullptr;
    // Owned here: kept across inits and freed by cdk_adec_close.
    uint8_t* latm_buffer = nullptr;
    int latm_capacity = 0;
    // Bytes at the front of latm_buffer that the decoder has not taken yet; the next access unit
    // goes behind them.
    int latm_kept = 0;
    const CdkCallbacks* callbacks = nullptr;
};
DriverState s;

// Anything above 16 bits counts as 4 bytes a sample, 24-bit included: 1024 samples of 24-bit
// stereo make 1024 * 2 * 4 = 8192 bytes, of 16-bit stereo 4096.
int pcm_bytes_of(const ADecOutput& out)
{
    int per_sample = out.bits_per_sample > 16 ? 4 : 2;
    return out.samples * out.channels * per_sample;
}

// Both codes are negative, so the error checks below have to rule them out before they treat r < 0
// as a failure.
bool need_more(int r) { return r == ADEC_NEED_MORE || r == ADEC_NEED_MORE_2; }

// ---- Codec-specific settings --------------------------------------------------
struct InitContext {
    const CDmxInfo* info;
    int container;
};

// Header kinds 1 and 2 get a LATM parser; other AAC goes to the decoder with the stream's own
// extra data. If the buffer allocation fails, the parser stays in s.latm, where the next init or a
// close finds it and closes it.
int setup_aac(const InitContext& c)
{
    s.latm = nullptr;
    if (c.info->aac_header_kind == 1 || c.info->aac_header_kind == 2) {
        const uint8_t* config = c.info->extra_data;
        int config_len = c.info->extra_size;
        if (config == nullptr || config_len <= 0) {
            if (c.info->sample_rate == 0)
                return -1;
            config = nullptr;
            config_len = 0;
        }
        s.latm = latm_parser_init(config, config_len, &s.input.sample_rate, &s.input.channels, s.callbacks);
        if (s.latm == nullptr)
            return -1;
        s.init.extra_data = nullptr;
        s.init.extra_size = 0;
        // A buffer from an earlier stream is reused; the reset of the kept count below stops that
        // stream's bytes from reaching this decoder.
        if (s.latm_buffer == nullptr) {
            s.latm_buffer = static_cast<uint8_t*>(s.callbacks->malloc_fn(kLatmBufferBytes));
            if (s.latm_buffer == nullptr)
                return -1;
            s.latm_capacity = kLatmBufferBytes;
        }
        s.latm_kept = 0;
    }
    s.init.words[2] = 1;
    s.init.words[3] = 1;
    s.min_data_size = 4;
    // The default of 4 yields to a nonzero value from the audio demuxer. MP4 gets 0, so a drain
    // there may go on down to the last byte.
    if (c.container == CDK_CONTAINER_AUDIO && c.info->min_data_size != 0)
        s.min_data_size = c.info->min_data_size;
    if (c.container == CDK_CONTAINER_MP4)
        s.min_data_size = 0;
    return 0;
}

int setup_mp3(const InitContext&)
{
    s.min_data_size = 32;
    return 0;
}

int setup_mp2(const InitContext&)
{
    s.init.words[0] = 0;
    s.min_data_size = 32;
    return 0;
}

int setup_wma(const InitContext& c)
{
    s.init.words[0] = c.info->block_align;
    s.init.words[1] = c.info->codec_tag;
    s.input.bitrate = 8 * c.info->avg_bytes_per_sec;
    return 0;
}

int setup_flac(const InitContext&)
{
    s.init.words[0] = 1;
    return 0;
}

int setup_ape(const InitContext& c)
{
    s.min_data_size = kLatmBufferBytes;
    if (c.container == CDK_CONTAINER_AUDIO && c.info->min_data_size != 0)
        s.min_data_size = c.info->min_data_size;
    return 0;
}

int setup_wav(const InitContext& c)
{
    s.init.words[0] = c.info->codec_tag;
    s.init.words[1] = c.info->block_align;
    // Word 2 is what SOC_CDK_GetADecDataOrder reports: 1 for both MPEG containers, elsewhere 1 for
    // the big-endian PCM tag and 0 otherwise. Word 3 tells the two MPEG containers apart.
    if (c.container == CDK_CONTAINER_MPEG_PS) {
        s.init.words[2] = 1;
        s.init.words[3] = 1;
    } else if (c.container == CDK_CONTAINER_MPEG_TS) {
        s.init.words[2] = 1;
        s.init.words[3] = 2;
    } else {
        s.init.words[2] = c.info->codec_tag == CDK_TAG_PCM_BE ? 1 : 0;
        s.init.words[3] = 0;
    }
    // This is four sample frames in bytes: 16-bit stereo gives 16 * 2 / 2 = 16, four frames of 4
    // bytes. Other tags keep the 0 set by init.
    if (c.info->codec_tag == CDK_TAG_PCM)
        s.min_data_size = c.info->bits_per_sample * c.info->channels / 2;
    return 0;
}

int setup_vorbis(const InitContext& c)
{
    s.init.words[0] = reinterpret_cast<intptr_t>(s.callbacks->calloc_fn);
    // The decoder takes the headers from the identification header on.
    const uint8_t* extra = c.info->extra_data;
    int len = c.info->extra_size;
    int p = 0;
    if (extra != nullptr && len > 0) {
        static const uint8_t kIdent[7] = {0x01, 'v', 'o', 'r', 'b', 'i', 's'};
        // Starting at len makes a failed search end as an empty header block. With 100 bytes and
        // the signature at offset 5, the decoder gets the 95 bytes from there on.
        p = len;
        for (int i = 0; i + 7 <= len; ++i) {
            if (std::memcmp(extra + i, kIdent, 7) == 0) {
                p = i;
                break;
            }
        }
        s.init.extra_data = const_cast<uint8_t*>(extra) + p;
        s.init.extra_size = len - p;
    }
    return 0;
}

int setup_pcm24(const InitContext& c)
{
    s.init.words[0] = c.info->codec_tag;
    s.init.words[1] = c.info->block_align;
    return 0;
}

int setup_none(const InitContext&) { return 0; }

struct CodecSetup {
    int first;
    int last;
    int (*setup)(const InitContext&);
};
constexpr CodecSetup kSetups[] = {
    {.first = CDK_CODEC_AAC, .last = CDK_CODEC_AAC, .setup = setup_aac},
    {.first = CDK_CODEC_MP3, .last = CDK_CODEC_MP3, .setup = setup_mp3},
    {.first = CDK_CODEC_MP2, .last = CDK_CODEC_MP2, .setup = setup_mp2},
    {.first = CDK_CODEC_WMA, .last = CDK_CODEC_WMA, .setup = setup_wma},
    {.first = CDK_CODEC_FLAC, .last = CDK_CODEC_FLAC, .setup = setup_flac},
    {.first = CDK_CODEC_APE, .last = CDK_CODEC_APE, .setup = setup_ape},
    {.first = CDK_CODEC_WAV, .last = CDK_CODEC_WAV, .setup = setup_wav},
    {.first = CDK_CODEC_VORBIS, .last = CDK_CODEC_VORBIS, .setup = setup_vorbis},
    {.first = CDK_CODEC_DSD, .last = CDK_CODEC_WAVPACK, .setup = setup_pcm24},
};

int (*setup_of(int index))(const InitContext&)
{
    // The first row that holds the index wins. A codec without a row gets setup_none, which leaves
    // the cleared words and the zero minimum from init.
    for (const CodecSetup& row : kSetups)
        if (index >= row.first && index <= row.last)
            return row.setup;
    return setup_none;
}

// The decoder lowers s.input.length to what it did not take and describes the frame in s.output,
// so callers must use both before the next call overwrites them.
int decode_once(CdkCore* core, uint8_t* pcm)
{
    s.output.pcm = pcm;
    return s.entry(ADEC_DECODE, &core->decoder_handle, &s.input, &s.output);
}

// May the drain go on? Only while data remains, and only when the last call
// took some of it: a decoder that asks for more without taking anything would
// otherwise be called for ever at the last frame.
bool keep_decoding(const CDmxOutput* frame, int before)
{
    if (s.input.length >= before)
        return false;
    // With a minimum of 4, a call that goes from 10 bytes to 3 ends the loop and the 3 wait for
    // more data; on the last frame they are still decoded.
    return s.input.length > s.min_data_size || (s.input.length > 0 && frame->last_frame == 1);
}

// The LATM buffer keeps what the decoder left; `kept` bytes from `from`.
void keep_latm_rest()
{
    // The decoder may have moved data forward inside this same buffer, so source and target can
    // overlap, which memcpy does not allow.
    if (s.input.length > 0 && s.input.data != s.latm_buffer)
        std::memmove(s.latm_buffer, s.input.data, static_cast<size_t>(s.input.length));
    s.latm_kept = s.input.length > 0 ? s.input.length : 0;
}

// Decodes frame after frame in one call, placing each behind the last at pcm + *pcm_bytes, while
// the plain path returns after one. frame->length is 0 on return, except when the parser or the
// buffer growth fails.
int decode2_latm(CdkCore* core, CDmxOutput* frame, uint8_t* pcm, uint32_t* pcm_bytes)
{
    uint8_t* au = nullptr;
    int au_len = 0;
    int r = latm_parser_get_frame(s.latm, frame->data, frame->length, &au, &au_len, 0);
    if (r < 0)
        return r;
    if (au_len <= 0) {
        frame->length = 0;
        return 1;
    }
    int needed = s.latm_kept + au_len;
    if (needed > s.latm_capacity) {
        // The kept bytes are copied before the old block is freed, and a failed allocation leaves
        // that block and its count in place.
        auto* grown = static_cast<uint8_t*>(s.callbacks->malloc_fn(static_cast<size_t>(needed)));
        if (grown == nullptr)
            return ADEC_LATM_NO_MEMORY;
        if (s.latm_kept > 0)
            std::memcpy(grown, s.latm_buffer, static_cast<size_t>(s.latm_kept));
        s.callbacks->free_fn(s.latm_buffer);
        s.latm_buffer = grown;
        s.latm_capacity = needed;
    }
    std::memcpy(s.latm_buffer + s.latm_kept, au, static_cast<size_t>(au_len));
    s.input.data = s.latm_buffer;
    s.input.length = needed;
    frame->samples = 0;
    // Stopping for lack of room is not an error: of 204800 bytes a frame may need 32768, so the
    // loop ends once more than 172032 are used, and the input not yet decoded is kept for the next
    // call.
    for (;;) {
        int before = s.input.length;
        // Room for the largest AAC frame (2048 samples, 8 channels) must remain.
        if (*pcm_bytes + 2048u * 8 * 2 > static_cast<uint32_t>(CDK_ADEC_MAX_PCM_BYTES))
            break;
        r = decode_once(core, pcm + *pcm_bytes);
        if (need_more(r)) {
            keep_latm_rest();
            // The parser took all of the caller's bytes: none may be fed again.
            frame->length = 0;
            return 1;
        }
        if (r < 0) {
            // An error drops the kept bytes as well, or the next call would feed the failed input
            // again.
            frame->length = 0;
            s.input.length = 0;
            s.latm_kept = 0;
            *pcm_bytes = 0;
            return r;
        }
        if (r == 0) {
            frame->samples += s.output.samples;
            *pcm_bytes += static_cast<uint32_t>(pcm_bytes_of(s.output));
        }
        if (!keep_decoding(frame, before))
            break;
    }
    keep_latm_rest();
    frame->length = 0;
    return 0;
}

}  // namespace

int cdk_adec_init(CdkCore* core, const CDmxInfo* info, int codec_index, int container_type)
{
    if (core == nullptr || info == nullptr || core->callbacks == nullptr)
        return -1;
    if (codec_index < 0 || codec_index >= CDK_DECODER_SLOTS || gspfADecList[codec_index] == nullptr)
        return -1;
    if (s.latm != nullptr) {
        latm_parser_close(s.latm);
        s.latm = nullptr;
    }
    s.entry = gspfADecList[codec_index];
    // Must be set before the setup runs: the AAC setup allocates through this table and the Vorbis
    // setup passes its calloc on.
    s.callbacks = core->callbacks;
    const CdkCallbacks* cb = core->callbacks;
    if (core->work_buffer == nullptr && cb->malloc_fn != nullptr)
        core->work_buffer = cb->malloc_fn(kWorkBufferBytes);

    s.input = ADecInput{};
    std::memset(s.init.words, 0, sizeof s.init.words);
    s.input.sample_rate = info->sample_rate;
    s.input.channels = info->channels;
    s.input.bits_per_sample = info->bits_per_sample;
    s.output.sample_rate = info->sample_rate;
    s.output.channels = info->channels;
    s.output.bits_per_sample = info->bits_per_sample != 0 ? info->bits_per_sample : 16;
    s.output.samples = 0;
    s.init.extra_data = info->extra_data;
    s.init.extra_size = info->extra_size;
    s.init.input = &s.input;
    s.init.output = &s.output;
    s.init.flags = 1;
    s.init.malloc_fn = cb->malloc_fn;
    s.init.free_fn = cb->free_fn;
    s.init.memcpy_fn = cb->memcpy_fn;
    s.init.memset_fn = cb->memset_fn;
    s.init.realloc_fn = cb->realloc_fn;
    s.init.memmove_fn = cb->memmove_fn;
    s.output.settings[0] = 1;
    s.output.settings[1] = 2;
    s.output.settings[2] = 1;
    s.min_data_size = 0;
    s.latm_capacity = s.latm_buffer != nullptr ? s.latm_capacity : kLatmBufferBytes;
    s.continue_through_errors = 1;

    // The setup runs after the defaults, which it may replace, and before ADEC_INIT, which is
    // handed the result.
    int r = setup_of(codec_index)(InitContext{info, container_type});
    if (r < 0)
        return r;

    if (core->audio_mode == 1 || core->audio_mode == 2) {
        r = s.entry(ADEC_INIT, &core->decoder_handle, &s.init, nullptr);
        if (r < 0) {
            s.entry(ADEC_CLOSE, &core->decoder_handle, nullptr, nullptr);
            core->decoder_handle = nullptr;
            return r;
        }
        // samples was cleared above, so mode 1 succeeds only if the decoder wrote a frame size
        // during init. The handle stays open on this error and still needs cdk_adec_close.
        if (core->audio_mode == 1 && (s.output.sample_rate == 0 || s.output.channels == 0 ||
                                      s.output.bits_per_sample == 0 || s.output.samples == 0))
            return ADEC_FORMAT_ZERO;
        return r;
    }
    return 0;
}

int cdk_adec_decode2(CdkCore* core, CDmxOutput* frame, int codec_index, int flush, uint8_t* pcm,
                     uint32_t* pcm_bytes)
{
    if (core == nullptr || frame == nullptr || pcm == nullptr || pcm_bytes == nullptr || s.entry == nullptr)
        return -1;
    if (flush) {
        // The flush comes before the new frame is loaded, so data passed together with a flush is
        // decoded after it.
        s.input.length = 0;
        s.entry(ADEC_FLUSH, &core->decoder_handle, nullptr, nullptr);
    }
    if (s.latm != nullptr && codec_index == CDK_CODEC_AAC)
        return decode2_latm(core, frame, pcm, pcm_bytes);

    s.input.data = frame->data;
    s.input.length = frame->length > 0 ? frame->length : 0;
    frame->samples = 0;
    bool after_need_more = false;
    for (;;) {
        int before = s.input.length;
        int r = decode_once(core, pcm);
        if (r == 0) {
            frame->samples += s.output.samples;
            *pcm_bytes += static_cast<uint32_t>(pcm_bytes_of(s.output));
            frame->length = s.input.length;
            s.input.length = 0;
            if (frame->length > 0)
                return 0;
            return *pcm_bytes == 0 ? 1 : 0;
        }
        // Skipped frames end the call without PCM. A request for more data does too, unless this
        // is the last frame, where the loop drains what remains.
        if (r == ADEC_SKIPPED || r == ADEC_SKIPPED_2 || r == ADEC_SKIPPED_3 || r == ADEC_SKIPPED_4 ||
            (need_more(r) && frame->last_frame != 1)) {
            frame->length = s.input.length;
            s.input.length = 0;
            *pcm_bytes = 0;
            return 1;
        }
        if (r < 0 && !need_more(r)) {
            frame->length = 0;
            s.input.length = 0;
            *pcm_bytes = 0;
            return r;
        }
        after_need_more = need_more(r);
        // Reached with a positive result, or with a request for more data on the last frame.
        if (!keep_decoding(frame, before)) {
            frame->length = s.input.length;
            s.input.length = 0;
            return after_need_more ? 2 : r;
        }
    }
}

int cdk_adec_decode(CdkCore* core, const CDmxInfo*, CDmxOutput* frame, int codec_index, int flush, uint8_t* pcm,
                    uint32_t* pcm_bytes)
{
    if (core == nullptr || core->audio_mode == 0)
        return 0;
    if (frame == nullptr || pcm == nullptr || pcm_bytes == nullptr || s.entry == nullptr)
        return -1;
    if (flush) {
        s.input.length = 0;
        s.entry(ADEC_FLUSH, &core->decoder_handle, nullptr, nullptr);
    }
    // These codecs are called in a loop until a frame comes out or the input runs short; the
    // others get a single call.
    bool frame_stream = codec_index == CDK_CODEC_AAC || codec_index == CDK_CODEC_MP3 ||
                        codec_index == CDK_CODEC_MP2 || codec_index == CDK_CODEC_WMA ||
                        codec_index == CDK_CODEC_EVRC || codec_index == CDK_CODEC_FLAC;
    s.input.data = frame->data;
    s.input.length = frame->length > 0 ? frame->length : 0;
    if (frame_stream) {
        frame->samples = 0;
        for (;;) {
            int before = s.input.length;
            int r = decode_once(core, pcm);
            // Mode 1 returns on the first decoded frame. Otherwise the loop goes on over the
            // remaining input and counts samples below, without adding to *pcm_bytes.
            if (r == 0 && core->audio_mode == 1) {
                frame->samples += s.output.samples;
                *pcm_bytes += static_cast<uint32_t>(pcm_bytes_of(s.output));
                frame->length = s.input.length;
                return 0;
            }
            if (need_more(r) && frame->last_frame != 1) {
                frame->length = s.input.length;
                return 1;
            }
            // Tested ahead of the general error branch, which would turn it into 2.
            if (r == ADEC_FATAL)
                return r;
            if (r < 0 && !need_more(r)) {
                s.input.length = 0;
                return 2;
            }
            if (r == 0)
                frame->samples += s.output.samples;
            if (!keep_decoding(frame, before)) {
                frame->length = s.input.length;
                // A drain that ends asking for more is not an error.
                return need_more(r) ? 1 : r;
            }
        }
    }
    if (codec_index == CDK_CODEC_APE)
        s.input.extra_frame = frame->extra;
    // On this path *pcm_bytes is set, not added to, and a negative result leaves the frame and the
    // count as they were.
    int r = decode_once(core, pcm);
    if (r < 0)
        return r;
    frame->samples = s.output.samples;
    frame->length = s.input.length;
    *pcm_bytes = static_cast<uint32_t>(pcm_bytes_of(s.output));
    return r;
}

// A null core is allowed, because the parser and the LATM buffer belong to this file's state. The
// output format is kept, so the getters below still answer after a close.
int cdk_adec_close(CdkCore* core)
{
    int r = 0;
    if (s.latm != nullptr) {
        latm_parser_close(s.latm);
        s.latm = nullptr;
    }
    if (core != nullptr && s.entry != nullptr && (core->audio_mode == 1 || core->audio_mode == 2) &&
        core->decoder_handle != nullptr) {
        r = s.entry(ADEC_CLOSE, &core->decoder_handle, nullptr, nullptr);
        core->decoder_handle = nullptr;
    }
    if (s.latm_buffer != nullptr) {
        if (s.callbacks != nullptr && s.callbacks->free_fn != nullptr)
            s.callbacks->free_fn(s.latm_buffer);
        s.latm_buffer = nullptr;
        s.latm_capacity = 0;
        s.latm_kept = 0;
    }
    return r;
}

int SOC_CDK_GetADecSampleRate() { return s.output.sample_rate; }
int SOC_CDK_GetADecChannel() { return s.output.channels; }
int SOC_CDK_GetADecBitsPerSample() { return s.output.bits_per_sample; }
int SOC_CDK_GetAudioMinDataSize() { return s.min_data_size; }
int SOC_CDK_GetADecDataOrder() { return static_cast<int>(s.init.words[2]); }
