/*
 * Builds TTA test files on demand and works out what a reader should make of them. A fixture name
 * picks a table row, sox writes that row's WAV, ffmpeg encodes it, and each result goes through
 * cached_media under its own name; the id3 names put a tag before an already made fixture. The
 * editing functions change bytes in memory and compute the checksum last, so that it matches the
 * edited bytes. tta_mixed_words only does the mix-down arithmetic.
 */
#include "tests/support/tta_files.h"

#include "tests/support/byte_builders.h"
#include "tests/support/files.h"
#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace {

// Sine frequencies in Hz. Six entries match the largest channel count in the table, so no two
// channels of a fixture carry the same tone.
const char* const kTones[] = {"440", "660", "550", "330", "880", "220"};

// One tone per channel, written by sox as WAV (8-bit WAV is unsigned).
bool sox_wav(const std::string& path, int rate, int channels, int bits, double seconds)
{
    std::vector<std::string> args = {"sox", "-r", std::to_string(rate), "-c", std::to_string(channels), "-n", "-b",
                                     std::to_string(bits), "-t", "wav", path, "synth", std::to_string(seconds)};
    for (int c = 0; c < channels; ++c) {
        args.push_back("sine");
        args.push_back(kTones[c % 6]);
    }
    args.push_back("gain");
    args.push_back("-3");
    return run_tool(args).status == 0;
}

// The container is named with -f, so the result does not depend on how path ends.
bool ffmpeg_tta(const std::string& wav, const std::string& path, bool tagged)
{
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "tta"};
    if (tagged) {
        args.push_back("-metadata");
        args.push_back("title=T");
    }
    args.push_back("-f");
    args.push_back("tta");
    args.push_back(path);
    return run_tool(args).status == 0;
}

struct FixtureRow {
    const char* name;
    int rate, channels, bits;
    double seconds;
    bool tagged;
};

constexpr FixtureRow fixture_rows[] = {
    {"s8-mono-8k.tta", 8000, 1, 8, 1, false},
    {"s16-44k.tta", 44100, 2, 16, 1, true},
    {"s16-mono-44k.tta", 44100, 1, 16, 1, false},
    {"s24-96k.tta", 96000, 2, 24, 1, false},
    {"s24-48k.tta", 48000, 2, 24, 1, false},
    {"s16-12k.tta", 12000, 2, 16, 1, false},
    {"s16-mono-12k.tta", 12000, 1, 16, 1, false},
    {"s24-24k.tta", 24000, 2, 24, 1, false},
    {"s24-mono-384k.tta", 384000, 1, 24, 1, false},
    {"s16-mono-384001.tta", 384001, 1, 16, 1, false},
    {"s16-3ch-44k.tta", 44100, 3, 16, 1, false},
    {"s16-4ch-44k.tta", 44100, 4, 16, 1, false},
    {"s16-5ch-44k.tta", 44100, 5, 16, 1, false},
    {"s24-6ch-48k.tta", 48000, 6, 24, 1, false},
    {"s24-6ch-44k.tta", 44100, 6, 24, 1, false},
    {"s8-6ch-22k.tta", 22050, 6, 8, 1, false},
    {"s16-10s.tta", 44100, 2, 16, 10, false},
    {"s16-20s.tta", 44100, 2, 16, 20, false},
    // Quarter seconds of the damage tests' formats: one frame each, as their
    // one-second files are, at a quarter of the decoding.
    {"s16-44k-short.tta", 44100, 2, 16, 0.25, true},
    {"s8-mono-8k-short.tta", 8000, 1, 8, 0.25, false},
    {"s24-96k-short.tta", 96000, 2, 24, 0.25, false},
    {"s24-6ch-48k-short.tta", 48000, 6, 24, 0.25, false},
};

// Fails when the inner fixture failed, which shows as an empty from. The tag has 10 header bytes
// and 1000 zero bytes (7 x 128 + 104), so the TTA header then starts at offset 1010.
bool id3_front(const std::string& from, const std::string& path)
{
    if (from.empty())
        return false;
    // Size 1000 in 7-bit bytes: 7, 104.
    std::string tag = std::string("ID3\x03\0\0\0\0\x07\x68", 10) + std::string(1000, '\0');
    write_file(path, tag + read_file(from));
    return true;
}

// Overwrites bytes already there, lowest first, and never grows the string, so the caller checks
// the size. 44100 (0xAC44) in 4 bytes is stored as 44 AC 00 00.
void put_le(std::string& s, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Without the step through unsigned char, a byte of 0x80 or more could be negative and its sign
// would fill the higher bytes.
uint32_t get_le32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + static_cast<size_t>(i)])) << (8 * i);
    return v;
}

}  // namespace

// Resolves names by recursion: "id3-s16-44k.tta" asks for "s16-44k.tta", which asks for
// "s16-44k.tta.wav", which runs sox. An empty path from an inner step makes the outer one fail. A
// name in no row gives "" without running a tool.
std::string tta_fixture(const std::string& name)
{
    if (name == "id3-s16-44k.tta" || name == "id3-s16-44k-short.tta")
        return cached_media(name, [name](const std::string& p) { return id3_front(tta_fixture(name.substr(4)), p); });
    for (const FixtureRow& row : fixture_rows) {
        if (name == std::string(row.name) + ".wav")
            return cached_media(name, [&row](const std::string& p) {
                return sox_wav(p, row.rate, row.channels, row.bits, row.seconds);
            });
        if (name == row.name)
            return cached_media(name, [&row](const std::string& p) {
                std::string wav = tta_source_wav(row.name);
                return !wav.empty() && ffmpeg_tta(wav, p, row.tagged);
            });
    }
    return std::string();
}

std::string tta_source_wav(const std::string& name)
{
    return tta_fixture(name + ".wav");
}

const std::vector<std::string>& tta_fixture_names()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const FixtureRow& row : fixture_rows)
            n.push_back(row.name);
        n.push_back("id3-s16-44k.tta");
        n.push_back("id3-s16-44k-short.tta");
        return n;
    }();
    return names;
}

// Works bit by bit, low bit first. No bytes give 0, and "123456789" gives 0xCBF43926.
uint32_t tta_crc32(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

std::string tta_edit_header(std::string file, const TtaHeaderEdit& e, size_t at)
{
    if (file.size() < at + 22)
        return file;
    if (e.format >= 0)
        put_le(file, at + 4, static_cast<uint64_t>(e.format), 2);
    if (e.channels >= 0)
        put_le(file, at + 6, static_cast<uint64_t>(e.channels), 2);
    if (e.bits >= 0)
        put_le(file, at + 8, static_cast<uint64_t>(e.bits), 2);
    if (e.rate >= 0)
        put_le(file, at + 10, static_cast<uint64_t>(e.rate), 4);
    if (e.samples >= 0)
        put_le(file, at + 14, static_cast<uint64_t>(e.samples), 4);
    // Has to follow the field edits: the checksum covers header bytes 0 to 17 and is stored in
    // bytes 18 to 21. It is rewritten even when every field was negative and so left alone.
    put_le(file, at + 18, tta_crc32(file.substr(at, 18)), 4);
    return file;
}

void tta_fix_table_crc(std::string& file, size_t at)
{
    uint32_t rate = get_le32(file, at + 10);
    uint32_t samples = get_le32(file, at + 14);
    // Samples per frame: a rate of 44100 gives 46080, so 441000 samples make 9 full frames and a
    // partial one. The 10 table entries take 40 bytes from offset 22, and their checksum goes to
    // offset 62.
    uint32_t flen = rate * 256u / 245u;
    if (flen == 0)
        return;
    uint64_t frames = samples / flen + (samples % flen != 0 ? 1 : 0);
    size_t table = at + 22;
    // An edited sample count can claim more frames than the file has room for; the file is then
    // left as it is.
    if (file.size() < table + frames * 4 + 4)
        return;
    put_le(file, table + frames * 4, tta_crc32(file.substr(table, frames * 4)), 4);
}

std::string tta_mixed_words(const std::string& s32le, int channels, int bits)
{
    const float scale = static_cast<float>(1.0 / std::ldexp(1.0, bits - 1));
    auto word = [](float v) -> int32_t {
        if (v >= 1.0f)
            return 8388607;
        if (v <= -1.0f)
            return -8388608;
        return static_cast<int32_t>(std::floor(static_cast<double>(v) * 8388608.0));
    };
    std::string out;
    size_t frame = static_cast<size_t>(channels) * 4;
    for (size_t at = 0; at + frame <= s32le.size(); at += frame) {
        float x[6];
        for (int c = 0; c < channels; ++c) {
            int32_t w;
            std::memcpy(&w, s32le.data() + at + 4 * static_cast<size_t>(c), 4);
            // The sample sits in the top bits of the word. For 16 bits, 0x40000000 is shifted down
            // to 16384, scaled by 1/32768 to 0.5, and word() turns that into 4194304.
            x[c] = static_cast<float>(w >> (32 - bits)) * scale;
        }
        float l = x[0], r = x[1];
        if (channels == 4) {
            float rear = x[2] + x[3];
            l = static_cast<float>(0.4142 * x[0] - 0.29288 * rear);
            r = static_cast<float>(0.4142 * x[1] + 0.29288 * rear);
        } else if (channels >= 5) {
            // With six channels x[3] goes into neither side. Three channels skip both branches and
            // keep just the front pair.
            float rear = channels == 5 ? x[3] + x[4] : x[4] + x[5];
            l = static_cast<float>(0.32037 * x[0] + 0.2265 * static_cast<float>(x[2] - rear));
            r = static_cast<float>(0.32037 * x[1] + 0.2265 * static_cast<float>(x[2] + rear));
        }
        out += le32(static_cast<uint32_t>(word(l)));
        out += le32(static_cast<uint32_t>(word(r)));
    }
    return out;
}
