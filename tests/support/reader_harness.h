// Drives a per-format file reader (the entry function behind the audio
// container) directly through a script, records what every call answers, and
// compares whole streams and seeks with a peer decoder and with the framework's
// own decode. Each reader's tests add rows of cases.
#pragma once

#include "common_api/cdk/src/container/audio/cdk_demux.h"
#include "tests/support/device_root.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using AudioDmxEntry = int (*)(int op, void** handle, void* a, void* b);

struct ReaderStep {
    enum Kind { next_frames, read_to_end, seek_to } kind = next_frames;
    int count = 1;      // next frames: calls made; read to end: bound of calls
    int target = 0;     // seek: ms
    int absolute = 1;   // seek: 0 relative to the current time
    static ReaderStep next(int n) { return {next_frames, n, 0, 1}; }
    static ReaderStep to_end(int bound) { return {read_to_end, bound, 0, 1}; }
    static ReaderStep seek(int target, int absolute) { return {seek_to, 0, target, absolute}; }
};

struct ReaderCall {
    int op = 0;         // AUDIO_DMX_NEXT_FRAME or AUDIO_DMX_SEEK
    int result = 0;
    int bytes = 0;
    int timestamp = 0;
    int last_frame = 0;
    std::string words;  // what a next frame handed out
};

struct ReaderRun {
    int open_result = -99;
    AudioDmxInfo info{};
    std::vector<ReaderCall> calls;
    int close_result = -99;
    bool ended_every_read = true;  // no read-to-end step ran into its bound
    // The words of every successful next frame, in order.
    std::string words() const;
    // Words of the successful next frames after call index `from`.
    std::string words_after(size_t from) const;
};

// Opens `dev` (a device path; init block from audio_dmx_test_init), runs the
// script, closes (when the open succeeded). The last step's state is kept in
// the calls. Open failures skip the script.
ReaderRun run_reader(AudioDmxEntry entry, const std::string& dev, const std::vector<ReaderStep>& script);

// How a peer's output becomes the reader's words.
enum class PeerTransform {
    none,           // ffmpeg's s32le as it is (32-bit integer sources)
    shift_right_8,  // s32le >> 8, arithmetic (8 to 24-bit sources, G.711)
    float_truncate, // ffmpeg's f32le, x * 2^31 truncated toward zero, clipped
};
// `ffmpeg -v error -i F -f s32le -` (or f32le), transformed.
std::string ffmpeg_words(const std::string& host_path, PeerTransform transform);
// The float rule on raw little-endian floats.
std::string float_words(const std::string& f32le);

struct ReaderCase {
    std::string name;
    std::function<std::string()> fixture;  // host path of the cached file
    std::string dev;                       // device path it is installed at
    int sample_rate;
    int bits;                              // reported bits per sample
    int channels;
    int duration;                          // ms
    int first_bytes;                       // byte count of the first next frame
    std::function<std::string(const std::string& host)> reference;
    // The bit rate reported at open; unset: rate x channels x bits.
    std::function<int(const std::string& host)> bit_rate = {};
    // Channels of the delivered words when a reader mixes down (0: channels);
    // the framework then frames its output with this count.
    int word_channels = 0;
    // Time stamps at the start of each call's frames (else at their end).
    bool stamps_at_start = false;
    // Also decoded through the framework, which opens the reader as the player
    // does: false for an entry that opens otherwise (a DSD reader at 44100 Hz).
    bool through_framework = true;
};
// Installs the fixture, reads it to the end at the entry and (unless told
// otherwise) through the framework (decode_track, after KQ_PCM24_DEC),
// comparing both with the reference.
void expect_reader_case(AudioDmxEntry entry, const DeviceRoot& root, const ReaderCase& c);
// A seek to `target_ms` lands on `landing_frame` (the reader's own rule): time
// stamp and words after it equal the reference from that frame.
void expect_seek_case(AudioDmxEntry entry, const DeviceRoot& root, const ReaderCase& c, int target_ms,
                      int64_t landing_frame);
