// The SACD reader: the input laid from sector 510 of a zero image (TOCs, then
// whatever the area points at as its track area), opened in PCM or native
// mode by the input's last bit, a bounded number of next frames, seeks, close.
#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "common_api/cdk/src/container/audio/sacd_dmx.h"
#include "common_api/cdk/src/container/audio/sacd_scarletbook.h"
#include "fuzz/fuzz_support.h"
#include "system/settings/setting.h"
#include "system/settings/setting_record.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <cmath>

namespace {

const char* const kPath = "/nand2/fuzz.iso";

// Frames of a 1 kHz tone through a first-order sigma-delta modulator.
std::string dsd_bytes(size_t frames)
{
    std::string s(frames * 9408, '\0');
    double acc[2] = {0, 0};
    for (size_t i = 0; i < s.size(); ++i) {
        int c = static_cast<int>(i % 2);
        uint8_t byte = 0;
        for (int b = 0; b < 8; ++b) {
            double t = static_cast<double>((i / 2) * 8 + static_cast<size_t>(b)) / 2822400.0;
            double x = 0.5 * std::sin(2 * 3.14159265358979 * 1000 * t * (c + 1));
            int bit = acc[c] >= 0 ? 1 : 0;
            acc[c] += x - (bit ? 1.0 : -1.0);
            byte = static_cast<uint8_t>(byte << 1 | bit);
        }
        s[i] = static_cast<char>(byte);
    }
    return s;
}

std::string seed_image(const std::vector<std::string>& options, bool dst, size_t frames = 4)
{
    std::string raw = fuzz_host("/nand2/seed.raw");
    write_file(raw, dsd_bytes(frames));
    std::vector<std::string> argv = {built_program("tools/sacd-image")};
    if (dst) {
        std::string frames = fuzz_host("/nand2/seed.frames");
        if (run_tool({built_program("tools/dst-encode"), "-c", "2", "-F", "frames", raw, frames}).status != 0)
            return {};
        argv.insert(argv.end(), {"-f", frames});
    } else {
        argv.insert(argv.end(), {"-d", raw});
    }
    argv.insert(argv.end(), options.begin(), options.end());
    std::string out = fuzz_host("/nand2/seed.iso");
    argv.push_back(out);
    if (run_tool(argv).status != 0)
        return {};
    std::string bytes = read_file(out);
    return bytes.size() > static_cast<size_t>(SACD_MTOC_OFFSET) ? bytes.substr(SACD_MTOC_OFFSET) : std::string();
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    std::string img(SACD_MTOC_OFFSET, '\0');
    img.append(reinterpret_cast<const char*>(data), size);
    fuzz_write(kPath, img);
    user_setting.dsd_out_mode = size > 0 && (data[size - 1] & 1) != 0 ? 1 : 0;
    user_setting.dsd_gain = 0;
    CdkCallbacks cb = cdk_test_callbacks();
    AudioDmxInit init = audio_dmx_test_init(kPath, cb);
    AudioDmxInfo info{};
    void* handle = nullptr;
    if (KQ_SACD_DMX(AUDIO_DMX_OPEN, &handle, &init, &info) != AUDIO_DMX_OK)
        return;
    AudioDmxOutput out{};
    for (int i = 0; i < 8 && KQ_SACD_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out) == AUDIO_DMX_OK; ++i) {
    }
    const AudioDmxSeek seeks[] = {{20, 1}, {1200, 1}, {-50, 0}, {info.duration, 1}};
    for (const AudioDmxSeek& s : seeks) {
        AudioDmxSeek seek = s;
        if (KQ_SACD_DMX(AUDIO_DMX_SEEK, &handle, &seek, &out) == AUDIO_DMX_OK)
            KQ_SACD_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out);
    }
    KQ_SACD_DMX(AUDIO_DMX_CLOSE, &handle, nullptr, nullptr);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    return {
        {"plain.iso", seed_image({"-t", "2"}, false)},
        {"plain-small-packets.iso", seed_image({"-p", "600", "-S"}, false)},
        {"dst.iso", seed_image({"-t", "2"}, true)},
        // A pair cut by the end of the area, its first frame on the decode thread.
        {"dst-odd-frames.iso", seed_image({}, true, 3)},
        // An area TOC size running into the track area.
        {"toc-into-track-area.iso", seed_image({"--area-toc-size", "461"}, false)},
    };
}
