// The AIFF and AIFC reader behind its adapter on one file: container
// detection, open, every frame (bounded), the reader harness's seeks with
// reads after each, close.
#include "common_api/cdk/src/container/audio/aiff/aiff_dmx.h"
#include "fuzz/reader_session.h"
#include "tests/support/aiff_files.h"

namespace {

const char* const kPath = "/nand2/fuzz.aif";

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_write(kPath, data, size);
    g_aiff_real_bitsPerSample = 0;
    g_aiff_totalBytes = 0;
    // Every frame takes at least a byte of the input.
    fuzz_reader_session(KQ_AIFF_DMX, kPath, 4000);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds = fuzz_fixture_seeds(aiff_fixture,
                                                     {"s8-mono-44k.aiff", "s16-44k.aiff", "s24-96k.aiff",
                                                      "s32-44k.aiff", "fl32-sox.aifc", "sowt.aifc", "fl32.aifc",
                                                      "alaw.aifc", "ulaw.aifc", "ima4.aifc", "named.aiff",
                                                      "ssnd-first.aiff", "lpcm.aifc"},
                                                     32768);
    // Short hand-made files: whole streams to their end, small enough to mutate.
    seeds.push_back({"counting-mono-11k.aiff", counting_aiff(600, 11025, 1)});
    seeds.push_back({"counting-stereo-22k.aiff", counting_aiff(900, 22050, 2, 24)});
    return seeds;
}
