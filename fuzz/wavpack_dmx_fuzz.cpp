// The WavPack reader on one file: container detection, open through the
// WavPack library, every frame (bounded), seeks with reads after each, close.
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/wavpack_dmx.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/files.h"
#include "tests/support/wavpack_files.h"

#include <climits>

namespace {

const char* const kPath = "/nand2/fuzz.wv";

void next_frames(void** handle, int limit)
{
    for (int n = 0; n < limit; ++n) {
        AudioDmxOutput out{};
        if (KQ_WAVPACK_DMX(AUDIO_DMX_NEXT_FRAME, handle, nullptr, &out) != AUDIO_DMX_OK)
            break;
    }
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_write(kPath, data, size);
    cdk_test_configure();
    get_input_container_type(kPath);

    CdkCallbacks cb = cdk_test_callbacks();
    AudioDmxInit init = audio_dmx_test_init(kPath, cb);
    AudioDmxInfo info{};
    void* handle = nullptr;
    if (KQ_WAVPACK_DMX(AUDIO_DMX_OPEN, &handle, &init, &info) != AUDIO_DMX_OK)
        return;
    // A damaged header can claim hours of samples: a bound keeps one input short.
    next_frames(&handle, 2000);
    int beyond = info.duration > INT_MAX - 5000 ? INT_MAX : info.duration + 5000;
    const AudioDmxSeek seeks[] = {{0, 1}, {-5000, 0}, {beyond, 1}, {info.duration / 2, 1}, {info.duration, 1}};
    for (const AudioDmxSeek& s : seeks) {
        AudioDmxSeek seek = s;
        AudioDmxOutput out{};
        KQ_WAVPACK_DMX(AUDIO_DMX_SEEK, &handle, &seek, &out);
        next_frames(&handle, 3);
    }
    KQ_WAVPACK_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    for (const char* name : {"s8-mono-44k.wv", "s16-44k.wv", "s24-96k.wv", "s32-44k.wv", "f32-44k.wv",
                             "s16-44k-hh.wv", "s24-44k-x.wv", "hybrid.wv", "ch6.wv", "ch3.wv", "float-edges.wv"}) {
        std::string path = wavpack_fixture(name);
        std::string bytes = path.empty() ? std::string() : read_file(path);
        seeds.push_back({name, bytes.substr(0, 32768)});
    }
    return seeds;
}
