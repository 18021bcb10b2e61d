// ALAC movies for the reader's and decoder's tests: ffmpeg's files from sox
// signals, and movies of escape (uncompressed) packets at any depth, which
// ffmpeg does not write, with the samples they hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Host path of the cached fixture `name` ("s16-44k.m4a", "s16-44k.mov", ...);
// "" when the encoder could not make it.
std::string alac_fixture(const std::string& name);

// A movie of escape packets.
struct AlacEscapeMovie {
    uint32_t depth = 16;
    uint32_t channels = 2;
    uint32_t rate = 44100;
    uint32_t frames = 10000;          // the last packet is partial unless a multiple
    uint32_t frame_length = 4096;
    bool moov_first = false;
    bool quicktime = false;           // brand "qt  ", cookie inside 'wave' behind 'frma'
    bool run_per_packet = false;      // one time-to-sample run per packet, not one for them all
};
// The samples of the movie, interleaved, full range of the depth (extremes included).
std::vector<int32_t> alac_escape_samples(const AlacEscapeMovie& m);
// The movie's bytes.
std::string make_alac_escape_movie(const AlacEscapeMovie& m);

// A few hundred bytes whose sample table (`table`: "stts", "stsz" or "stco")
// claims 16 M entries; every atom around it claims what it needs to hold it.
std::string alac_table_beyond_the_file(const std::string& table);

// The reader's words for samples of `depth` bits: sample << (24 - depth) up to
// 24 bits, the sample itself at 32.
std::string alac_words_of(const std::vector<int32_t>& samples, uint32_t depth);

// Builders of hand-made cookies and packets.
std::string alac_config(uint32_t frame_length, uint32_t depth, uint32_t channels, uint32_t rate,
                        uint32_t kb = 14, uint32_t compatible = 0);
// A bit writer, most significant bit first.
class BitWriter {
public:
    void put(uint32_t value, uint32_t bits);
    void align();
    std::string bytes() const;

private:
    std::string out_;
    uint32_t acc_ = 0;
    uint32_t used_ = 0;
};
// One escape packet of `samples` (interleaved, frames x channels) for the depth.
std::string alac_escape_packet(const std::vector<int32_t>& samples, uint32_t channels, uint32_t depth,
                               uint32_t frame_length);
