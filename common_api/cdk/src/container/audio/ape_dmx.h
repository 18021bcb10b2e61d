// Monkey's Audio demuxer: parses the "MAC " header (descriptor layout of 3980
// and later, and the older single header), keeps the frame index, hands the
// compressed stream to the APE decoder as a sliding window and seeks to frames.
#pragma once

#include <cstdint>

// The decoder parameter block handed on as the stream's extra data (24 bytes,
// little-endian): version, padding word, compression level, format flags, bits
// per sample, 0, blocks in the final frame, blocks per frame, total frames.
constexpr int APE_EXTRA_DATA_SIZE = 24;
// The window the decoder sees, and the minimum data size reported for it.
constexpr int APE_WINDOW_SIZE = 14336;
// First four bytes of the window after a seek ("KEES" read as bytes 4B 45 45 53),
// followed by the frame index and the skip value (32-bit each).
constexpr uint32_t APE_SEEK_HEADER_MAGIC = 0x5345454b;
constexpr int APE_SEEK_HEADER_SIZE = 12;

// Per-format demuxer entry (AudioDmxOpCode).
int SOC_APE_DMX(int op, void** handle, void* a, void* b);

// Where the frames of the open file lie, for the APE decoder, which is handed a
// window without frame boundaries. Positions count from the data offset.
struct ApeStreamLayout {
    const uint32_t* seek_table;   // byte position of each frame
    int seek_entries;             // entries kept (at most 6400)
    uint32_t first_frame;         // position of the first frame
    int64_t stream_end;           // file size minus the data offset
    uint32_t terminating_bytes;   // WAV trailer length behind the audio
    uint32_t total_frames;
    uint32_t blocks_per_frame;
    uint32_t final_frame_blocks;
};
// The layout of the file SOC_APE_DMX has open; null when none is open.
const ApeStreamLayout* SOC_APE_DMX_GetLayout();
