// The metadata reader on the lossless formats: the first input byte picks
// APE, WV, TTA, TAK or MPC, the rest is the file, read as the tag scan
// (0x157), as the cache with picture bytes (0x1D7) and through the cache.
#include "fuzz/fuzz_support.h"
#include "library/metadata/mdp_metadata.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"

#include <string>

namespace {

// The order is the selector number of the seeds below, and the count is repeated as the 5 in
// kq_fuzz_one: a new path needs both changed.
const char* const kPaths[] = {"/nand2/f.ape", "/nand2/f.wv", "/nand2/f.tta", "/nand2/f.tak", "/nand2/f.mpc"};

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    // The comma expression runs mdp_open once, at the first input, and the static keeps later
    // inputs from opening again.
    static const bool opened = (mdp_open("CP1252"), true);
    (void)opened;
    if (size == 0)
        return;
    // Selector 8 gives 8 % 5 = 3, the ".tak" path.
    const char* path = kPaths[data[0] % 5];
    fuzz_write(path, data + 1, size - 1);
    Record record = mdp_new_record();
    mdp_audio_read_metadata(path, 0, 0x1D7, record.get());
    // One record serves both reads, so it is reset before the second fills it.
    mdp_audio_init_metadata(record.get());
    mdp_audio_read_metadata(path, 0, 0x157, record.get());
    // Each input reuses one of five paths, so the cache is cleared before the read and again after
    // it, leaving no entry for the next input.
    mdp_cached_metadata_clear();
    mdp_cached_metadata_read(path);
    mdp_cached_metadata_clear();
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    auto seed = [](char kind, const std::string& bytes) { return bytes.empty() ? std::string() : std::string(1, kind) + bytes; };
    auto head = [](const std::string& path) { return path.empty() ? std::string() : read_file(path).substr(0, 8192); };
    const std::string wav = mdp_tone_wav(1, 44100, 2);
    const std::string item = le32(4) + le32(0) + "Title" + std::string(1, '\0') + "Fuzz";
    // Items come first and the footer last. Its size field is 18 bytes of item plus 32 of footer,
    // 50, and the count after it is one item.
    const std::string ape_tag = item + "APETAGEX" + le32(2000) + le32(static_cast<uint32_t>(item.size() + 32)) + le32(1) + le32(0) +
                                std::string(8, '\0');
    std::vector<FuzzSeed> seeds;
    seeds.push_back({"tone.ape", seed(0, fuzz_media_seed("tone.ape", 8192).bytes)});
    const std::string wv = head(mdp_wavpack("mdp-fuzz.wv", wav, {"-w", "Title=Fuzz"}));
    seeds.push_back({"tagged.wv", seed(1, wv)});
    std::string unknown_total = wv;
    // replace() throws when its start is past the end, which an empty file would cause; such a
    // seed stays empty.
    if (unknown_total.size() > 16)
        unknown_total.replace(12, 4, le32(0xFFFFFFFF));
    seeds.push_back({"unknown-total.wv", seed(1, unknown_total)});
    seeds.push_back({"tone.tta", seed(2, head(mdp_media("mdp-fuzz.tta", {"ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-c:a",
                                                                          "tta", "-f", "tta", "{out}"})) +
                                             ape_tag)});
    seeds.push_back({"ape-tag.tak", seed(3, "tBaK" + std::string(200, 'k') + ape_tag)});
    // Index 23 is inside the 24 zeros that start at byte 8, so the write below stays within the
    // 32-byte header.
    std::string mpc = "MP+" + std::string(1, '\x17') + le32(100) + std::string(24, '\0');
    mpc[23] = static_cast<char>(0x80 | 0x20);
    seeds.push_back({"sv7.mpc", seed(4, mpc + std::string(512, 'm') + ape_tag)});
    return seeds;
}
