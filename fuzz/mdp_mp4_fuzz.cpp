// The metadata reader on MP4 files: the atom walk, items, pictures, user data
// and sample entries, read as the tag scan (0x157), as the cache with picture
// bytes (0x1D7) and through the cache after a clear.
#include "fuzz/fuzz_support.h"
#include "fuzz/metadata_session.h"
#include "library/metadata/mdp_metadata.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"

#include <string>

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    fuzz_write("/nand2/f.m4a", data, size);
    fuzz_metadata_session("/nand2/f.m4a");
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    auto head = [](const std::string& path) { return path.empty() ? std::string() : read_file(path).substr(0, 32768); };
    auto tail = [](const std::string& path) {
        if (path.empty())
            return std::string();
        const std::string bytes = read_file(path);
        // The movie behind the media data: keep the file's start and its end.
        return bytes.size() <= 32768 ? bytes : bytes.substr(0, 64) + bytes.substr(bytes.size() - 16384);
    };
    std::vector<FuzzSeed> seeds;
    seeds.push_back(fuzz_media_seed("alac.m4a", 32768));
    const std::string wav = mdp_tone_wav(1, 44100, 2);
    const std::string tagged = mdp_media("mdp-fuzz-tags.m4a", {"ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-c:a", "aac",
                                                               "-metadata", "title=Fuzz", "-metadata", "track=3/12", "-metadata",
                                                               "disc=2/3", "-metadata", "date=2009", "-metadata", "lyrics=words",
                                                               "-f", "ipod", "{out}"});
    seeds.push_back({"aac-tags.m4a", tail(tagged)});
    seeds.push_back({"aac-faststart.m4a", head(mdp_media("mdp-fuzz-fast.m4a", {"ffmpeg", "-loglevel", "error", "-y", "-i", tagged,
                                                                               "-i", mdp_jpeg(), "-map", "0", "-map", "1", "-c",
                                                                               "copy", "-disposition:v", "attached_pic",
                                                                               "-movflags", "faststart", "-f", "ipod", "{out}"}))});
    seeds.push_back({"title.3gp", head(mdp_media("mdp-fuzz.3gp", {"ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-c:a", "aac",
                                                                  "-metadata", "title=Fuzz", "-metadata", "author=A", "-f", "3gp",
                                                                  "{out}"}))});
    // Nesting far deeper than a movie: the walk refuses it below its depth bound.
    auto atom = [](const std::string& type, const std::string& body) {
        return be32(static_cast<uint32_t>(body.size() + 8)) + type + body;
    };
    const std::string ilst = atom("meta", be32(0) + atom("ilst", atom("\xA9nam", atom("data", be32(1) + be32(0) + "Fuzz"))));
    seeds.push_back({"nested-150000-trak.m4a", atom("ftyp", "M4A " + be32(0)) +
                                                   atom("moov", mp4_nested_atoms("trak", 150000, "") + atom("udta", ilst))});
    seeds.push_back({"nested-udta-meta.m4a",
                     atom("ftyp", "M4A " + be32(0)) + atom("moov", mp4_nested_atoms("trak", 12, atom("udta", ilst)))});
    return seeds;
}
