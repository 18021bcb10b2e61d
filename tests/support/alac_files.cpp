/*
 * Makes ALAC test movies in two ways: uncompressed escape packets wrapped in hand-built atoms, and
 * ffmpeg encodings of sox signals. make_alac_escape_movie takes its signal from
 * alac_escape_samples, cuts it into packets with alac_escape_packet and BitWriter, and derives the
 * sample tables from the packet sizes. The signal depends on nothing but the movie's fields, so a
 * test can ask for the samples again and, through alac_words_of, get the words to expect.
 * alac_fixture is a separate path: it finds a row by name and gives cached_media a maker that runs
 * both tools.
 */
#include "tests/support/alac_files.h"

#include "tests/support/byte_builders.h"
#include "tests/support/files.h"
#include "tests/support/media_cache.h"
#include "tests/support/run_tool.h"

#include <cmath>
#include <functional>
#include <sstream>

// Between calls acc_ holds the used_ (0 to 7) bits that do not yet fill a byte. Bits of `value`
// above `bits` are ignored, and `bits` must not exceed 32, the width of the shift.
void BitWriter::put(uint32_t value, uint32_t bits)
{
    for (uint32_t i = bits; i-- > 0;) {
        acc_ = acc_ << 1 | ((value >> i) & 1);
        if (++used_ == 8) {
            out_ += static_cast<char>(acc_);
            acc_ = 0;
            used_ = 0;
        }
    }
}

void BitWriter::align()
{
    // Ends because put() sets used_ back to 0 with the eighth bit; an aligned writer gets nothing
    // added.
    while (used_ != 0)
        put(0, 1);
}

// Pads a copy, so writing can go on afterwards: pending bits 101 come out as 0xA0 while acc_ stays
// as it was.
std::string BitWriter::bytes() const
{
    std::string b = out_;
    if (used_ != 0)
        b += static_cast<char>(acc_ << (8 - used_));
    return b;
}

// The 24-byte decoder configuration, big-endian. pb, mb and kb steer the entropy coder, which
// escape packets do not use. A maxFrameBytes or avgBitRate of 0 stands for unknown.
std::string alac_config(uint32_t frame_length, uint32_t depth, uint32_t channels, uint32_t rate, uint32_t kb,
                        uint32_t compatible)
{
    std::string c = be32(frame_length);
    c += static_cast<char>(compatible);
    c += static_cast<char>(depth);
    c += static_cast<char>(40);  // pb
    c += static_cast<char>(10);  // mb
    c += static_cast<char>(kb);
    c += static_cast<char>(channels);
    c += be16(255);              // maxRun
    c += be32(0);                // maxFrameBytes
    c += be32(0);                // avgBitRate
    c += be32(rate);
    return c;
}

// A packet is 23 header bits, 32 more for the count if partial, the samples, a 3-bit end tag and
// zero padding. A full 16-bit stereo packet of 4096 frames has 23 + 131072 + 3 bits, or 16388
// bytes. One element holds the whole packet, so `channels` is 1 or 2.
std::string alac_escape_packet(const std::vector<int32_t>& samples, uint32_t channels, uint32_t depth,
                               uint32_t frame_length)
{
    BitWriter w;
    const uint32_t frames = static_cast<uint32_t>(samples.size() / channels);
    const bool partial = frames != frame_length;
    // Depth 32 is handled apart because shifting a 32-bit value by 32 is undefined.
    const uint32_t mask = depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
    w.put(channels == 2 ? 1 : 0, 3);  // element
    w.put(0, 4);                      // instance tag
    w.put(0, 12);
    w.put((partial ? 8u : 0u) | 1u, 4);  // partial flag, no bytes shifted, escape
    // A full packet leaves its length to the frame length in the cookie; a shorter one must state
    // its own, here in two halves of 16 bits.
    if (partial) {
        w.put(frames >> 16, 16);
        w.put(frames & 0xFFFF, 16);
    }
    for (uint32_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c) {
            auto v = static_cast<uint32_t>(samples[i * channels + c]) & mask;
            // High bits first, then the low 16, gives the same stream as one put of `depth` bits:
            // 0x123456 is written as 0x12 in 8 bits and 0x3456 in 16.
            if (depth > 16) {
                w.put(v >> 16, depth - 16);
                w.put(v & 0xFFFF, 16);
            } else {
                w.put(v, depth);
            }
        }
    w.put(7, 3);  // end
    w.align();
    return w.bytes();
}

std::vector<int32_t> alac_escape_samples(const AlacEscapeMovie& m)
{
    std::vector<int32_t> s;
    // The highest sample value, 32767 at 16 bits. It is worked out as a double, so depth 32 does
    // not overflow an int.
    const double full = std::ldexp(1.0, static_cast<int>(m.depth) - 1) - 1;
    uint32_t noise = 12345;
    for (uint32_t i = 0; i < m.frames; ++i)
        for (uint32_t c = 0; c < m.channels; ++c) {
            // The fixed seed makes the noise, and so the samples, the same on each call. Sine
            // (0.9) and noise (0.1 either way) together stay within full scale, so nothing needs
            // clipping.
            noise = noise * 1103515245u + 12345u;
            double x = std::sin(2 * M_PI * (440.0 + 220 * c) * i / m.rate) * 0.9 +
                       (static_cast<double>(noise >> 16) / 65536.0 - 0.5) * 0.2;
            auto v = static_cast<int64_t>(std::llround(x * full));
            // Frame 3 gets the largest and frame 4 the smallest value on each channel, 32767 and
            // -32768 at 16 bits. A movie needs at least 5 frames to hold both.
            if (i == 3)
                v = static_cast<int64_t>(full);  // the extremes of the depth
            if (i == 4)
                v = -static_cast<int64_t>(full) - 1;
            s.push_back(static_cast<int32_t>(v));
        }
    return s;
}

namespace {

std::string atom(const std::string& type, const std::string& body)
{
    // The size includes the atom's own 8-byte header, so nested atoms are built from the inside
    // out.
    return be32(static_cast<uint32_t>(body.size() + 8)) + type + body;
}

std::string matrix()
{
    // The identity matrix: 0x10000 is 1.0 in 16.16 fixed point, and the last element is 1.0 in
    // 2.30.
    return be32(0x10000) + be32(0) + be32(0) + be32(0) + be32(0x10000) + be32(0) + be32(0) + be32(0) +
           be32(0x40000000);
}

}  // namespace

std::string make_alac_escape_movie(const AlacEscapeMovie& m)
{
    std::vector<int32_t> samples = alac_escape_samples(m);
    std::string data;
    std::vector<uint32_t> sizes;
    // The default 10000 frames give packets of 4096, 4096 and 1808. `frame_length` must not be 0,
    // or the loop would not advance.
    for (uint32_t at = 0; at < m.frames; at += m.frame_length) {
        uint32_t n = std::min(m.frame_length, m.frames - at);
        std::vector<int32_t> part(samples.begin() + at * m.channels, samples.begin() + (at + n) * m.channels);
        // Gets the movie's frame length, not `n`, because the difference between them is what sets
        // the partial flag.
        std::string p = alac_escape_packet(part, m.channels, m.depth, m.frame_length);
        sizes.push_back(static_cast<uint32_t>(p.size()));
        data += p;
    }
    const uint32_t full = m.frames / m.frame_length, rest = m.frames % m.frame_length;
    std::string ftyp = m.quicktime ? atom("ftyp", std::string("qt  ") + be32(0x200) + "qt  ")
                                   : atom("ftyp", std::string("M4A ") + be32(0x200) + "M4A mp42isom");
    std::string config = alac_config(m.frame_length, m.depth, m.channels, m.rate);
    std::string cookie = atom("alac", be32(0) + config);
    std::string entry_tail;
    if (m.quicktime)
        entry_tail = atom("wave", atom("frma", "alac") + cookie + atom("chan", std::string(12, '\0')) +
                                      std::string(8, '\0'));
    else
        entry_tail = cookie;
    // The old fields cannot hold each value: depth is capped at 16, and a rate above 65535 does
    // not fit 16.16 and becomes 0. The real depth and rate stand in the cookie.
    std::string entry = std::string(6, '\0') + be16(1) + be16(m.quicktime ? 1 : 0) + be16(0) + be32(0) +
                        be16(m.channels) + be16(m.depth > 16 ? 16 : m.depth) + be16(m.quicktime ? 0xFFFE : 0) +
                        be16(0) + be32(m.rate > 65535 ? 0 : m.rate << 16);
    // Version 1 promises these 16 bytes; without them a reader would look for the 'wave' atom 16
    // bytes too far on.
    if (m.quicktime)  // sound description version 1: four more words
        entry += be32(m.frame_length) + be32(0) + be32(0) + be32(2);
    entry += entry_tail;
    std::string stsd = atom("stsd", be32(0) + be32(1) + atom("alac", entry));
    // Runs of packet count and duration: 10000 frames give (2, 4096) and (1, 1808).
    std::string stts_body = be32(0) + be32(rest ? 2 : 1) + be32(full) + be32(m.frame_length);
    if (rest)
        stts_body += be32(1) + be32(rest);
    // Replaces the table above, which would open with a run of zero packets.
    if (full == 0)  // a single partial packet
        stts_body = be32(0) + be32(1) + be32(1) + be32(rest);
    // Replaces either table: the same durations as three runs of one packet for the default movie,
    // so a reader has to cross run boundaries.
    if (m.run_per_packet) {
        stts_body = be32(0) + be32(static_cast<uint32_t>(sizes.size()));
        for (uint32_t at = 0; at < m.frames; at += m.frame_length)
            stts_body += be32(1) + be32(std::min(m.frame_length, m.frames - at));
    }
    // The second zero is the common sample size; 0 says that a size for each packet follows.
    std::string stsz_body = be32(0) + be32(0) + be32(static_cast<uint32_t>(sizes.size()));
    for (uint32_t s : sizes)
        stsz_body += be32(s);
    // One chunk holds all the packets, which is why 'stco' below needs a single offset.
    std::string stsc = atom("stsc", be32(0) + be32(1) + be32(1) + be32(static_cast<uint32_t>(sizes.size())) + be32(1));
    // The offset takes 4 bytes whatever its value, so the atom's size does not depend on it. The
    // moov_first branch relies on that.
    auto build_moov = [&](uint32_t data_offset) {
        std::string stbl = atom("stbl", stsd + atom("stts", stts_body) + stsc + atom("stsz", stsz_body) +
                                            atom("stco", be32(0) + be32(1) + be32(data_offset)));
        std::string dinf = atom("dinf", atom("dref", be32(0) + be32(1) + atom("url ", be32(1))));
        std::string minf = atom("minf", atom("smhd", be32(0) + be32(0)) + dinf + stbl);
        std::string hdlr = atom("hdlr", be32(0) + be32(0) + "soun" + be32(0) + be32(0) + be32(0) +
                                            std::string("SoundHandler\0", 13));
        // The time scale is the sample rate here and in 'mvhd', so the durations in 'mdhd', 'tkhd'
        // and 'mvhd' are plain frame counts.
        std::string mdhd = atom("mdhd", be32(0) + be32(0) + be32(0) + be32(m.rate) + be32(m.frames) + be16(0x55C4) + be16(0));
        std::string mdia = atom("mdia", mdhd + hdlr + minf);
        std::string tkhd = atom("tkhd", be32(7) + be32(0) + be32(0) + be32(1) + be32(0) + be32(m.frames) +
                                            std::string(8, '\0') + be16(0) + be16(0) + be16(0x100) + be16(0) +
                                            matrix() + be32(0) + be32(0));
        std::string mvhd = atom("mvhd", be32(0) + be32(0) + be32(0) + be32(m.rate) + be32(m.frames) + be32(0x10000) +
                                            be16(0x100) + std::string(10, '\0') + matrix() + std::string(24, '\0') +
                                            be32(2));
        return atom("moov", mvhd + atom("trak", tkhd + mdia));
    };
    // The data offset depends on the size of 'moov', which contains the offset: build once with 0
    // to measure, then again with the real value. The 8 is the header of 'mdat'.
    if (m.moov_first) {
        uint32_t moov_size = static_cast<uint32_t>(build_moov(0).size());
        uint32_t offset = static_cast<uint32_t>(ftyp.size()) + moov_size + 8;
        return ftyp + build_moov(offset) + atom("mdat", data);
    }
    // Data in front needs no measuring: with the 28-byte M4A 'ftyp' the packets start at byte 36.
    uint32_t offset = static_cast<uint32_t>(ftyp.size()) + 8;
    return ftyp + atom("mdat", data) + build_moov(offset);
}

std::string alac_table_beyond_the_file(const std::string& table)
{
    const uint32_t count = 1u << 24;
    const uint32_t entry = table == "stts" ? 8 : 4;
    std::string fields = table == "stsz" ? be32(0) + be32(0) + be32(count) : be32(0) + be32(count);
    // For "stco" this claims 16 + 16777216 * 4 = 67108880 bytes, and the five parents raise it to
    // 67108920. The largest case, "stts", still fits 32 bits.
    uint32_t size = static_cast<uint32_t>(8 + fields.size()) + count * entry;
    std::string heads = be32(size) + table + fields;
    for (const char* parent : {"stbl", "minf", "mdia", "trak", "moov"}) {
        size += 8;
        heads = be32(size) + parent + heads;
    }
    std::string ftyp = be32(24) + "ftypM4A " + be32(0x200) + "M4A mp42";
    // Behind the heads stand just 64 bytes, room for 16 entries of 4 bytes or 8 of 8.
    return ftyp + heads + std::string(64, '\x01');
}

std::string alac_words_of(const std::vector<int32_t>& samples, uint32_t depth)
{
    std::string out;
    for (int32_t s : samples) {
        // The cast comes before the shift so that negative samples shift as unsigned: -1 at 16
        // bits becomes 0xFFFFFF00. Depths from 25 to 31 have no valid shift here.
        uint32_t w = depth >= 32 ? static_cast<uint32_t>(s) : static_cast<uint32_t>(s) << (24 - depth);
        out += le32(w);
    }
    return out;
}

namespace {

bool sox_wav(const std::string& path, int rate, int channels, int bits, int seconds, bool near_pair = false)
{
    std::vector<std::string> args = {"sox", "-r", std::to_string(rate), "-c", std::to_string(channels), "-n",
                                     "-b", std::to_string(bits), "-t", "wav", path, "synth", std::to_string(seconds),
                                     "sine", "440", "sine", "660", "gain", "-3"};
    // The second channel becomes the first plus a tenth of the second, so the two are nearly
    // alike, a signal that favours joint stereo coding. It needs two input channels.
    if (near_pair) {
        args.push_back("remix");
        args.push_back("1");
        args.push_back("1,2v0.1");
    }
    return run_tool(args).status == 0;
}

bool ffmpeg_alac(const std::string& wav, const std::string& path, const std::vector<std::string>& extra,
                 const std::string& format)
{
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "alac"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("-f");
    args.push_back(format);
    args.push_back(path);
    return run_tool(args).status == 0;
}

// `rate` to `seconds` and `near_pair` shape the sox source; `extra` and `format` go to ffmpeg as
// output options and muxer.
struct AlacRow {
    const char* name;
    int rate, channels, bits, seconds;
    std::vector<std::string> extra;
    const char* format;
    bool near_pair;
};

// The names are labels and the fields decide: "s24-order30.m4a" is mono at 96 kHz, which its name
// does not tell.
const std::vector<AlacRow>& alac_rows()
{
    static const std::vector<AlacRow> rows = {
        {"s16-44k.m4a", 44100, 2, 16, 1, {}, "ipod", false},
        {"s16-mono-44k.m4a", 44100, 1, 16, 1, {}, "ipod", false},
        {"s16-48k.m4a", 48000, 2, 16, 1, {}, "ipod", false},
        {"s24-96k.m4a", 96000, 2, 24, 1, {}, "ipod", false},
        {"s24-mono-48k.m4a", 48000, 1, 24, 1, {}, "ipod", false},
        {"s16-192k.m4a", 192000, 2, 16, 1, {}, "ipod", false},
        {"s24-192k.m4a", 192000, 2, 24, 1, {}, "ipod", false},
        {"s16-44k.mov", 44100, 2, 16, 1, {}, "mov", false},
        {"s24-96k.mov", 96000, 2, 24, 1, {}, "mov", false},
        {"s16-faststart.m4a", 44100, 2, 16, 1, {"-movflags", "+faststart"}, "ipod", false},
        {"s16-level0.m4a", 44100, 2, 16, 1, {"-compression_level", "0"}, "ipod", false},
        {"s24-level0.m4a", 48000, 2, 24, 1, {"-compression_level", "0"}, "ipod", false},
        {"s16-order4.m4a", 44100, 2, 16, 1, {"-min_prediction_order", "4", "-max_prediction_order", "4"}, "ipod", false},
        {"s16-order8.m4a", 44100, 2, 16, 1, {"-min_prediction_order", "8", "-max_prediction_order", "8"}, "ipod", false},
        {"s16-order30.m4a", 44100, 2, 16, 1, {"-min_prediction_order", "30", "-max_prediction_order", "30"}, "ipod", false},
        {"s24-order30.m4a", 96000, 1, 24, 1, {"-min_prediction_order", "30", "-max_prediction_order", "30"}, "ipod", false},
        {"s16-mixres.m4a", 44100, 2, 16, 1, {}, "ipod", true},
        {"s24-mixres.m4a", 48000, 2, 24, 1, {}, "ipod", true},
        {"s16-20s.m4a", 44100, 2, 16, 20, {}, "ipod", false},
        {"s16-6ch.m4a", 44100, 6, 16, 1, {}, "ipod", false},
        {"s16-7350.m4a", 7350, 2, 16, 1, {}, "ipod", false},
    };
    return rows;
}

}  // namespace

std::string alac_fixture(const std::string& name)
{
    for (const AlacRow& row : alac_rows()) {
        if (name != row.name)
            continue;
        // Capturing `row` by reference works because the rows are static and outlive the call.
        return cached_media(name, [&row](const std::string& path) {
            // The source lies next to the output and is removed whether or not the encoding
            // worked. When sox fails, && keeps ffmpeg from running.
            std::string wav = path + ".src.wav";
            bool ok = sox_wav(wav, row.rate, row.channels, row.bits, row.seconds, row.near_pair) &&
                      ffmpeg_alac(wav, path, row.extra, row.format);
            std::remove(wav.c_str());
            return ok;
        });
    }
    return std::string();
}
