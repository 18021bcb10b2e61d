// Hand-made AIFF and AIFC files for the reader's tests: exact header fields,
// sample bytes, chunk order, pad bytes and damaged values that no encoder writes.
#pragma once

#include "tests/support/byte_builders.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A chunk: id, size, data and a pad byte after odd data.
std::string iff_chunk(const std::string& id, const std::string& data);
// An integer sample rate as an 80-bit extended float.
std::string extended80(uint64_t rate);

struct AiffLayout {
    std::string form_type = "AIFF";
    uint32_t channels = 2;
    uint32_t frames = 0;           // COMM's count; 0: derived from the sound bytes
    uint32_t bits = 16;
    std::string rate = extended80(44100);
    std::string compression;       // AIFC: 4 characters; empty: an 18-byte COMM
    std::string sound;             // sample bytes
    uint32_t offset = 0;           // SSND offset: that many filler bytes before the samples
    bool ssnd_first = false;       // SSND before COMM
    std::vector<std::string> before;  // whole chunks in front of the first of COMM and SSND
    std::vector<std::string> after;   // whole chunks behind both

    AiffLayout& with_form_type(std::string v)
    {
        form_type = std::move(v);
        return *this;
    }
    AiffLayout& with_channels(uint32_t v)
    {
        channels = std::move(v);
        return *this;
    }
    AiffLayout& with_frames(uint32_t v)
    {
        frames = std::move(v);
        return *this;
    }
    AiffLayout& with_bits(uint32_t v)
    {
        bits = std::move(v);
        return *this;
    }
    AiffLayout& with_rate(std::string v)
    {
        rate = std::move(v);
        return *this;
    }
    AiffLayout& with_compression(std::string v)
    {
        compression = std::move(v);
        return *this;
    }
    AiffLayout& with_sound(std::string v)
    {
        sound = std::move(v);
        return *this;
    }
    AiffLayout& with_offset(uint32_t v)
    {
        offset = std::move(v);
        return *this;
    }
    AiffLayout& with_ssnd_first(bool v)
    {
        ssnd_first = std::move(v);
        return *this;
    }
    AiffLayout& with_before(std::vector<std::string> v)
    {
        before = std::move(v);
        return *this;
    }
    AiffLayout& with_after(std::vector<std::string> v)
    {
        after = std::move(v);
        return *this;
    }
};

// Bytes per frame of the layout's sound, for the derived frame count.
std::string make_aiff(const AiffLayout& layout);

// A device-path test file of 16-bit stereo big-endian frames counting up
// (frame i holds i and -i), `frames` long at `rate` Hz.
std::string counting_aiff(uint32_t frames, uint32_t rate, uint32_t channels = 2, uint32_t bits = 16);

// Host path of a fixture made by real encoders (sox, ffmpeg) and cached; ""
// when an encoder failed. One second of 440 + 660 Hz unless said otherwise:
//   sox: "s8-mono-44k.aiff" "s16-mono-44k.aiff" "s16-44k.aiff" "s16-48k.aiff" "s24-96k.aiff"
//   "s32-44k.aiff" "fl32-sox.aifc" "s16-20s.aiff" (20 s); sox writes a COMT chunk before COMM
//   ffmpeg from s16-44k.aiff: "sowt.aifc" "fl32.aifc" "alaw.aifc" "ulaw.aifc" "fl64.aifc"
//   "ima4.aifc" "named.aiff" (NAME chunk before COMM, "ID3 " chunk after SSND)
//   compression type patched: "twos.aifc" (from sowt) "FL32.aifc" "ALAW.aifc" "ULAW.aifc"
//   "lpcm.aifc" (from twos; ffmpeg refuses it)
//   rearranged s16-44k.aiff: "ssnd-first.aiff" (an odd chunk, SSND, then COMM)
//   "id3-front.aiff" (an ID3v2 tag in front)
std::string aiff_fixture(const std::string& name);
// Every fixture name above.
const std::vector<std::string>& aiff_fixture_names();
