// DSD test media: sox signals at the DSD rate through tools/dsd-write (DSF,
// DSDIFF and the raw bits), the converter's independent reference
// (tests/support/dsd_reference.py), and hand-made files for the edge cases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DsdSignal {
    std::string name;          // cache name stem, unique per signal
    uint32_t rate = 2822400;   // the DSD rate the signal is made at
    double seconds = 0.5;
    std::string synth = "sine 1000";  // sox synth arguments
    double volume = 0.5;
};

// Half a second of two tones at the DSD64 and DSD128 rates.
extern const DsdSignal kDsdTones64;
extern const DsdSignal kDsdTones128;

// n bytes of a fixed pseudo-random sequence (DSD noise, damaged data).
std::string random_bytes(size_t n, unsigned seed);

// A file written by dsd-write from the signal: format "dsf", "dff" or "raw"
// (the modulated bits themselves), with extra dsd-write options.
std::string dsd_media(const DsdSignal& signal, const std::string& format, const std::vector<std::string>& options = {});

// The converter recomputed by the reference script: the bytes (interleaved
// stereo DSD) in `mode` with the gain factor (8, 15, 31), as 32-bit words.
std::string dsd_reference_words(const std::string& dsd_bytes, int mode, int gain = 8);

// The native-DSD words of interleaved stereo DSD bytes, packed as the readers must.
std::string dsd_native_reference(const std::string& dsd_bytes);

// A cached SACD image written by tools/sacd-image with these options (the
// file name `name` in the media cache); empty when the tool fails.
std::string sacd_image_media(const std::string& name, const std::vector<std::string>& options);

// Interleaved stereo DSD bytes of a hand-made file.
struct DsfLayout {
    uint32_t rate = 2822400;
    uint32_t channels = 2;
    uint32_t bits = 8;
    uint32_t block = 4096;
    uint32_t format_id = 0;
    uint64_t dsd_chunk_size = 28;
    uint64_t sample_count = 0;   // 0: as many as the data holds
    std::string data;            // interleaved bytes (MSB first)
};
std::string make_dsf(const DsfLayout& layout);
// The file of `layout` whose header claims another channel count and block
// size, over the data as it stands: a header asking for buffers no valid file needs.
std::string make_dsf_claiming(const DsfLayout& layout, uint32_t channels, uint32_t block);

struct DffLayout {
    uint32_t rate = 2822400;
    uint16_t channels = 2;
    bool with_fs = true, with_chnl = true, with_snd = true;
    const char* sound_id = "DSD ";     // "DST " for the compressed form
    const char* compression = "DSD ";
    bool sound_before_prop = false;
    std::string extra_chunks;          // inserted before the sound chunk, ready made
    std::string data;                  // interleaved bytes
};
std::string make_dff(const DffLayout& layout);
// One big-endian chunk with its pad byte.
std::string dff_chunk(const char* id, const std::string& body);
