// The ALAC decoder through its function interface: a magic cookie and packets
// taken from the input, each packet decoded from a block of exactly its size.
//
// Input: 1 byte of cookie length, the cookie, 1 byte of buffer channels, then
// packets, each behind a 16-bit big-endian length.
#include "ext_libs/alac/alac_decoder.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/alac_files.h"
#include "tests/support/byte_builders.h"
#include "tests/support/files.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Large frame lengths decode correctly but slowly; the fuzzer wants speed.
constexpr uint32_t kMaxFuzzFrames = 65536;

std::string cookie_of_movie(const std::string& file)
{
    size_t stsd = file.find("stsd");
    if (stsd == std::string::npos)
        return std::string();
    size_t entry = file.find("alac", stsd);
    size_t cookie = entry == std::string::npos ? std::string::npos : file.find("alac", entry + 4);
    if (cookie == std::string::npos || cookie < 4)
        return std::string();
    return file.substr(cookie - 4, 36);
}

FuzzSeed seed_of(const char* name, const std::string& cookie, uint32_t channels, const std::vector<std::string>& packets)
{
    std::string s;
    s += static_cast<char>(cookie.size());
    s += cookie;
    s += static_cast<char>(channels);
    for (const std::string& p : packets)
        s += be16(static_cast<uint32_t>(p.size())) + p;
    return {name, s};
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    size_t cookie_len = data[0];
    if (1 + cookie_len + 1 > size)
        return;
    void* inst = ALAC_Decoder_CreateInstance();
    if (inst == nullptr)
        return;
    ALACSpecificConfig config{};
    if (ALAC_Decoder_Init(inst, data + 1, static_cast<uint32_t>(cookie_len)) != 0 ||
        ALAC_Decoder_GetConfig(inst, &config) != 0 || config.frameLength > kMaxFuzzFrames) {
        ALAC_Decoder_DestroyInstance(inst);
        return;
    }
    uint32_t channels = data[1 + cookie_len] % 8 + 1;
    std::vector<uint8_t> out(size_t{config.frameLength} * channels * 4 + 4);
    size_t at = 2 + cookie_len;
    while (at + 2 <= size) {
        size_t len = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        if (len > size - at)
            len = size - at;
        std::unique_ptr<uint8_t[]> packet(new uint8_t[len == 0 ? 1 : len]);
        std::memcpy(packet.get(), data + at, len);
        at += len;
        BitBuffer bb;
        BitBufferInit(&bb, packet.get(), static_cast<uint32_t>(len));
        uint32_t decoded = 0;
        ALAC_Decoder_Decode(inst, &bb, out.data(), config.frameLength, channels, &decoded);
    }
    ALAC_Decoder_DestroyInstance(inst);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    // Real encoders' packets: the first few of ffmpeg's files.
    for (const char* name : {"s16-44k.m4a", "s24-96k.m4a", "s16-mixres.m4a", "s16-order4.m4a", "s16-level0.m4a",
                             "s24-mono-48k.m4a"}) {
        std::string path = alac_fixture(name);
        std::string file = path.empty() ? std::string() : read_file(path);
        std::string cookie = cookie_of_movie(file);
        size_t stsz = file.find("stsz"), stco = file.find("stco");
        if (cookie.empty() || stsz == std::string::npos || stco == std::string::npos) {
            seeds.push_back({name, std::string()});
            continue;
        }
        auto be = [&](size_t p) {
            return static_cast<uint32_t>(static_cast<uint8_t>(file[p])) << 24 |
                   static_cast<uint32_t>(static_cast<uint8_t>(file[p + 1])) << 16 |
                   static_cast<uint32_t>(static_cast<uint8_t>(file[p + 2])) << 8 | static_cast<uint8_t>(file[p + 3]);
        };
        uint32_t offset = be(stco + 12);
        std::vector<std::string> packets;
        for (uint32_t i = 0; i < 2; ++i) {
            uint32_t len = be(stsz + 16 + 4 * i);
            if (len > 0xFFFF || offset + len > file.size())
                break;
            packets.push_back(file.substr(offset, len));
            offset += len;
        }
        // 4096-frame packets of ffmpeg are above the 16-bit length: keep the cookie with a partial packet.
        if (packets.empty())
            packets.push_back(file.substr(be(stco + 12), 0xFFFF));
        seeds.push_back(seed_of(name, cookie, cookie.size() > 17 ? static_cast<uint8_t>(cookie[21]) - 1 : 1, packets));
    }
    // Escape packets of every depth, with a partial frame.
    for (uint32_t depth : {16u, 20u, 24u, 32u}) {
        std::vector<int32_t> samples;
        for (int i = 0; i < 200; ++i)
            samples.push_back((i * 7919) % (1 << (depth > 24 ? 24 : depth - 1)) - (i % 3) * 100);
        std::string cookie = be32(36) + "alac" + be32(0) + alac_config(256, depth, 2, 44100);
        seeds.push_back(seed_of(("escape" + std::to_string(depth)).c_str(), cookie, 1,
                                {alac_escape_packet(samples, 2, depth, 256)}));
    }
    return seeds;
}
