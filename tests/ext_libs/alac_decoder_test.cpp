// The ALAC decoder on hand-made cookies and packets (the figures of the
// format's corner cases) and on real packets cut short in exact-size blocks.
#include "ext_libs/alac/ALACDecoder.h"
#include "ext_libs/alac/alac_decoder.h"
#include "ext_libs/alac/dplib.h"
#include "ext_libs/alac/matrixlib.h"
#include "tests/support/alac_files.h"
#include "tests/support/byte_builders.h"
#include "tests/support/files.h"
#include "tests/support/run_tool.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct Instance {
    void* p = ALAC_Decoder_CreateInstance();
    ~Instance() { ALAC_Decoder_DestroyInstance(p); }
};

std::string atom12(const char* type, const char* payload4) { return be32(12) + type + std::string(payload4, 4); }

int32_t init_with(void* inst, const std::string& cookie)
{
    return ALAC_Decoder_Init(inst, cookie.data(), static_cast<uint32_t>(cookie.size()));
}

// Decodes `packet` from an exact-size heap block (ASan sees any read outside it).
int32_t decode(void* inst, const std::string& packet, std::vector<uint8_t>& out, uint32_t frames, uint32_t channels,
               uint32_t* decoded)
{
    std::unique_ptr<uint8_t[]> block(new uint8_t[packet.size() == 0 ? 1 : packet.size()]);
    std::memcpy(block.get(), packet.data(), packet.size());
    BitBuffer bb;
    BitBufferInit(&bb, block.get(), static_cast<uint32_t>(packet.size()));
    return ALAC_Decoder_Decode(inst, &bb, out.data(), frames, channels, decoded);
}

TEST(AlacDecoder, CookiesConfigurationAndTheFunctionInterface)
{
    const std::string config = alac_config(4096, 16, 2, 44100);
    struct Row {
        const char* name;
        std::string cookie;
        int32_t result;
    };
    const Row rows[] = {
        {"frma and alac atoms, then the configuration", atom12("frma", "alac") + atom12("alac", "\0\0\0\0") + config, 0},
        {"the alac atom alone in front", atom12("alac", "\0\0\0\0") + config, 0},
        {"the configuration alone", config, 0},
        {"channel layout behind it is not read", config + std::string(24, '\x55'), 0},
        {"23 bytes after the atoms", atom12("frma", "alac") + atom12("alac", "\0\0\0\0") + config.substr(0, 23), -50},
        {"no bytes", std::string(), -50},
        {"frameLength over the bound", alac_config(1048577, 16, 2, 44100), -50},
        {"frameLength at the bound", alac_config(1048576, 16, 2, 44100), 0},
    };
    for (const Row& r : rows) {
        Instance inst;
        EXPECT_EQ(init_with(inst.p, r.cookie), r.result) << r.name;
        ALACSpecificConfig c{};
        if (r.result == 0) {
            ASSERT_EQ(ALAC_Decoder_GetConfig(inst.p, &c), 0) << r.name;
            EXPECT_EQ(c.bitDepth, 16);
            EXPECT_EQ(c.numChannels, 2);
            EXPECT_EQ(c.sampleRate, 44100u);
            EXPECT_EQ(c.pb, 40);
            EXPECT_EQ(c.kb, 14);
            EXPECT_EQ(c.maxRun, 255);
        }
    }
    Instance fresh;
    ALACSpecificConfig c{};
    EXPECT_EQ(ALAC_Decoder_GetConfig(fresh.p, &c), -50) << "no configuration yet";
    EXPECT_EQ(init_with(fresh.p, alac_config(4096, 24, 1, 48000, 14, 1)), -50) << "compatibleVersion 1";
    ASSERT_EQ(ALAC_Decoder_GetConfig(fresh.p, &c), 0) << "the configuration stays";
    EXPECT_EQ(c.frameLength, 4096u);
    EXPECT_EQ(c.compatibleVersion, 1);
    // A second Init replaces the first one's buffers (the leak checker sees the rest).
    EXPECT_EQ(init_with(fresh.p, config), 0);
    EXPECT_EQ(init_with(fresh.p, alac_config(16, 16, 2, 44100)), 0);

    BitBuffer bb{};
    uint8_t out[8];
    uint32_t n = 0;
    EXPECT_EQ(ALAC_Decoder_Init(nullptr, config.data(), 24), -4);
    EXPECT_EQ(ALAC_Decoder_GetConfig(nullptr, &c), -4);
    EXPECT_EQ(ALAC_Decoder_Decode(nullptr, &bb, out, 1, 2, &n), -4);
    ALAC_Decoder_DestroyInstance(nullptr);
    EXPECT_EQ(ALAC_Decoder_Decode(fresh.p, nullptr, out, 1, 2, &n), -50);
    EXPECT_EQ(ALAC_Decoder_Decode(fresh.p, &bb, nullptr, 1, 2, &n), -50);
    EXPECT_EQ(ALAC_Decoder_Decode(fresh.p, &bb, out, 1, 2, nullptr), -50);
    EXPECT_EQ(ALAC_Decoder_Decode(fresh.p, &bb, out, 1, 0, &n), -50);
    EXPECT_EQ(ALAC_Decoder_Decode(fresh.p, &bb, out, 17, 2, &n), -50) << "more frames than frameLength";
}

// Element header of a channel element: tag, instance, 12 zero bits, then
// partial flag, bytes shifted and escape flag, and the partial count.
void element_header(BitWriter& w, uint32_t tag, uint32_t bytes_shifted, bool escape, uint32_t frames)
{
    w.put(tag, 3);
    w.put(0, 4);
    w.put(0, 12);
    w.put(8u | bytes_shifted << 1 | (escape ? 1u : 0u), 4);
    w.put(frames >> 16, 16);
    w.put(frames & 0xFFFF, 16);
}

struct PacketRow {
    const char* name;
    uint32_t depth, channels_of_buffer;
    std::string packet;
    int32_t result;
    std::vector<uint8_t> expected;  // the buffer after decoding (filled with 0xAA before)
};

std::vector<PacketRow> packet_rows()
{
    std::vector<PacketRow> rows;
    {   // 20-bit escape: 1 and -1
        BitWriter w;
        element_header(w, 0, 0, true, 2);
        w.put(1, 20);
        w.put(0xFFFFF, 20);
        w.put(7, 3);
        rows.push_back({"20-bit 1 and -1", 20, 1, w.bytes(), 0, {0x10, 0, 0, 0xF0, 0xFF, 0xFF}});
    }
    {   // mono into a 2-channel buffer: channel 1 untouched
        BitWriter w;
        element_header(w, 0, 0, true, 2);
        w.put(0x1234, 16);
        w.put(0x8000, 16);
        w.put(7, 3);
        rows.push_back({"mono into two channels", 16, 2, w.bytes(), 0, {0x34, 0x12, 0xAA, 0xAA, 0x00, 0x80, 0xAA, 0xAA}});
    }
    {   // a coupling element after the first channel: the rest zero-filled
        BitWriter w;
        element_header(w, 0, 0, true, 2);
        w.put(0x1234, 16);
        w.put(0x5678, 16);
        w.put(2, 3);
        w.put(0, 29);
        rows.push_back({"coupling element", 16, 2, w.bytes(), -50, {0x34, 0x12, 0, 0, 0x78, 0x56, 0, 0}});
    }
    {   // a second pair for a 2-channel buffer: stops after the first, 0
        BitWriter w;
        element_header(w, 1, 0, true, 1);
        w.put(0x0102, 16);
        w.put(0x0304, 16);
        element_header(w, 1, 0, true, 1);
        w.put(0xFFFF, 16);
        w.put(0xFFFF, 16);
        w.put(7, 3);
        rows.push_back({"a second pair", 16, 2, w.bytes(), 0, {0x02, 0x01, 0x04, 0x03}});
    }
    {   // data stream and fill elements are skipped
        BitWriter w;
        w.put(4, 3);   // data stream: tag, aligned, 3 bytes
        w.put(0, 4);
        w.put(1, 1);
        w.put(3, 8);
        w.align();
        w.put(0xABCDEF, 24);
        w.put(6, 3);   // fill: 15 means 14 + 8-bit count (2 more: 16 bytes)
        w.put(15, 4);
        w.put(2, 8);
        for (int i = 0; i < 16; ++i)
            w.put(0x5A, 8);
        element_header(w, 0, 0, true, 1);
        w.put(0x7FFF, 16);
        w.put(7, 3);
        rows.push_back({"data stream and fill skipped", 16, 1, w.bytes(), 0, {0xFF, 0x7F}});
    }
    {   // a data stream reaching past the packet: -50, zero-filled
        BitWriter w;
        w.put(4, 3);
        w.put(0, 4);
        w.put(0, 1);
        w.put(200, 8);
        w.put(0, 16);
        rows.push_back({"data stream past the end", 16, 1, w.bytes(), -50, {0, 0}});
    }
    {   // 24-bit pair, 1 byte shifted: left 0x1234 with shift 0x56, right 0 with 0x78
        BitWriter w;
        element_header(w, 1, 1, false, 1);
        w.put(0, 8);   // mixBits
        w.put(0, 8);   // mixRes
        w.put(0, 16);  // U: mode, denShift; pbFactor, no coefficients
        w.put(0, 16);  // V
        w.put(0x56, 8);
        w.put(0x78, 8);
        w.put(0x1FF, 9);        // escaped value: 9 ones, then 17 bits
        w.put(0x1234 * 2, 17);  // even: positive
        w.put(0, 1);            // V: 0
        w.put(7, 3);
        rows.push_back({"24-bit, 1 byte shifted", 24, 2, w.bytes(), 0, {0x56, 0x34, 0x12, 0x78, 0, 0}});
    }
    {   // mixBits above 31 with mixRes set
        BitWriter w;
        element_header(w, 1, 0, false, 1);
        w.put(40, 8);
        w.put(1, 8);
        w.put(0, 32);
        w.put(0, 8);
        w.put(7, 3);
        rows.push_back({"mixBits 40", 16, 2, w.bytes(), -50, {0xAA, 0xAA, 0xAA, 0xAA}});
    }
    {   // 16-bit channel with 2 bytes shifted: no bits left
        BitWriter w;
        element_header(w, 0, 2, false, 1);
        w.put(0, 32);
        w.put(7, 3);
        rows.push_back({"16 bits, 2 bytes shifted", 16, 1, w.bytes(), -50, {0xAA, 0xAA}});
    }
    {   // bytes shifted 3, reserved bits set, partial count above frameLength
        BitWriter a;
        element_header(a, 0, 3, true, 1);
        rows.push_back({"bytes shifted 3", 16, 1, a.bytes() + std::string(4, '\0'), -50, {0xAA, 0xAA}});
        BitWriter b;
        b.put(0, 7);
        b.put(1, 12);
        b.put(1, 4);
        rows.push_back({"reserved bits", 16, 1, b.bytes() + std::string(4, '\0'), -50, {0xAA, 0xAA}});
        BitWriter c;
        element_header(c, 0, 0, true, 17);
        rows.push_back({"partial count over frameLength", 16, 1, c.bytes() + std::string(40, '\0'), -50, {0xAA, 0xAA}});
    }
    {   // escape samples beyond the packet
        BitWriter w;
        element_header(w, 0, 0, true, 16);
        w.put(0x1234, 16);
        rows.push_back({"escape samples past the end", 16, 1, w.bytes(), -50, {}});
    }
    {   // bytes-shifted skip beyond the packet
        BitWriter w;
        element_header(w, 1, 1, false, 16);
        w.put(0, 16);
        w.put(0, 32);
        w.put(0, 8);
        rows.push_back({"shift skip past the end", 24, 2, w.bytes(), -50, {}});
    }
    {   // a zero run beyond the frame count: value 0, then a run of 5 of 2 frames
        BitWriter w;
        element_header(w, 0, 0, false, 2);
        w.put(0, 16);  // mixBits, mixRes
        w.put(0, 16);  // mode, pbFactor 0 (the mean stays low: runs follow), no coefficients
        w.put(0, 1);   // value 0 (k = 1)
        w.put(0, 1);   // run: no prefix
        w.put(6, 4);   // v = 6: run 5
        w.put(7, 3);
        rows.push_back({"zero run past the count", 16, 1, w.bytes() + std::string(4, '\0'), -50, {}});
    }
    {   // at the packet's end before any element
        rows.push_back({"empty packet", 16, 1, std::string(), -50, {0xAA, 0xAA}});
    }
    return rows;
}

TEST(AlacDecoder, HandMadePacketsGiveTheirFiguresAndFailures)
{
    for (const PacketRow& r : packet_rows()) {
        SCOPED_TRACE(r.name);
        Instance inst;
        ASSERT_EQ(init_with(inst.p, alac_config(16, r.depth, r.channels_of_buffer, 44100)), 0);
        uint32_t unit = r.depth == 16 ? 2 : (r.depth == 32 ? 4 : 3);
        std::vector<uint8_t> out(16 * r.channels_of_buffer * unit, 0xAA);
        uint32_t decoded = 0;
        EXPECT_EQ(decode(inst.p, r.packet, out, 16, r.channels_of_buffer, &decoded), r.result);
        if (!r.expected.empty()) {
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(r.expected.size())), r.expected);
        }
    }
}

TEST(AlacDecoder, UnmixingByMixBitsAndMixRes)
{
    const int32_t u[] = {100, -7}, v[] = {8, 3};
    int16_t out[4] = {};
    unmix16(u, v, out, 2, 2, 2, 1);
    EXPECT_EQ(out[0], 106);
    EXPECT_EQ(out[1], 98);
    unmix16(u, v, out, 2, 2, 0, 0);
    EXPECT_EQ(out[0], 100) << "mixRes 0: as decoded";
    EXPECT_EQ(out[1], 8);
    EXPECT_EQ(out[2], -7);
    EXPECT_EQ(out[3], 3);
    // Sums wrap in 32 bits, as the encoders' do.
    const int32_t big_u[] = {INT32_MAX}, big_v[] = {INT32_MAX};
    int32_t out32[2] = {};
    unmix32(big_u, big_v, out32, 2, 1, 31, -128, nullptr, 0);
    EXPECT_EQ(out32[0], -2);  // the product wraps to 128, >> 31 is 0
    EXPECT_EQ(out32[1], INT32_MAX);
}

TEST(AlacDecoder, PredictorWarmUpStopsAtTheEndOfAShortPacket)
{
    // Three entries each, eight coefficients: the warm-up must not pass entry 2.
    std::unique_ptr<int32_t[]> in(new int32_t[3]{5, 1, 2});
    std::unique_ptr<int32_t[]> out(new int32_t[3]);
    int16_t coefs[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unpc_block(in.get(), out.get(), 3, coefs, 8, 16, 9);
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], 6);
    EXPECT_EQ(out[2], 8);
}

TEST(AlacDecoder, UnrolledPredictorsForFourAndEightCoefficientsAgreeWithTheGeneralRule)
{
    std::mt19937 rng(7);
    for (int32_t num : {4, 8}) {
        for (uint32_t chanbits : {16u, 17u, 24u, 25u, 32u}) {
            for (int round = 0; round < 20; ++round) {
                const int32_t n = 300;
                std::vector<int32_t> in(n);
                std::uniform_int_distribution<int32_t> small(-300, 300);
                std::uniform_int_distribution<int32_t> wild(INT32_MIN, INT32_MAX);
                for (int32_t& x : in)
                    x = round % 4 == 3 ? wild(rng) : small(rng);
                int16_t a[8], b[8];
                for (int k = 0; k < 8; ++k)
                    a[k] = b[k] = static_cast<int16_t>(std::uniform_int_distribution<int>(-2000, 2000)(rng));
                uint32_t den = static_cast<uint32_t>(round % 16);
                std::vector<int32_t> fast(n), general(n);
                unpc_block(in.data(), fast.data(), n, a, num, chanbits, den);
                unpc_block_general(in.data(), general.data(), n, b, num, chanbits, den);
                ASSERT_EQ(fast, general) << num << " coefficients, " << chanbits << " bits";
                ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "the coefficients adapt alike";
            }
        }
    }
}

// Every packet of a real file, cut short at every length, in a block of exactly
// that size: the decoder answers (mostly -50) without reading outside it.
TEST(AlacDecoder, RealPacketsCutShortStayInsideTheirBytes)
{
    if (!tool_exists("sox") || !tool_exists("ffmpeg"))
        GTEST_SKIP() << "needs sox and ffmpeg";
    for (const char* name : {"s16-44k.m4a", "s24-96k.m4a", "s16-mixres.m4a"}) {
        std::string file = read_file(alac_fixture(name));
        ASSERT_FALSE(file.empty());
        // The cookie and the first packet (the media data follows 'mdat' and precedes 'moov' in ffmpeg's files).
        size_t stsd = file.find("stsd");
        size_t cookie = file.find("alac", file.find("alac", stsd) + 4) - 4;
        size_t stsz = file.find("stsz");
        auto be = [&](size_t at) {
            return static_cast<uint32_t>(static_cast<uint8_t>(file[at])) << 24 |
                   static_cast<uint32_t>(static_cast<uint8_t>(file[at + 1])) << 16 |
                   static_cast<uint32_t>(static_cast<uint8_t>(file[at + 2])) << 8 | static_cast<uint8_t>(file[at + 3]);
        };
        uint32_t first = be(stsz + 16);
        size_t stco = file.find("stco");
        uint32_t offset = be(stco + 12);
        std::string packet = file.substr(offset, first);
        Instance inst;
        ASSERT_EQ(init_with(inst.p, file.substr(cookie, 36)), 0) << name;
        ALACSpecificConfig c{};
        ASSERT_EQ(ALAC_Decoder_GetConfig(inst.p, &c), 0);
        uint32_t unit = c.bitDepth == 16 ? 2 : 3;
        std::vector<uint8_t> out(c.frameLength * c.numChannels * unit);
        uint32_t decoded = 0;
        ASSERT_EQ(decode(inst.p, packet, out, c.frameLength, c.numChannels, &decoded), 0) << name;
        EXPECT_EQ(decoded, c.frameLength);
        int failures = 0;
        for (size_t len = 0; len < packet.size(); ++len)
            failures += decode(inst.p, packet.substr(0, len), out, c.frameLength, c.numChannels, &decoded) != 0;
        EXPECT_GT(failures, static_cast<int>(packet.size()) / 2) << name;

        // The cookie's kb is 8 bits: from 31 on it must not shift by 32 or more.
        for (uint8_t kb : {31, 32, 200, 255}) {
            std::string wide_cookie = file.substr(cookie, 36);
            wide_cookie[12 + 8] = static_cast<char>(kb);
            Instance wide;
            ASSERT_EQ(init_with(wide.p, wide_cookie), 0);
            decode(wide.p, packet, out, c.frameLength, c.numChannels, &decoded);
        }
    }
}

}  // namespace
