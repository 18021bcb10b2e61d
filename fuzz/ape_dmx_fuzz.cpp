// The Monkey's Audio demuxer on one file: open (descriptor and old headers,
// frame index), hand out windows as the decoder would consume them, seek to
// frames, close.
#include "common_api/cdk/src/container/audio/ape_dmx.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/cdk_harness.h"

namespace {

const char* const kPath = "/nand2/fuzz.ape";

// The decoder leaves part of the last window unread (never more than it was
// given) and reports what it decoded; both vary so that the demuxer's
// carry-over arithmetic is exercised.
void windows(void** handle, int limit, int quarters)
{
    int given = 0;
    for (int n = 0; n < limit; ++n) {
        AudioDmxInput in{};
        in.remaining = given * ((n + quarters) % 4) / 4;
        AudioDmxOutput out{};
        out.samples = (n % 3) * 4096;
        if (SOC_APE_DMX(AUDIO_DMX_NEXT_FRAME, handle, &in, &out) != AUDIO_DMX_OK || out.last_frame == 1)
            break;
        given = out.length;
    }
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_write(kPath, data, size);
    cdk_test_configure();
    CdkCallbacks cb = cdk_test_callbacks();
    AudioDmxInit init = audio_dmx_test_init(kPath, cb);
    init.format_index = 5;
    AudioDmxInfo info{};
    void* handle = nullptr;
    if (SOC_APE_DMX(AUDIO_DMX_OPEN, &handle, &init, &info) != AUDIO_DMX_OK) {
        if (handle != nullptr)
            SOC_APE_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
        return;
    }
    SOC_APE_DMX_GetLayout();
    windows(&handle, 2000, 0);
    for (int target : {0, 1000, 99999999, -5000, info.duration, info.duration - 1}) {
        AudioDmxSeek seek{target, 1};
        AudioDmxOutput out{};
        SOC_APE_DMX(AUDIO_DMX_SEEK, &handle, &seek, &out);
        windows(&handle, 4, 1);
    }
    SOC_APE_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    return {fuzz_media_seed("tone.ape", 65536), fuzz_media_seed("small-frames.ape", 65536)};
}
