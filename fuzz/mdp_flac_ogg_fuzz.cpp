// The metadata reader on FLAC and Ogg files: each input read as a ".flac"
// and as an ".ogg" file, as the tag scan (0x157), as the cache with picture
// bytes (0x1D7) and through the cache after a clear.
#include "fuzz/fuzz_support.h"
#include "fuzz/metadata_session.h"
#include "library/metadata/mdp_metadata.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"

#include <string>

namespace {

// An empty path gives an empty seed without a file being read. The cut keeps the front of the
// file, where the tags of both formats stand.
std::string head(const std::string& path, size_t keep = 32768)
{
    return path.empty() ? std::string() : read_file(path).substr(0, keep);
}

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    // The same bytes go under both names, so a FLAC input is also read as ".ogg" and an Ogg input
    // as ".flac".
    fuzz_write("/nand2/f.flac", data, size);
    // The cue sheet flag joins only the session's 0x1D7 read; its 0x157 read runs without it.
    fuzz_metadata_session("/nand2/f.flac", MDP_READ_FLAC_CUESHEET);
    fuzz_write("/nand2/f.ogg", data, size);
    fuzz_metadata_session("/nand2/f.ogg", MDP_READ_FLAC_CUESHEET);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    std::vector<FuzzSeed> seeds;
    seeds.push_back(fuzz_media_seed("flac16.flac", 16384));
    seeds.push_back(fuzz_media_seed("vorbis.ogg", 16384));
    const std::string wav = mdp_tone_wav(1, 44100, 2);
    // Both inputs are mapped so that the picture is kept beside the sound. Copying the video
    // stream leaves the JPEG as it is, and attached_pic marks it as a cover.
    seeds.push_back({"tagged-cover.flac", head(mdp_media("mdp-fuzz-cover.flac",
                                                         {"ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-i", mdp_jpeg(),
                                                          "-map", "0", "-map", "1", "-c:v", "copy", "-disposition:v",
                                                          "attached_pic", "-metadata", "title=Fuzz", "-metadata",
                                                          "LYRICS=words", "-metadata", "DATE=2015-06-01", "-f", "flac",
                                                          "{out}"}))});
    seeds.push_back({"oggenc-tags.ogg", head(mdp_media("mdp-fuzz-tags.ogg", {"oggenc", "-Q", "-t", "Fuzz", "-a", "Artist", "-c",
                                                                             "DISCNUMBER=2", "-c", "LYRICS=words", "-o", "{out}", wav}))});
    // FLAC audio in an Ogg container, so the ".ogg" read meets a codec other than Vorbis.
    seeds.push_back({"ogg-flac.oga", head(mdp_media("mdp-fuzz.oga", {"flac", "-s", "-f", "--ogg", "-T", "TITLE=Fuzz", "-o",
                                                                     "{out}", wav}))});
    return seeds;
}
