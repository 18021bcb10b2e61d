/*
 * Takes one audio reader through a complete session on a file, and turns fixture files into seeds.
 * A single handle passes from open through every read and seek to close, and a failed open ends
 * the session there. The duration that open reports decides where several of the seeks land.
 */
#include "fuzz/reader_session.h"

#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/files.h"

#include <climits>

namespace {

void next_frames(FuzzReaderEntry reader, void** handle, int limit)
{
    for (int n = 0; n < limit; ++n) {
        AudioDmxOutput out{};
        if (reader(AUDIO_DMX_NEXT_FRAME, handle, nullptr, &out) != AUDIO_DMX_OK)
            break;
    }
}

}  // namespace

void fuzz_reader_session(FuzzReaderEntry reader, const char* device_path, int frame_limit,
                         std::initializer_list<int> extra_seeks_ms, int reads_after_seek)
{
    cdk_test_configure();
    get_input_container_type(device_path);

    CdkCallbacks cb = cdk_test_callbacks();
    AudioDmxInit init = audio_dmx_test_init(device_path, cb);
    AudioDmxInfo info{};
    void* handle = nullptr;
    if (reader(AUDIO_DMX_OPEN, &handle, &init, &info) != AUDIO_DMX_OK)
        return;
    next_frames(reader, &handle, frame_limit);
    // Clamped because a duration near INT_MAX would overflow: 180000 gives 185000, while
    // 2147483000 gives INT_MAX.
    int beyond = info.duration > INT_MAX - 5000 ? INT_MAX : info.duration + 5000;
    std::vector<AudioDmxSeek> seeks = {{0, 1}, {-5000, 0}, {beyond, 1}, {info.duration / 2, 1}, {info.duration, 1}};
    for (int ms : extra_seeks_ms)
        seeks.push_back({ms, 1});
    // The result is dropped on purpose of coverage: reads follow a refused seek as well.
    for (AudioDmxSeek& seek : seeks) {
        AudioDmxOutput out{};
        reader(AUDIO_DMX_SEEK, &handle, &seek, &out);
        next_frames(reader, &handle, reads_after_seek);
    }
    reader(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
}

std::vector<FuzzSeed> fuzz_fixture_seeds(std::string (*fixture)(const std::string&),
                                         std::initializer_list<const char*> names, size_t keep)
{
    std::vector<FuzzSeed> seeds;
    for (const char* name : names) {
        std::string path = fixture(name);
        // An empty path is never read; its seed stays in the list with no bytes.
        std::string bytes = path.empty() ? std::string() : read_file(path);
        seeds.push_back({name, bytes.substr(0, keep)});
    }
    return seeds;
}
