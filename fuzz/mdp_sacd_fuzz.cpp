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
    // Written sparse: the zero sectors in front are a hole, not a megabyte
    // built and copied for every input.
    static const bool made = (fuzz_make_dir("/nand2"), true);
    (void)made;
    std::FILE* f = std::fopen(fuzz_host(kPath).c_str(), "wb");
    if (f == nullptr)
        return;
    bool written = std::fseek(f, SACD_MTOC_OFFSET, SEEK_SET) == 0 && std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written)
        return;
    Record record = mdp_new_record();
    mdp_audio_read_metadata(kPath, 0, 0x157, record.get());
    mdp_cached_metadata_clear();
    mdp_cached_metadata_read(kPath);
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
    struct Row {
        const char* name;
        std::vector<std::string> options;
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
        // Area TOC sizes running into the track area and past the image's end.
        {"toc-into-track-area.iso", {"--area-toc-size", "461"}},
        {"toc-past-the-end.iso", {"--area-toc-size", "65535"}},
    };
    std::vector<FuzzSeed> seeds;
    for (const Row& r : rows) {
        std::string path = sacd_image_media(std::string("fuzz-mdp-") + r.name, r.options);
        std::string bytes = path.empty() ? std::string() : read_file(path);
        if (bytes.size() <= static_cast<size_t>(SACD_MTOC_OFFSET)) {
            seeds.push_back({r.name, std::string()});
            continue;
        }
        // Up to the end of the first area TOC that is read (the stereo one
        // when there is one): short inputs run faster, and the reader stops there.
        auto be = [&](size_t at, int n) {
            uint32_t v = 0;
            for (int k = 0; k < n; ++k)
                v = v << 8 | static_cast<uint8_t>(bytes[SACD_MTOC_OFFSET + at + static_cast<size_t>(k)]);
            return v;
        };
        uint32_t start = be(64, 4), sectors = be(84, 2);
        if (start == 0) {
            start = be(72, 4);
            sectors = be(86, 2);
        }
        size_t end = (size_t{start} + sectors) * SACD_LSN_SIZE;
        bytes = bytes.substr(SACD_MTOC_OFFSET, end > static_cast<size_t>(SACD_MTOC_OFFSET) ? end - SACD_MTOC_OFFSET : 0);
        seeds.push_back({r.name, bytes});
    }
    return seeds;
}
