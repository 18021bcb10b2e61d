// The TAK reader on one file: container detection, open, every frame
// (bounded), seeks with reads after each, close.
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/tak/tak_dmx.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/files.h"
#include "tests/support/tak_files.h"

#include <climits>

namespace {

const char* const kPath = "/nand2/fuzz.tak";

void next_frames(void** handle, int limit)
{
    for (int n = 0; n < limit; ++n) {
        AudioDmxOutput out{};
        if (KQ_TAK_DMX(AUDIO_DMX_NEXT_FRAME, handle, nullptr, &out) != AUDIO_DMX_OK)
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
    if (KQ_TAK_DMX(AUDIO_DMX_OPEN, &handle, &init, &info) != AUDIO_DMX_OK)
        return;
    // Every frame takes bytes of the input; a header may claim hours.
    next_frames(&handle, 60);
    int beyond = info.duration > INT_MAX - 5000 ? INT_MAX : info.duration + 5000;
    const AudioDmxSeek seeks[] = {{0, 1}, {-5000, 0}, {beyond, 1}, {info.duration / 2, 1}, {info.duration, 1}};
    for (const AudioDmxSeek& s : seeks) {
        AudioDmxSeek seek = s;
        AudioDmxOutput out{};
        KQ_TAK_DMX(AUDIO_DMX_SEEK, &handle, &seek, &out);
        next_frames(&handle, 3);
    }
    KQ_TAK_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    for (const char* name : {"s16-44k.tak", "s8-mono-8k.tak", "s24-96k.tak", "s16-mono-22k.tak", "s16-d2.tak",
                             "s16-5ch-44k.tak", "s24-6ch-48k.tak", "tagged-s16-44k.tak", "s16-blocks.tak",
                             "s24-6ch-M.tak", "rot-s16-44k.tak", "rot-s24-96k.tak", "s16-wasted-quiet.tak"}) {
        std::string path = tak_fixture(name);
        std::string bytes = path.empty() ? std::string() : read_file(path);
        seeds.push_back({name, bytes.substr(0, 65536)});
    }
    return seeds;
}
