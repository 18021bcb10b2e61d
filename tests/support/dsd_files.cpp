/*
 * Produces DSD test files in two ways and the reference output to compare with. The media
 * functions run external tools and keep the result in the media cache under a name; make_dsf and
 * make_dff assemble a file in memory from a layout, whose fields may be set to values that
 * contradict the data. Both layouts take stereo bytes interleaved left, right, and the little- and
 * big-endian helpers below write the number fields of DSF and DSDIFF respectively.
 */
#include "tests/support/dsd_files.h"

#include "tests/support/files.h"
#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"

#include <cstdio>
#include <random>
#include <unistd.h>

namespace {

// Low byte first: le(0x1234, 4) gives 34 12 00 00. n may be at most 8, the width of the value.
std::string le(uint64_t v, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += static_cast<char>(v >> (8 * i));
    return s;
}

// High byte first: be(0x1234, 4) gives 00 00 12 34.
std::string be(uint64_t v, int n)
{
    std::string s;
    for (int i = n - 1; i >= 0; --i)
        s += static_cast<char>(v >> (8 * i));
    return s;
}

std::string temp_path(const std::string& stem)
{
    // The process id keeps test processes that run at the same time from sharing a file.
    return "/tmp/kq-dsd-" + std::to_string(getpid()) + "-" + stem;
}

}  // namespace

std::string dsd_media(const DsdSignal& s, const std::string& format, const std::vector<std::string>& options)
{
    // kDsdTones64 as "dsf" without options is cached as "tones-2822400-500.dsf". The synth
    // arguments and the volume are not part of the key, so signals that differ only in those need
    // different names, or the second would get the first one's file.
    std::string name = s.name + "-" + std::to_string(s.rate) + "-" + std::to_string(static_cast<long>(s.seconds * 1000));
    for (const std::string& o : options)
        name += o;
    name += "." + format;
    return cached_media(name, [&](const std::string& path) {
        std::string f32 = temp_path(s.name + ".f32");
        std::vector<std::string> sox = {"sox", "-r", std::to_string(s.rate), "-n", "-c", "2", "-t", "f32", f32, "synth",
                                        std::to_string(s.seconds)};
        size_t start = 0;
        // The added space ends the last word inside the loop, so no extra step is needed after it.
        std::string synth = s.synth + " ";
        for (size_t i = 0; i < synth.size(); ++i)
            if (synth[i] == ' ') {
                // Skips the empty word between two adjacent spaces, which sox would receive as an
                // argument of its own.
                if (i > start)
                    sox.push_back(synth.substr(start, i - start));
                start = i + 1;
            }
        sox.push_back("vol");
        sox.push_back(std::to_string(s.volume));
        bool ok = run_tool(sox).status == 0;
        std::vector<std::string> w = {media_program("tools/dsd-write"), "-f", format, "-r", std::to_string(s.rate)};
        w.insert(w.end(), options.begin(), options.end());
        w.push_back(f32);
        w.push_back(path);
        // The writer runs only when sox succeeded; the large intermediate file is removed in both
        // cases.
        ok = ok && run_tool(w).status == 0;
        std::remove(f32.c_str());
        return ok;
    });
}

std::string dsd_reference_words(const std::string& dsd_bytes, int mode, int gain)
{
    std::string in = temp_path("ref.in"), out = temp_path("ref.out");
    write_file(in, dsd_bytes);
    ToolResult r = run_tool({"/usr/bin/python3", std::string(KQ_SOURCE_DIR) + "/tests/support/dsd_reference.py",
                             std::string(KQ_SOURCE_DIR) + "/common_api/cdk/src/container/audio/dsdpcm_converter.cpp",
                             std::to_string(mode), std::to_string(gain), in, out});
    // A failed script gives an empty string, so a caller should check for that before comparing.
    std::string words = r.status == 0 ? read_file(out) : std::string();
    std::remove(in.c_str());
    std::remove(out.c_str());
    return words;
}

std::string dsd_native_reference(const std::string& d)
{
    std::string out;
    // Eight input bytes L0 R0 L1 R1 L2 R2 L3 R3 become four words: L0 L1, L2 L3, R0 R1, R2 R3. The
    // earlier byte sits in bits 16 to 23 and the later in bits 8 to 15, so the first word is
    // stored as 00 L1 L0 00. A tail of fewer than eight bytes is dropped.
    for (size_t i = 0; i + 8 <= d.size(); i += 8) {
        auto word = [&](size_t a, size_t b) {
            return le(uint32_t{static_cast<uint8_t>(d[i + a])} << 16 | uint32_t{static_cast<uint8_t>(d[i + b])} << 8, 4);
        };
        out += word(0, 2) + word(4, 6) + word(1, 3) + word(5, 7);
    }
    return out;
}

std::string make_dsf(const DsfLayout& l)
{
    uint64_t per_channel = l.data.size() / 2;
    // Rounds up to whole blocks: 5000 bytes per channel with 4096-byte blocks take 2. A block size
    // of 0 gives no sound data and avoids a division by zero.
    uint64_t blocks = l.block == 0 ? 0 : (per_channel + l.block - 1) / l.block;
    std::string data;
    for (uint64_t g = 0; g < blocks; ++g)
        for (int c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < l.block; ++i) {
                // De-interleaves into one left block, then one right block per group, with zeros
                // after the end of the data. In the 5000-byte case the last block of each channel
                // ends in 3192 zeros.
                uint64_t k = g * l.block + i;
                data += k < per_channel ? l.data[k * 2 + c] : '\0';
            }
    // One byte holds eight 1-bit samples, so 5000 bytes per channel count as 40000; the padding is
    // not included.
    uint64_t samples = l.sample_count != 0 ? l.sample_count : per_channel * 8;
    // The total is the 28-, 52- and 12-byte headers plus the padded data. A changed dsd_chunk_size
    // alters only the number written, not the layout.
    std::string f = "DSD " + le(l.dsd_chunk_size, 8) + le(28 + 52 + 12 + data.size(), 8) + le(0, 8);
    f += "fmt " + le(52, 8) + le(1, 4) + le(l.format_id, 4) + le(2, 4) + le(l.channels, 4) + le(l.rate, 4) +
         le(l.bits, 4) + le(samples, 8) + le(l.block, 4) + le(0, 4);
    f += "data" + le(12 + data.size(), 8) + data;
    return f;
}

std::string make_dsf_claiming(const DsfLayout& layout, uint32_t channels, uint32_t block)
{
    std::string f = make_dsf(layout);
    // The format chunk starts at byte 28: channel count at +24, block size at +44.
    f.replace(28 + 24, 4, le(channels, 4));
    f.replace(28 + 44, 4, le(block, 4));
    return f;
}

std::string dff_chunk(const char* id, const std::string& body)
{
    // The size field leaves out the pad byte: a 3-byte body is recorded as 3 but takes 16 bytes
    // with its 12-byte header.
    std::string c = std::string(id, 4) + be(body.size(), 8) + body;
    if (body.size() % 2)
        c += '\0';
    return c;
}

std::string make_dff(const DffLayout& l)
{
    // Without with_snd the property chunk keeps its length but carries a type that is not "SND ".
    std::string prop = l.with_snd ? "SND " : "XXX ";
    if (l.with_fs)
        prop += dff_chunk("FS  ", be(l.rate, 4));
    if (l.with_chnl) {
        std::string ids;
        for (int c = 0; c < l.channels; ++c)
            ids += c == 0 ? "SLFT" : "SRGT";
        prop += dff_chunk("CHNL", be(l.channels, 2) + ids);
    }
    // The name is preceded by its length: 0x0e is the 14 characters of "not compressed".
    prop += dff_chunk("CMPR", std::string(l.compression, 4) + "\x0e" + "not compressed");
    prop += dff_chunk("LSCO", be(0, 2));
    std::string sound = dff_chunk(l.sound_id, l.data);
    std::string form = "DSD " + dff_chunk("FVER", be(0x01050000, 4));
    if (l.sound_before_prop)
        form += sound + dff_chunk("PROP", prop) + l.extra_chunks;
    else
        form += dff_chunk("PROP", prop) + l.extra_chunks + sound;
    // The outer size covers the "DSD " form type and the chunks, but not the 12 bytes of its own
    // header.
    return "FRM8" + be(form.size(), 8) + form;
}

// Both signals share a name; the rate in the cache key keeps their files apart.
const DsdSignal kDsdTones64{.name = "tones", .rate = 2822400, .seconds = 0.5, .synth = "sine 1000 sine 1500", .volume = 0.5};
const DsdSignal kDsdTones128{.name = "tones", .rate = 5644800, .seconds = 0.5, .synth = "sine 1000 sine 1500", .volume = 0.5};

std::string random_bytes(size_t n, unsigned seed)
{
    // The standard fixes the output of mt19937, so a seed gives the same bytes with any library.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

std::string sacd_image_media(const std::string& name, const std::vector<std::string>& options)
{
    // The options are not added to the cache name, so each set of options needs a name of its own.
    return cached_media(name, [&](const std::string& path) {
        std::vector<std::string> argv = {media_program("tools/sacd-image")};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(path);
        return run_tool(argv).status == 0;
    });
}
