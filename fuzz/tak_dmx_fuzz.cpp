// The TAK reader on one file: container detection, open, every frame
// (bounded), seeks with reads after each, close.
#include "common_api/cdk/src/container/audio/tak/tak_dmx.h"
#include "fuzz/reader_session.h"
#include "tests/support/tak_files.h"

namespace {

const char* const kPath = "/nand2/fuzz.tak";

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_write(kPath, data, size);
    // Every frame takes bytes of the input; a header may claim hours.
    fuzz_reader_session(KQ_TAK_DMX, kPath, 60);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    return fuzz_fixture_seeds(tak_fixture,
                              {"s16-44k.tak", "s8-mono-8k.tak", "s24-96k.tak", "s16-mono-22k.tak", "s16-d2.tak",
                               "s16-5ch-44k.tak", "s24-6ch-48k.tak", "tagged-s16-44k.tak", "s16-blocks.tak",
                               "s24-6ch-M.tak", "rot-s16-44k.tak", "rot-s24-96k.tak", "s16-wasted-quiet.tak"},
                              65536);
}
