// The constant tables of the movie bitmap decoder: the typical quantisation
// and Huffman tables that an MLS stream implies instead of storing, the
// zig-zag order and the fixed-point YCbCr-to-RGB tables, and the record of
// eleven table pointers that a decode is handed.
#pragma once

#include <array>
#include <cstdint>

// A Huffman table in lookup form: maxcode and valoffset by code length, the
// first 8 bits of a code looked up at once, and the table's own counts and
// symbols (bits[1..16], huffval), from which a DHT segment is written again.
struct mls_derived_tbl {
    int32_t maxcode[18];
    int32_t valoffset[18];
    const uint8_t* bits;     // 17 entries, bits[0] unused
    const uint8_t* huffval;  // as many symbols as the counts sum to
    int32_t look_nbits[256];
    uint8_t look_sym[256];
};

// The tables record, in this order.
struct MlsTables {
    const mls_derived_tbl* dc_table0;
    const mls_derived_tbl* dc_table1;
    const mls_derived_tbl* ac_table0;
    const mls_derived_tbl* ac_table1;
    const uint8_t* natural_order;  // mls_n_order0
    uint16_t* quant_table0;        // the caller's 65 entries
    uint16_t* quant_table1;
    const int32_t* Cr_r_tab;
    const int32_t* Cb_b_tab;
    const int32_t* Cr_g_tab;
    const int32_t* Cb_g_tab;
};

// 64 entries in natural (row by row) order, then a 0.
extern const std::array<uint16_t, 65> std_luminance_quant_tbl;
extern const std::array<uint16_t, 65> std_chrominance_quant_tbl;
extern const std::array<uint16_t, 65> Q030Table0;
extern const std::array<uint16_t, 65> Q030Table1;
extern const std::array<uint16_t, 65> Q050Table0;
extern const std::array<uint16_t, 65> Q050Table1;
extern const std::array<uint16_t, 65> Q075Table0;
extern const std::array<uint16_t, 65> Q075Table1;
// Zig-zag position to natural position; 16 entries of 63 behind the 64 so a
// damaged run length cannot index past the block.
extern const std::array<uint8_t, 80> mls_n_order0;
extern const mls_derived_tbl dtbl_data00;  // DC, luminance
extern const mls_derived_tbl dtbl_data01;  // DC, chrominance
extern const mls_derived_tbl dtbl_data10;  // AC, luminance
extern const mls_derived_tbl dtbl_data11;  // AC, chrominance
// Indexed by the 8-bit Cr or Cb sample.
extern const std::array<int32_t, 256> Cr_r_tab;
extern const std::array<int32_t, 256> Cb_b_tab;
extern const std::array<int32_t, 256> Cr_g_tab;
extern const std::array<int32_t, 256> Cb_g_tab;

// Fills both tables (65 entries each) for a quality byte read as signed:
// 0 leaves them as they are; 30, 50 and 75 copy the precomputed tables; any
// other value is clamped to 1..100 and scales the typical tables.
void mls_quality_tables(int quality, uint16_t* table0, uint16_t* table1);

// Sets the nine fixed entries of the record.
void MLS_TABLE_Initialize(MlsTables* tables);
// When the stream's quality byte (byte 7) differs from `quality`, fills both
// quantisation tables for it (0 or below counting as 1); returns that byte.
int MLS_SET_QTABLE(MlsTables* tables, const uint8_t* data, int quality);
// The prebuilt table of a class-and-number code: 0 and 1 the DC tables, 16
// and 17 the AC tables; null for any other code.
const mls_derived_tbl* MLS_make_d_derived_tbl(int code);
