// The movie bitmaps' dialect of JPEG, rewritten for libjpeg's marker reader:
// the stream is cut into pieces that read, one after another, as a standard
// JPEG. Most pieces point into the stream itself; the few segments that the
// dialect implies (the MLS header's tables, frame and scan, the typical
// Huffman tables of a scan that names none) are written into the record.
#pragma once

#include "ui_bridge/bitmap/mls_tables.h"

#include <cstddef>
#include <cstdint>

struct mls_piece {
    const uint8_t* data;
    uint32_t length;
};

// Bounds of what the dialect can imply for one picture; a stream needing
// more (dozens of scans without tables) is refused.
constexpr int MLS_MAX_PIECES = 64;
constexpr int MLS_MAX_WRITTEN = 4096;

struct mls_stream {
    mls_piece piece[MLS_MAX_PIECES];
    int count;
    uint8_t written[MLS_MAX_WRITTEN];
    uint32_t written_used;
    // What the rewrite saw, for the completeness check of pictures of more than one scan.
    int frame_components;
    uint8_t frame_ids[4];
    bool scanned[256];  // by component identifier
};

// 0, or -1 when the first marker is none of SOI, EOI and APP1 or the record
// cannot hold what the stream implies. `quality_defined`: the MLS header may
// imply the tables record's quantisation tables (a quality byte of 0 defines none).
int mls_rewrite(const uint8_t* data, size_t length, const MlsTables& tables, bool quality_defined, mls_stream& out);
