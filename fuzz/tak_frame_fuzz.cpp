// The TAK frame decoder on one frame: the first 10 bytes are a stream
// information record (as in the stream information block), the rest is the
// frame from its header on.
#include "common_api/cdk/src/container/audio/tak/tak_decoder.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/files.h"
#include "tests/support/tak_files.h"

#include <cstdlib>

namespace {

constexpr size_t kInfoBytes = 10;

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    if (size < kInfoBytes)
        return;
    g_tak_context = TAK_CONTEXT{};
    TakBitReader br;
    tak_bits_init(&br, data, kInfoBytes);
    tak_parse_streaminfo(&br, &g_tak_context.ti);
    int32_t* block = nullptr;
    int r = tak_decode_frame(&g_tak_context, &block, data + kInfoBytes, size - kInfoBytes);
    if (r >= 0)
        std::free(block);
    g_tak_context = TAK_CONTEXT{};
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    for (const char* name : {"s16-44k.tak", "s8-mono-8k.tak", "s24-96k.tak", "s16-mono-22k.tak", "s16-d1.tak",
                             "s16-4ch-44k.tak", "s24-6ch-48k.tak", "s16-l3.tak", "s16-d7.tak", "s24-d5-l3.tak",
                             "s24-wasted.tak", "s16-full-f32.tak", "s16-4ch-M.tak", "rot-s16-44k.tak"}) {
        std::string path = tak_fixture(name);
        std::string f = path.empty() ? std::string() : read_file(path);
        if (f.size() < 64) {
            seeds.push_back({name, ""});
            continue;
        }
        // The stream information payload, then the first frame: from the
        // first header to the second.
        size_t first = f.find(std::string("\xFF\xA0", 2), 8);
        size_t second = first == std::string::npos ? first : f.find(std::string("\xFF\xA0", 2), first + 9);
        if (second == std::string::npos)
            second = f.size();
        seeds.push_back({name, f.substr(8, kInfoBytes) + f.substr(first, second - first)});
    }
    return seeds;
}
