// Container detection and the RIFF WAVE demuxer on one file: open, read every
// frame (bounded), seek to awkward places and read again, close.
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/pcm_dec.h"
#include "common_api/cdk/src/container/audio/wav_dmx.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/cdk_harness.h"

namespace {

const char* const kPath = "/nand2/fuzz.wav";

// Reads until the limit or the first answer other than OK, so the end of the data and an error
// look alike here. Returns the number of frames read.
int next_frames(void** handle, int limit)
{
    int n = 0;
    for (; n < limit; ++n) {
        AudioDmxOutput out{};
        if (SOC_WAV_DMX(AUDIO_DMX_NEXT_FRAME, handle, nullptr, &out) != AUDIO_DMX_OK)
            break;
    }
    return n;
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_write(kPath, data, size);
    // These globals outlive one input; without the reset, a float or 32-bit file could colour how
    // the next one is read.
    g_kq_wav_isFloat = 0;
    g_kq_wav_is32bitPCM = 0;
    cdk_test_configure();
    // The detected type is not used: the WAV demuxer is tried on every input.
    get_input_container_type(kPath);

    CdkCallbacks cb = cdk_test_callbacks();
    AudioDmxInit init = audio_dmx_test_init(kPath, cb);
    AudioDmxInfo info{};
    void* handle = nullptr;
    // A failed open may still have set the handle, which must then be closed or it would leak with
    // each such input.
    if (SOC_WAV_DMX(AUDIO_DMX_OPEN, &handle, &init, &info) != AUDIO_DMX_OK) {
        if (handle != nullptr)
            SOC_WAV_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
        return;
    }
    next_frames(&handle, 4000);
    // For a duration of 5000 the last two targets are 5000 and 4999, the end and just before it.
    for (int target : {0, 700, 99999999, -5000, info.duration, info.duration - 1}) {
        AudioDmxSeek seek{target, 1};
        AudioDmxOutput out{};
        // The result is ignored on purpose of the loop: frames are read even after a refused seek.
        SOC_WAV_DMX(AUDIO_DMX_SEEK, &handle, &seek, &out);
        next_frames(&handle, 3);
    }
    SOC_WAV_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    for (const char* name : {"pcm16.wav", "pcm24.wav", "pcm32.wav", "float-sox.wav", "float-ffmpeg.wav", "mono16.wav",
                             "u8.wav", "alaw.wav", "mulaw.wav", "ima-adpcm.wav", "ms-adpcm.wav"})
        seeds.push_back(fuzz_media_seed(name, 32768));
    return seeds;
}
