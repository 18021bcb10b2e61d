// The AIFF and AIFC reader behind its adapter on one file: container
// detection, open, every frame (bounded), the reader harness's seeks with
// reads after each, close.
#include "common_api/cdk/src/container/audio/aiff/aiff_dmx.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/aiff_files.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/files.h"

#include <climits>

namespace {

const char* const kPath = "/nand2/fuzz.aif";

void next_frames(void** handle, int limit)
{
    for (int n = 0; n < limit; ++n) {
        AudioDmxOutput out{};
        if (KQ_AIFF_DMX(AUDIO_DMX_NEXT_FRAME, handle, nullptr, &out) != AUDIO_DMX_OK)
            break;
    }
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_write(kPath, data, size);
    g_aiff_real_bitsPerSample = 0;
    g_aiff_totalBytes = 0;
    cdk_test_configure();
    get_input_container_type(kPath);

    CdkCallbacks cb = cdk_test_callbacks();
    AudioDmxInit init = audio_dmx_test_init(kPath, cb);
    AudioDmxInfo info{};
    void* handle = nullptr;
    if (KQ_AIFF_DMX(AUDIO_DMX_OPEN, &handle, &init, &info) != AUDIO_DMX_OK)
        return;
    // Every frame takes at least a byte of the input.
    next_frames(&handle, 4000);
    int beyond = info.duration > INT_MAX - 5000 ? INT_MAX : info.duration + 5000;
    const AudioDmxSeek seeks[] = {{0, 1}, {-5000, 0}, {beyond, 1}, {info.duration / 2, 1}, {info.duration, 1}};
    for (const AudioDmxSeek& s : seeks) {
        AudioDmxSeek seek = s;
        AudioDmxOutput out{};
        KQ_AIFF_DMX(AUDIO_DMX_SEEK, &handle, &seek, &out);
        next_frames(&handle, 3);
    }
    KQ_AIFF_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    for (const char* name : {"s8-mono-44k.aiff", "s16-44k.aiff", "s24-96k.aiff", "s32-44k.aiff", "fl32-sox.aifc",
                             "sowt.aifc", "fl32.aifc", "alaw.aifc", "ulaw.aifc", "ima4.aifc", "named.aiff",
                             "ssnd-first.aiff", "lpcm.aifc"}) {
        std::string path = aiff_fixture(name);
        std::string bytes = path.empty() ? std::string() : read_file(path);
        seeds.push_back({name, bytes.substr(0, 32768)});
    }
    // Short hand-made files: whole streams to their end, small enough to mutate.
    seeds.push_back({"counting-mono-11k.aiff", counting_aiff(600, 11025, 1)});
    seeds.push_back({"counting-stereo-22k.aiff", counting_aiff(900, 22050, 2, 24)});
    return seeds;
}
