// The AIFF and AIFC reader: parses the FORM header and the COMM and SSND
// chunks of a file and hands out its samples as 32-bit words, converting
// big- and little-endian PCM, A-law, mu-law and 32-bit float on the way.
// One module-wide reader record: one open AIFF file at a time.
#pragma once

#include "system/base/owned.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

struct s_AIFF_Reader;

// One sample codec: reads native-order samples of the reader's segment size.
struct AiffDecoder {
    uint32_t fmt;  // codec id FourCC: "NONE", "ULAW", "ALAW" or "FL32"
    int (*construct)(s_AIFF_Reader* r);                                // may be none; below 1 fails
    int64_t (*read_lpcm)(s_AIFF_Reader* r, uint8_t* out, size_t bytes);  // bytes delivered
    int (*seek)(s_AIFF_Reader* r, uint64_t frame);                     // 1 moved, 0 beyond, -1 failed
    void (*delete_fn)(s_AIFF_Reader* r);                               // may be none
};

// Bits of s_AIFF_Reader::flags.
enum : int {
    AIFF_FLAG_READ = 1 << 0,
    AIFF_FLAG_BIG_ENDIAN = 1 << 2,
    AIFF_FLAG_LITTLE_ENDIAN = 1 << 3,
    AIFF_FLAG_NOT_SEEKABLE = 1 << 5,
};

struct s_AIFF_Reader {
    unique_file fd;
    int flags = 0;
    int stat = 0;                // 1: sound data located and codec built
    int segmentSize = 0;         // bytes per sample point after decoding
    int bitsPerSample = 0;       // as reported
    unsigned nChannels = 0;
    double samplingRate = 0;
    uint64_t nSamples = 0;       // sample frames from COMM
    uint64_t soundLen = 0;       // bytes of sound data
    uint64_t pos = 0;            // bytes of sound data consumed
    uint32_t format = 0;         // form type
    uint32_t audioFormat = 0;    // codec id
    const AiffDecoder* decoder = nullptr;
    std::unique_ptr<int16_t[]> pdata;  // G.711 expansion table
    std::unique_ptr<uint8_t[]> buffer;
    size_t buflen = 0;
    std::unique_ptr<uint8_t[]> buffer2;
    size_t buflen2 = 0;
    int64_t fileLen = 0;         // bounds every chunk walk
};

extern s_AIFF_Reader m_aiff_ref;

// Opens a device path; 0, or -1 (file closed) when it is no readable AIFF/AIFC.
int KQ_AIFF_ReadOpen(const char* path);
// -1 when not open, else 1 with the values (any pointer may be null).
int KQ_AIFF_GetAudioFormat(uint32_t* frames, uint32_t* channels, uint32_t* sample_rate, uint32_t* bits_per_sample,
                           uint32_t* segment_size);
// Sample points delivered; 0 at the end or for a point count that is not whole
// frames; -1 on failure.
int KQ_AIFF_ReadSamples32Bit(int32_t* words, int points);
// 1 moved, 0 beyond the sound data (reader at the first sample), -1 failure.
int KQ_AIFF_Seek(uint64_t frame);
void KQ_AIFF_ReadClose();

// The 80-bit extended float of COMM's sample rate.
double ieee754_read_extended(const uint8_t bytes[10]);
