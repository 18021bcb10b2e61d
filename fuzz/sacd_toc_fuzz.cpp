// The SACD TOC load: the input laid from sector 510 of a zero image (the
// Master TOC, the text sectors and the area TOCs it points to; the sectors in
// front are a hole), recognised, loaded and released.
#include "common_api/cdk/src/container/audio/sacd_scarletbook.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/audio_dmx_init.h"
#include "tests/support/cdk_harness.h"
#include "tests/support/dsd_files.h"
#include "tests/support/files.h"

namespace {

const char* const kPath = "/nand2/fuzz.iso";

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_write_at(kPath, SACD_MTOC_OFFSET, data, size);
    CdkCallbacks cb = cdk_test_callbacks();
    AudioDmxInit init = audio_dmx_test_init(kPath, cb);
    FILE* f = init.cb.fopen_fn(kPath, "rb");
    if (f == nullptr)
        return;
    is_sacd_iso(&init, f);
    sacd_dmx_ctx ctx{&init.cb, f};
    if (sacd_scarletbook_read(&ctx) == 0) {
        sacd_scarletbook_get_duration_ms();
        sacd_scarletbook_get_track_length_lsn();
        sacd_scarletbook_get_frame_format();
    }
    sacd_scarletbook_free(&ctx);
    init.cb.fclose_fn(f);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    // Whole, these two are a megabyte each, and every mutation of them as long;
    // cut to their first 64 sectors, the sizes they claim run past the end.
    constexpr size_t kCut = 64 * 2048;
    struct Row {
        const char* name;
        std::vector<std::string> options;
        size_t keep = 0;
    } rows[] = {
        {"stereo.iso", {}},
        {"hybrid.iso", {"-a", "hybrid", "-t", "12"}},
        {"multi.iso", {"-a", "multi"}},
        {"every-subtable.iso", {"-o", "TTxt,TTxt,IGL,ACC,TRL1,TRL2"}},
        // Area TOC sizes running past the image's end.
        {"toc-into-track-area.iso", {"--area-toc-size", "461"}, kCut},
        {"toc-past-the-end.iso", {"--area-toc-size", "65535"}, kCut},
    };
    std::vector<FuzzSeed> seeds;
    for (const Row& r : rows) {
        std::string path = sacd_image_media(std::string("fuzz-") + r.name, r.options);
        // The loader reads no further than the area TOC: the track area would
        // only make every input longer.
        std::string toc = path.empty() ? std::string() : fuzz_sacd_toc_part(read_file(path));
        seeds.push_back({r.name, r.keep != 0 ? toc.substr(0, r.keep) : toc});
    }
    return seeds;
}
