// The metadata reader on ASF files: header objects, attributes, pictures and
// properties, read as the tag scan (0x157), as the cache with picture bytes
// (0x1D7) and through the cache after a clear.
#include "fuzz/fuzz_support.h"
#include "library/metadata/mdp_metadata.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"

#include <string>

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    static const bool opened = (mdp_open("CP1252"), true);
    (void)opened;
    fuzz_write("/nand2/f.wma", data, size);
    Record record = mdp_new_record();
    mdp_audio_read_metadata("/nand2/f.wma", 0, 0x1D7, record.get());
    mdp_audio_init_metadata(record.get());
    mdp_audio_read_metadata("/nand2/f.wma", 0, 0x157, record.get());
    mdp_cached_metadata_clear();
    mdp_cached_metadata_read("/nand2/f.wma");
    mdp_cached_metadata_clear();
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
