// The TTA reader and its decoder on one file: container detection, open,
// every frame (bounded), seeks with reads after each, close.
#include "common_api/cdk/src/container/audio/tta_dmx.h"
#include "fuzz/reader_session.h"
#include "tests/support/tta_files.h"

namespace {

const char* const kPath = "/nand2/fuzz.tta";

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_write(kPath, data, size);
    // A header may claim hours of audio: a bounded number of calls. Each
    // decodes 50 ms in some twenty decoder passes; a few calls (one after each
    // seek) reach every path of the frame loop, more only repeat it.
    fuzz_reader_session(KQ_TTA_DMX, kPath, 8, {}, 1);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    return fuzz_fixture_seeds(tta_fixture,
                              {"s8-mono-8k.tta", "s16-44k.tta", "s16-mono-44k.tta", "s24-96k.tta", "s16-3ch-44k.tta",
                               "s16-5ch-44k.tta", "s24-6ch-48k.tta", "id3-s16-44k.tta"},
                              32768);
}
