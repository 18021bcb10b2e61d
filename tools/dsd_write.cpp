// Test-media tool: turns float PCM at the DSD rate into 1-bit DSD through a
// second-order sigma-delta modulator and writes it as DSF, DSDIFF or the raw
// bits (bytes of 8 samples, earliest in the most significant bit, channels
// interleaved byte by byte). No Debian package writes DSD.
//
// Usage: the help text (kHelp) below.
#include "tools/whole_file.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char kHelp[] = R"(Usage: dsd-write -f dsf|dff|raw [-r RATE] [-c CHANNELS] [-b 1|8] [-B BLOCK]
                 [-t TITLE] [-i] IN.f32 OUT
  IN.f32   raw 32-bit float samples, interleaved, at the DSD rate (sox -t f32)
  -r       rate written into the header (default 2822400; the bits are the same)
  -b       DSF bits per sample: 8 most significant bit first (default), 1 least first
  -B       DSF block size per channel (default 4096)
  -t       DSF: a metadata chunk with an ID3v2 title; DSDIFF: COMT and DIIN/DITI
  -i       DSDIFF: an "ID3 " chunk with the title at the end of the form
  -o       DSDIFF: an odd-sized chunk (with its pad byte) before the sound data
  -h, --help  show this help
)";

using Bytes = std::vector<uint8_t>;

// Lowest byte first: 0x1234 in 2 bytes becomes 34 12. Bits of v above n bytes are dropped.
void put_le(Bytes& b, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_be(Bytes& b, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Copies exactly four characters, which is why short ids are padded with spaces, as in "FS  ".
void put_id(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }
void put(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Second order, stable for inputs within +-0.5 or so.
struct Modulator {
    // The two integrators and the last output y carry over from sample to sample, so each channel
    // needs its own Modulator, fed in time order.
    double i1 = 0, i2 = 0, y = -1;
    // Both integrators subtract the previous output, which pushes the average of the +1/-1 outputs
    // towards x. With x = 0 from the start, i2 goes 2, 1, -1, 0 and the bits are 1, 1, 0, 1.
    int step(double x)
    {
        i1 += x - y;
        i2 += i1 - y;
        y = i2 >= 0 ? 1.0 : -1.0;
        return y > 0 ? 1 : 0;
    }
};

// Interleaved DSD bytes, MSB first; samples per channel rounded down to whole bytes.
Bytes modulate(const std::vector<float>& in, int channels)
{
    // With 35 stereo samples there are 17 frames, cut to 16, which gives 2 bytes per channel. The
    // frames left over are dropped.
    size_t frames = in.size() / channels / 8 * 8;
    std::vector<Modulator> mods(channels);
    Bytes out(frames / 8 * channels, 0);
    // In stereo, frame 10 of channel 1 lands in byte (10 / 8) * 2 + 1 = 3 with mask 0x80 >> 2 =
    // 0x20.
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            if (mods[c].step(in[f * channels + c]))
                out[(f / 8) * channels + c] |= static_cast<uint8_t>(0x80 >> (f % 8));
    return out;
}

Bytes id3_title(const std::string& title)
{
    Bytes frame;
    put_id(frame, "TIT2");
    // The size counts the encoding byte and the text but not the 10-byte frame header. In ID3v2.3
    // it is a plain big-endian number, unlike the tag size below.
    put_be(frame, title.size() + 1, 4);
    put_be(frame, 0, 2);
    frame.push_back(0);  // ISO-8859-1
    frame.insert(frame.end(), title.begin(), title.end());
    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    size_t n = frame.size();
    // The tag size holds 7 bits per byte, leaving each top bit clear: 200 is stored as 0, 0, 1,
    // 72. It leaves out the 10-byte tag header.
    tag.push_back(static_cast<uint8_t>((n >> 21) & 0x7F));
    tag.push_back(static_cast<uint8_t>((n >> 14) & 0x7F));
    tag.push_back(static_cast<uint8_t>((n >> 7) & 0x7F));
    tag.push_back(static_cast<uint8_t>(n & 0x7F));
    put(tag, frame);
    return tag;
}

uint8_t reverse_bits(uint8_t v)
{
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        r |= static_cast<uint8_t>(((v >> i) & 1) << (7 - i));
    return r;
}

Bytes write_dsf(const Bytes& dsd, int channels, uint32_t rate, int bits, uint32_t block, const std::string& title)
{
    uint64_t per_channel = dsd.size() / channels;
    // Rounds up, so 5000 bytes per channel with a block of 4096 make 2 blocks, or 8192 bytes per
    // channel in the file.
    uint64_t blocks = (per_channel + block - 1) / block;
    Bytes data;
    // Turns the byte-by-byte interleaving of the input into whole blocks: block 0 of every channel
    // in turn, then block 1 of each.
    for (uint64_t g = 0; g < blocks; ++g)
        for (int c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < block; ++i) {
                uint64_t k = g * block + i;
                uint8_t v = k < per_channel ? dsd[k * channels + c] : 0;  // the last block padded with zeros
                data.push_back(bits == 1 ? reverse_bits(v) : v);
            }
    Bytes meta = title.empty() ? Bytes{} : id3_title(title);
    // 28, 52 and 12 are the sizes of the "DSD " chunk, the "fmt " chunk and the header of the
    // "data" chunk. The metadata offset written below is the same sum without the tag, or 0 when
    // there is no tag.
    uint64_t total = 28 + 52 + 12 + data.size() + meta.size();
    Bytes f;
    put_id(f, "DSD ");
    put_le(f, 28, 8);
    put_le(f, total, 8);
    put_le(f, meta.empty() ? 0 : 28 + 52 + 12 + data.size(), 8);
    put_id(f, "fmt ");
    put_le(f, 52, 8);
    put_le(f, 1, 4);                  // version
    put_le(f, 0, 4);                  // raw DSD
    put_le(f, channels == 2 ? 2 : channels == 1 ? 1 : 7, 4);
    put_le(f, static_cast<uint64_t>(channels), 4);
    put_le(f, rate, 4);
    put_le(f, static_cast<uint64_t>(bits), 4);
    // Counts samples before padding, so a reader can tell where the sound ends inside the last
    // block.
    put_le(f, per_channel * 8, 8);
    put_le(f, block, 4);
    put_le(f, 0, 4);
    put_id(f, "data");
    // DSF chunk sizes include their own 12-byte header, whereas chunk_be stores the size of the
    // body alone.
    put_le(f, 12 + data.size(), 8);
    put(f, data);
    put(f, meta);
    return f;
}

// The pad byte keeps the next chunk at an even offset and is not part of the stored size: a 3-byte
// body is stored as size 3 followed by 4 bytes. Nested chunks are built with the same call, so
// their padding does count in the parent's size.
void chunk_be(Bytes& f, const char* id, const Bytes& body)
{
    put_id(f, id);
    put_be(f, body.size(), 8);
    put(f, body);
    if (body.size() % 2)
        f.push_back(0);
}

Bytes write_dff(const Bytes& dsd, int channels, uint32_t rate, const std::string& title, bool id3, bool odd)
{
    Bytes prop;
    put_id(prop, "SND ");
    Bytes fs;
    put_be(fs, rate, 4);
    chunk_be(prop, "FS  ", fs);
    Bytes chnl;
    put_be(chnl, static_cast<uint64_t>(channels), 2);
    // Six ids match the upper limit of 6 channels that main enforces; more would read past the
    // array. Mono takes the centre id instead of the first entry.
    const char* ids[] = {"SLFT", "SRGT", "C   ", "LFE ", "LS  ", "RS  "};
    for (int c = 0; c < channels; ++c)
        put_id(chnl, channels == 1 ? "C   " : ids[c]);
    chunk_be(prop, "CHNL", chnl);
    Bytes cmpr;
    put_id(cmpr, "DSD ");
    const char name[] = "not compressed";
    // A count byte precedes the text, without the terminating zero: 14 here. The body comes to 4 +
    // 1 + 14 = 19 bytes, so chunk_be pads it.
    cmpr.push_back(sizeof name - 1);
    cmpr.insert(cmpr.end(), name, name + sizeof name - 1);
    chunk_be(prop, "CMPR", cmpr);
    Bytes lsco;
    put_be(lsco, 0, 2);
    chunk_be(prop, "LSCO", lsco);

    Bytes form;
    put_id(form, "DSD ");
    Bytes fver;
    put_be(fver, 0x01050000, 4);
    chunk_be(form, "FVER", fver);
    chunk_be(form, "PROP", prop);
    if (!title.empty()) {
        Bytes comt;
        put_be(comt, 1, 2);  // one comment
        // The time stamp is constant rather than taken from the clock, so it does not make the
        // output differ between runs.
        put_be(comt, 2026, 2);
        comt.push_back(1);
        comt.push_back(1);
        comt.push_back(0);
        comt.push_back(0);
        put_be(comt, 0, 2);  // general comment
        put_be(comt, 0, 2);
        put_be(comt, title.size(), 4);
        comt.insert(comt.end(), title.begin(), title.end());
        chunk_be(form, "COMT", comt);
        Bytes diti;
        put_be(diti, title.size(), 4);
        diti.insert(diti.end(), title.begin(), title.end());
        Bytes diin;
        chunk_be(diin, "DITI", diti);
        chunk_be(form, "DIIN", diin);
    }
    if (odd)
        chunk_be(form, "XODD", Bytes{1, 2, 3});
    chunk_be(form, "DSD ", dsd);
    // Without a title the tag still gets written, with "DSD" as its text.
    if (id3)
        chunk_be(form, "ID3 ", id3_title(title.empty() ? "DSD" : title));
    Bytes f;
    put_id(f, "FRM8");
    // The size comes before the content, so the form is assembled in full first. It covers the
    // form type and all chunks, but not these 12 header bytes.
    put_be(f, form.size(), 8);
    put(f, form);
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string format, title;
    uint32_t rate = 2822400, block = 4096;
    int channels = 2, bits = 8;
    bool id3 = false, odd = false;
    int i = 1;
    // A lone "-" is not taken as an option, so it can stand as the input name for stdin.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != 0; ++i) {
        std::string o = argv[i];
        // Moves i on to the value, so the loop does not take that value for an option, even when
        // it starts with "-".
        auto arg = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (o == "-h" || o == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (o == "-f")
            format = arg();
        else if (o == "-r")
            rate = static_cast<uint32_t>(std::strtoul(arg(), nullptr, 10));
        else if (o == "-c")
            channels = std::atoi(arg());
        else if (o == "-b")
            bits = std::atoi(arg());
        else if (o == "-B")
            block = static_cast<uint32_t>(std::strtoul(arg(), nullptr, 10));
        else if (o == "-t")
            title = arg();
        else if (o == "-i")
            id3 = true;
        else if (o == "-o")
            odd = true;
        else {
            std::fprintf(stderr, "dsd-write: unknown option %s\n", o.c_str());
            return 2;
        }
    }
    // The lower bounds also protect later divisions: modulate and write_dsf divide by channels,
    // and write_dsf by block.
    if (argc - i != 2 || channels < 1 || channels > 6 || block == 0 || (format != "dsf" && format != "dff" && format != "raw")) {
        std::fprintf(stderr, "usage: dsd-write -f dsf|dff|raw [-r RATE] [-c CH] [-b 1|8] [-B BLOCK] [-t TITLE] [-i] [-o] IN.f32 OUT\n");
        return 2;
    }
    std::vector<float> samples;
    if (std::strcmp(argv[i], "-") == 0) {
        float buf[4096];
        size_t n;
        while ((n = std::fread(buf, sizeof(float), 4096, stdin)) > 0)
            samples.insert(samples.end(), buf, buf + n);
    } else {
        std::string bytes;
        if (!read_whole_file("dsd-write", argv[i], &bytes))
            return 1;
        // Bytes after the last whole float are ignored. The samples are copied as they are, so
        // they must be in the host's byte order.
        samples.resize(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    }
    Bytes dsd = modulate(samples, channels);
    // The raw format writes the modulator's bytes with no header, so rate, title and block size
    // have no effect on it.
    Bytes out = format == "dsf" ? write_dsf(dsd, channels, rate, bits, block, title)
              : format == "dff" ? write_dff(dsd, channels, rate, title, id3, odd)
                                : dsd;
    FILE* o = std::fopen(argv[i + 1], "wb");
    if (o == nullptr || std::fwrite(out.data(), 1, out.size(), o) != out.size())
        return 1;
    // Buffered data may only reach the disk on closing, so a failed fclose counts as a failed
    // write.
    return std::fclose(o) == 0 ? 0 : 1;
}
