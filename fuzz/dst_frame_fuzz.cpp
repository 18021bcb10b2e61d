// The DST decoder on one frame of a stereo DSD64 area, decoded in one of the
// two slots the SACD reader uses. A frame is at most a plain frame's 9409 bytes.
#include "common_api/cdk/src/container/audio/dst_decoder.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/dsd_files.h"
#include "tests/support/dst_frames.h"

#include <string>
#include <vector>

namespace {

constexpr size_t kMaxFrame = 9409;

DstDecoderHandle* handle()
{
    // Made once: each frame decodes from a fresh start, so nothing carries over.
    static DstDecoderHandle* h = [] {
        DstDecoderHandle* made = nullptr;
        if (dst_decoder_create_mt(&made, 2) != 0 || dst_decoder_init_mt(made, 2, 2822400, 75) != 0)
            std::abort();
        return made;
    }();
    return h;
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    if (size > kMaxFrame)
        size = kMaxFrame;
    std::vector<uint8_t> frame(data, data + size);
    static std::vector<uint8_t> out[2] = {std::vector<uint8_t>(9408), std::vector<uint8_t>(9408)};
    // One slot per input, chosen by its last byte: both run the same code on
    // state of their own, and a frame's decode is the whole cost of an input.
    int slot = size > 0 ? data[size - 1] & 1 : 0;
    uint8_t* p = out[slot].data();
    int len = 0;
    dst_decoder_decode_mt_2(handle(), frame.data(), static_cast<int>(frame.size()), &p, &len, slot);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    const DsdSignal signal{"dst-fuzz-seed", 2822400, 0.04, "sine 1000 sine 2500", 0.5};
    const std::string raw = dsd_media(signal, "raw");
    const struct {
        const char* name;
        std::vector<std::string> options;
    } rows[] = {
        {"default.dst", {}},
        {"plain.dst", {"--plain"}},
        {"one-filter-half.dst", {"--order", "128", "--half", "1", "--fmap", "0"}},
        {"segments.dst", {"--fseg", "900,900/2000", "--fmap", "0,1,2/3,0"}},
        {"nine-table-segments.dst", {"--tseg", "400,400,400,400,400,400,400,400", "--tmap", "0,1,2,3,0,1,2,3,1"}},
        {"coded.dst", {"--coef-code", "2", "--table-code", "1", "--table-len", "16"}},
        {"damaged-coef.dst", {"--fault", "coef-range"}},
        // The frame the SACD reader's tests use for a first frame that fails to unpack.
        {"five-segments.dst", {"--fault", "five-segments"}},
    };
    std::vector<FuzzSeed> seeds;
    for (const auto& r : rows) {
        const auto frames = raw.empty() ? std::vector<std::vector<uint8_t>>{} : dst_encoded_frames(raw, r.options);
        seeds.push_back({r.name, frames.empty() ? std::string() : std::string(frames[0].begin(), frames[0].end())});
    }
    return seeds;
}
