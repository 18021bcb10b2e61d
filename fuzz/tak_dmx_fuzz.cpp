// The TAK reader on one file: container detection, open, every frame
// (bounded), seeks with reads after each, close.
#include "common_api/cdk/src/container/audio/tak/tak_dmx.h"
#include "fuzz/reader_session.h"
#include "tests/support/file_tails.h"
#include "tests/support/files.h"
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
    std::vector<FuzzSeed> seeds =
        fuzz_fixture_seeds(tak_fixture,
                           {"s16-44k.tak", "s8-mono-8k.tak", "s24-96k.tak", "s16-mono-22k.tak", "s16-d2.tak",
                            "s16-5ch-44k.tak", "s24-6ch-48k.tak", "tagged-s16-44k.tak", "s16-blocks.tak",
                            "s24-6ch-M.tak", "rot-s16-44k.tak", "rot-s24-96k.tak", "s16-wasted-quiet.tak"},
                           65536);
    // Whole files with what files are found to end with: an ID3v1 tag (alone
    // and behind an APEv2 tag), and junk the frame search must not keep.
    std::string small = tak_fixture("s8-mono-8k.tak");
    std::string tagged = tak_fixture("tagged-s16-44k.tak");
    if (!small.empty()) {
        seeds.push_back({"id3v1-s8-mono-8k.tak", read_file(small) + id3v1_tag()});
        seeds.push_back({"junk-s8-mono-8k.tak", read_file(small) + junk_bytes(32768)});
    }
    if (!tagged.empty())
        seeds.push_back({"id3v1-tagged-s16-44k.tak", read_file(tagged) + id3v1_tag()});
    return seeds;
}
