/*
 * Makes AIFF and AIFC test files in two ways: byte by byte from an AiffLayout, and by running sox
 * and ffmpeg. Hand-made files go through make_aiff, where counting_aiff ends too. Encoder files
 * come from the table in fixture_rows: aiff_fixture finds the name there and hands its maker to
 * cached_media. Several makers call aiff_fixture again for their source, so lpcm.aifc pulls in
 * twos, sowt and s16-44k in turn, and such chains must stay free of loops. A failed source arrives
 * as an empty path and makes the dependent maker return false.
 */
#include "tests/support/aiff_files.h"

#include "tests/support/files.h"
#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"

#include <functional>


// The size field counts the data without the pad: "odd" gives size 3 in a chunk of 4 + 4 + 3 + 1 =
// 12 bytes.
std::string iff_chunk(const std::string& id, const std::string& data)
{
    std::string out = id + be32(static_cast<uint32_t>(data.size())) + data;
    if (data.size() % 2 != 0)
        out.push_back('\0');
    return out;
}

// Finds the highest set bit, moves it to bit 63 and adds its position to the exponent bias 16383.
// For 44100 (0xAC44) top is 15, so the exponent is 16398 and the bytes are 40 0E AC 44 and six
// zeros.
std::string extended80(uint64_t rate)
{
    // Zero has no set bit: the loop below would run past bit 0 and shift by a negative count.
    if (rate == 0)
        return std::string(10, '\0');
    int top = 63;
    while (((rate >> top) & 1) == 0)
        --top;
    uint64_t significand = rate << (63 - top);
    uint32_t exponent = 16383 + static_cast<uint32_t>(top);
    return be16(exponent) + be32(static_cast<uint32_t>(significand >> 32)) + be32(static_cast<uint32_t>(significand));
}

std::string make_aiff(const AiffLayout& s)
{
    uint32_t frames = s.frames;
    // A count of 0 means "derive it", so an intended 0 cannot be told from an unset one. Zero
    // channels skip this, as they would divide by zero, and leave 0 frames in COMM.
    if (frames == 0 && s.channels > 0) {
        // Rounds up to whole bytes: 12 bits take 2, 24 take 3. Zero is handled apart because bits
        // - 1 would wrap.
        uint32_t bytes = s.bits == 0 ? 1 : (s.bits - 1) / 8 + 1;
        if (!s.compression.empty() && s.compression != "NONE" && s.compression != "twos" &&
            s.compression != "sowt" && s.compression != "lpcm")
            bytes = s.compression == "fl32" || s.compression == "FL32" ? 4 : 1;
        // The division drops an incomplete last frame from the count: 10 bytes of 16-bit stereo
        // give 2 frames, while SSND still carries the 10 bytes.
        frames = static_cast<uint32_t>(s.sound.size() / (bytes * s.channels));
    }
    std::string comm = be16(s.channels) + be32(frames) + be16(s.bits) + s.rate;
    if (!s.compression.empty())
        comm += s.compression + std::string(2, '\0');  // an empty name, padded
    // The filler is not zero, so a reader that ignores the offset gets 0x5A bytes as samples, not
    // silence.
    std::string ssnd = iff_chunk("SSND", be32(s.offset) + be32(0) + std::string(s.offset, '\x5A') + s.sound);
    std::string body;
    // Chunks are copied as they stand, so a pad byte must already be in them, as iff_chunk leaves
    // it.
    for (const std::string& c : s.before)
        body += c;
    body += s.ssnd_first ? ssnd + iff_chunk("COMM", comm) : iff_chunk("COMM", comm) + ssnd;
    for (const std::string& c : s.after)
        body += c;
    std::string type = s.compression.empty() ? s.form_type : "AIFC";
    // The FORM size counts the form type and the body, not the 8 bytes of its own header.
    return "FORM" + be32(static_cast<uint32_t>(body.size() + 4)) + type + body;
}

std::string counting_aiff(uint32_t frames, uint32_t rate, uint32_t channels, uint32_t bits)
{
    AiffLayout s;
    s.channels = channels;
    s.bits = bits;
    s.rate = extended80(rate);
    uint32_t bytes = (bits - 1) / 8 + 1;
    s.sound.reserve(static_cast<size_t>(frames) * channels * bytes);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c) {
            // Unsigned negation wraps to two's complement: frame 1 at 16 bits is 00 01 FF FF.
            // Frame numbers beyond the sample width keep their low bytes, so 65536 reads as 0 at
            // 16 bits.
            uint32_t v = c % 2 == 0 ? i : 0u - i;
            for (uint32_t b = 0; b < bytes; ++b)
                s.sound.push_back(static_cast<char>(v >> (8 * (bytes - 1 - b))));
        }
    s.frames = frames;
    return make_aiff(s);
}

namespace {

bool sox_synth(const std::string& path, int rate, int channels, int bits, const std::string& type, int seconds,
               bool is_float = false)
{
    // sox applies format options to the file that follows them: rate and channels belong to the
    // null input, depth, encoding and type to the output. Effects must come after the path.
    std::vector<std::string> args = {"sox", "-r", std::to_string(rate), "-c", std::to_string(channels), "-n", "-b",
                                     std::to_string(bits)};
    if (is_float) {
        args.push_back("-e");
        args.push_back("floating-point");
    }
    for (const std::string& a : std::vector<std::string>{"-t", type, path, "synth", std::to_string(seconds), "sine",
                                                         "440", "sine", "660", "gain", "-3"})
        args.push_back(a);
    return run_tool(args).status == 0;
}

bool ffmpeg_convert(const std::string& from, const std::string& path, const std::vector<std::string>& codec_args)
{
    if (from.empty())
        return false;
    // The codec options follow the input, so they apply to the output; naming the muxer makes the
    // result independent of the path's suffix.
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", from};
    args.insert(args.end(), codec_args.begin(), codec_args.end());
    args.push_back("-f");
    args.push_back("aiff");
    args.push_back(path);
    return run_tool(args).status == 0;
}

// The compression FourCC of COMM set to `type`.
bool patched(const std::string& from, const std::string& path, const std::string& type)
{
    if (from.empty())
        return false;
    std::string bytes = read_file(from);
    size_t comm = bytes.find("COMM");
    if (comm == std::string::npos || comm + 30 > bytes.size())
        return false;
    // The type sits 26 bytes after the "COMM" id: 8 of chunk header, 2 channels, 4 frames, 2 bits,
    // 10 rate. The source must be AIFC, since a plain COMM ends right there, and `type` must have
    // 4 characters to keep the chunk sizes true. Sample bytes are not converted: twos.aifc still
    // holds sowt's little-endian bytes.
    bytes.replace(comm + 26, 4, type);
    write_file(path, bytes);
    return true;
}

struct Chunk {
    std::string id;
    std::string whole;  // header, data and pad
};

std::vector<Chunk> chunks_of(const std::string& file)
{
    std::vector<Chunk> out;
    size_t at = 12;
    // A last chunk that claims more than the file holds is clipped by substr, and fewer than 8
    // trailing bytes are ignored.
    while (at + 8 <= file.size()) {
        uint32_t size = static_cast<uint32_t>(static_cast<unsigned char>(file[at + 4])) << 24 |
                        static_cast<uint32_t>(static_cast<unsigned char>(file[at + 5])) << 16 |
                        static_cast<uint32_t>(static_cast<unsigned char>(file[at + 6])) << 8 |
                        static_cast<unsigned char>(file[at + 7]);
        size_t whole = 8 + size + (size & 1);
        out.push_back({file.substr(at, 4), file.substr(at, whole)});
        at += whole;
    }
    return out;
}

bool ssnd_first(const std::string& from, const std::string& path)
{
    if (from.empty())
        return false;
    std::string file = read_file(from);
    // Three data bytes force a pad right at the front, so a reader that forgets it loses its place
    // before SSND.
    std::string body = iff_chunk("ANNO", "odd"), comm;
    for (const Chunk& c : chunks_of(file)) {
        if (c.id == "COMM")
            comm = c.whole;
        else
            body += c.whole;
    }
    body += comm;
    write_file(path, "FORM" + be32(static_cast<uint32_t>(body.size() + 4)) + file.substr(8, 4) + body);
    return true;
}

bool id3_front(const std::string& from, const std::string& path)
{
    if (from.empty())
        return false;
    // The last four header bytes hold the tag size, 7 bits each: 0x14 is the 20 zeros that follow,
    // so FORM starts at byte 30. The explicit length keeps the zero bytes in the string.
    std::string tag = std::string("ID3\x03\0\0\0\0\0\x14", 10) + std::string(20, '\0');
    write_file(path, tag + read_file(from));
    return true;
}

struct FixtureRow {
    const char* name;
    std::function<bool(const std::string& path)> make;
};

const std::vector<FixtureRow>& fixture_rows()
{
    // Building the table only stores the lambdas. They run later, so their calls to aiff_fixture
    // do not re-enter this initialisation.
    static const std::vector<FixtureRow> rows = {
        {"s8-mono-44k.aiff", [](const std::string& p) { return sox_synth(p, 44100, 1, 8, "aiff", 1); }},
        {"s16-mono-44k.aiff", [](const std::string& p) { return sox_synth(p, 44100, 1, 16, "aiff", 1); }},
        {"s16-44k.aiff", [](const std::string& p) { return sox_synth(p, 44100, 2, 16, "aiff", 1); }},
        {"s16-48k.aiff", [](const std::string& p) { return sox_synth(p, 48000, 2, 16, "aiff", 1); }},
        {"s24-96k.aiff", [](const std::string& p) { return sox_synth(p, 96000, 2, 24, "aiff", 1); }},
        {"s32-44k.aiff", [](const std::string& p) { return sox_synth(p, 44100, 2, 32, "aiff", 1); }},
        {"fl32-sox.aifc", [](const std::string& p) { return sox_synth(p, 44100, 2, 32, "aifc", 1, true); }},
        {"s16-20s.aiff", [](const std::string& p) { return sox_synth(p, 44100, 2, 16, "aiff", 20); }},
        {"sowt.aifc", [](const std::string& p) { return ffmpeg_convert(aiff_fixture("s16-44k.aiff"), p, {"-c:a", "pcm_s16le"}); }},
        {"fl32.aifc", [](const std::string& p) { return ffmpeg_convert(aiff_fixture("s16-44k.aiff"), p, {"-c:a", "pcm_f32be"}); }},
        {"alaw.aifc", [](const std::string& p) { return ffmpeg_convert(aiff_fixture("s16-44k.aiff"), p, {"-c:a", "pcm_alaw"}); }},
        {"ulaw.aifc", [](const std::string& p) { return ffmpeg_convert(aiff_fixture("s16-44k.aiff"), p, {"-c:a", "pcm_mulaw"}); }},
        {"fl64.aifc", [](const std::string& p) { return ffmpeg_convert(aiff_fixture("s16-44k.aiff"), p, {"-c:a", "pcm_f64be"}); }},
        {"ima4.aifc", [](const std::string& p) { return ffmpeg_convert(aiff_fixture("s16-44k.aiff"), p, {"-c:a", "adpcm_ima_qt"}); }},
        {"named.aiff",
         [](const std::string& p) {
             return ffmpeg_convert(aiff_fixture("s16-44k.aiff"), p,
                                   {"-c:a", "pcm_s16be", "-write_id3v2", "1", "-metadata", "title=T"});
         }},
        {"twos.aifc", [](const std::string& p) { return patched(aiff_fixture("sowt.aifc"), p, "twos"); }},
        {"FL32.aifc", [](const std::string& p) { return patched(aiff_fixture("fl32.aifc"), p, "FL32"); }},
        {"ALAW.aifc", [](const std::string& p) { return patched(aiff_fixture("alaw.aifc"), p, "ALAW"); }},
        {"ULAW.aifc", [](const std::string& p) { return patched(aiff_fixture("ulaw.aifc"), p, "ULAW"); }},
        {"lpcm.aifc", [](const std::string& p) { return patched(aiff_fixture("twos.aifc"), p, "lpcm"); }},
        {"ssnd-first.aiff", [](const std::string& p) { return ssnd_first(aiff_fixture("s16-44k.aiff"), p); }},
        {"id3-front.aiff", [](const std::string& p) { return id3_front(aiff_fixture("s16-44k.aiff"), p); }},
    };
    return rows;
}

}  // namespace

// An unknown name gives the same empty string as a failed encoder, so a misspelt name looks like a
// missing tool.
std::string aiff_fixture(const std::string& name)
{
    for (const FixtureRow& row : fixture_rows())
        if (name == row.name)
            return cached_media(name, row.make);
    return std::string();
}

const std::vector<std::string>& aiff_fixture_names()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const FixtureRow& row : fixture_rows())
            n.push_back(row.name);
        return n;
    }();
    return names;
}
