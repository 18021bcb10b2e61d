// The WavPack reader on one file: container detection, open through the
// WavPack library, every frame (bounded), seeks with reads after each, close.
#include "common_api/cdk/src/container/audio/wavpack_dmx.h"
#include "fuzz/reader_session.h"
#include "tests/support/wavpack_files.h"

namespace {

const char* const kPath = "/nand2/fuzz.wv";

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_write(kPath, data, size);
    // A damaged header can claim hours of samples: a bound keeps one input short.
    fuzz_reader_session(KQ_WAVPACK_DMX, kPath, 2000);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    return fuzz_fixture_seeds(wavpack_fixture,
                              {"s8-mono-44k.wv", "s16-44k.wv", "s24-96k.wv", "s32-44k.wv", "f32-44k.wv",
                               "s16-44k-hh.wv", "s24-44k-x.wv", "hybrid.wv", "ch6.wv", "ch3.wv", "float-edges.wv"},
                              32768);
}
