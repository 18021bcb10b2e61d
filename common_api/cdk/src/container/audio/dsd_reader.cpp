/*
 * Plays a DSD stream through a format layer that knows the file layout. Open lets the layer parse
 * the header, then sizes the buffers. Each next-frame call has the layer fill g_dsdbuf and turns
 * that block into packed DSD words or 32-bit PCM in the state's output buffer. The remaining byte
 * count and the sample position move together in reading and seeking, and a count of zero ends the
 * stream. The converter functions take no handle, so their state is not tied to one stream.
 */
#include "common_api/cdk/src/container/audio/dsd_reader.h"

#include "common_api/cdk/src/container/audio/cdk.h"
#include "common_api/cdk/src/container/audio/dsdpcm_converter.h"
#include "common_api/cdk/src/container/audio/lossless_reader_frame.h"
#include "system/settings/setting.h"

#include <climits>
#include <cstring>

// Input bytes alternate between two channels. Each output word carries 16 bits of one channel in
// bits 8 to 23, two words of the first channel and then two of the second. Bytes 01 to 08 become
// 00010300, 00050700, 00020400 and 00060800. Output is twice the input size, and fewer than 8
// trailing bytes are ignored.
size_t dsd_pack_native_words(const uint8_t* d, uint32_t* words, size_t bytes)
{
    size_t n = 0;
    for (size_t i = 0; i + 8 <= bytes; i += 8, d += 8) {
        words[n++] = uint32_t{d[0]} << 16 | uint32_t{d[2]} << 8;
        words[n++] = uint32_t{d[4]} << 16 | uint32_t{d[6]} << 8;
        words[n++] = uint32_t{d[1]} << 16 | uint32_t{d[3]} << 8;
        words[n++] = uint32_t{d[5]} << 16 | uint32_t{d[7]} << 8;
    }
    return n;
}

void dsd_set_output_rate(DsdReaderVars* v, uint32_t fs, int channels)
{
    if (v->g_nativeDSD) {
        // A 16-bit word per channel makes 2822400 Hz run at 44100 words a second, and 5644800 Hz
        // at 88200.
        v->dsd_out_sample_mul = static_cast<int>(fs / 2822400);
        v->g_dsd_per_pcm = 16;
        return;
    }
    v->dsd_out_sample_mul = v->dsd_out_freq != 0 ? 4 : 1;
    // DSD bits consumed per output byte. Stereo 2822400 Hz gives 705600 / 44100 = 16, or 4 at
    // 176400 Hz. The multiplier must be set first, because dsd_output_rate() reads it.
    v->g_dsd_per_pcm = static_cast<int>(uint64_t{fs} * static_cast<uint64_t>(channels) / 8 / dsd_output_rate(v));
}

uint32_t dsd_output_rate(const DsdReaderVars* v) { return 44100u * static_cast<uint32_t>(v->dsd_out_sample_mul); }

// Leaves the file rewound, and writes *file_size only on success.
int dsd_measure_file(const AudioDmxCallbacks* cb, FILE* file, int64_t* file_size)
{
    if (cb->fseek64_fn(file, 0, SEEK_END) != 0)
        return -3;
    int64_t size = cb->ftell64_fn(file);
    cb->fseek64_fn(file, 0, SEEK_SET);
    if (size < 0)
        return -3;
    *file_size = size;
    return 0;
}

int dsd_seek_file(const AudioDmxCallbacks* cb, FILE* file, uint64_t data_start, uint64_t byte,
                  uint64_t* reader_position, int64_t* position)
{
    // Both positions are absolute file offsets, and neither is changed if the seek fails.
    const uint64_t pos = data_start + byte;
    if (cb->fseek64_fn(file, static_cast<int64_t>(pos), SEEK_SET) != 0)
        return -3;
    *reader_position = pos;
    *position = static_cast<int64_t>(pos);
    return 0;
}

namespace {

// The state goes last, because the buffer and the file are released through its callbacks.
void release_all(const DsdFormatLayer& layer, LosslessReaderState* st)
{
    DsdReaderVars* v = layer.vars;
    layer.close();
    if (v->g_dsdbuf != nullptr)
        st->callbacks->free_fn(v->g_dsdbuf);
    v->g_dsdbuf = nullptr;
    if (v->g_InStream != nullptr)
        st->callbacks->fclose_fn(v->g_InStream);
    v->g_InStream = nullptr;
    st->file = nullptr;
    lossless_state_release(st);
}

// For failures once the file is open; earlier ones in open have just the state to release.
int fail_open(const DsdFormatLayer& layer, void** handle, LosslessReaderState* st)
{
    release_all(layer, st);
    *handle = nullptr;
    return AUDIO_DMX_FAILURE;
}

// DSD bytes per whole unit of one call: two converter inputs of whole output
// pairs (PCM), or one native packing group.
uint32_t call_unit(const DsdReaderVars* v)
{
    return v->g_nativeDSD ? 8u : static_cast<uint32_t>(dsdpcm_converter_unit_bytes());
}

uint32_t dsd_per_call(const LosslessReaderState* st, const DsdReaderVars* v)
{
    // With 9408 bytes per call and 16 bits per output byte, one call reads 18816 DSD bytes; with 4
    // it reads 4704.
    return static_cast<uint32_t>(uint64_t{static_cast<uint32_t>(st->bytes_per_call)} * static_cast<uint32_t>(v->g_dsd_per_pcm) / 8);
}

}  // namespace

int dsd_reader_open(const DsdFormatLayer& layer, void** handle, AudioDmxInit* init, AudioDmxInfo* info)
{
    return dsd_reader_open_at(layer, handle, init, info, setting_GetDSDOutFreq());
}

int dsd_reader_open_at(const DsdFormatLayer& layer, void** handle, AudioDmxInit* init, AudioDmxInfo* info,
                       int dsd_out_freq)
{
    if (handle == nullptr)
        return AUDIO_DMX_FAILURE;
    *handle = nullptr;
    if (init == nullptr || info == nullptr)
        return AUDIO_DMX_FAILURE;
    // The layer's variables are wiped without releasing anything, so its previous stream has to be
    // released before a new open.
    DsdReaderVars* v = layer.vars;
    *v = DsdReaderVars{};
    // Output mode is read once and stays fixed for the stream, as buffer sizes and converter use
    // depend on it.
    v->g_nativeDSD = setting_GetDSDOutputMode() == 1 ? 1 : 0;
    v->dsd_out_freq = dsd_out_freq;
    LosslessReaderState* st = lossless_state_create(&init->cb);
    if (st == nullptr)
        return AUDIO_DMX_FAILURE;
    const AudioDmxCallbacks* cb = &init->cb;
    if (cb->fopen_fn == nullptr || cb->fread_fn == nullptr || cb->fclose_fn == nullptr || cb->fseek64_fn == nullptr ||
        cb->ftell64_fn == nullptr || init->path == nullptr) {
        lossless_state_release(st);
        return AUDIO_DMX_FAILURE;
    }
    // A pointer into init, not a copy, and the layer is given the same one, so init must outlive
    // the stream.
    v->g_p_callback = cb;
    v->g_InStream = cb->fopen_fn(init->path, "rb");
    if (v->g_InStream == nullptr) {
        lossless_state_release(st);
        return AUDIO_DMX_FAILURE;
    }
    int64_t file_size = 0;
    DsdStreamFacts facts{};
    if (layer.init(cb, v->g_InStream, &file_size, &facts) != 0 || facts.bytes_per_call == 0)
        return fail_open(layer, handle, st);
    uint32_t out_rate = dsd_output_rate(v);
    st->file_size = file_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(file_size);
    st->duration = facts.duration_ms;
    st->sample_rate = out_rate;
    st->bit_rate = static_cast<int32_t>(facts.sampling_frequency * static_cast<uint32_t>(facts.channels));
    st->channels = 2;
    st->bytes_per_call = static_cast<int32_t>(facts.bytes_per_call);
    // Holds just the low 32 bits; seeking works from the 64-bit dsd_data_start instead.
    st->data_start = static_cast<int32_t>(facts.data_start & 0xFFFFFFFFu);
    // Native DSD: four words a frame, two of each channel.
    lossless_set_output(st, v->g_nativeDSD ? 4u : 2u, out_rate);
    v->dsd_StreamLength = facts.stream_length;
    v->dsd_RemainStreamByte = facts.stream_length;
    v->dsd_rate = facts.sampling_frequency;
    v->dsd_channels = facts.channels;
    v->dsd_data_start = facts.data_start;

    // Native mode reads twice bytes_per_call and packing doubles that again: 9408 becomes 18816,
    // then 37632. PCM output equals bytes_per_call.
    uint32_t out_bytes = facts.bytes_per_call * (v->g_nativeDSD ? 4u : 1u);
    if (!lossless_state_buffer(st, out_bytes < kLosslessBaseBuffer ? kLosslessBaseBuffer : out_bytes))
        return fail_open(layer, handle, st);
    lossless_fill_info(st, 24, layer.codec_tag, info);
    // One call's DSD, plus a packing group for a completed native remainder.
    v->g_dsdbuf = static_cast<uint8_t*>(cb->malloc_fn(dsd_per_call(st, v) + 8));
    if (v->g_dsdbuf == nullptr)
        return fail_open(layer, handle, st);
    v->g_seekskip = 0;
    if (!v->g_nativeDSD && dsdpcm_converter_init(2, facts.sampling_frequency, out_rate) < 0) {
        std::printf("dsdpcm_converter_init error!!!\n");
        return fail_open(layer, handle, st);
    }
    *handle = st;
    return AUDIO_DMX_OK;
}

// Delivers one block and advances the stream. Bytes left over from rounding to whole units stay in
// the count for the next call.
int dsd_reader_next_frame(const DsdFormatLayer& layer, LosslessReaderState* st, AudioDmxOutput* out)
{
    DsdReaderVars* v = layer.vars;
    if (out == nullptr)
        return AUDIO_DMX_FAILURE;
    if (v->dsd_RemainStreamByte == 0) {
        out->last_frame = 1;
        return AUDIO_DMX_END_OF_FILE;
    }
    uint64_t d = dsd_per_call(st, v);
    if (d > v->dsd_RemainStreamByte)
        d = v->dsd_RemainStreamByte;
    // Whole units only: a converter input that splits an output pair would
    // shift the channels or leave stale words; the rest waits for the next call.
    uint32_t unit = call_unit(v);
    // In native mode, with a unit of 8, 18820 remaining bytes are read as 18816 and then 4; those
    // last 4 take the remainder path.
    uint64_t whole = d / unit * unit;
    bool remainder = whole == 0;
    if (remainder)
        d = v->dsd_RemainStreamByte;  // under one unit: the stream's last bytes
    else
        d = whole;
    int bytes = static_cast<int>(d);
    int status = 0;
    // A failed read is reported as the end of the stream, with the counters left as they were.
    if (layer.read_frame(v->g_dsdbuf, &bytes, &status) != 0) {
        out->last_frame = 1;
        return AUDIO_DMX_END_OF_FILE;
    }
    size_t out_bytes = 0;
    if (v->g_nativeDSD) {
        size_t packed = d;
        if (remainder) {
            // Fills the last packing group with idle bytes, so 5 final bytes still produce four
            // full words.
            std::memset(v->g_dsdbuf + d, kDsdIdleByte, 8 - d);
            packed = 8;
        }
        out_bytes = dsd_pack_native_words(v->g_dsdbuf, reinterpret_cast<uint32_t*>(st->output_buffer), packed) * 4;
    } else if (!remainder) {
        auto* pcm = reinterpret_cast<int32_t*>(st->output_buffer);
        int units = static_cast<int>(d / unit);
        // The block goes through the converter in two parts split on a unit boundary. Three units
        // become 1 and 2; a single unit makes the first part empty, and its call is skipped.
        int first = units / 2 * static_cast<int>(unit);
        int w1 = first > 0 ? dsdpcm_converter_convert(v->g_dsdbuf, pcm, first) : 0;
        int w2 = dsdpcm_converter_convert(v->g_dsdbuf + first, pcm + w1, static_cast<int>(d) - first);
        // For 18816 bytes at 16 bits per output byte, 9408 are expected. A mismatch is just
        // printed, and the length returned follows what the converter wrote.
        uint64_t expected = d * 8 / static_cast<uint64_t>(v->g_dsd_per_pcm);
        if (uint64_t{static_cast<uint32_t>(w1 + w2)} * 4 != expected)
            std::printf("pcm_out_samples %d, DSD2PCM_OFFSET_SIZE %d\n", w2, static_cast<int>(expected));
        out_bytes = static_cast<size_t>(w1 + w2) * 4;
    }
    v->dsd_RemainStreamByte -= d;
    // Time is kept in samples per channel so that rounding does not build up. 18816 stereo bytes
    // add 75264 samples, which is 26 ms at 2822400 Hz. As this comes first, the timestamp marks
    // the end of the block.
    v->dsd_TimePos += d / static_cast<uint64_t>(v->dsd_channels) * 8;
    st->time = static_cast<uint32_t>(v->dsd_TimePos * 1000 / v->dsd_rate);
    out->timestamp = static_cast<int>(st->time);
    if (out_bytes == 0) {
        // The final few bytes of a PCM stream make no whole output pair.
        out->last_frame = 1;
        return AUDIO_DMX_END_OF_FILE;
    }
    // Muted blocks keep their length and time, so playback timing is unaffected.
    if (v->g_seekskip > 0) {
        std::memset(st->output_buffer, 0, out_bytes);
        --v->g_seekskip;
    }
    out->data = st->output_buffer;
    out->length = static_cast<int>(out_bytes);
    return AUDIO_DMX_OK;
}

int dsd_reader_seek(const DsdFormatLayer& layer, LosslessReaderState* st, const AudioDmxSeek* request,
                    AudioDmxOutput* out)
{
    DsdReaderVars* v = layer.vars;
    if (request == nullptr)
        return AUDIO_DMX_FAILURE;
    int64_t target = lossless_seek_target(st, request);
    if (lossless_beyond_in_seconds(target, st->duration))
        return AUDIO_DMX_END_OF_FILE;
    if (target < 0)
        target = 0;
    int64_t position = 0;
    // The target is in milliseconds, but layers seek by whole seconds: 12700 asks for second 12.
    if (v->g_p_callback == nullptr || v->g_InStream == nullptr ||
        layer.seek(static_cast<uint64_t>(target / 1000), &position) != 0)
        return AUDIO_DMX_FAILURE;
    uint64_t end = v->dsd_data_start + v->dsd_StreamLength;
    if (position < 0 || static_cast<uint64_t>(position) > end)
        return AUDIO_DMX_END_OF_FILE;
    // Count and time are both derived from the offset reached, not from the request, so a seek to
    // 12700 that lands on second 12 continues at 12000 ms. Landing exactly at the end is accepted,
    // and the next read reports the end.
    v->dsd_RemainStreamByte = end - static_cast<uint64_t>(position);
    v->dsd_TimePos = (static_cast<uint64_t>(position) - v->dsd_data_start) / static_cast<uint64_t>(v->dsd_channels) * 8;
    st->time = static_cast<uint32_t>(v->dsd_TimePos * 1000 / v->dsd_rate);
    v->g_seekskip = 0;
    if (!v->g_nativeDSD) {
        // The filter histories still hold the audio before the seek.
        if (target > 1000)
            v->g_seekskip = 3;
        dsdpcm_converter_preinit();
    }
    return lossless_seek_answer(st, out);
}

// Closes the converter, which native mode never opened, and the layer, but keeps the file and
// buffers for dsd_reader_release(). That calls the layer's close too, so a layer must accept being
// closed twice.
void dsd_reader_close_layer(const DsdFormatLayer& layer)
{
    if (!layer.vars->g_nativeDSD)
        dsdpcm_converter_close();
    layer.close();
}

// The state is gone after this call, so st must not be used again.
int dsd_reader_release(const DsdFormatLayer& layer, LosslessReaderState* st)
{
    release_all(layer, st);
    return AUDIO_DMX_OK;
}
