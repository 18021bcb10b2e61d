// The ALAC in MP4 reader on one file: container detection (the probe), open,
// every frame (bounded), seeks with reads after each, close.
#include "common_api/cdk/src/container/audio/alac/alac_dmx.h"
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/alac_files.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/files.h"

#include <climits>

namespace {

const char* const kPath = "/nand2/fuzz.m4a";

void next_frames(void** handle, int limit)
{
    for (int n = 0; n < limit; ++n) {
        AudioDmxOutput out{};
        if (KQ_ALAC_DMX(AUDIO_DMX_NEXT_FRAME, handle, nullptr, &out) != AUDIO_DMX_OK)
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
    if (KQ_ALAC_DMX(AUDIO_DMX_OPEN, &handle, &init, &info) != AUDIO_DMX_OK)
        return;
    // Every packet takes at least a byte of the input... or a table entry: bound both.
    next_frames(&handle, 2000);
    int beyond = info.duration > INT_MAX - 5000 ? INT_MAX : info.duration + 5000;
    const AudioDmxSeek seeks[] = {{0, 1}, {-5000, 0}, {beyond, 1}, {info.duration / 2, 1}, {info.duration, 1}};
    for (const AudioDmxSeek& s : seeks) {
        AudioDmxSeek seek = s;
        AudioDmxOutput out{};
        KQ_ALAC_DMX(AUDIO_DMX_SEEK, &handle, &seek, &out);
        next_frames(&handle, 3);
    }
    KQ_ALAC_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    // Movies with the 'moov' first keep their tables in the first 32 KiB.
    for (const char* name : {"s16-faststart.m4a"}) {
        std::string path = alac_fixture(name);
        std::string bytes = path.empty() ? std::string() : read_file(path);
        seeds.push_back({name, bytes.substr(0, 32768)});
    }
    struct Small {
        const char* name;
        uint32_t depth, channels, frames, frame_length;
        bool moov_first, quicktime;
    };
    const Small small[] = {
        {"esc16-stereo.m4a", 16, 2, 700, 256, false, false},
        {"esc20-mono.m4a", 20, 1, 600, 256, true, false},
        {"esc24-stereo.mov", 24, 2, 500, 256, false, true},
        {"esc32-mono.m4a", 32, 1, 300, 128, true, false},
    };
    for (const Small& s : small) {
        AlacEscapeMovie m;
        m.depth = s.depth;
        m.channels = s.channels;
        m.frames = s.frames;
        m.frame_length = s.frame_length;
        m.moov_first = s.moov_first;
        m.quicktime = s.quicktime;
        seeds.push_back({s.name, make_alac_escape_movie(m)});
    }
    return seeds;
}
