// The SACD TOC load: the input laid from sector 510 of a zero image (the
// Master TOC, the text sectors and the area TOCs it points to), recognised,
// loaded and released.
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
    std::string img(SACD_MTOC_OFFSET, '\0');
    img.append(reinterpret_cast<const char*>(data), size);
    fuzz_write(kPath, img);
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
    struct Row {
        const char* name;
        std::vector<std::string> options;
    } rows[] = {
        {"stereo.iso", {}},
        {"hybrid.iso", {"-a", "hybrid", "-t", "12"}},
        {"multi.iso", {"-a", "multi"}},
        {"every-subtable.iso", {"-o", "TTxt,TTxt,IGL,ACC,TRL1,TRL2"}},
        // Area TOC sizes running into the track area and past the image's end.
        {"toc-into-track-area.iso", {"--area-toc-size", "461"}},
        {"toc-past-the-end.iso", {"--area-toc-size", "65535"}},
    };
    std::vector<FuzzSeed> seeds;
    for (const Row& r : rows) {
        std::string path = sacd_image_media(std::string("fuzz-") + r.name, r.options);
        std::string bytes = path.empty() ? std::string() : read_file(path);
        seeds.push_back({r.name, bytes.size() > static_cast<size_t>(SACD_MTOC_OFFSET) ? bytes.substr(SACD_MTOC_OFFSET) : std::string()});
    }
    return seeds;
}
