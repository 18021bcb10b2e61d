// The metadata reader on ASF files: header objects, attributes, pictures and
// properties, read as the tag scan (0x157), as the cache with picture bytes
// (0x1D7) and through the cache after a clear.
#include "fuzz/fuzz_support.h"
#include "fuzz/metadata_session.h"
#include "library/metadata/mdp_metadata.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"

#include <string>

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_write("/nand2/f.wma", data, size);
    fuzz_metadata_session("/nand2/f.wma");
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    auto head = [](const std::string& path) { return path.empty() ? std::string() : read_file(path).substr(0, 16384); };
    std::vector<FuzzSeed> seeds;
    seeds.push_back(fuzz_media_seed("wma2.wma", 16384));
    const std::string wav = mdp_tone_wav(1, 44100, 2);
    seeds.push_back({"tags.wma", head(mdp_media("mdp-fuzz-tags.wma", {"ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-c:a",
                                                                      "wmav2", "-metadata", "title=Fuzz", "-metadata", "author=A",
                                                                      "-metadata", "album=B", "-metadata", "track=7", "-f", "asf",
                                                                      "{out}"}))});
    seeds.push_back({"v1.wma", head(mdp_media("mdp-fuzz-v1.wma", {"ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-c:a", "wmav1",
                                                                  "-f", "asf", "{out}"}))});
    return seeds;
}
