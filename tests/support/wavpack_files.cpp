/*
 * Makes WavPack fixtures and the reference words to compare a reader's output with. A fixture goes
 * from a temporary WAV, made by sox or built here, through wavpack_encode into the cache. The
 * references take the other direction: wvunpack or ffmpeg decodes a file to raw samples, these
 * become floats where they are not already, and wavpack_reference_word turns each into an integer
 * word, after the downmix when wvunpack_words has more than two channels. A failed tool gives an
 * empty string.
 */
#include "tests/support/wavpack_files.h"

#include "tests/support/byte_builders.h"
#include "tests/support/files.h"
#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

int32_t wavpack_reference_word(float x, int bits)
{
    // NaN has to be caught first: it fails both limit comparisons and would reach the cast to an
    // integer, which is undefined for it. Infinities are caught by the limits.
    if (std::isnan(x))
        return 0;
    const double full = bits == 32 ? 2147483648.0 : 8388608.0;
    if (x >= 1.0f)
        return bits == 32 ? INT32_MAX : 8388607;
    if (x <= -1.0f)
        return bits == 32 ? INT32_MIN : -8388608;
    // floor rounds towards minus infinity, so a tiny negative value becomes -1, not 0. In a 24-bit
    // stream 0.5 gives 4194304.
    return static_cast<int32_t>(std::floor(static_cast<double>(x) * full));
}

// Needs at least two values in c; for n = 3 just the front pair is kept, and from n = 6 on c[3] is
// not used. The sums are held in float and the products in double, which affects the last bits of
// the result. For n = 6 with fronts 0.5 and c[2], c[4], c[5] at 0.25, minus is -0.25 and plus
// 0.75, giving about 0.10356 left and 0.33006 right.
void wavpack_reference_downmix(const float* c, int n, float* left, float* right)
{
    // Coefficients per channel count: front, centre mix, back and side weights.
    double l = c[0], r = c[1];
    if (n == 4) {
        float rear = c[2] + c[3];
        l = 0.4142 * c[0] - 0.29288 * rear;
        r = 0.4142 * c[1] + 0.29288 * rear;
    } else if (n == 5) {
        float minus = c[2] - (c[3] + c[4]);
        float plus = c[2] + c[3] + c[4];
        l = 0.32037 * c[0] + 0.2265 * minus;
        r = 0.32037 * c[1] + 0.2265 * plus;
    } else if (n >= 6) {
        float minus = c[2] - (c[4] + c[5]);
        float plus = c[2] + c[4] + c[5];
        if (n == 6) {
            l = 0.32037 * c[0] + 0.2265 * minus;
            r = 0.32037 * c[1] + 0.2265 * plus;
        } else if (n == 7) {
            l = 0.27614 * c[0] + 0.19525 * minus + 0.13807 * c[6];
            r = 0.27614 * c[1] + 0.19525 * plus + 0.13807 * c[6];
        } else {
            float side = c[6] + c[7];
            l = 0.24264 * c[0] + 0.17157 * minus - 0.12132 * side;
            r = 0.24264 * c[1] + 0.17157 * plus + 0.12132 * side;
        }
    }
    *left = static_cast<float>(l);
    *right = static_cast<float>(r);
}

std::string wvunpack_words(const std::string& host, int channels, int bytes_per_sample, int bits,
                           const std::vector<std::string>& extra)
{
    std::vector<std::string> args = {"wvunpack", "-q", "-y", "-r"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(host);
    args.push_back("-o");
    args.push_back("-");
    ToolResult r = run_tool(args);
    if (r.status != 0)
        return std::string();
    // Full scale is 1.0: two bytes per sample give 1/32768. The 64-bit one keeps the shift by 31
    // for four-byte samples within range.
    const float scale = 1.0f / static_cast<float>(uint64_t{1} << (8 * bytes_per_sample - 1));
    const size_t frame = static_cast<size_t>(channels * bytes_per_sample);
    std::string out;
    // A partial frame at the end of the output is dropped.
    for (size_t at = 0; at + frame <= r.out.size(); at += frame) {
        // Room for 16 channels, which bounds the channels argument.
        float x[16];
        for (int c = 0; c < channels; ++c) {
            const auto* p = reinterpret_cast<const uint8_t*>(r.out.data() + at + static_cast<size_t>(c * bytes_per_sample));
            int32_t v;
            if (bytes_per_sample == 1) {
                v = static_cast<int32_t>(p[0]) - 128;  // raw 8-bit is unsigned
            } else {
                uint32_t u = 0;
                for (int b = 0; b < bytes_per_sample; ++b)
                    u |= static_cast<uint32_t>(p[b]) << (8 * b);
                int shift = 32 - 8 * bytes_per_sample;
                // Moves the sample's sign bit to bit 31 and back, which extends the sign. The
                // bytes FE FF give 0xFFFE, then 0xFFFE0000, then -2.
                v = static_cast<int32_t>(u << shift) >> shift;
            }
            x[c] = static_cast<float>(v) * scale;
        }
        if (channels > 2) {
            float l, rr;
            wavpack_reference_downmix(x, channels, &l, &rr);
            out += le32(static_cast<uint32_t>(wavpack_reference_word(l, bits)));
            out += le32(static_cast<uint32_t>(wavpack_reference_word(rr, bits)));
        } else {
            for (int c = 0; c < channels; ++c)
                out += le32(static_cast<uint32_t>(wavpack_reference_word(x[c], bits)));
        }
    }
    return out;
}

// Samples are converted one by one in file order, so the channels stay interleaved and are not
// mixed down.
std::string ffmpeg_float_words(const std::string& host)
{
    ToolResult r = run_tool({"ffmpeg", "-v", "error", "-i", host, "-f", "f32le", "-"});
    if (r.status != 0)
        return std::string();
    std::string out;
    for (size_t at = 0; at + 4 <= r.out.size(); at += 4) {
        float x;
        std::memcpy(&x, r.out.data() + at, 4);
        out += le32(static_cast<uint32_t>(wavpack_reference_word(x, 32)));
    }
    return out;
}

namespace {

bool sox_wav(const std::string& path, int rate, int channels, int bits, double seconds, bool is_float)
{
    std::vector<std::string> args = {"sox", "-r", std::to_string(rate), "-c", std::to_string(channels), "-n", "-b",
                                     std::to_string(bits)};
    if (is_float) {
        args.push_back("-e");
        args.push_back("floating-point");
    }
    for (const char* a : {"-t", "wav"})
        args.push_back(a);
    args.push_back(path);
    for (const std::string& a : std::vector<std::string>{"synth", std::to_string(seconds), "sine", "440", "sine",
                                                         "660", "sine", "1000", "gain", "-3"})
        args.push_back(a);
    return run_tool(args).status == 0;
}

// A float WAV of our own: values at and beyond the limits, NaN and infinity.
bool float_edges_wav(const std::string& path)
{
    // Ten values repeated 4410 times make 44100 mono samples, one second at the rate written
    // below.
    const float values[] = {1.0f, 1.5f, -1.0f, -2.0f, 0.5f, NAN, INFINITY, 0.25f, -0.75f, 1e-9f};
    std::string data;
    for (int rep = 0; rep < 4410; ++rep)
        for (float v : values) {
            uint32_t u;
            std::memcpy(&u, &v, 4);
            data += le32(u);
        }
    // The size after "RIFF" counts everything behind it: 36 bytes of headers plus the data. The
    // four-byte strings hold format 3 (float) with 1 channel, then 4 bytes per frame with 32 bits;
    // their lengths are given because they contain zero bytes.
    std::string wav = "RIFF" + le32(static_cast<uint32_t>(36 + data.size())) + "WAVE" + "fmt " + le32(16) +
                      std::string("\x03\x00\x01\x00", 4) + le32(44100) + le32(44100 * 4) + std::string("\x04\x00\x20\x00", 4) +
                      "data" + le32(static_cast<uint32_t>(data.size())) + data;
    write_file(path, wav);
    return true;
}

}  // namespace

// Encodes in a folder of its own (wavpack names the correction file after the
// output), then moves the file to `path` and a ".wvc" beside the cached name.
bool wavpack_encode(const std::string& wav, const std::string& path, const std::vector<std::string>& modes)
{
    namespace fs = std::filesystem;
    // The folder lies beside path, so the renames below stay within one directory tree.
    std::string dir = path + ".d";
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::vector<std::string> args = {"wavpack", "-q", "-y"};
    args.insert(args.end(), modes.begin(), modes.end());
    args.push_back(wav);
    args.push_back("-o");
    args.push_back(dir + "/x.wv");
    bool ok = run_tool(args).status == 0 && fs::exists(dir + "/x.wv");
    if (ok) {
        fs::rename(dir + "/x.wv", path, ec);
        ok = !ec;
    }
    if (ok && fs::exists(dir + "/x.wvc")) {
        // The correction file takes the final name, not the temporary one: "hybrid.wv.tmp.1" is
        // cut to "hybrid.wv" and gives "hybrid.wvc". Without ".tmp." in it the whole path is used.
        // If the name does not end in ".wv", the correction file goes away with the folder.
        std::string final_name = path.substr(0, path.find(".tmp."));
        if (final_name.size() > 3 && final_name.compare(final_name.size() - 3, 3, ".wv") == 0)
            fs::rename(dir + "/x.wvc", final_name + "c", ec);
    }
    // Runs after a failure too, so no half-made output stays behind.
    fs::remove_all(dir, ec);
    return ok;
}

namespace {

struct WvRow {
    const char* name;
    int rate, channels, bits;
    double seconds;
    bool is_float;
    std::vector<std::string> modes;
};

// Built once and not changed afterwards, so references to its rows stay valid.
const std::vector<WvRow>& wv_rows()
{
    static const std::vector<WvRow> rows = {
        {"s8-mono-44k.wv", 44100, 1, 8, 1, false, {}},
        {"s16-44k.wv", 44100, 2, 16, 1, false, {}},
        {"s16-mono-44k.wv", 44100, 1, 16, 1, false, {}},
        {"s24-96k.wv", 96000, 2, 24, 1, false, {}},
        {"s32-44k.wv", 44100, 2, 32, 1, false, {}},
        {"f32-44k.wv", 44100, 2, 32, 1, true, {}},
        {"s16-44k-f.wv", 44100, 2, 16, 1, false, {"-f"}},
        {"s16-44k-h.wv", 44100, 2, 16, 1, false, {"-h"}},
        {"s16-44k-hh.wv", 44100, 2, 16, 1, false, {"-hh"}},
        {"s24-44k-x.wv", 44100, 2, 24, 1, false, {"-x"}},
        {"hybrid.wv", 44100, 2, 16, 1, false, {"-b3", "-c"}},
        {"s16-192k.wv", 192000, 2, 16, 1, false, {}},
        {"s16-384k.wv", 384000, 2, 16, 1, false, {}},
        {"s16-12s.wv", 44100, 2, 16, 12, false, {}},
        {"s16-6ch-48k.wv", 48000, 6, 16, 1, false, {}},
        {"s16-6ch-44k.wv", 44100, 6, 16, 1, false, {}},
    };
    return rows;
}

}  // namespace

std::string wavpack_fixture(const std::string& name)
{
    if (name == "float-edges.wv")
        return cached_media(name, [](const std::string& path) {
            std::string wav = path + ".src.wav";
            bool ok = float_edges_wav(wav) && wavpack_encode(wav, path, {});
            std::remove(wav.c_str());
            return ok;
        });
    // These prefixes are tested before the table, so a row whose name began with "ch" or "r" would
    // not be reached.
    if (name.rfind("ch", 0) == 0 || name.rfind("r", 0) == 0) {
        // "chN.wv": N channels at 48 kHz; "rN.wv": stereo at N Hz (sox resamples nothing: the rate is the input's).
        bool channels_row = name[0] == 'c';
        // atoi stops at the dot: "ch6.wv" gives 6 channels for one second, "r8000.wv" a rate of
        // 8000 for 0.05 seconds, which is 400 frames.
        int value = std::atoi(name.c_str() + (channels_row ? 2 : 1));
        return cached_media(name, [=](const std::string& path) {
            std::string wav = path + ".src.wav";
            bool ok = sox_wav(wav, channels_row ? 48000 : value, channels_row ? value : 2, 16, channels_row ? 1 : 0.05,
                              false) &&
                      wavpack_encode(wav, path, {});
            std::remove(wav.c_str());
            return ok;
        });
    }
    for (const WvRow& row : wv_rows()) {
        if (name != row.name)
            continue;
        return cached_media(name, [&row](const std::string& path) {
            std::string wav = path + ".src.wav";
            // The source WAV is removed whether or not the encoding worked.
            bool ok = sox_wav(wav, row.rate, row.channels, row.bits, row.seconds, row.is_float) &&
                      wavpack_encode(wav, path, row.modes);
            std::remove(wav.c_str());
            return ok;
        });
    }
    return std::string();
}
