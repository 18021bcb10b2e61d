// The metadata reader on the chunked and the lossless formats: the first
// input byte picks WAV, AIFF, DSF, DSDIFF, AAC, APE, WV, TTA, TAK or MPC, the
// rest is the file, read as the tag scan (0x157), as the cache with picture
// bytes (0x1D7) and through the cache.
#include "fuzz/fuzz_support.h"
#include "fuzz/metadata_session.h"
#include "tests/support/files.h"
#include "tests/support/mdp_fixtures.h"

#include <iterator>
#include <string>

namespace {

// A position here is the format number that an input starts with: the seeds below use 0 for WAV up
// to 9 for MPC. Reordering or inserting a path sends them to another file name.
const char* const kPaths[] = {"/nand2/f.wav", "/nand2/f.aiff", "/nand2/f.dsf", "/nand2/f.dff", "/nand2/f.aac",
                              "/nand2/f.ape", "/nand2/f.wv",   "/nand2/f.tta", "/nand2/f.tak", "/nand2/f.mpc"};

}  // namespace

void kq_fuzz_one(const uint8_t* data, size_t size)
{
    // An empty input has no selector byte to read. An input of one byte goes on and writes an
    // empty file.
    if (size == 0)
        return;
    // The modulo makes each of the 256 byte values a valid index: 13 gives 3, the ".dff" path.
    const char* path = kPaths[data[0] % std::size(kPaths)];
    fuzz_write(path, data + 1, size - 1);
    fuzz_metadata_session(path);
}

std::vector<FuzzSeed> kq_fuzz_seeds()
{
    // Empty bytes stay empty instead of becoming a lone selector byte, so a source that could not
    // be made yields an empty seed.
    auto seed = [](char kind, const std::string& bytes) { return bytes.empty() ? std::string() : std::string(1, kind) + bytes; };
    auto head = [](const std::string& path) { return path.empty() ? std::string() : read_file(path).substr(0, 8192); };
    const std::string wav = mdp_tone_wav(1, 44100, 2);
    // The zero byte before the text is the frame's encoding byte, Latin-1. The same tag goes into
    // the WAV, DSF and DSDIFF seeds.
    const std::string tag = id3v2_tag(3, id3v2_frame(3, "TIT2", std::string(1, '\0') + "Fuzz"));
    const std::string item = le32(4) + le32(0) + "Title" + std::string(1, '\0') + "Fuzz";
    // The size field counts the items and the 32-byte footer: the item is 4 + 4 + 5 + 1 + 4 = 18
    // bytes, so it holds 50.
    const std::string ape_tag = item + "APETAGEX" + le32(2000) + le32(static_cast<uint32_t>(item.size() + 32)) + le32(1) + le32(0) +
                                std::string(8, '\0');
    std::vector<FuzzSeed> seeds;
    const std::string pcm = head(wav);
    seeds.push_back({"pcm-id3.wav", seed(0, pcm.empty() ? "" : pcm + "id3 " + le32(static_cast<uint32_t>(tag.size())) + tag)});
    seeds.push_back({"ms-adpcm.wav", seed(0, fuzz_media_seed("ms-adpcm.wav", 4096).bytes)});
    seeds.push_back({"id3.aiff", seed(1, head(mdp_media("mdp-fuzz.aiff", {"ffmpeg", "-loglevel", "error", "-y", "-i", wav,
                                                                          "-write_id3v2", "1", "-metadata", "title=Fuzz", "-f",
                                                                          "aiff", "{out}"})))});
    // DSF sizes count the chunk's own 12-byte header: 12 + 24 + 8 + 8 = 52 here, and 12 + 512 for
    // the data chunk.
    const std::string fmt = "fmt " + bytes_le64(52) + le32(1) + le32(0) + le32(2) + le32(2) + le32(2822400) + le32(1) +
                            bytes_le64(4096) + le32(4096) + le32(0);
    const std::string dsd_data = "data" + bytes_le64(12 + 512) + std::string(512, 'i');
    // The first chunk is 28 bytes and holds the file size, then the tag's offset: 28 + 52 + 524 =
    // 604. Both must follow any change to the chunks between.
    seeds.push_back({"tag.dsf", seed(2, "DSD " + bytes_le64(28) + bytes_le64(28 + fmt.size() + dsd_data.size() + tag.size()) +
                                            bytes_le64(28 + fmt.size() + dsd_data.size()) + fmt + dsd_data + tag)});
    // The size leaves out the header and the pad byte: "DITI" has a 9-byte body, says 9 and is
    // followed by one zero.
    auto ck = [](const std::string& id, const std::string& body) {
        return id + bytes_be64(body.size()) + body + (body.size() % 2 ? std::string(1, '\0') : "");
    };
    const std::string dff_body = "DSD " + ck("FVER", be32(0x01050000)) +
                                 ck("PROP", "SND " + ck("FS  ", be32(2822400)) + ck("CHNL", be16(2) + "SLFTSRGT")) +
                                 ck("COMT", be16(1) + std::string(6, '\0') + be16(0) + be16(0) + be32(3) + "Alb") +
                                 ck("DSD ", std::string(256, 'i')) +
                                 ck("DIIN", ck("DIAR", be32(6) + "Artist") + ck("DITI", be32(5) + "Title")) + ck("ID3 ", tag);
    seeds.push_back({"tags.dff", seed(3, "FRM8" + bytes_be64(dff_body.size()) + dff_body)});
    // The ID3v1 tag must be the last 128 bytes, so the audio is cut before it is added. Without
    // audio the seed is the tag alone.
    seeds.push_back({"v1.aac", seed(4, head(mdp_media("mdp-fuzz.aac", {"ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-c:a",
                                                                       "aac", "-f", "adts", "{out}"}))
                                              .substr(0, 2048) +
                                          id3v1_tag("Fuzz", "A", "B", "2001", 3, 17))});
    seeds.push_back({"tone.ape", seed(5, fuzz_media_seed("tone.ape", 8192).bytes)});
    const std::string wv = head(mdp_wavpack("mdp-fuzz.wv", wav, {"-w", "Title=Fuzz"}));
    seeds.push_back({"tagged.wv", seed(6, wv)});
    // Bytes 12 to 15 of a WavPack block header are the total sample count, and all ones means
    // unknown. The length check keeps replace() from throwing on an empty file.
    std::string unknown_total = wv;
    if (unknown_total.size() > 16)
        unknown_total.replace(12, 4, le32(0xFFFFFFFF));
    seeds.push_back({"unknown-total.wv", seed(6, unknown_total)});
    seeds.push_back({"tone.tta", seed(7, head(mdp_media("mdp-fuzz.tta", {"ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-c:a",
                                                                          "tta", "-f", "tta", "{out}"})) +
                                             ape_tag)});
    seeds.push_back({"ape-tag.tak", seed(8, "tBaK" + std::string(200, 'k') + ape_tag)});
    // The header is 3 + 1 + 4 + 24 = 32 bytes, so index 23 lies in its zero run. The low nibble of
    // 0x17 is the stream version, 7.
    std::string mpc = "MP+" + std::string(1, '\x17') + le32(100) + std::string(24, '\0');
    mpc[23] = static_cast<char>(0x80 | 0x20);
    seeds.push_back({"sv7.mpc", seed(9, mpc + std::string(512, 'm') + ape_tag)});
    return seeds;
}
