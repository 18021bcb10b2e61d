// The SACD reader on an image made of the input: its TOC part (from sector
// 510 to the end of the area TOC that is read) laid at sector 510, the rest
// laid as the track area where that area TOC puts it (or, when it names no
// place behind its own end, right behind it); the sectors between are holes.
// Opened in PCM or native mode by the input's last bit, a few next frames,
// seeks, close.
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

// The track_start field of an area TOC.
constexpr size_t kTrackStartAt = 72;

void lay_image(const uint8_t* data, size_t size)
{
    size_t area = 0;
    size_t toc = fuzz_sacd_toc_bytes(data, size, &area);
    long track = SACD_MTOC_OFFSET + static_cast<long>(toc);
    if (area + kTrackStartAt + 4 <= toc) {
        const uint8_t* p = data + area + kTrackStartAt;
        uint64_t sector = uint64_t{p[0]} << 24 | uint64_t{p[1]} << 16 | uint64_t{p[2]} << 8 | p[3];
        // Up to a few hundred megabytes of holes: images are that large.
        if (sector * SACD_LSN_SIZE >= static_cast<uint64_t>(track) && sector < (1u << 18))
            track = static_cast<long>(sector * SACD_LSN_SIZE);
    }
    fuzz_write_at(kPath, SACD_MTOC_OFFSET, data, toc, track, data + toc, size - toc);
}

// A whole image as an input: its TOC part, then its stereo area's track area.
std::string input_of(const std::string& image)
{
    std::string toc = fuzz_sacd_toc_part(image);
    size_t area = 0;
    fuzz_sacd_toc_bytes(reinterpret_cast<const uint8_t*>(toc.data()), toc.size(), &area);
    if (toc.empty() || area + kTrackStartAt + 8 > toc.size())
        return std::string();
    auto be32 = [&](size_t at) {
        return uint32_t{static_cast<uint8_t>(toc[at])} << 24 | uint32_t{static_cast<uint8_t>(toc[at + 1])} << 16 |
               uint32_t{static_cast<uint8_t>(toc[at + 2])} << 8 | static_cast<uint8_t>(toc[at + 3]);
    };
    size_t start = size_t{be32(area + kTrackStartAt)} * SACD_LSN_SIZE;
    size_t end = (size_t{be32(area + kTrackStartAt + 4)} + 1) * SACD_LSN_SIZE;
    const auto toc_end = static_cast<size_t>(SACD_MTOC_OFFSET) + toc.size();
    if (start >= image.size() || end <= start)
        return toc;
    // A track area inside the TOC part follows it contiguously, as laid.
    if (start < toc_end)
        return image.substr(static_cast<size_t>(SACD_MTOC_OFFSET), end - static_cast<size_t>(SACD_MTOC_OFFSET));
    return toc + image.substr(start, end - start);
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
    return input_of(read_file(out));
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    lay_image(data, size);
    user_setting.dsd_out_mode = size > 0 && (data[size - 1] & 1) != 0 ? 1 : 0;
    user_setting.dsd_gain = 0;
    CdkCallbacks cb = cdk_test_callbacks();
    AudioDmxInit init = audio_dmx_test_init(kPath, cb);
    AudioDmxInfo info{};
    void* handle = nullptr;
    if (KQ_SACD_DMX(AUDIO_DMX_OPEN, &handle, &init, &info) != AUDIO_DMX_OK)
        return;
    AudioDmxOutput out{};
    // A call converts or decodes two frames, a DST one at great cost: the
    // muted calls after the open and one more reach the paths of a call.
    for (int i = 0; i < 3 && KQ_SACD_DMX(AUDIO_DMX_NEXT_FRAME, &handle, nullptr, &out) == AUDIO_DMX_OK; ++i) {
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
