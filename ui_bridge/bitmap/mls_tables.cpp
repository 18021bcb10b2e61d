/*
 * Supplies the constant tables of the bitmap decoder: typical quantisation and Huffman tables, the
 * zigzag order and the chroma-to-RGB tables. Nearly all are computed at compile time by scaled,
 * derived and colour_table. MLS_TABLE_Initialize points a caller's MlsTables at the shared
 * constants but leaves its quantisation tables alone. Those are copies, filled by
 * mls_quality_tables directly or through MLS_SET_QTABLE, which takes the quality from a stream's
 * header.
 */
#include "ui_bridge/bitmap/mls_tables.h"

#include <array>
#include <cstring>

namespace {

using quant_table = std::array<uint16_t, 65>;

// Entries are in row order, not zigzag. The 65th is a trailing 0 that scaled leaves at 0, and it
// is copied along with the rest.
constexpr quant_table luminance{
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24,  40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55,  64,
    81, 104, 113, 92, 49, 64,  78,  87,  103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99, 0};
constexpr quant_table chrominance{
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 0};

// The encoders' scaling of the typical tables by a quality of 1 to 100.
constexpr quant_table scaled(const quant_table& base, int quality)
{
    // The clamp also keeps 5000 / quality from dividing by zero.
    quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    // Quality 30 gives 166 percent, so an entry of 16 becomes (16 * 166 + 50) / 100 = 27; quality
    // 75 gives 50 percent and 8; quality 50 gives 100 percent and leaves the table as it is.
    int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    quant_table out{};
    for (int i = 0; i < 64; ++i) {
        long value = (static_cast<long>(base[i]) * scale + 50) / 100;
        // A divisor of 0 would be useless, and the DQT written from these tables has 8-bit
        // entries. Quality 100 scales by 0, so each entry ends up as 1; at quality 1 an entry of
        // 16 would be 800 and is held at 255.
        out[i] = static_cast<uint16_t>(value < 1 ? 1 : value > 255 ? 255 : value);
    }
    return out;
}

constexpr quant_table q030_0 = scaled(luminance, 30), q030_1 = scaled(chrominance, 30);
constexpr quant_table q075_0 = scaled(luminance, 75), q075_1 = scaled(chrominance, 75);

// The typical Huffman tables: counts by code length (index 0 unused), then symbols.
constexpr uint8_t dc_luminance_bits[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t dc_chrominance_bits[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Both DC tables use these symbols: the counts of each add up to 12.
constexpr uint8_t dc_values[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t ac_luminance_bits[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t ac_luminance_values[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t ac_chrominance_bits[17] = {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t ac_chrominance_values[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// The decoder's lookup form of a table, built at compile time.
constexpr mls_derived_tbl derived(const uint8_t* bits, const uint8_t* values)
{
    mls_derived_tbl t{};
    // The counts and symbols stay reachable through the derived form, because the stream rewrite
    // writes DHT segments from them. They are pointers, so the arrays must outlive the table.
    t.bits = bits;
    t.huffval = values;
    // Room for 256 symbols and the closing 0 that ends the code loop below.
    uint8_t size[257]{};
    uint32_t code[257]{};
    int p = 0;
    for (int l = 1; l <= 16; ++l)
        for (int i = 0; i < bits[l]; ++i)
            size[p++] = static_cast<uint8_t>(l);
    size[p] = 0;
    uint32_t next = 0;
    int length = size[0];
    p = 0;
    // Codes of one length count upwards, and going one bit longer doubles the next code. The
    // luminance DC counts give 00 for length 2, then 010 to 110 for length 3, then 1110 for length
    // 4.
    while (size[p] != 0) {
        while (size[p] == length)
            code[p++] = next++;
        next <<= 1;
        ++length;
    }
    p = 0;
    for (int l = 1; l <= 16; ++l) {
        if (bits[l] != 0) {
            // Added to a code of length l this gives its symbol's index. For length 3 of the
            // luminance DC table p is 1 and the first code 2, so the offset is -1 and code 4 finds
            // huffval[3]; maxcode[3] is 6.
            t.valoffset[l] = p - static_cast<int32_t>(code[p]);
            p += bits[l];
            t.maxcode[l] = static_cast<int32_t>(code[p - 1]);
        } else {
            // No code is as small as -1, so a comparison against it always moves on to the next
            // length.
            t.maxcode[l] = -1;
        }
    }
    // Larger than any 17-bit code, so a search that lengthens the code until it fits under maxcode
    // stops here even on bad data.
    t.maxcode[17] = 0xFFFFF;
    p = 0;
    for (int l = 1; l <= 8; ++l) {
        for (int i = 0; i < bits[l]; ++i, ++p) {
            // Each code of up to 8 bits fills all the entries whose index starts with it: 010
            // shifted by 5 is 64, and its 32 entries run from 64 to 95. Entries left with
            // look_nbits 0 belong to codes longer than 8 bits or to none.
            uint32_t look = code[p] << (8 - l);
            for (int n = 1 << (8 - l); n > 0; --n, ++look) {
                t.look_nbits[look] = l;
                t.look_sym[look] = values[p];
            }
        }
    }
    return t;
}

// The fixed-point colour tables (16 fraction bits, half added where the
// result is shifted down at once).
constexpr int32_t FIX(double x) { return static_cast<int32_t>(x * 65536.0 + 0.5); }
constexpr int32_t ONE_HALF = 1 << 15;

// Indexed by the raw chroma byte, 0 to 255, while `entry` gets the value centred on 0. Index 128
// is therefore neutral and adds no colour.
template <typename F>
constexpr std::array<int32_t, 256> colour_table(F entry)
{
    std::array<int32_t, 256> out{};
    for (int i = 0; i < 256; ++i)
        out[i] = entry(i - 128);
    return out;
}

// Whole red offsets, already rounded: for a byte of 255, x is 127 and (91881 * 127 + 32768) >> 16
// is 178.
constexpr auto cr_r = colour_table([](int32_t x) { return (FIX(1.40200) * x + ONE_HALF) >> 16; });
constexpr auto cb_b = colour_table([](int32_t x) { return (FIX(1.77200) * x + ONE_HALF) >> 16; });
// FIX rounds correctly for positive values only, so the sign is applied outside it. These entries
// keep their 16 fraction bits.
constexpr auto cr_g = colour_table([](int32_t x) { return -FIX(0.71414) * x; });
// Green needs a Cr and a Cb entry added before the shift; the half is in this table alone so that
// the sum is rounded once.
constexpr auto cb_g = colour_table([](int32_t x) { return -FIX(0.34414) * x + ONE_HALF; });

}  // namespace

constexpr std::array<uint16_t, 65> std_luminance_quant_tbl = luminance;
constexpr std::array<uint16_t, 65> std_chrominance_quant_tbl = chrominance;
constexpr std::array<uint16_t, 65> Q030Table0 = q030_0;
constexpr std::array<uint16_t, 65> Q030Table1 = q030_1;
// Quality 50 scales by 100 percent, so the base tables serve unchanged.
constexpr std::array<uint16_t, 65> Q050Table0 = luminance;
constexpr std::array<uint16_t, 65> Q050Table1 = chrominance;
constexpr std::array<uint16_t, 65> Q075Table0 = q075_0;
constexpr std::array<uint16_t, 65> Q075Table1 = q075_1;

// Maps a zigzag position to its row index: position 3 is 16, the first entry of the third row. The
// 16 extra entries of 63 catch a bad zero run past the end of a block: a run of 15 from position
// 63 reaches 78, still inside the table.
constexpr std::array<uint8_t, 80> mls_n_order0{
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

constexpr mls_derived_tbl dtbl_data00 = derived(dc_luminance_bits, dc_values);
constexpr mls_derived_tbl dtbl_data01 = derived(dc_chrominance_bits, dc_values);
constexpr mls_derived_tbl dtbl_data10 = derived(ac_luminance_bits, ac_luminance_values);
constexpr mls_derived_tbl dtbl_data11 = derived(ac_chrominance_bits, ac_chrominance_values);

constexpr std::array<int32_t, 256> Cr_r_tab = cr_r;
constexpr std::array<int32_t, 256> Cb_b_tab = cb_b;
constexpr std::array<int32_t, 256> Cr_g_tab = cr_g;
constexpr std::array<int32_t, 256> Cb_g_tab = cb_g;

void mls_quality_tables(int quality, uint16_t* table0, uint16_t* table1)
{
    // Quality 0 leaves the caller's tables as they were.
    if (quality == 0)
        return;
    const quant_table* pair[2];
    // Declared outside the branches because `pair` may point here until the copies below are done.
    quant_table own[2];
    if (quality == 30) {
        pair[0] = &Q030Table0, pair[1] = &Q030Table1;
    } else if (quality == 50) {
        pair[0] = &Q050Table0, pair[1] = &Q050Table1;
    } else if (quality == 75) {
        pair[0] = &Q075Table0, pair[1] = &Q075Table1;
    } else {
        own[0] = scaled(luminance, quality), own[1] = scaled(chrominance, quality);
        pair[0] = &own[0], pair[1] = &own[1];
    }
    // Copies all 65 entries, so each destination needs room for 65 and not just 64.
    std::memcpy(table0, pair[0]->data(), sizeof(quant_table));
    std::memcpy(table1, pair[1]->data(), sizeof(quant_table));
}

void MLS_TABLE_Initialize(MlsTables* tables)
{
    // The pointers refer to constants that last as long as the program, so nothing here has to be
    // freed. mls_rewrite reads the Huffman tables and natural_order, so this must run before it.
    tables->dc_table0 = &dtbl_data00;
    tables->dc_table1 = &dtbl_data01;
    tables->ac_table0 = &dtbl_data10;
    tables->ac_table1 = &dtbl_data11;
    tables->natural_order = mls_n_order0.data();
    tables->Cr_r_tab = Cr_r_tab.data();
    tables->Cb_b_tab = Cb_b_tab.data();
    tables->Cr_g_tab = Cr_g_tab.data();
    tables->Cb_g_tab = Cb_g_tab.data();
}

int MLS_SET_QTABLE(MlsTables* tables, const uint8_t* data, int quality)
{
    // Offset 7 is the quality byte when `data` starts at the 0xFF of the MLS header's marker; at
    // least 8 bytes must be readable. The byte is taken as signed, so 200 reads as -56.
    int stream_quality = static_cast<int8_t>(data[7]);
    // `quality` is the value the tables were last built for; an equal one skips the work. Zero and
    // negative values build the tables of quality 1, yet the value returned is the one read, not
    // the 1 used.
    if (stream_quality != quality)
        mls_quality_tables(stream_quality <= 0 ? 1 : stream_quality, tables->quant_table0, tables->quant_table1);
    return stream_quality;
}

const mls_derived_tbl* MLS_make_d_derived_tbl(int code)
{
    // The code is laid out like a DHT slot byte, class in the high four bits and number in the low
    // four: 0x10 is AC table 0. Other codes have no typical table and give null, which the caller
    // must check.
    switch (code) {
    case 0x00: return &dtbl_data00;
    case 0x01: return &dtbl_data01;
    case 0x10: return &dtbl_data10;
    case 0x11: return &dtbl_data11;
    default: return nullptr;
    }
}
