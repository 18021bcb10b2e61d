// The DSF reader on one file: container detection, open (native DSD or PCM
// through the converter, chosen by the input's last two bits), bounded next
// frames, seeks with reads after each, close.
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/dsf_dmx.h"
#include "fuzz/fuzz_support.h"
#include "system/setting_record.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/dsd_files.h"
#include "tests/support/files.h"

#include <climits>

namespace {

const char* const kPath = "/nand2/fuzz.dsf";

void next_frames(void** handle, int limit)
{
    for (int n = 0; n < limit; ++n) {
        AudioDmxOutput out{};
        if (KQ_DSF_DMX(AUDIO_DMX_NEXT_FRAME, handle, nullptr, &out) != AUDIO_DMX_OK)
            break;
    }
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_write(kPath, data, size);
    // PCM for a quarter of the inputs: the converter costs far more than the parsing.
    user_setting.dsd_out_mode = size > 0 && (data[size - 1] & 3) == 1 ? 0 : 1;
    user_setting.dsd_gain = 0;
    cdk_test_configure();
    get_input_container_type(kPath);

    CdkCallbacks cb = cdk_test_callbacks();
    AudioDmxInit init = audio_dmx_test_init(kPath, cb);
    AudioDmxInfo info{};
    void* handle = nullptr;
    if (KQ_DSF_DMX(AUDIO_DMX_OPEN, &handle, &init, &info) != AUDIO_DMX_OK)
        return;
    // Every frame takes at least a byte of the input.
    next_frames(&handle, 40);
    int beyond = info.duration > INT_MAX - 5000 ? INT_MAX : info.duration + 5000;
    const AudioDmxSeek seeks[] = {{0, 1}, {-5000, 0}, {beyond, 1}, {info.duration / 2, 1}, {info.duration, 1}, {1500, 1}};
    for (const AudioDmxSeek& s : seeks) {
        AudioDmxSeek seek = s;
        AudioDmxOutput out{};
        KQ_DSF_DMX(AUDIO_DMX_SEEK, &handle, &seek, &out);
        next_frames(&handle, 3);
    }
    KQ_DSF_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    const DsdSignal tone64{.name = "tones", .rate = 2822400, .seconds = 0.5, .synth = "sine 1000 sine 1500", .volume = 0.5};
    const DsdSignal tone128{.name = "tones", .rate = 5644800, .seconds = 0.5, .synth = "sine 1000 sine 1500", .volume = 0.5};
    std::vector<FuzzSeed> seeds;
    struct Row {
        const char* name;
        const DsdSignal* signal;
        std::vector<std::string> options;
    } rows[] = {{"dsd64-msb.dsf", &tone64, {"-b", "8"}},
                      {"dsd64-lsb.dsf", &tone64, {"-b", "1"}},
                      {"dsd128.dsf", &tone128, {"-b", "8"}},
                      {"dsd64-block1001.dsf", &tone64, {"-B", "1001"}},
                      {"dsd64-id3.dsf", &tone64, {"-t", "Tones"}}};
    for (const Row& r : rows) {
        std::string path = dsd_media(*r.signal, "dsf", r.options);
        std::string bytes = path.empty() ? std::string() : read_file(path);
        seeds.push_back({r.name, bytes.substr(0, 40000)});
    }
    // Whole short files, metadata chunk included.
    for (const Row& r : rows) {
        DsfLayout l;
        l.data = std::string(8192 * 3 + 100, '\x69');
        seeds.push_back({std::string("short-") + r.name, make_dsf(l)});
        break;
    }
    return seeds;
}
