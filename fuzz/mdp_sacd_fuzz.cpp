// The SACD image metadata: the input laid from sector 510 of a zero image
// (Master TOC, text sectors, area TOCs), read through the ".iso" row as the
// tag scan and the cache do, and as the library's track-list source.
#include "common_api/cdk/src/container/audio/sacd_scarletbook.h"
#include "fuzz/fuzz_support.h"
#include "library/metadata/mdp_metadata.h"
#include "library/metadata/mdp_sacd.h"
#include "tests/support/dsd_files.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kPath = "/nand2/fuzz.iso";

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    static const bool opened = (mdp_open("CP1252"), true);
    (void)opened;
    fuzz_write_at(kPath, SACD_MTOC_OFFSET, data, size);
    Record record = mdp_new_record();
    mdp_audio_read_metadata(kPath, 0, 0x157, record.get());
    mdp_cached_metadata_clear();
    {
        std::lock_guard<kq_mutex> cache(mdp_cached_metadata_mutex);
        mdp_cached_metadata_read(kPath);
    }
    mdp_cached_metadata_clear();
    mdp_sacd_iso_metadata* iso = mdp_get_sacd_iso_metadata_by_file_name(kPath);
    if (iso != nullptr) {
        // Touch every track the record claims, as the library does.
        size_t sum = 0;
        for (int32_t i = 0; i < iso->track_count; ++i)
            sum += std::strlen(iso->tracks[i].title) + static_cast<size_t>(iso->tracks[i].duration_milliseconds);
        (void)sum;
        std::free(iso->tracks);
        std::free(iso);
    }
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
        {"stereo.iso", {"--genre", "5", "--trl2", "0:00:00,3:20:30,7:00:00", "--total", "10:00:00"}},
        {"latin1.iso", {"--disc-charset", "2", "--track-charset", "2", "--disc-title", "436166e9", "--track-text",
                        "1:1:4669727374:1:5365636f6e64:2:417274697374"}},
        {"sjis.iso", {"--disc-charset", "3", "--track-charset", "3", "--disc-title", "8cf08bbf8bc8", "--disc-artist",
                      "8fac9fb7"}},
        {"multi.iso", {"-a", "multi", "-t", "6", "--genre", "29"}},
        {"hybrid.iso", {"-a", "hybrid", "-o", "TTxt,TTxt,IGL,TRL1,TRL2"}},
        {"text-at-end.iso", {"--disc-title-at", "2040", "--disc-title", "41424344454647484950", "--track-text-at", "3:2030",
                             "--item-count", "1:9"}},
        // Area TOC sizes running past the image's end.
        {"toc-into-track-area.iso", {"--area-toc-size", "461"}, kCut},
        {"toc-past-the-end.iso", {"--area-toc-size", "65535"}, kCut},
    };
    std::vector<FuzzSeed> seeds;
    for (const Row& r : rows) {
        std::string path = sacd_image_media(std::string("fuzz-mdp-") + r.name, r.options);
        // Up to the end of the first area TOC that is read: short inputs run
        // faster, and the reader stops there.
        std::string toc = path.empty() ? std::string() : fuzz_sacd_toc_part(read_file(path));
        seeds.push_back({r.name, r.keep != 0 ? toc.substr(0, r.keep) : toc});
    }
    return seeds;
}
