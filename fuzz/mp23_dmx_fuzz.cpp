// The MPEG audio probe and demuxer (layers II and III) on one file, opened as
// the audio container opens it: past a leading ID3v2 tag, probe, open, read
// every frame (bounded), seek, close.
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/mp23_dmx.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/cdk_harness.h"

#include <cstring>

namespace {

const char* const kPath = "/nand2/fuzz.mp3";

// Buffer first, because its pointer is held in the probe being freed next. Clearing the field
// makes a second call do nothing.
void drop_probe(AudioDmxInit& init)
{
    if (init.mpeg_probe != nullptr) {
        init.cb.free_fn(init.mpeg_probe->buffer);
        init.cb.free_fn(init.mpeg_probe);
        init.mpeg_probe = nullptr;
    }
}

// Both structs are rebuilt for each call, so nothing a call writes there reaches the next. The
// first result other than OK ends the run before the limit.
void next_frames(void** handle, uint8_t* buffer, int size, int limit)
{
    for (int n = 0; n < limit; ++n) {
        AudioDmxInput in{buffer, size, CDMX_STREAM_AUDIO, 0};
        AudioDmxOutput out{};
        if (SOC_MP23_DMX(AUDIO_DMX_NEXT_FRAME, handle, &in, &out) != AUDIO_DMX_OK)
            break;
    }
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_write(kPath, data, size);
    cdk_test_configure();
    CdkCallbacks cb = cdk_test_callbacks();
    AudioDmxInit init = audio_dmx_test_init(kPath, cb);

    FILE* f = cb.fopen_fn(kPath, "rb");
    if (f == nullptr)
        return;
    // Zeroed so that a file shorter than the header gives no false tag match, and size bytes it
    // lacks count as 0.
    unsigned char id3[10] = {0};
    cb.fread_fn(id3, 1, sizeof id3, f);
    // The tag size is stored seven bits to a byte and leaves out the 10-byte header: size bytes 0,
    // 0, 2, 1 give 2 * 128 + 1 = 257, so audio starts at 267. Even four 0xff bytes keep the sum
    // within an int.
    if (std::memcmp(id3, "ID3", 3) == 0)
        init.data_offset = 10 + (id3[6] << 21) + (id3[7] << 14) + (id3[8] << 7) + id3[9];
    cb.fseek64_fn(f, init.data_offset, SEEK_SET);
    int layer = is_mpeg_audio(&init, f);
    cb.fclose_fn(f);
    if (layer != 2 && layer != 3) {
        drop_probe(init);
        return;
    }
    init.format_index = layer == 3 ? 1 : 2;
    AudioDmxInfo info{};
    void* handle = nullptr;
    int r = SOC_MP23_DMX(AUDIO_DMX_OPEN, &handle, &init, &info);
    // Placed before the result is checked, so a failed open releases the probe too.
    drop_probe(init);
    if (r != AUDIO_DMX_OK)
        return;
    static uint8_t buffer[65536];
    next_frames(&handle, buffer, sizeof buffer, 4000);
    // The last two targets come from the duration that open stored in info. A seek's result is
    // ignored, so reads also follow a refused one.
    for (int target : {0, 300, 99999999, -5000, info.duration, info.duration / 2}) {
        AudioDmxSeek seek{target, 1};
        AudioDmxOutput out{};
        SOC_MP23_DMX(AUDIO_DMX_SEEK, &handle, &seek, &out);
        next_frames(&handle, buffer, sizeof buffer, 3);
    }
    AudioDmxSeek back{-700, 0};
    AudioDmxOutput out{};
    SOC_MP23_DMX(AUDIO_DMX_SEEK, &handle, &back, &out);
    next_frames(&handle, buffer, sizeof buffer, 3);
    SOC_MP23_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    for (const char* name : {"cbr.mp3", "vbr.mp3", "noxing.mp3", "id3.mp3", "mono22k.mp3", "tone.mp2"})
        seeds.push_back(fuzz_media_seed(name, 32768));
    return seeds;
}
